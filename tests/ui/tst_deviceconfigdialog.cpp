// The device configuration dialog through its real widgets, with a real
// Bluetooth manager against the simulated BlueZ and monitor: what it shows,
// what the user's keys and clicks send, the warnings, a dropped link, the way
// back to discovery, and completions that arrive after it has gone.
#include "../ble/blescanning.h"
#include "../ble/bluezprobe.h"
#include "../ble/knowndevicesettings.h"
#include "connectionstatusindicator.h"
#include "deviceconfigdialog.h"
#include "mainwindow.h"
#include "managerfixture.h"
#include "recorddb.h"
#include "testenv.h"
#include "uifixtures.h"
#include "windowfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// Milliseconds. An upper limit only: the polling waits end as soon as their condition holds.
constexpr int Deadline = 40000;
using BrivaneTest::ManagerFixture;

// The list entry a dialog is opened for, with its identity already read, so id and label are there
// from the start. Name and signal strength match the monitor openDialog() adds.
Ble::ScanListItem knownItem(const QString &address, const QString &serialId, const QString &label)
{
    Ble::ScanListItem item;
    item.address = ManagerFixture::addr(address);
    item.name = "QVX-740 cfg";
    item.rssi = -50;
    item.deviceSerialId = serialId;
    item.deviceLabel = label;
    item.identityKnown = true;
    return item;
}

// Searches by the visible text because both buttons share one object name. Gives null when no text
// matches exactly.
QPushButton *button(QWidget &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// As a user pastes: the clipboard's text over whatever the field holds.
void pasteInto(QLineEdit *edit, const QString &text)
{
    QApplication::clipboard()->setText(text);
    // Selecting everything makes the paste replace the old text. Ctrl+V then takes the edit's own
    // path for user input, including its length limit.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

// Runs the scenario inside the window's modal dialog, which click() runs; a
// dialog a failed check leaves open is closed so the test goes on.
void whileDialogOpen(QPushButton *opener, const std::function<void(DeviceConfigDialog *)> &scenario)
{
    ModalAnswerer answerer;
    answerer.expect(QStringLiteral("Конфигурация"), [scenario](QWidget *modal) {
        // The scenario may end with the dialog closed or destroyed, so the pointer is checked
        // again before it is used below.
        QPointer<DeviceConfigDialog> dialog = qobject_cast<DeviceConfigDialog *>(modal);
        // A failed check in here leaves only this handler. Callers therefore set a flag at the end
        // of their scenario and check it after the click.
        QVERIFY(dialog);
        scenario(dialog);
        if (dialog && dialog->isVisible())
            dialog->reject();
    });
    // Comes last because it does not return until the dialog has closed; the handler must already
    // be waiting.
    opener->click();
}
} // namespace

// Drives the dialog as a user would and judges the result at the far end, by the commands and the
// label the simulated monitor reports. Tests that use openDialog() share the members below, which
// it fills and cleanup() takes down after each test and each data row.
class TestDeviceConfigDialog : public QObject, private ManagerFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void builtAsDesigned();
    void startingFields_data();
    void startingFields();
    void labelSetFromWindowReachesListsAndSettings();
    void appliedLabelAsSent_data();
    void appliedLabelAsSent();
    void keyboard_data();
    void keyboard();
    void labelThatCannotArriveAsTypedRefused_data();
    void labelThatCannotArriveAsTypedRefused();
    void refusedWriteWarnsAndDialogStaysUsable();
    void droppedLinkAnimatesAndDisablesEdit();
    void monitorThatDoesNotAnswerIsReported();
    void labelCutAtTheLimitIsSaid();
    void completionAfterDialogClosedIsHarmless_data();
    void completionAfterDialogClosedIsHarmless();

private:
    // A known monitor, the manager scanning, and the dialog open for it with
    // the link up.
    bool openDialog(const QString &address, const QString &label = "Old");
    QStringList commands(const QString &address);
    QStringList labelsSent(const QString &address);

    // Reads from the simulator's bus whether discovery is running, independently of what the
    // manager says.
    std::unique_ptr<BluezProbe> bluez;
    // Answers the message boxes the dialog raises and keeps a list of them in seen.
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<DeviceConfigDialog> dialog;
    // This and the next three pointers belong to the dialog. openDialog() sets them anew, and they
    // must not be used after dialog.reset().
    QLineEdit *edit = nullptr;
    QPushButton *apply = nullptr;
    QPushButton *cancel = nullptr;
    ConnectionStatusIndicator *indicator = nullptr;
};

void TestDeviceConfigDialog::initTestCase()
{
    QVERIFY2(startSimulator(), qPrintable(errorString()));
    // The bus address exists only once the simulator has started.
    bluez.reset(new BluezProbe(simulator.busAddress()));
}

void TestDeviceConfigDialog::cleanup()
{
    // The dialog goes first because it was given a plain pointer to the manager, which is reset
    // last.
    dialog.reset();
    answerer.reset();
    resetManagerAndDevices();
}

// Reports failure by its return value, so callers wrap it in QVERIFY and stop there. The order
// matters: the monitor and the stored identity are in place before the manager starts, and the
// manager is scanning before the dialog is built.
bool TestDeviceConfigDialog::openDialog(const QString &address, const QString &label)
{
    added << address;
    if (!simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, "QVX-740 cfg", -50,
                                                                   "ABCD0000EFGH1111WXYZ", label)))
        return false;
    {
        // The scope ends the settings object, which writes the clearing out before the known
        // device is stored.
        QSettings settings("Kavrelo", "Brivane");
        settings.clear();
    }
    // The same serial id in two forms: the monitor gives twenty characters in a row, while the
    // settings and the list entry hold it in groups of four with dashes.
    writeStoredKnownDevices({{addr(address), {"ABCD-0000-EFGH-1111-WXYZ", label}}});
    if (!startScanningManager(ble, Deadline))
        return false;

    answerer.reset(new ModalAnswerer);
    dialog.reset(new DeviceConfigDialog(ble.get(), knownItem(address, "ABCD-0000-EFGH-1111-WXYZ", label)));
    // The dialog is modal itself. Leaving it out keeps seen for the message boxes, which the tests
    // count.
    answerer->ignore(dialog.get());
    edit = dialog->findChild<QLineEdit *>("labelEdit");
    apply = button(*dialog, QString::fromUtf8("Установить"));
    cancel = button(*dialog, QString::fromUtf8("Отмена"));
    indicator = dialog->findChild<ConnectionStatusIndicator *>();
    if (!edit || !apply || !cancel || !indicator)
        return false;
    dialog->show();
    QElapsedTimer elapsed;
    elapsed.start();
    // A plain loop, because the QTRY macros return without a value and cannot be used in a
    // function returning bool. qWait() keeps events running so the link can come up.
    while (!(edit->isEnabled() && apply->isEnabled()) && elapsed.elapsed() < Deadline)
        QTest::qWait(20);
    // Repeats the check, since the loop also ends on timeout. The CONNECT command shows that the
    // monitor itself saw the link and not only the dialog.
    return edit->isEnabled() && indicator->isConnected() && commands(address).contains("CONNECT");
}

QStringList TestDeviceConfigDialog::commands(const QString &address)
{
    return simulator.deviceState(address).value("commands").toStringList();
}

// The labels the monitor was sent, in order and with repeats, so a label sent twice shows up as
// two entries. The prefix "SETPRM LABEL," is 13 characters long; the command "SETPRM LABEL,Bed 2"
// gives "Bed 2", and the bare prefix gives an empty label.
QStringList TestDeviceConfigDialog::labelsSent(const QString &address)
{
    QStringList labels;
    for (const QString &command : commands(address))
        if (command.startsWith("SETPRM LABEL,"))
            labels << command.mid(13);
    return labels;
}

void TestDeviceConfigDialog::builtAsDesigned()
{
    DeviceConfigDialog d(nullptr, Ble::ScanListItem());
    QCOMPARE(d.windowTitle(), QString::fromUtf8("Конфигурация"));
    QVERIFY(d.isModal());
    // Equal minimum and maximum fix the size. labelCutAtTheLimitIsSaid() expects more than this
    // height once the hint shows.
    QCOMPARE(d.minimumSize(), QSize(400, 195));
    QCOMPARE(d.maximumSize(), QSize(400, 195));
    // Compared as one string, so any change to a colour, a space or the order of rules in the
    // dialog has to be made here too.
    QCOMPARE(d.styleSheet(),
             QString::fromUtf8(
                 "QDialog {  background-color: #F7F7F7;}QLabel#fieldCaption {  color: #333333;  font-size: 13px;}"
                 "QLabel#idValueLabel {  color: #1A1A1A;  font-size: 13px;  font-family: monospace;}"
                 "QLineEdit#labelEdit {  background-color: #FFFFFF;  color: #1A1A1A;  border: 2px solid #3B9EB0;  "
                 "padding: 4px 8px;  font-size: 14px;}QLineEdit#labelEdit:disabled {  background-color: #ECECEC;  "
                 "color: #888888;  border: 1px solid #CCCCCC;}QPushButton#dialogBtn {  background-color: #E4E4E4;  "
                 "color: #1A1A1A;  border: 1px solid #CCCCCC;  padding: 6px 16px;  font-size: 13px;  min-width: "
                 "115px;  min-height: 28px;}QPushButton#dialogBtn:hover {  background-color: #D8D8D8;}"
                 "QPushButton#dialogBtn:disabled {  background-color: #EFEFEF;  color: #A0A0A0;  border: 1px solid "
                 "#E0E0E0;}"));
    QStringList captions;
    for (QLabel *label : d.findChildren<QLabel *>("fieldCaption"))
        captions << label->text();
    QCOMPARE(captions, (QStringList{QString::fromUtf8("Идентификатор устройства"), QString::fromUtf8("Метка")}));
    auto *edit = d.findChild<QLineEdit *>("labelEdit");
    QVERIFY(edit);
    QCOMPARE(edit->maxLength(), 32);
    QCOMPARE(d.findChildren<QPushButton *>("dialogBtn").size(), 2);
    QPushButton *apply = button(d, QString::fromUtf8("Установить"));
    QPushButton *cancel = button(d, QString::fromUtf8("Отмена"));
    QVERIFY(apply && cancel);
    // Together these two make Return apply even when the cancel button has the focus, which
    // keyboard() tests with real keys.
    QVERIFY(apply->isDefault());
    QVERIFY(!cancel->autoDefault());
    QCOMPARE(apply->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(cancel->cursor().shape(), Qt::PointingHandCursor);
    // The indicator has a timer of its own further down the tree, which a recursive search could
    // return instead.
    auto *poll = d.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(poll);
    QCOMPARE(poll->interval(), 150);
    QVERIFY(poll->isActive());
}

void TestDeviceConfigDialog::startingFields_data()
{
    QTest::addColumn<bool>("identityKnown");
    QTest::addColumn<QString>("serialId");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shownId");
    QTest::addColumn<QString>("shownLabel");
    QTest::newRow("known, id in upper case") << true << "ABCD-0000-EFGH-1111-WXYZ" << QString::fromUtf8("Бокс 2")
                                             << "abcd-0000-efgh-1111-wxyz" << QString::fromUtf8("Бокс 2");
    // A label in an entry whose identity is unknown must not be shown, so "Stale" gives an empty
    // field.
    QTest::newRow("unknown") << false << "" << "Stale" << "---" << "";
    // A missing id shows as dashes without hiding the label.
    QTest::newRow("known without id") << true << "" << "Bed" << "---" << "Bed";
    // The edit shows control characters as spaces itself; the id is a label.
    QTest::newRow("line break in the id on one line") << true << "ABCD\nEFGH" << "Bed" << "abcd efgh" << "Bed";
}

// Without a manager nothing can be sent and the link shows as down.
void TestDeviceConfigDialog::startingFields()
{
    QFETCH(bool, identityKnown);
    QFETCH(QString, serialId);
    QFETCH(QString, label);
    QFETCH(QString, shownId);
    QFETCH(QString, shownLabel);
    Ble::ScanListItem item = knownItem("00:1A:2B:3C:7F:01", serialId, label);
    // knownItem() marks each entry as known; the row decides here.
    item.identityKnown = identityKnown;
    DeviceConfigDialog d(nullptr, item);
    QCOMPARE(d.findChild<QLabel *>("idValueLabel")->text(), shownId);
    auto *edit = d.findChild<QLineEdit *>("labelEdit");
    QCOMPARE(edit->text(), shownLabel);
    QVERIFY(!edit->isEnabled());
    QPushButton *apply = button(d, QString::fromUtf8("Установить"));
    QVERIFY(!apply->isEnabled());
    auto *indicator = d.findChild<ConnectionStatusIndicator *>();
    QVERIFY(!indicator->isConnected());
    QVERIFY(indicator->isAnimating());
    // Called directly because the disabled button takes no click. Without a manager the slot must
    // simply have no effect.
    QVERIFY(QMetaObject::invokeMethod(&d, "onApplyClicked"));
    QVERIFY(!edit->isEnabled());
}

// Follows one label all the way round: discovery reads the old one, the window's button opens the
// dialog, the new one goes to the monitor, and from there it must turn up in the stored devices
// and in the list, with scanning resumed.
void TestDeviceConfigDialog::labelSetFromWindowReachesListsAndSettings()
{
    const QString address = "00:1A:2B:3C:7F:11";
    added << address;
    {
        QSettings settings("Kavrelo", "Brivane");
        settings.clear();
    }
    // Unknown at first: discovery reads its identity.
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, "QVX-740 K", -50,
                                                                      "KLMN2222OPQR3333STUV", "Bed 1")));
    RecordDb db;
    QVERIFY(db.open(false));
    QVERIFY(startScanningManager(ble, Deadline));
    MainWindow window(ble.get(), &db);
    window.show();
    auto *list = window.findChild<QListWidget *>("scanListWidget");
    auto *configure = window.findChild<QPushButton *>("btnDeviceConfig");
    QVERIFY(list && configure);
    // The settings are empty, so the label in the row can only have been read from the monitor.
    QTRY_COMPARE_WITH_TIMEOUT(rows(list), QStringList{"QVX-740 K    -50  Bed 1"}, Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(configure->isEnabled(), Deadline);
    QVERIFY(simulator.resetLogs(address));

    const QString label = QString::fromUtf8("Родзал 3, кровать Ё");
    // Stays false if a check inside the scenario returns early.
    bool applied = false;
    whileDialogOpen(configure, [&](DeviceConfigDialog *d) {
        auto *edit = d->findChild<QLineEdit *>("labelEdit");
        QCOMPARE(d->findChild<QLabel *>("idValueLabel")->text(), QString("klmn-2222-opqr-3333-stuv"));
        QCOMPARE(edit->text(), QString("Bed 1"));
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), Deadline);
        QVERIFY(d->findChild<ConnectionStatusIndicator *>()->isConnected());
        // The window's buttons are off while the manager configures.
        QTRY_VERIFY_WITH_TIMEOUT(!configure->isEnabled(), Deadline);
        pasteInto(edit, label);
        QCOMPARE(edit->text(), label);
        button(*d, QString::fromUtf8("Установить"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), Deadline);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        applied = true;
    });
    QVERIFY(applied);

    // Sent in Windows-1251 exactly and kept by the device.
    const QVariantMap state = simulator.deviceState(address);
    QCOMPARE(state.value("label").toString(), label);
    // The expected bytes are written out in hex so that the check does not lean on the program's
    // own conversion. The comma inside the label must pass through unchanged, between the CR LF at
    // the start of the frame and the two bytes that end it.
    const QByteArray frame = QByteArray("\r\nSETPRM LABEL,") + QByteArray::fromHex("D0EEE4E7E0EB2033") + ", "
                             + QByteArray::fromHex("EAF0EEE2E0F2FC20A8") + "\x0B\x0C";
    QVERIFY2(state.value("bytesWritten").toByteArray().contains(frame),
             state.value("bytesWritten").toByteArray().toHex().constData());
    // Stored in upper case, although the dialog shows the id in lower case.
    QCOMPARE(storedKnownDevices().value(addr(address)), (QStringList{"KLMN-2222-OPQR-3333-STUV", label}));

    // Back in discovery; the list shows the new label and goes on updating.
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    // The manager's mode alone does not prove that discovery is running again, so the bus is asked
    // as well.
    QTRY_VERIFY_WITH_TIMEOUT(bluez->discovering(), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(rows(list), QStringList{"QVX-740 K    -50  " + label}, Deadline);
    // A changed signal strength reaches the row only if scanning really goes on. The new label
    // must survive that update.
    QVERIFY(simulator.setRssi(address, -44));
    QTRY_COMPARE_WITH_TIMEOUT(rows(list), QStringList{"QVX-740 K    -44  " + label}, Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(configure->isEnabled(), Deadline);
}

// In these rows kept is what the edit shows after the paste and sent is what the monitor receives,
// so trimming must happen on sending and leave the field alone.
void TestDeviceConfigDialog::appliedLabelAsSent_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("sent");
    // Five spaces trim to nothing, yet a command with an empty label is still sent, which clears
    // the old one.
    QTest::newRow("blank is sent empty") << "00:1A:2B:3C:7F:21" << "     " << 1 << "     " << "";
    QTest::newRow("surrounding blanks trimmed") << "00:1A:2B:3C:7F:22" << QString::fromUtf8("  Бокс 3 ") << 1
                                                << QString::fromUtf8("  Бокс 3 ") << QString::fromUtf8("Бокс 3");
    QTest::newRow("40-character paste keeps 32") << "00:1A:2B:3C:7F:23"
                                                 << "0123456789abcdefghijABCDEFGHIJ#$%&()*+"
                                                 << 1 << "0123456789abcdefghijABCDEFGHIJ#$"
                                                 << "0123456789abcdefghijABCDEFGHIJ#$";
    // The first click disables the button, so the second one finds nothing to press.
    QTest::newRow("two quick applies send one") << "00:1A:2B:3C:7F:24" << "Bed 9" << 2 << "Bed 9" << "Bed 9";
}

void TestDeviceConfigDialog::appliedLabelAsSent()
{
    QFETCH(QString, address);
    QFETCH(QString, pasted);
    QFETCH(int, clicks);
    QFETCH(QString, kept);
    QFETCH(QString, sent);
    QVERIFY(openDialog(address));
    QVERIFY(simulator.resetLogs(address));

    pasteInto(edit, pasted);
    QCOMPARE(edit->text(), kept);
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(apply, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), Deadline);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The whole list is compared, so a second send would fail even with the same label.
    QCOMPARE(labelsSent(address), QStringList{sent});
    QCOMPARE(simulator.deviceState(address).value("label").toString(), sent);
}

// With linkUp false the link is dropped before the key, which disables the apply button. The last
// three columns describe what the key alone should do.
void TestDeviceConfigDialog::keyboard_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("linkUp");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("onCancelButton");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("return in the label field applies")
        << "00:1A:2B:3C:7F:31" << true << int(Qt::Key_Return) << false << true << int(QDialog::Accepted)
        << QStringList{"Typed"};
    QTest::newRow("keypad enter in the label field applies")
        << "00:1A:2B:3C:7F:32" << true << int(Qt::Key_Enter) << false << true << int(QDialog::Accepted)
        << QStringList{"Typed"};
    // The cancel button does not take Return for itself, so the key goes to the default button and
    // the label is sent.
    QTest::newRow("return on a focused cancel button does not cancel")
        << "00:1A:2B:3C:7F:33" << true << int(Qt::Key_Return) << true << true << int(QDialog::Accepted)
        << QStringList{"Typed"};
    // The result is read only in rows that close the dialog, so the 0 here is never compared.
    QTest::newRow("return with apply disabled does nothing")
        << "00:1A:2B:3C:7F:34" << false << int(Qt::Key_Return) << false << false << 0 << QStringList{};
    QTest::newRow("return on cancel with apply disabled does nothing")
        << "00:1A:2B:3C:7F:35" << false << int(Qt::Key_Return) << true << false << 0 << QStringList{};
    QTest::newRow("escape cancels") << "00:1A:2B:3C:7F:36" << true << int(Qt::Key_Escape) << false << true
                                    << int(QDialog::Rejected) << QStringList{};
}

void TestDeviceConfigDialog::keyboard()
{
    QFETCH(QString, address);
    QFETCH(bool, linkUp);
    QFETCH(int, key);
    QFETCH(bool, onCancelButton);
    QFETCH(bool, closes);
    QFETCH(int, result);
    QFETCH(QStringList, sent);
    QVERIFY(openDialog(address));
    edit->setFocus();
    edit->selectAll();
    // Replaces the selected old label.
    QTest::keyClicks(edit, "Typed");
    QVERIFY(simulator.resetLogs(address));
    if (!linkUp) {
        // The edit had the focus when it was disabled.
        QVERIFY(simulator.setAdvertising(address, false));
        // Advertising went off first, so the manager cannot bring the link back before the key is
        // pressed.
        QVERIFY(simulator.disconnectDevice(address));
        QTRY_VERIFY_WITH_TIMEOUT(!edit->isEnabled() && !apply->isEnabled(), Deadline);
    }
    // The key goes where a keyboard would send it. Disabling the edit may have moved the focus or
    // left none, in which case the dialog itself gets the key.
    QWidget *target = onCancelButton ? static_cast<QWidget *>(cancel)
                                     : (dialog->focusWidget() ? dialog->focusWidget() : dialog.get());
    if (onCancelButton)
        cancel->setFocus();
    QTest::keyClick(target, Qt::Key(key));

    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), Deadline);
        QCOMPARE(dialog->result(), result);
    } else {
        QVERIFY(dialog->isVisible());
        // Back up: an apply now sends only the label typed, once.
        QVERIFY(simulator.setAdvertising(address, true));
        // When the link returns, the Return pressed while apply was disabled must not take effect
        // late; the dialog has to be still open.
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), Deadline);
        QVERIFY(dialog->isVisible());
        // The focus must be back in the edit even in the row that moved it to the cancel button.
        QCOMPARE(dialog->focusWidget(), static_cast<QWidget *>(edit));
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), Deadline);
        // The row expected nothing from the first key. The second one sends the label, so the
        // common check below now proves exactly one send in all.
        sent = QStringList{"Typed"};
    }
    QCOMPARE(labelsSent(address), sent);
    QVERIFY(answerer->seen.isEmpty());
}

// firstRefused is the zero-based position of the first character that cannot be sent, counted in
// the text as pasted.
void TestDeviceConfigDialog::labelThatCannotArriveAsTypedRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("explains");
    QTest::addColumn<int>("firstRefused");
    QTest::newRow("line break with a second command")
        << "00:1A:2B:3C:7F:41" << "Bed\nERASED" << QString::fromUtf8("управляющие символы") << 3;
    // The literal is split because the E of the next word would otherwise be read as part of the
    // hex escape.
    QTest::newRow("frame end inside") << "00:1A:2B:3C:7F:42" << "Bed\x0B\x0C" "ERASED" << QString::fromUtf8("управляющие символы") << 3;
    // The position counts the two leading blanks: two blanks and "Bed" put the tab at 5.
    QTest::newRow("tab") << "00:1A:2B:3C:7F:43" << "  Bed\t2" << QString::fromUtf8("управляющие символы") << 5;
    QTest::newRow("greek letter") << "00:1A:2B:3C:7F:44" << QString::fromUtf8("Палата β")
                                  << QString::fromUtf8("не может сохранить символы: β") << 7;
    // A character with nothing to see is named by its code in the message. The emoji follows "Bed
    // ", hence position 4.
    QTest::newRow("emoji and zero-width space")
        << "00:1A:2B:3C:7F:45" << QString::fromUtf8("Bed 😀\u200B")
        << QString::fromUtf8("не может сохранить символы: 😀 U+200B") << 4;
}

void TestDeviceConfigDialog::labelThatCannotArriveAsTypedRefused()
{
    QFETCH(QString, address);
    QFETCH(QString, pasted);
    QFETCH(QString, explains);
    QFETCH(int, firstRefused);
    QVERIFY(openDialog(address));
    QVERIFY(simulator.resetLogs(address));
    pasteInto(edit, pasted);
    // The edit takes such characters without complaint, so the refusal has to come from applying.
    QCOMPARE(edit->text(), pasted);

    // Registered before the click, because the box opens and is answered inside it. That is why
    // nothing is left pending on the next check, without any wait.
    answerer->expect(ModalAnswerer::pressBoxButton(QMessageBox::Ok));
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(answerer->pending(), 0);
    QCOMPARE(answerer->seen.size(), 1);
    QCOMPARE(answerer->seen[0].title, QString::fromUtf8("Недопустимая метка"));
    QVERIFY2(answerer->seen[0].text.contains(explains), qPrintable(answerer->seen[0].text));
    QVERIFY(dialog->isVisible());
    QVERIFY(edit->isEnabled() && apply->isEnabled());
    QCOMPARE(edit->text(), pasted);
    // Shown where it is: the first character that cannot go is selected.
    QCOMPARE(edit->selectionStart(), firstRefused);
    // The right start is not enough; what is selected must itself be text that cannot be sent.
    QVERIFY(!BrivaneBleTio::canSendText(edit->selectedText()));

    // Corrected, it goes; the refused one never reached the device.
    edit->setText("Bed 2");
    QTest::mouseClick(apply, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), Deadline);
    QCOMPARE(labelsSent(address), QStringList{"Bed 2"});
    // Had the line break gone through, the monitor would have taken the rest as a command of its
    // own.
    QVERIFY(!commands(address).contains("ERASED"));
}

void TestDeviceConfigDialog::refusedWriteWarnsAndDialogStaysUsable()
{
    const QString address = "00:1A:2B:3C:7F:51";
    QVERIFY(openDialog(address, "Kept"));
    // From here on the simulated monitor refuses the label command.
    QVERIFY(simulator.setFault(address, "refuseSetprm", true));
    QVERIFY(simulator.resetLogs(address));
    edit->setText("Refused");
    answerer->expect(ModalAnswerer::pressBoxButton(QMessageBox::Ok));
    QTest::mouseClick(apply, Qt::LeftButton);
    // Checked without waiting: the fields must be locked by the click itself, before any answer
    // arrives.
    QVERIFY(!edit->isEnabled() && !apply->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(answerer->seen.size(), 1, Deadline);
    QCOMPARE(answerer->seen[0].title, QString::fromUtf8("Ошибка"));
    QCOMPARE(answerer->seen[0].text, QString::fromUtf8("Не удалось записать метку в устройство."));
    // The box is noted in seen when it appears, so its closing needs a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(answerer->pending(), 0, Deadline);
    QVERIFY(dialog->isVisible());

    // The attempt ended; the edit comes back with the link.
    QTRY_VERIFY_WITH_TIMEOUT(simulator.deviceState(address).value("connects").toInt() >= 1, Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled() && apply->isEnabled(), Deadline);
    // Reconnecting must not put the monitor's "Kept" over what the user typed.
    QCOMPARE(edit->text(), QString("Refused"));
    QVERIFY(simulator.setFault(address, "refuseSetprm", false));
    QTest::mouseClick(apply, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), Deadline);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The refused command reached the monitor too, so two entries mean one per click and no silent
    // retry.
    QCOMPARE(labelsSent(address), (QStringList{"Refused", "Refused"}));
    QCOMPARE(simulator.deviceState(address).value("label").toString(), QString("Refused"));
}

void TestDeviceConfigDialog::droppedLinkAnimatesAndDisablesEdit()
{
    const QString address = "00:1A:2B:3C:7F:61";
    QVERIFY(openDialog(address));
    QVERIFY(indicator->isConnected());
    QVERIFY(!indicator->isAnimating());

    // Advertising stays on here, unlike in keyboard(), so the manager reconnects without help.
    QVERIFY(simulator.disconnectDevice(address));
    QTRY_VERIFY_WITH_TIMEOUT(indicator->isAnimating(), Deadline);
    QVERIFY(!indicator->isConnected());
    // No wait here: indicator, edit and button must change together.
    QVERIFY(!edit->isEnabled());
    QVERIFY(!apply->isEnabled());
    const int frame = indicator->currentFrame();
    // A changed frame shows that the animation really runs and is not merely reported as running.
    QTRY_VERIFY_WITH_TIMEOUT(indicator->currentFrame() != frame, Deadline);

    QTRY_VERIFY_WITH_TIMEOUT(indicator->isConnected(), Deadline);
    QVERIFY(!indicator->isAnimating());
    QVERIFY(edit->isEnabled());
    QVERIFY(apply->isEnabled());
    QVERIFY(dialog->isVisible());
}

// A monitor out of reach: after the bounded wait the dialog says so and what
// to try; she tries again (the manager never stopped trying) or closes.
void TestDeviceConfigDialog::monitorThatDoesNotAnswerIsReported()
{
    const QString address = "00:1A:2B:3C:7F:71";
    added << address;
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, "QVX-740 far", -90)));
    // The monitor can be seen, but each attempt to connect to it fails.
    QVERIFY(simulator.setFault(address, "connectFails", true));
    QVERIFY(startScanningManager(ble, Deadline));
    answerer.reset(new ModalAnswerer);
    Ble::ScanListItem item;
    item.address = addr(address);
    item.name = "QVX-740 far";
    dialog.reset(new DeviceConfigDialog(ble.get(), item));
    // Shortened to 1.5 seconds, and set before show() so that the first wait already uses it.
    dialog->setNoAnswerAfterMs(1500);
    answerer->ignore(dialog.get());
    QElapsedTimer shown;
    answerer->expect([&](QWidget *w) {
        // Measures from the first box to the second, which the next handler checks.
        shown.start();
        // Clicked later, so the handler has returned before the box closes.
        ModalAnswerer::clickLater(qobject_cast<QMessageBox *>(w)->button(QMessageBox::Retry));
    });
    answerer->expect([&](QWidget *w) {
        // Asked again only after another full wait.
        QVERIFY(shown.elapsed() >= 1500);
        ModalAnswerer::clickLater(qobject_cast<QMessageBox *>(w)->button(QMessageBox::Close));
    });
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->show();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, Deadline);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(answerer->seen.size(), 2);
    QCOMPARE(answerer->seen[0].title, QString::fromUtf8("Устройство не отвечает"));
    QVERIFY(answerer->seen[0].text.contains(QString::fromUtf8("ближе")));
    QVERIFY(answerer->seen[0].text.contains(QString::fromUtf8("включено")));
    // Proves that the manager did try to connect; without it, a manager that never tried would
    // give the same boxes.
    QVERIFY(simulator.deviceState(address).value("faultsTriggered").toStringList().contains("connectFails"));
}

// The edit keeps 32 characters; when it cuts what she typed or pasted, it says so.
void TestDeviceConfigDialog::labelCutAtTheLimitIsSaid()
{
    QVERIFY(openDialog("00:1A:2B:3C:7F:72"));
    auto *hint = dialog->findChild<QLabel *>("labelHint");
    QVERIFY(hint);
    // Up to the limit nothing is said: 31 characters fit, while 40 are cut to 32 and bring the
    // hint.
    pasteInto(edit, QString(31, 'a'));
    QVERIFY(hint->isHidden());
    pasteInto(edit, QString(40, 'b'));
    QCOMPARE(edit->text(), QString(32, 'b'));
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains("32"));
    QVERIFY(dialog->height() > 195);
    // Any edit that fits takes the hint away, here leaving 31 characters.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(hint->isHidden());
    // The "c" fills the last place and the "d" is dropped, so the hint returns.
    QTest::keyClicks(edit, "cd");
    QCOMPARE(edit->text(), QString(31, 'b') + 'c');
    QVERIFY(hint->isVisible());
}

// The two rows destroy the dialog at different stages of a request; taken says whether the monitor
// has already received it.
void TestDeviceConfigDialog::completionAfterDialogClosedIsHarmless_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("taken");
    // The device answers slowly: the request is being written when the
    // dialog closes; the identity read-back then fails on the mode change.
    QTest::newRow("written while closing") << "00:1A:2B:3C:7F:71" << true;
    // The link is down: the request is still pending when the run ends.
    QTest::newRow("pending when closing") << "00:1A:2B:3C:7F:72" << false;
}

void TestDeviceConfigDialog::completionAfterDialogClosedIsHarmless()
{
    QFETCH(QString, address);
    QFETCH(bool, taken);
    QVERIFY(openDialog(address));
    QVERIFY(simulator.resetLogs(address));
    edit->setText("Late");
    if (taken) {
        // Set before the click, so the 1.5-second delay already applies to the label command.
        QVERIFY(simulator.setReplyDelay(address, 1500));
        QVERIFY(simulator.setFault(address, "slowReplies", true));
    } else {
        QVERIFY(simulator.setAdvertising(address, false));
        QVERIFY(simulator.disconnectDevice(address));
        QTRY_VERIFY_WITH_TIMEOUT(!apply->isEnabled(), Deadline);
        // Pressed while the link was still up a moment ago.
        QVERIFY(QMetaObject::invokeMethod(dialog.get(), "onApplyClicked"));
    }
    if (taken) {
        QTest::mouseClick(apply, Qt::LeftButton);
        // Waits until the command has arrived, so the dialog is destroyed while its answer is
        // still due.
        QTRY_VERIFY_WITH_TIMEOUT(labelsSent(address) == QStringList{"Late"}, Deadline);
    }
    // The widget pointers in the class are dead from here on; only the manager, simulator and
    // answerer are used below.
    dialog.reset();

    // The run ends once the completion has been called; what it posted is
    // then delivered and must find no dialog.
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(answerer->seen.isEmpty());
    // A request still pending when the dialog went must be dropped and not sent afterwards, so
    // that row expects no label at all.
    QCOMPARE(labelsSent(address), taken ? QStringList{"Late"} : QStringList{});
}

BRIVANE_WINDOW_TEST_MAIN(TestDeviceConfigDialog)
#include "tst_deviceconfigdialog.moc"
