/*
 * Tests the settings dialog from outside: seeds QSettings, builds the dialog, finds its widgets
 * mainly by their visible text, works them, then compares the widgets and what was stored. init()
 * empties the store before each test function and data row, so a test starts from what it seeds
 * itself. Most dialogs are built without being shown, and clicks run synchronously. A message box
 * opened by a click is answered by a ModalAnswerer declared beforehand, while that click is still
 * blocked. A box nobody declared fails the test through the window fixture's guard.
 */
#include "appsettingsdialog.h"

#include "windowfixture.h"
#include "testenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

namespace {
// Pointers to the child widgets of one dialog, which owns them, so they are valid only while that
// dialog lives. A member stays null when its widget was not found.
struct DialogParts
{
    QComboBox *high = nullptr;
    QComboBox *low = nullptr;
    QCheckBox *retain = nullptr;
    QPushButton *clear = nullptr;
    QCheckBox *deleteOld = nullptr;
    QLineEdit *retention = nullptr;
    QCheckBox *demo = nullptr;
    QPushButton *ok = nullptr;
    QPushButton *cancel = nullptr;
};

// Matches the exact caption, so a reworded button gives null here until the text in partsOf()
// follows.
QPushButton *buttonWithText(const AppSettingsDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QCheckBox *checkWithText(const AppSettingsDialog &dialog, const QString &text)
{
    for (QCheckBox *c : dialog.findChildren<QCheckBox *>()) {
        if (c->text() == text)
            return c;
    }
    return nullptr;
}

DialogParts partsOf(const AppSettingsDialog &dialog)
{
    DialogParts p;
    const auto combos = dialog.findChildren<QComboBox *>();
    for (QComboBox *c : combos) {
        // The two lists share the entries -50 to -80, so the first entry is what tells them apart:
        // -40 opens the high list, -50 the low one.
        if (c->itemText(0) == QLatin1String("-40"))
            p.high = c;
        else if (c->itemText(0) == QLatin1String("-50"))
            p.low = c;
    }
    p.retain = checkWithText(dialog, QStringLiteral("Хранить информацию об устройствах локально"));
    p.clear = buttonWithText(dialog, QStringLiteral("Очистка"));
    p.deleteOld = checkWithText(dialog, QStringLiteral("Удалять старые записи"));
    // Takes the first line edit Qt finds, so this relies on no other QLineEdit coming before the
    // retention field.
    p.retention = dialog.findChild<QLineEdit *>();
    p.demo = checkWithText(dialog, QStringLiteral("Демонстрационный режим (применится при запуске)"));
    p.ok = buttonWithText(dialog, QStringLiteral("OK"));
    p.cancel = buttonWithText(dialog, QStringLiteral("Отмена"));
    return p;
}

// Lets buildsTheForm report a missing widget as a failed check; the other tests use the pointers
// directly.
bool complete(const DialogParts &p)
{
    return p.high && p.low && p.retain && p.clear && p.deleteOld && p.retention && p.demo && p.ok
        && p.cancel;
}

// sync() pushes the removal to storage at once instead of leaving it to a later pass of the event
// loop.
void clearSettings()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

// Reads through a fresh QSettings, which sees at once what another instance in this process has
// written. A key that was not stored gives an invalid QVariant; the isValid() checks below need
// that to tell "not written" from a stored false or 0.
QVariant stored(const char *key)
{
    QSettings settings;
    return settings.value(QLatin1String(key));
}
} // namespace

class TestAppSettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    // A QSettings built without arguments, as here, picks its store by these two names, so they
    // must be set before init() clears it for the first time. Qt Test runs initTestCase() once,
    // ahead of the first init().
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
        QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
    }

    void init() { clearSettings(); }

    void buildsTheForm()
    {
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        QVERIFY(complete(p));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Настройки"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 420);
        QCOMPARE(p.high->count(), 5);
        QCOMPARE(p.low->count(), 5);
        // High runs from -40 to -80 and low from -50 to -90; at i = 4 the expected values are -80
        // and -90. So each high entry has a low entry ten below it, and the adjustment tested in
        // thresholdsKeepLowBelowHigh finds a partner in the other list.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(p.high->itemData(i).toInt(), -40 - 10 * i);
            QCOMPARE(p.low->itemData(i).toInt(), -50 - 10 * i);
        }
        QCOMPARE(p.clear->size(), QSize(110, 30));
        QVERIFY(p.clear->isEnabled());
        QCOMPARE(dialog.findChildren<QLabel *>(QStringLiteral("sectionHeader")).size(), 2);
    }

    // The store is empty after init(), so the values compared here are the dialog's own fallbacks.
    void loadsDefaultsWhenNothingIsStored()
    {
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        QCOMPARE(p.high->currentData().toInt(), -80);
        QCOMPARE(p.low->currentData().toInt(), -90);
        QVERIFY(!p.retain->isChecked());
        QVERIFY(p.deleteOld->isChecked());
        QCOMPARE(p.retention->text(), QStringLiteral("365"));
        QVERIFY(p.retention->isEnabled());
        QVERIFY(!p.demo->isChecked());
    }

    // Each seeded value differs from its default, so a key that is not loaded shows up. The 30
    // days are displayed although the field is disabled, because the stored switch is off.
    void loadsStoredValues()
    {
        {
            // The block ends the life of s, which writes its changes out, before the dialog reads
            // them.
            QSettings s;
            s.setValue("ble/rssiHigh", -50);
            s.setValue("ble/rssiLow", -70);
            s.setValue("ble/retainDevicesInfoLocally", true);
            s.setValue("db/deleteOldRecords", false);
            s.setValue("db/retentionDays", 30);
            s.setValue("app/demoMode", true);
        }
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        QCOMPARE(p.high->currentData().toInt(), -50);
        QCOMPARE(p.low->currentData().toInt(), -70);
        QVERIFY(p.retain->isChecked());
        QVERIFY(!p.deleteOld->isChecked());
        QCOMPARE(p.retention->text(), QStringLiteral("30"));
        QVERIFY(!p.retention->isEnabled());
        QVERIFY(p.demo->isChecked());
    }

    // A stored threshold gives way to the defaults -80 and -90 when it is missing from its list or
    // when low is not below high. With -60 and -95 only low is replaced, giving -60 and -90. In
    // the equal pair -70 and -70 both values are list entries, yet both are replaced.
    void storedThresholdsFallBack_data()
    {
        QTest::addColumn<int>("storedHigh");
        QTest::addColumn<int>("storedLow");
        QTest::addColumn<int>("shownHigh");
        QTest::addColumn<int>("shownLow");
        QTest::newRow("equal pair") << -70 << -70 << -80 << -90;
        QTest::newRow("low above high") << -80 << -60 << -80 << -90;
        QTest::newRow("high not in list") << -45 << -90 << -80 << -90;
        QTest::newRow("low not in list") << -60 << -95 << -60 << -90;
        QTest::newRow("consistent pair") << -60 << -70 << -60 << -70;
    }

    void storedThresholdsFallBack()
    {
        QFETCH(int, storedHigh);
        QFETCH(int, storedLow);
        QFETCH(int, shownHigh);
        QFETCH(int, shownLow);
        {
            QSettings s;
            s.setValue("ble/rssiHigh", storedHigh);
            s.setValue("ble/rssiLow", storedLow);
        }
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        QCOMPARE(p.high->currentData().toInt(), shownHigh);
        QCOMPARE(p.low->currentData().toInt(), shownLow);
    }

    // When a choice leaves low no longer below high, the other combo moves to ten away from the
    // chosen value. High -80 on low -80 pushes low to -90; low -50 with high at -70 lifts high to
    // -40. High -70 with low at -90 is no conflict, so low stays.
    void thresholdsKeepLowBelowHigh_data()
    {
        QTest::addColumn<int>("startHigh");
        QTest::addColumn<int>("startLow");
        QTest::addColumn<bool>("changeHigh");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("expectHigh");
        QTest::addColumn<int>("expectLow");
        QTest::newRow("high -80 onto low -80") << -70 << -80 << true << -80 << -80 << -90;
        QTest::newRow("high -60 onto low -60") << -50 << -60 << true << -60 << -60 << -70;
        QTest::newRow("high below low") << -60 << -70 << true << -80 << -80 << -90;
        QTest::newRow("high without conflict") << -60 << -90 << true << -70 << -70 << -90;
        QTest::newRow("low -50 onto high -50") << -40 << -60 << false << -50 << -40 << -50;
        QTest::newRow("low above high") << -70 << -80 << false << -50 << -40 << -50;
        QTest::newRow("low -70 onto high -70") << -70 << -80 << false << -70 << -60 << -70;
        QTest::newRow("low without conflict") << -50 << -60 << false << -90 << -50 << -90;
    }

    void thresholdsKeepLowBelowHigh()
    {
        QFETCH(int, startHigh);
        QFETCH(int, startLow);
        QFETCH(bool, changeHigh);
        QFETCH(int, chosen);
        QFETCH(int, expectHigh);
        QFETCH(int, expectLow);
        {
            QSettings s;
            s.setValue("ble/rssiHigh", startHigh);
            s.setValue("ble/rssiLow", startLow);
        }
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        QComboBox *combo = changeHigh ? p.high : p.low;
        // The chosen value differs from the starting one in each row, so setCurrentIndex() emits
        // currentIndexChanged before it returns and the comparisons below need no wait.
        combo->setCurrentIndex(combo->findData(chosen));
        QCOMPARE(p.high->currentData().toInt(), expectHigh);
        QCOMPARE(p.low->currentData().toInt(), expectLow);
    }

    void okWritesEveryKey()
    {
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        // From the defaults -80 and -90, high goes to -60 first and low to -80 second. Low is
        // below high after both steps, so neither choice moves the other combo.
        p.high->setCurrentIndex(p.high->findData(-60));
        p.low->setCurrentIndex(p.low->findData(-80));
        p.retain->setChecked(true);
        p.retention->setText(QStringLiteral("90"));
        // The demonstration switch is left alone, so OK brings up no restart notice and needs no
        // ModalAnswerer here.
        p.ok->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(stored("ble/rssiHigh").toInt(), -60);
        QCOMPARE(stored("ble/rssiLow").toInt(), -80);
        QCOMPARE(stored("ble/retainDevicesInfoLocally").toBool(), true);
        QCOMPARE(stored("db/deleteOldRecords").toBool(), true);
        QCOMPARE(stored("db/retentionDays").toInt(), 90);
        QCOMPARE(stored("app/demoMode").toBool(), false);
    }

    // A missing key would also read as false through toBool(), hence the isValid() check ahead of
    // the comparison.
    void okUntouchedStoresTheDialogDefaults()
    {
        AppSettingsDialog dialog(nullptr, false);
        partsOf(dialog).ok->click();
        // The dialog's own default for remembering devices is off.
        QVERIFY(stored("ble/retainDevicesInfoLocally").isValid());
        QCOMPARE(stored("ble/retainDevicesInfoLocally").toBool(), false);
        QCOMPARE(stored("ble/rssiHigh").toInt(), -80);
        QCOMPARE(stored("ble/rssiLow").toInt(), -90);
        QCOMPARE(stored("db/retentionDays").toInt(), 365);
    }

    // The store was empty at the start, so no keys at the end means that neither opening the
    // dialog, nor the two edits, nor Cancel wrote anything. The changed demonstration switch
    // brings up no notice either: the guard would fail the test on one.
    void cancelWritesNothing()
    {
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        p.high->setCurrentIndex(p.high->findData(-40));
        p.demo->setChecked(true);
        p.cancel->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QSettings settings;
        QVERIFY(settings.allKeys().isEmpty());
    }

    // OK writes only the day count on screen: with the switch on, a field
    // without a count of 1 to 36500 is refused with a word (nothing is
    // written); with it off, the stored count is left as it was.
    void okWritesOnlyTheDaysShown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QVariant>("saved");
        // Each of the four unusable texts gives two rows, refused with the switch on and accepted
        // with it off. The refused rows carry an empty saved value, since the test compares those
        // against the seeded 77 directly.
        for (const char *text : {"", "0", "-5", "abc"}) {
            QTest::newRow(qPrintable(QStringLiteral("\"%1\", purging").arg(text)))
                << QString::fromLatin1(text) << true << false << QVariant();
            QTest::newRow(qPrintable(QStringLiteral("\"%1\", not purging").arg(text)))
                << QString::fromLatin1(text) << false << true << QVariant(QStringLiteral("77"));
        }
        QTest::newRow("one day") << QStringLiteral("1") << true << true << QVariant(QStringLiteral("1"));
        QTest::newRow("largest") << QStringLiteral("36500") << true << true << QVariant(QStringLiteral("36500"));
    }

    void okWritesOnlyTheDaysShown()
    {
        QFETCH(QString, text);
        QFETCH(bool, switchOn);
        QFETCH(bool, accepted);
        QFETCH(QVariant, saved);
        {
            QSettings s;
            s.setValue("db/retentionDays", 77);
        }
        ModalAnswerer answerer;
        // Declared for the accepted rows too, where no box comes and the expectation simply stays
        // pending; neither the test nor the answerer's destructor checks for leftovers.
        answerer.expect(ModalAnswerer::pressBoxButton(QMessageBox::Ok));
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        p.deleteOld->setChecked(switchOn);
        // setText() bypasses the checks that apply to typing, so texts such as "abc" reach the OK
        // handling.
        p.retention->setText(text);
        // For a refused row this call returns only after the box is closed: the guard's timer
        // fires inside the box's event loop and the queued handler presses its OK button. That is
        // why seen can be compared right afterwards.
        p.ok->click();
        QCOMPARE(answerer.seen.size(), accepted ? 0 : 1);
        // QDialog::Rejected is 0, which is also the result of a dialog that has not finished, so a
        // refused row expects it without the dialog having been closed.
        QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        if (!accepted) {
            QCOMPARE(answerer.seen.first().text, QStringLiteral("Укажите срок хранения записей: от 1 до 36500 дней."));
            QVERIFY(!stored("db/deleteOldRecords").isValid());
            QCOMPARE(stored("db/retentionDays").toString(), QStringLiteral("77"));
        } else {
            QCOMPARE(stored("db/retentionDays").toString(), saved.toString());
        }
    }

    // The dialog shows what the next start will do: a stored retention it
    // does not understand purges nothing, so it shows as off, with a line
    // saying so; OK then writes the switch off and no day count.
    void retentionNotUnderstoodShowsOff_data()
    {
        // A bad day count leaves the field empty, while a switch value that is not understood
        // leaves the default 365 in it. 99999999999 does not fit a 32-bit int, and 36501 is one
        // past the largest accepted count. "1" as the switch counts as not understood too.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shownDays");
        QTest::newRow("days abc") << "db/retentionDays" << "abc" << "";
        QTest::newRow("days past an int") << "db/retentionDays" << "99999999999" << "";
        QTest::newRow("days past the limit") << "db/retentionDays" << "36501" << "";
        QTest::newRow("days 0") << "db/retentionDays" << "0" << "";
        QTest::newRow("switch no") << "db/deleteOldRecords" << "no" << "365";
        QTest::newRow("switch 1") << "db/deleteOldRecords" << "1" << "365";
    }

    void retentionNotUnderstoodShowsOff()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, shownDays);
        {
            QSettings s;
            s.setValue(key, value);
        }
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        auto *notice = dialog.findChild<QLabel *>(QStringLiteral("retentionProblemLabel"));
        QVERIFY(notice);
        // The dialog is not shown, so isVisible() would be false for any child; isHidden() tells
        // whether the label itself was hidden.
        QVERIFY(!notice->isHidden());
        QVERIFY(!p.deleteOld->isChecked());
        QCOMPARE(p.retention->text(), shownDays);
        p.ok->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(stored("db/deleteOldRecords").toString(), QStringLiteral("false"));
        // An empty field leaves the stored text alone: "abc" is still "abc" after OK. In the
        // switch rows the 365 on screen is written, although no day count was stored before.
        QCOMPARE(stored("db/retentionDays").toString(), shownDays.isEmpty() ? value : shownDays);
    }

    // A read-only store: the clear button is off before any question.
    void clearingRefusedUpFront()
    {
        ModalAnswerer answerer;
        AppSettingsDialog dialog(nullptr, false);
        QSignalSpy spy(&dialog, &AppSettingsDialog::clearDatabaseRequested);
        dialog.refuseClearing(QStringLiteral("только чтение"));
        const DialogParts p = partsOf(dialog);
        QVERIFY(!p.clear->isEnabled());
        QCOMPARE(p.clear->toolTip(), QStringLiteral("только чтение"));
        // click() does nothing on a disabled button. If a question did appear, this answerer has
        // no expectation to match it, and the guard would fail the test.
        p.clear->click();
        QCOMPARE(answerer.seen.size(), 0);
        QCOMPARE(spy.count(), 0);
    }

    void retentionUnderstoodShowsNoNotice()
    {
        AppSettingsDialog dialog(nullptr, false);
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("retentionProblemLabel"))->isHidden());
    }

    // keyClicks() sends single key presses, so the field's limit applies to each. The fifth key of
    // 40000 would pass 36500 and is dropped, leaving 4000, while 36500 itself can be typed in
    // full.
    void retentionFieldRejectsTypingAboveLimit()
    {
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        p.retention->clear();
        QTest::keyClicks(p.retention, QStringLiteral("40000"));
        QCOMPARE(p.retention->text(), QStringLiteral("4000"));
        p.retention->clear();
        QTest::keyClicks(p.retention, QStringLiteral("36500"));
        QCOMPARE(p.retention->text(), QStringLiteral("36500"));
    }

    void uncheckingDeleteOldDisablesRetentionButKeepsIt()
    {
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        p.retention->setText(QStringLiteral("45"));
        p.deleteOld->setChecked(false);
        QVERIFY(!p.retention->isEnabled());
        // Unlike the unusable texts in okWritesOnlyTheDaysShown, 45 is a valid count, so it is
        // written even with the switch off.
        p.ok->click();
        QCOMPARE(stored("db/deleteOldRecords").toBool(), false);
        QCOMPARE(stored("db/retentionDays").toInt(), 45);
        // OK finished the dialog but did not destroy it, so its widgets can still be worked to see
        // the field come back.
        p.deleteOld->setChecked(true);
        QVERIFY(p.retention->isEnabled());
    }

    // The notice depends on the difference from the stored value, not on the new state: switching
    // on and switching off both give one, leaving either state alone gives none.
    void restartNoticeOnlyWhenDemoModeChanges_data()
    {
        QTest::addColumn<bool>("storedDemo");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<int>("notices");
        QTest::newRow("switched on") << false << true << 1;
        QTest::newRow("switched off") << true << true << 1;
        QTest::newRow("left off") << false << false << 0;
        QTest::newRow("left on") << true << false << 0;
    }

    void restartNoticeOnlyWhenDemoModeChanges()
    {
        QFETCH(bool, storedDemo);
        QFETCH(bool, toggle);
        QFETCH(int, notices);
        {
            QSettings s;
            s.setValue("app/demoMode", storedDemo);
        }
        ModalAnswerer answerer;
        answerer.expect(ModalAnswerer::pressBoxButton(QMessageBox::Ok));
        AppSettingsDialog dialog(nullptr, false);
        const DialogParts p = partsOf(dialog);
        if (toggle)
            p.demo->toggle();
        p.ok->click();
        QCOMPARE(answerer.seen.size(), notices);
        if (notices) {
            QCOMPARE(answerer.seen.first().title, QStringLiteral("Демонстрационный режим"));
            QCOMPARE(answerer.seen.first().text,
                     QStringLiteral("Изменение демонстрационного режима вступит в силу после "
                                    "перезапуска приложения."));
        }
        // For two bools, != gives the expected new state: stored true and toggled gives false,
        // stored true and left alone gives true.
        QCOMPARE(stored("app/demoMode").toBool(), storedDemo != toggle);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void clearAsksAndEmitsOnYesOnly_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("emitted");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
        QTest::newRow("no") << int(QMessageBox::No) << 0;
    }

    void clearAsksAndEmitsOnYesOnly()
    {
        QFETCH(int, answer);
        QFETCH(int, emitted);
        ModalAnswerer answerer;
        answerer.expect(ModalAnswerer::pressBoxButton(QMessageBox::StandardButton(answer)));
        AppSettingsDialog dialog(nullptr, false);
        QSignalSpy spy(&dialog, &AppSettingsDialog::clearDatabaseRequested);
        // Once shown, this modal dialog can itself be the active modal at a poll, and the
        // expectation above takes whatever modal comes first. Without ignore() the dialog could
        // use up that expectation and be closed in place of the question.
        answerer.ignore(&dialog);
        dialog.show();
        partsOf(dialog).clear->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Очистка базы данных"));
        QCOMPARE(answerer.seen.first().text,
                 QStringLiteral("Вы действительно хотите удалить все сохранённые записи из базы данных?"));
        QCOMPARE(spy.count(), emitted);
        // Neither answer may end the settings dialog: it is still on screen and its result still
        // has the initial 0.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
    }

    void clearQuestionDefaultsToNo()
    {
        ModalAnswerer answerer;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        // The handler runs while click() below is blocked in the question, so capturing the local
        // by reference is valid. It reads the default button before answering, because the box may
        // be gone once click() returns. Without a default button the value stays NoButton and the
        // comparison fails.
        answerer.expect([&defaultButton](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->defaultButton())
                defaultButton = box->standardButton(box->defaultButton());
            // Builds the usual handler and calls it on the spot; the press itself is still queued.
            ModalAnswerer::pressBoxButton(QMessageBox::No)(w);
        });
        AppSettingsDialog dialog(nullptr, false);
        partsOf(dialog).clear->click();
        QCOMPARE(defaultButton, QMessageBox::No);
    }

    void disabledControlsLookDisabled_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("clear button (demonstration run)") << QStringLiteral("clear");
        QTest::newRow("retention field (old records kept)") << QStringLiteral("retention");
    }

    // The same control enabled and disabled: its background and its text
    // are painted in different colours.
    void disabledControlsLookDisabled()
    {
        QFETCH(QString, control);
        const bool clear = control == QLatin1String("clear");
        AppSettingsDialog enabledDialog(nullptr, false);
        // The two controls are disabled in different ways: the clear button by building the dialog
        // for a demonstration run, the retention field by switching off the deletion of old
        // records below.
        AppSettingsDialog disabledDialog(nullptr, clear);
        // Both dialogs are modal and not declared to any answerer. No event loop runs until the
        // test ends, so the guard does not poll; a wait added here would let it find them and fail
        // the test.
        enabledDialog.show();
        disabledDialog.show();
        const DialogParts on = partsOf(enabledDialog);
        const DialogParts off = partsOf(disabledDialog);
        if (!clear)
            off.deleteOld->setChecked(false);
        // The cast gives both branches of the conditional a common type, as QPushButton and
        // QLineEdit pointers do not convert to each other.
        QWidget *enabledWidget = clear ? static_cast<QWidget *>(on.clear) : on.retention;
        QWidget *disabledWidget = clear ? static_cast<QWidget *>(off.clear) : off.retention;
        QVERIFY(enabledWidget->isEnabled());
        QVERIFY(!disabledWidget->isEnabled());
        // The pixel comparisons use the same coordinates in both images, which needs equal sizes.
        QCOMPARE(enabledWidget->size(), disabledWidget->size());

        // grab() paints the widget into an image directly, so nothing has to reach a screen first.
        // For a control 30 pixels high the background sample below is at (3, 15).
        const QImage a = enabledWidget->grab().toImage();
        const QImage b = disabledWidget->grab().toImage();
        // Background: just inside the border, left of any text.
        const QPoint inside(3, a.height() / 2);
        QVERIFY2(a.pixel(inside) != b.pixel(inside),
                 qPrintable(QColor(a.pixel(inside)).name()));
        // Text: the darkest pixel of each, the disabled one paler.
        const auto darkest = [](const QImage &image) {
            // qGray runs from 0 for black to 255 for white, so the minimum is the darkest pixel.
            // The 3-pixel margin keeps the border out, since it could be darker than the text.
            int least = 255;
            for (int y = 3; y < image.height() - 3; ++y)
                for (int x = 3; x < image.width() - 3; ++x)
                    least = std::min(least, qGray(image.pixel(x, y)));
            return least;
        };
        // The margin of 40 grey levels asks for a visible difference: if the enabled text is 30 at
        // its darkest, the disabled one must be 70 or more.
        QVERIFY2(darkest(b) - darkest(a) >= 40,
                 qPrintable(QStringLiteral("%1 vs %2").arg(darkest(a)).arg(darkest(b))));
    }

    // The constructor argument decides this, not the stored app/demoMode, which is unset here.
    void clearDisabledInDemoMode()
    {
        AppSettingsDialog dialog(nullptr, true);
        const DialogParts p = partsOf(dialog);
        QVERIFY(!p.clear->isEnabled());
        QCOMPARE(p.clear->toolTip(), QStringLiteral("Очистка недоступна в демонстрационном режиме"));
    }
};

// This main creates the ModalGuard before the test object. ModalAnswerer's constructor looks it up
// and ends the process through qFatal when there is none, as would happen with BRIVANE_TEST_MAIN.
BRIVANE_WINDOW_TEST_MAIN(TestAppSettingsDialog)
#include "tst_appsettingsdialog.moc"
