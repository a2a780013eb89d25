// The window on a ward's shared store, with a second workstation beside it
// (a second store on the same database), against a real server this process
// starts: what the other stores or edits appears without F5, the same
// download from both is stored once and both answer its id, a server that
// stops under a download erases nothing and the next download stores once.
#include "appsettingsdialog.h"
#include "downloadfixtures.h"
#include "mainwindow.h"
#include "postgresserver.h"
#include "storelocation.h"
#include "testenv.h"
#include "uifixtures.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using BrivaneTest::PostgresServer;

namespace {

// Milliseconds allowed for a change made through one store, or a lost or restored server, to show
// in a window.
constexpr int kAnnounced = 10000;

// Records are the children of the top-level items, so the groups themselves are not counted.
int listedRecords(QTreeWidget *tree)
{
    int count = 0;
    for (int d = 0; d < tree->topLevelItemCount(); ++d)
        count += tree->topLevelItem(d)->childCount();
    return count;
}

// Finds the row by the record id kept in column 0's user data, because a row's position shifts
// when records come and go. An id that is not listed gives an empty string.
QString rowText(QTreeWidget *tree, qint64 id)
{
    for (int d = 0; d < tree->topLevelItemCount(); ++d) {
        for (int r = 0; r < tree->topLevelItem(d)->childCount(); ++r) {
            QTreeWidgetItem *item = tree->topLevelItem(d)->child(r);
            if (item->data(0, Qt::UserRole).toLongLong() == id)
                return item->text(0);
        }
    }
    return QString();
}

} // namespace

// One server process serves the whole class, while each test gets a database of its own, so
// records stored by one test cannot upset another's counts.
class TstSharedWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void otherWorkstationsRecordsAndPatientsAppear();
    void sameDownloadOnTwoWorkstationsStoredOnce();
    void serverStoppedUnderADownload();
    void settingsSayWhyDeletionIsTheWards();

private:
    std::unique_ptr<RecordDb> openStore();

    PostgresServer server;
    QString url;
    // Numbers the databases: the first test works on ward1, the next on ward2.
    int databases = 0;
};

void TstSharedWindow::initTestCase()
{
    // A skip in initTestCase skips all the tests of the class.
    if (PostgresServer::binDirectory().isEmpty())
        QSKIP("PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the shared store cannot be tried");
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

// Runs before each test. The server is started again if the previous test failed between stopping
// and restarting it, so one failure does not spread.
void TstSharedWindow::init()
{
    QString error;
    if (!server.isRunning())
        QVERIFY2(server.start(&error), qPrintable(error));
    url = server.createDatabase(QStringLiteral("ward%1").arg(++databases), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
}

// Each call opens a separate store on the current test's database, and two calls therefore act as
// two workstations. Null means that it could not be opened, so callers check before use.
std::unique_ptr<RecordDb> TstSharedWindow::openStore()
{
    auto store = std::make_unique<RecordDb>();
    if (!store->openShared(StoreLocation::fromUrl(url)))
        return nullptr;
    return store;
}

void TstSharedWindow::otherWorkstationsRecordsAndPatientsAppear()
{
    auto here = openStore();
    auto there = openStore();
    QVERIFY(here && there);
    // Both records are stored before the window is built, so the first count checks the initial
    // listing and not a later update.
    const int older = there->saveRecord(syntheticRecordData(60, 1, 1), "HDR", 60, localMs(2026, 3, 1, 9, 0),
                                        "Палата 1", "QVX1");
    const int newer = there->saveRecord(syntheticRecordData(60, 1, 2), "HDR", 60, localMs(2026, 3, 1, 10, 0),
                                        "Палата 2", "QVX2");
    QVERIFY(older > 0 && newer > older);
    MainWindow window(nullptr, here.get());
    window.show();
    auto *tree = named<QTreeWidget>(window, "dbTree");
    QCOMPARE(listedRecords(tree), 2);
    // The midwife reads the older record meanwhile.
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    QCOMPARE(itemId(tree->currentItem()), older);

    // The 11:00 record goes above the one being read and shifts its row, so the check that follows
    // compares ids and not positions.
    const int downloaded = there->saveRecord(syntheticRecordData(60, 1, 3), "HDR", 60, localMs(2026, 3, 1, 11, 0),
                                             "Палата 3", "QVX3");
    QVERIFY(downloaded > newer);
    QTRY_COMPARE_WITH_TIMEOUT(listedRecords(tree), 3, kAnnounced);
    // Her record stays in front of her.
    QCOMPARE(itemId(tree->currentItem()), older);

    // An edit and a deletion must reach the window as a new record does, the first by changing the
    // row's text and the second by removing the row.
    QVERIFY(there->setPatient(newer, {QStringLiteral("Смирнова"), QStringLiteral("55/1"), QString()},
                              QStringLiteral("midwife2")));
    QTRY_VERIFY_WITH_TIMEOUT(rowText(tree, newer).contains(QStringLiteral("Смирнова")), kAnnounced);
    QVERIFY(there->deleteRecord(downloaded));
    QTRY_COMPARE_WITH_TIMEOUT(listedRecords(tree), 2, kAnnounced);
    QCOMPARE(itemId(tree->currentItem()), older);
}

// A failed erase on one workstation, then the same monitor downloaded on
// another, at the same moment: each manager's worker stores through its
// window.
void TstSharedWindow::sameDownloadOnTwoWorkstationsStoredOnce()
{
    auto store1 = openStore();
    auto store2 = openStore();
    QVERIFY(store1 && store2);
    // The windows are declared after the stores they use and so are destroyed before them. They
    // are not shown, since storing a download does not need it.
    MainWindow window1(nullptr, store1.get());
    MainWindow window2(nullptr, store2.get());
    const QByteArray data = syntheticRecordData(300, 2, 9);
    const QByteArray hdr = BrivaneTest::downloadRecordHdr(9);
    MainWindow *windows[2] = {&window1, &window2};
    int ids[2] = {-1, -1};
    // A starting gate: each thread adds one and spins until the count is 2, so neither calls its
    // window before the other thread is running, and the two calls overlap as closely as possible.
    std::atomic<int> ready{0};
    std::unique_ptr<QThread> workers[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // just its own element of ids, so the results need no lock.
        workers[i].reset(QThread::create([&, i]() {
            ++ready;
            while (ready < 2) {
            }
            windows[i]->onRecordDownloaded(data, hdr, 300 * 16, localMs(2026, 3, 2, 8, 0), QStringLiteral("Палата 9"),
                                           QStringLiteral("QVX9"), &ids[i]);
        }));
        workers[i]->start();
    }
    for (auto &worker : workers)
        QVERIFY(QTest::qWaitFor([&] { return worker->isFinished(); }, 60000));
    // Both monitors' downloads get the one id, so each is erased.
    QVERIFY(ids[0] > 0);
    QCOMPARE(ids[1], ids[0]);
    // Up to ten ids are asked for, so a second copy would show up in the list.
    QCOMPARE(store1->getRecordIds(RecordDb::highestNewId, 10), QList<qint64>{ids[0]});
    QCOMPARE(store2->getRecordData(ids[0]).recordHdr, hdr);
    // And later, one more time from the first: found, not stored again.
    int again = 0;
    // The time passed is now 0 instead of 8:00, so the match must not depend on it.
    window1.onRecordDownloaded(data, hdr, 300 * 16, 0, QStringLiteral("Палата 9"), QStringLiteral("QVX9"), &again);
    QCOMPARE(again, ids[0]);
    // The second window must also settle on one row, not list the download once for each
    // workstation.
    QTRY_COMPARE_WITH_TIMEOUT(listedRecords(named<QTreeWidget>(window2, "dbTree")), 1, kAnnounced);
}

void TstSharedWindow::serverStoppedUnderADownload()
{
    auto store = openStore();
    QVERIFY(store);
    MainWindow window(nullptr, store.get());
    window.show();
    const QByteArray data = syntheticRecordData(120, 1, 11);
    const QByteArray hdr = BrivaneTest::downloadRecordHdr(11);
    QVERIFY(server.stop());
    // Stored nowhere: no id, so the monitor keeps its record.
    int id = -1;
    // The id starts at -1, so the 0 checked next must have been written by the call.
    window.onRecordDownloaded(data, hdr, 120 * 16, 0, QStringLiteral("Палата 11"), QStringLiteral("QVX11"), &id);
    QCOMPARE(id, 0);
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("Нет связи с общей базой")),
                             kAnnounced);
    QString error;
    // The window and its store are kept as they are, so the connection has to be restored from
    // within them.
    QVERIFY2(server.start(&error), qPrintable(error));
    // Back without a restart.
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("Связь с общей базой")),
                             kAnnounced);
    // The same data as in the failed attempt: it must now be stored as new, and the repeat below
    // must find it by the id given here.
    window.onRecordDownloaded(data, hdr, 120 * 16, 0, QStringLiteral("Палата 11"), QStringLiteral("QVX11"), &id);
    QVERIFY(id > 0);
    int again = 0;
    window.onRecordDownloaded(data, hdr, 120 * 16, 0, QStringLiteral("Палата 11"), QStringLiteral("QVX11"), &again);
    QCOMPARE(again, id);
    QCOMPARE(store->getRecordIds(RecordDb::highestNewId, 10), QList<qint64>{id});
}

void TstSharedWindow::settingsSayWhyDeletionIsTheWards()
{
    AppSettingsDialog dialog(nullptr, false);
    dialog.showSharedStore(QStringLiteral("postgresql://db.ward/ctg"));
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("sharedStoreLabel"));
    QVERIFY(label);
    QVERIFY(label->text().contains(QStringLiteral("администратор")));
    QVERIFY(label->text().contains(QStringLiteral("postgresql://db.ward/ctg")));
    // The button and the check box are looked up by their visible text, so a change of wording in
    // the dialog has to be repeated here.
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Очистка"))
            QVERIFY(!button->isEnabled());
    }
    for (QCheckBox *check : dialog.findChildren<QCheckBox *>()) {
        if (check->text() == QStringLiteral("Удалять старые записи"))
            QVERIFY(!check->isEnabled());
    }
    // Without a name findChild returns the first line edit it meets, which here must be the
    // disabled field for the number of days.
    auto *days = dialog.findChild<QLineEdit *>();
    QVERIFY(days && !days->isEnabled());
}

BRIVANE_TEST_MAIN(TstSharedWindow)
#include "tst_sharedwindow.moc"
