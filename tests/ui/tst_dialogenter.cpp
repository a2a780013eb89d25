// Enter in every dialog and message box the window opens: it confirms the
// harmless choice and never leads towards emptying the record store.
#include "mainwindow.h"

#include "appsettingsdialog.h"
#include "windowfixture.h"
#include "recorddb.h"
#include "testenv.h"
#include "uifixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>

#include <memory>

namespace {

// Compares the whole caption, so a mnemonic ampersand or an added ellipsis would prevent a match.
// Returns the first match among all descendants, or null when there is none.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Presses key on widget once the modal handler has returned, as a user would.
void pressLater(QWidget *widget, Qt::Key key)
{
    // The widget is also the timer's context: if it is destroyed before the timer fires, the key
    // press is dropped instead of reaching a dead pointer.
    QTimer::singleShot(0, widget, [widget, key] { QTest::keyClick(widget, key); });
}

// The key goes to the box itself and not to a button, so the box's default button decides the
// answer. That choice is what the tests check.
ModalAnswerer::Handler pressEnterInBox(Qt::Key key = Qt::Key_Return)
{
    return [key](QWidget *w) { pressLater(w, key); };
}

int storedRecordCount(RecordDb &db)
{
    return db.getRecordIds(2147483647, 100).size();
}

} // namespace

// Every test starts with exactly one stored record, so a count of 1 at the end shows that Enter
// emptied nothing.
class TestDialogEnter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        db = openTestStore();
        QVERIFY(db);
    }

    void init()
    {
        // Runs before every test and every data row. The store is shared by all of them, so it is
        // emptied before the single record is saved.
        db->clear();
        db->saveRecord(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 1, 9, 0),
                       QStringLiteral("A"), QString());
        QSettings settings;
        // Without this, the 90 days saved by one data row would let the next row pass even if its
        // Enter saved nothing.
        settings.clear();
    }

    void settingsEnterSavesAndCloses_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        // "retention" matches no branch in the test, which leaves the target on the line edit.
        // Return and keypad Enter are different key codes in Qt, hence a row for each.
        QTest::newRow("value typed, Return") << QStringLiteral("retention") << int(Qt::Key_Return);
        QTest::newRow("value typed, keypad Enter") << QStringLiteral("retention") << int(Qt::Key_Enter);
        QTest::newRow("focus on the clear button") << QStringLiteral("clear") << int(Qt::Key_Return);
        QTest::newRow("focus on a threshold") << QStringLiteral("combo") << int(Qt::Key_Return);
        QTest::newRow("focus on a check box") << QStringLiteral("check") << int(Qt::Key_Return);
    }

    // Opened from the window as the user opens it; a value typed and Enter
    // saves it, closes the dialog and never asks about clearing.
    void settingsEnterSavesAndCloses()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        MainWindow w(nullptr, db.get());
        w.show();
        ModalAnswerer answerer;
        bool wasDefault = false;
        // Becomes null when the dialog is destroyed, so the second handler can test it before
        // rejecting.
        QPointer<QWidget> settingsDialog;
        answerer.expect([&](QWidget *modal) {
            settingsDialog = modal;
            auto *edit = modal->findChild<QLineEdit *>();
            QWidget *target = edit;
            if (focus == QLatin1String("clear"))
                target = buttonWithText(modal, QStringLiteral("Очистка"));
            else if (focus == QLatin1String("combo"))
                target = modal->findChild<QComboBox *>();
            else if (focus == QLatin1String("check"))
                target = modal->findChild<QCheckBox *>();
            QPushButton *ok = buttonWithText(modal, QStringLiteral("OK"));
            // Kept in a flag and verified after the click, because a failing QVERIFY inside the
            // lambda would only leave the lambda.
            wasDefault = ok && ok->isDefault();
            // Typed whatever the focus is, so each row also proves that Enter pressed elsewhere in
            // the dialog saves this value.
            edit->setText(QStringLiteral("90"));
            target->setFocus();
            pressLater(target, Qt::Key(key));
        });
        // Anything more (the clear question) is closed unanswered and
        // counted, and the settings dialog with it, so the test fails
        // rather than waits.
        answerer.expect([&](QWidget *modal) {
            QMetaObject::invokeMethod(modal, "close", Qt::QueuedConnection);
            if (settingsDialog)
                QMetaObject::invokeMethod(settingsDialog, "reject", Qt::QueuedConnection);
        });
        // Both handlers must be registered by now, since the modals are answered while this click
        // is being processed.
        named<QPushButton>(w, "btnAppSettings")->click();

        // A second modal would have been recorded too, so a size of 1 means the clear question
        // never appeared.
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Настройки"));
        QVERIFY(wasDefault);
        QCOMPARE(QSettings().value(QStringLiteral("db/retentionDays")).toInt(), 90);
        QCOMPARE(storedRecordCount(*db), 1);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void onlyOkIsDefault()
    {
        AppSettingsDialog dialog(nullptr, false);
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            const bool ok = b->text() == QLatin1String("OK");
            QVERIFY2(b->isDefault() == ok, qPrintable(b->text()));
            // In a QDialog, a focused auto-default button takes over as the default. With the flag
            // on, Enter while the clear button has focus would press it.
            QVERIFY2(!b->autoDefault(), qPrintable(b->text()));
        }
    }

    // The clear question answers Enter with No: the store keeps its records.
    void clearQuestionEnterKeepsRecords()
    {
        MainWindow w(nullptr, db.get());
        w.show();
        ModalAnswerer answerer;
        answerer.expect([](QWidget *modal) {
            auto *dialog = qobject_cast<QDialog *>(modal);
            QPushButton *clear = buttonWithText(modal, QStringLiteral("Очистка"));
            // Deferred until the handler has returned. The click then opens the question, the next
            // handler answers it, and only afterwards does reject() close the settings dialog.
            QTimer::singleShot(0, modal, [dialog, clear] {
                clear->click();
                dialog->reject();
            });
        });
        answerer.expect(pressEnterInBox());
        named<QPushButton>(w, "btnAppSettings")->click();
        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen.at(1).title, QStringLiteral("Очистка базы данных"));
        QCOMPARE(storedRecordCount(*db), 1);
        // The window's tree must agree with the store: the one record still gives one top-level
        // item.
        QCOMPARE(named<QTreeWidget>(w, "dbTree")->topLevelItemCount(), 1);
    }

    // The restart notice after OK closes on Enter and the settings are saved.
    void demoNoticeEnterCloses()
    {
        MainWindow w(nullptr, db.get());
        w.show();
        ModalAnswerer answerer;
        answerer.expect([](QWidget *modal) {
            QCheckBox *demo = nullptr;
            for (QCheckBox *c : modal->findChildren<QCheckBox *>())
                demo = c->text().startsWith(QStringLiteral("Демонстрационный")) ? c : demo;
            demo->setChecked(true);
            auto *edit = modal->findChild<QLineEdit *>();
            // Enter is pressed in the edit and not in the check box just changed, and must still
            // reach OK.
            edit->setFocus();
            pressLater(edit, Qt::Key_Return);
        });
        answerer.expect(pressEnterInBox());
        named<QPushButton>(w, "btnAppSettings")->click();
        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen.at(1).title, QStringLiteral("Демонстрационный режим"));
        QCOMPARE(QSettings().value(QStringLiteral("app/demoMode")).toBool(), true);
        QCOMPARE(storedRecordCount(*db), 1);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The warning after a failed save closes on Enter.
    void saveWarningEnterCloses()
    {
        MainWindow w(nullptr, db.get());
        w.show();
        ModalAnswerer answerer;
        answerer.expect([](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            // This child exists only in Qt's own widget dialog, so the test depends on the native
            // file dialog not being used.
            auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // The folder does not exist, so the image cannot be written there and the window has
            // to show its warning.
            nameEdit->setText(BrivaneTest::IsolatedEnvironment::path(
                QStringLiteral("tmp/missing-folder/page.png")));
            // Invoked by name because QFileDialog declares accept() protected.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        answerer.expect(pressEnterInBox());
        named<QPushButton>(w, "btnSavePng")->click();
        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen.at(1).title, QStringLiteral("Ошибка"));
        QVERIFY(!QApplication::activeModalWidget());
    }

private:
    // Each test's window borrows this pointer and is destroyed when the test returns, before the
    // store.
    std::unique_ptr<RecordDb> db;
};

BRIVANE_WINDOW_TEST_MAIN(TestDialogEnter)
#include "tst_dialogenter.moc"
