/*
 * Runs the main window against a demonstration database and checks that records can be viewed and
 * searched while downloading, clearing, editing and deleting are refused. The setup builds a store
 * with two records, copies it to demo.db and opens that copy in demo mode. The tests share this
 * one connection, and each builds its own window on it. Refusals are checked by counting records
 * in both the store and the tree, so each test relies on the earlier ones having left both records
 * in place.
 */
#include "mainwindow.h"

#include "appsettingsdialog.h"
#include "windowfixture.h"
#include "recorddb.h"
#include "testenv.h"
#include "uifixtures.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QThread>

#include <memory>

// The window on a demonstration store: everything reads, nothing writes.
class TestMainWindowDemo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
        QCoreApplication::setApplicationName(QStringLiteral("Brivane"));

        // The demonstration source is an ordinary store with two records,
        // written on a thread of its own so this thread's connection is the
        // demonstration copy's only.
        QString sourcePath;
        // The path is captured by reference and read only after wait() returns. It stays empty if
        // the store fails to open, which the check after the wait turns into a failure.
        std::unique_ptr<QThread> writer(QThread::create([&sourcePath] {
            RecordDb source;
            if (!source.open(false))
                return;
            source.saveRecord(syntheticRecordData(120), QByteArray(), 120, localMs(2025, 3, 1, 9, 0),
                              QStringLiteral("first"), QString());
            const int second = source.saveRecord(syntheticRecordData(120, 2), QByteArray(), 120,
                                                 localMs(2025, 3, 2, 9, 0), QStringLiteral("second"), QString());
            // Only the second record gets a patient, so a search by patient name can tell the two
            // apart.
            source.setPatient(second, {QStringLiteral("Петрова"), QStringLiteral("42"), QString()},
                              QStringLiteral("u"));
            sourcePath = source.databasePath();
        }));
        writer->start();
        QVERIFY(writer->wait(60000));
        QVERIFY(!sourcePath.isEmpty());
        const QString demoDir = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("data/brivane"));
        QVERIFY(QDir().mkpath(demoDir));
        // QFile::copy does not overwrite, so this also fails if a demo.db is already there.
        QVERIFY(QFile::copy(sourcePath, demoDir + QStringLiteral("/demo.db")));

        db = std::make_unique<RecordDb>();
        QVERIFY(db->open(true));
        QVERIFY(db->isDemoMode());
        QCOMPARE(db->getRecordIds(2147483647, 10).size(), 2);
    }

    void titleAndDownloadButtonSayDemo()
    {
        MainWindow w(nullptr, db.get());
        QCOMPARE(w.windowTitle(), QStringLiteral("Brivane Suite [Демо-режим]"));
        auto *download = named<QPushButton>(w, "btnDownload");
        QVERIFY(!download->isEnabled());
        QCOMPARE(download->toolTip(),
                 QStringLiteral("Загрузка новых записей недоступна в демонстрационном режиме"));
        QCOMPARE(named<QTreeWidget>(w, "dbTree")->topLevelItemCount(), 2);
        QVERIFY(named<QWidget>(w, "btnSavePng")->isEnabled());
    }

    void clearIsRefused()
    {
        MainWindow w(nullptr, db.get());
        w.clearDatabase();
        QCOMPARE(db->getRecordIds(2147483647, 10).size(), 2);
        QCOMPARE(named<QTreeWidget>(w, "dbTree")->topLevelItemCount(), 2);
        // The window is never shown here, so isVisible() would be false whatever the label's
        // state; isHidden() reports whether the label itself is hidden.
        QVERIFY(named<QWidget>(w, "emptyDbLabel")->isHidden());
    }

    void settingsDialogOffersNoClear()
    {
        MainWindow w(nullptr, db.get());
        // Starts as true so that the test also fails if the dialog has no button with this text.
        bool clearEnabled = true;
        ModalAnswerer answerer;
        // Must be set up before the click, because the dialog opens and closes within click(): the
        // count is checked right after it.
        answerer.expect([&clearEnabled](QWidget *modal) {
            for (QPushButton *b : modal->findChildren<QPushButton *>()) {
                if (b->text() == QStringLiteral("Очистка"))
                    clearEnabled = b->isEnabled();
            }
            // Queued, so the dialog is rejected from the event loop after this handler has
            // returned.
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        });
        named<QPushButton>(w, "btnAppSettings")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().className, QStringLiteral("AppSettingsDialog"));
        QVERIFY(!clearEnabled);
    }

    void downloadedRecordIsNotStored()
    {
        MainWindow w(nullptr, db.get());
        // Starts at 0 so that the -1 expected later can only come from the call itself.
        int outDbId = 0;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            w.onRecordDownloaded(syntheticRecordData(60), QByteArray(), 60, localMs(2025, 3, 3, 9, 0),
                                 QStringLiteral("new"), QString(), &outDbId);
        }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QCOMPARE(outDbId, -1);
        // Delivers whatever the call queued for this thread, so a late tree update would show in
        // the counts below.
        QCoreApplication::processEvents();
        QCOMPARE(db->getRecordIds(2147483647, 10).size(), 2);
        QCOMPARE(named<QTreeWidget>(w, "dbTree")->topLevelItemCount(), 2);
    }

    // The patient shows and is found, but cannot be changed; a record
    // cannot be deleted, from the key or the menu.
    void patientReadOnlyAndDeleteRefused()
    {
        MainWindow w(nullptr, db.get());
        auto *tree = named<QTreeWidget>(w, "dbTree");
        QVERIFY(tree->currentItem()->text(0).endsWith(QStringLiteral("second — Петрова, № 42")));
        auto *name = named<QLineEdit>(w, "patientNameEdit");
        QCOMPARE(name->text(), QStringLiteral("Петрова"));
        QVERIFY(name->isReadOnly());
        QVERIFY(named<QLineEdit>(w, "hospitalNumberEdit")->isReadOnly());
        QVERIFY(named<QLineEdit>(w, "patientNoteEdit")->isReadOnly());
        QVERIFY(!named<QPushButton>(w, "btnSavePatient")->isEnabled());
        // setText() works even on a read-only field, so this forces a changed name; neither the
        // button nor Enter may then save it.
        name->setText(QStringLiteral("Другая"));
        QVERIFY(!named<QPushButton>(w, "btnSavePatient")->isEnabled());
        QMetaObject::invokeMethod(name, "returnPressed");
        QCOMPARE(db->getPatient(itemId(tree->currentItem())).name, QStringLiteral("Петрова"));

        // Lower case against the stored "Петрова" shows that the search ignores case for Cyrillic
        // too.
        named<QLineEdit>(w, "searchEdit")->setText(QStringLiteral("петрова"));
        QCOMPARE(tree->topLevelItemCount(), 1);
        named<QLineEdit>(w, "searchEdit")->clear();

        w.show();
        // Keyboard focus needs an active window, so the key press waits for it.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        ModalAnswerer answerer;
        answerer.expect(ModalAnswerer::pressBoxButton(QMessageBox::Ok));
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Delete);
        QTRY_COMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().text, QStringLiteral("В демонстрационном режиме записи не удаляются."));
        QCOMPARE(db->getRecordIds(2147483647, 10).size(), 2);
        QCOMPARE(tree->topLevelItemCount(), 2);
    }

private:
    // Owned here and lent to each window as a raw pointer, so it must outlive them; the windows
    // are locals of the tests.
    std::unique_ptr<RecordDb> db;
};

BRIVANE_WINDOW_TEST_MAIN(TestMainWindowDemo)
#include "tst_mainwindowdemo.moc"
