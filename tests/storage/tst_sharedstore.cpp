// The record store on a ward's shared PostgreSQL database, against a real
// server this process starts (skipped only where PostgreSQL is not installed).
#include "postgresserver.h"
#include "recorddb.h"
#include "recordfixtures.h"
#include "storelocation.h"
#include "testenv.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using BrivaneTest::PostgresServer;

// One server serves the whole class, while init() gives each test an empty database and puts its
// address in url. A test plays several workstations by opening several RecordDb objects on that
// url, and looks past RecordDb with server.execute() where the tables themselves matter.
class TstSharedStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs this before each data row too, so the rows of locationFromUrl() also get a
    // database each, though they open none.
    void init();

    void locationFromUrl_data();
    void locationFromUrl();
    void schemaMadeOnceAndKept();
    void newerSchemaRefused();
    void unversionedTableLeftAlone();
    void sameRecordFromTwoWorkstationsStoredOnce();
    void simultaneousDuplicateStoredOnce();
    void recordsAndPatientsRoundTrip();
    void otherWorkstationsChangesAnnounced();
    void deletionBelongsToTheWard();
    void serverStoppedAndBack();
    void unreachableServerRefusedAtOpen();
    void workstationRoleNeedsOnlyTheGrantedRights();

private:
    // A new store on the current test's database, or null when it cannot be opened. Callers check
    // the pointer before use.
    std::unique_ptr<RecordDb> openStore();

    PostgresServer server;
    QString url;
    // Only counts up, so a database name is not used twice on the server.
    int databases = 0;
};

void TstSharedStore::initTestCase()
{
    if (PostgresServer::binDirectory().isEmpty())
        QSKIP("PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the shared store cannot be tried");
    // PostgreSQL can be installed without Qt's driver for it, so both are looked for before the
    // server starts.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's PostgreSQL driver QPSQL is not installed");
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

void TstSharedStore::cleanupTestCase()
{
    server.stop();
}

void TstSharedStore::init()
{
    // A database of its own for every test: nothing carries over.
    QString error;
    // serverStoppedAndBack() stops the server, and a check that fails there returns before the
    // restart. Starting it again here keeps the tests after it independent of that.
    if (!server.isRunning())
        QVERIFY2(server.start(&error), qPrintable(error));
    url = server.createDatabase(QStringLiteral("ward%1").arg(++databases), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
}

std::unique_ptr<RecordDb> TstSharedStore::openStore()
{
    auto store = std::make_unique<RecordDb>();
    if (!store->openShared(StoreLocation::fromUrl(url)))
        return nullptr;
    return store;
}

void TstSharedStore::locationFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");

    // The kinds are compared as plain ints, a type Qt Test can already store in a column and
    // print.
    const int file = int(StoreLocation::Kind::SqliteFile);
    const int sharedDb = int(StoreLocation::Kind::SharedDatabase);
    const int refusedUrl = int(StoreLocation::Kind::Refused);
    QTest::newRow("empty: the file") << QString() << file;
    QTest::newRow("blanks: the file") << QStringLiteral("  ") << file;
    QTest::newRow("server and database") << QStringLiteral("postgresql://db.ward.local/ctg?sslmode=verify-full")
                                         << sharedDb;
    QTest::newRow("user, port, socket") << QStringLiteral("postgresql://ws1@:5433/ctg?host=/run/postgresql")
                                        << sharedDb;
    QTest::newRow("short scheme") << QStringLiteral("postgres://db/ctg") << sharedDb;
    // A user name alone is accepted above. With a password the URL is refused, whether it stands
    // before the host or among the options.
    QTest::newRow("password in the authority") << QStringLiteral("postgresql://ws1:secret@db/ctg") << refusedUrl;
    QTest::newRow("password as an option") << QStringLiteral("postgresql://db/ctg?password=secret") << refusedUrl;
    QTest::newRow("another scheme") << QStringLiteral("mysql://db/ctg") << refusedUrl;
    // Only an empty or blank text selects the file; a path is not taken as one.
    QTest::newRow("a file path") << QStringLiteral("/home/ward/records.db") << refusedUrl;
}

void TstSharedStore::locationFromUrl()
{
    // This local url hides the member: the text comes from the row, and nothing connects to a
    // server.
    QFETCH(QString, url);
    QFETCH(int, kind);
    const StoreLocation location = StoreLocation::fromUrl(url);
    QCOMPARE(int(location.kind), kind);
    if (location.kind == StoreLocation::Kind::Refused) {
        QVERIFY(!location.refusal.isEmpty());
        // Neither the message nor the log line repeats a secret.
        QVERIFY(!location.refusal.contains(QLatin1String("secret")));
        QVERIFY(!location.logReason.contains(QLatin1String("secret")));
    }
    if (location.isShared()) {
        // The name shown to the user leaves out the connection options.
        QVERIFY(!location.displayName().contains(QLatin1String("sslmode")));
    }
}

void TstSharedStore::schemaMadeOnceAndKept()
{
    {
        auto first = openStore();
        QVERIFY(first);
        QVERIFY(first->isShared());
        QVERIFY(first->saveRecord(BrivaneTest::syntheticRecordData(60), "HDR", 60, 1000, "Палата 3", "QVX1") > 0);
    }
    // A second start finds the tables and the record, and changes nothing.
    auto again = openStore();
    QVERIFY(again);
    QCOMPARE(again->getRecordIds(RecordDb::highestNewId, 10).size(), 1);
    QString version;
    // The database name, cut from the URL: the part after the third slash, up to the question
    // mark. Cutting at the question mark second also drops any slashes in the options, such as
    // those of a socket directory.
    QVERIFY(server.execute(url.section('/', 3).section('?', 0, 0), QStringLiteral("SELECT version FROM brivane_schema"),
                           &version));
    QCOMPARE(version, QStringLiteral("1"));
}

void TstSharedStore::newerSchemaRefused()
{
    // The temporary store makes the tables and is closed at once; only then can the version be
    // changed under no open connection.
    QVERIFY(openStore());
    const QString database = url.section('/', 3).section('?', 0, 0);
    // Stands for a database that a later program has already converted.
    QVERIFY(server.execute(database, QStringLiteral("UPDATE brivane_schema SET version = 99")));
    RecordDb store;
    QVERIFY(!store.openShared(StoreLocation::fromUrl(url)));
    QCOMPARE(store.openProblem(), RecordDb::OpenProblem::SchemaNewer);
    // The refusal also reports the version it found.
    QCOMPARE(store.sharedSchemaVersion(), 99);
    QString version;
    // The refused open must not write its own version over the newer one.
    QVERIFY(server.execute(database, QStringLiteral("SELECT version FROM brivane_schema"), &version));
    QCOMPARE(version, QStringLiteral("99"));
}

void TstSharedStore::unversionedTableLeftAlone()
{
    const QString database = url.section('/', 3).section('?', 0, 0);
    // A table with the store's name but foreign columns, and no brivane_schema beside it.
    QVERIFY(server.execute(database, QStringLiteral("CREATE TABLE records (id INTEGER, other TEXT)")));
    RecordDb store;
    QVERIFY(!store.openShared(StoreLocation::fromUrl(url)));
    QString tables;
    QVERIFY(server.execute(database, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
                           &tables));
    // Still the one foreign table: the refused open left neither a version table nor other tables
    // behind.
    QCOMPARE(tables, QStringLiteral("1"));
}

void TstSharedStore::sameRecordFromTwoWorkstationsStoredOnce()
{
    auto ward1 = openStore();
    auto ward2 = openStore();
    QVERIFY(ward1 && ward2);
    const QByteArray data = BrivaneTest::syntheticRecordData(120);
    const int id = ward1->saveRecord(data, "HDR", 120, 5000, "Палата 1", "QVX1");
    QVERIFY(id > 0);
    // The first workstation's erase failed; the monitor is downloaded again
    // on the second: the same record answers with its id.
    QCOMPARE(ward2->findRecord(data, "HDR", "QVX1"), qint64(id));
    // Storing a duplicate is not a failure: it returns the id of the record already there, so the
    // download can go on as after a normal store.
    QCOMPARE(ward2->saveRecord(data, "HDR", 120, 5000, "Палата 1", "QVX1"), id);
    QCOMPARE(ward2->getRecordIds(RecordDb::highestNewId, 10), QList<qint64>{id});
    // What the guard compares: another device or another analysis is
    // another record.
    const int otherDevice = ward2->saveRecord(data, "HDR", 120, 5000, "Палата 1", "QVX2");
    const int otherAnalysis = ward2->saveRecord(data, "HDR2", 120, 5000, "Палата 1", "QVX1");
    QVERIFY(otherDevice > id);
    QVERIFY(otherAnalysis > otherDevice);
    // Read through the first workstation's connection, though the second one stored it.
    QCOMPARE(ward1->getRecordData(otherAnalysis).recordHdr, QByteArray("HDR2"));
    QCOMPARE(ward1->getRecordData(id).recordData, data);
}

void TstSharedStore::simultaneousDuplicateStoredOnce()
{
    // Each workstation on its own thread, as each download stores on the
    // manager's worker; they race on the same record.
    auto ward1 = openStore();
    auto ward2 = openStore();
    QVERIFY(ward1 && ward2);
    const QByteArray data = BrivaneTest::syntheticRecordData(600, 2);
    // A starting gate: each thread counts itself in and spins until both are there, so neither
    // save begins while the other thread is still starting.
    std::atomic<int> ready{0};
    int ids[2] = {0, 0};
    // The threads borrow the stores. The unique pointers above own them and outlive the waits
    // below.
    RecordDb *stores[2] = {ward1.get(), ward2.get()};
    std::unique_ptr<QThread> threads[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value, because the loop changes it while the thread runs. The rest is
        // captured by reference and lives until the function ends.
        threads[i].reset(QThread::create([&, i]() {
            ++ready;
            while (ready < 2) {
            }
            ids[i] = stores[i]->saveRecord(data, "HDR", 600, 7000, "Палата 2", "QVX7");
        }));
        threads[i]->start();
    }
    // The ids are read after both threads have ended, so they need no lock.
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    // Checked first, as two failed saves would both give 0 and pass as equal. Which thread stores
    // the record is left open; the other has to get the same id.
    QVERIFY(ids[0] > 0);
    QCOMPARE(ids[1], ids[0]);
    QCOMPARE(ward1->getRecordIds(RecordDb::highestNewId, 10).size(), 1);
}

void TstSharedStore::recordsAndPatientsRoundTrip()
{
    auto store = openStore();
    QVERIFY(store);
    const QByteArray data = BrivaneTest::syntheticRecordData(90);
    // 512 bytes of i * 7 modulo 256: as 7 is odd, each byte value occurs twice, zero and the quote
    // characters among them. Byte 37 is 259 - 256 = 3. A store that treated the header as text
    // would change it.
    QByteArray header(512, '\0');
    for (int i = 0; i < header.size(); ++i)
        header[i] = char(i * 7);
    const int id = store->saveRecord(data, header, 90, 123456789, "Палата «5»", "QVX5");
    QVERIFY(id > 0);
    const RecordInfo info = store->getRecordInfo(id);
    QCOMPARE(info.label, QStringLiteral("Палата «5»"));
    QCOMPARE(info.deviceId, QStringLiteral("QVX5"));
    QCOMPARE(info.duration, 90);
    QCOMPARE(info.recordStartTick, qint64(123456789));
    const RecordBlobs blobs = store->getRecordData(id);
    QCOMPARE(blobs.recordData, data);
    QCOMPARE(blobs.recordHdr, header);

    // Quotes and a semicolon would break a statement put together from text, so they show that the
    // note is passed as a value.
    PatientInfo patient{QStringLiteral("Иванова А. П."), QStringLiteral("12/345"), QStringLiteral("it's ; 'quoted'")};
    QVERIFY(store->setPatient(id, patient, QStringLiteral("midwife")));
    patient.note = QStringLiteral("second");
    QVERIFY(store->setPatient(id, patient, QStringLiteral("doctor")));
    QCOMPARE(store->getPatient(id), patient);
    const QVector<RecordInfo> page = store->getRecordInfos(RecordDb::highestNewId, 10);
    QCOMPARE(page.size(), 1);
    QCOMPARE(page.first().patient, patient);
    const QVector<PatientChange> history = store->getPatientHistory(id);
    // The first call fills three fields and makes three rows; the second changes the note alone
    // and makes one. The newest comes last, with the old note and the user who replaced it.
    QCOMPARE(history.size(), 4);
    QCOMPARE(history.last().oldValue, QStringLiteral("it's ; 'quoted'"));
    QCOMPARE(history.last().osUser, QStringLiteral("doctor"));
    QCOMPARE(store->countRecords(RecordDb::highestNewId), qint64(1));
}

void TstSharedStore::otherWorkstationsChangesAnnounced()
{
    auto watching = openStore();
    auto other = openStore();
    QVERIFY(watching && other);
    // The spy is attached before the other workstation writes, so an early signal is not missed.
    QSignalSpy changed(watching.get(), &RecordDb::storeChanged);
    const int id = other->saveRecord(BrivaneTest::syntheticRecordData(30), "HDR", 30, 1, "Палата 4", "QVX4");
    QVERIFY(id > 0);
    // The announcement arrives through the event loop, which this macro keeps running while it
    // waits, up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 10000);
    // Signals counted so far must not satisfy the second wait.
    changed.clear();
    QVERIFY(other->setPatient(id, {QStringLiteral("Петрова"), QString(), QString()}, QStringLiteral("midwife")));
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 10000);
    QCOMPARE(watching->getPatient(id).name, QStringLiteral("Петрова"));
}

void TstSharedStore::deletionBelongsToTheWard()
{
    auto store = openStore();
    QVERIFY(store);
    const int first = store->saveRecord(BrivaneTest::syntheticRecordData(30), "HDR", 30, 1, "Палата 4", "QVX4");
    // The header and device are the same as above, so the data has to differ, or the duplicate
    // guard would answer with the first id.
    const int second = store->saveRecord(BrivaneTest::syntheticRecordData(30, 1, 2), "HDR", 30, 1, "Палата 4", "QVX4");
    QVERIFY(first > 0 && second > first);
    QVERIFY(store->setPatient(first, {QStringLiteral("Петрова"), QString(), QString()}, QStringLiteral("midwife")));
    // No purge and no clearing on a shared store, however old the records.
    QVERIFY(store->deleteOldRecords(0).isEmpty());
    store->clear();
    QCOMPARE(store->getRecordIds(RecordDb::highestNewId, 10).size(), 2);
    // One record is deleted on purpose, with its patient; the history stays.
    QVERIFY(store->deleteRecord(first));
    QCOMPARE(store->getRecordIds(RecordDb::highestNewId, 10), QList<qint64>{second});
    QVERIFY(store->getPatient(first).isEmpty());
    // One row, from the name set above. The deletion neither removes it nor adds another.
    QCOMPARE(store->getPatientHistory(first).size(), 1);
}

void TstSharedStore::serverStoppedAndBack()
{
    auto store = openStore();
    QVERIFY(store);
    const QByteArray data = BrivaneTest::syntheticRecordData(60, 1, 3);
    QVERIFY(server.stop());
    // The download's store step fails: 0, so the monitor is not erased.
    QCOMPARE(store->saveRecord(data, "HDR", 60, 1, "Палата 6", "QVX6"), 0);
    QVERIFY(!store->checkConnection());
    // Attached while the server is down, so what it counts comes from the recovery.
    QSignalSpy changed(store.get(), &RecordDb::storeChanged);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Back without a restart; the list is told to read again.
    QVERIFY(store->checkConnection());
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 5000);
    const int id = store->saveRecord(data, "HDR", 60, 1, "Палата 6", "QVX6");
    QVERIFY(id > 0);
    // Storing once more gives the same id, and the list below holds that one record: the save that
    // failed left nothing behind.
    QCOMPARE(store->saveRecord(data, "HDR", 60, 1, "Палата 6", "QVX6"), id);
    QCOMPARE(store->getRecordIds(RecordDb::highestNewId, 10), QList<qint64>{id});
    // A connection that was open when the server went is renewed by the
    // window's periodic check.
    QVERIFY(server.stop());
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(store->checkConnection());
    QCOMPARE(store->getRecordData(id).recordData, data);
}

void TstSharedStore::unreachableServerRefusedAtOpen()
{
    RecordDb store;
    // A well-formed URL whose host is a socket directory with no server in it. It passes
    // fromUrl(), so the failure comes from connecting and is reported as Unreachable. The class's
    // own running server plays no part.
    const QString nowhere = QStringLiteral("postgresql:///ward?host=%1&user=brivane")
                                .arg(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("no-server")));
    QVERIFY(!store.openShared(StoreLocation::fromUrl(nowhere)));
    QCOMPARE(store.openProblem(), RecordDb::OpenProblem::Unreachable);
}

// The rights the administrator's guide gives a workstation are all a
// workstation uses: download, find, patients, history, deleting one record.
void TstSharedStore::workstationRoleNeedsOnlyTheGrantedRights()
{
    QVERIFY(openStore());   // the tables, made as their owner
    const QString database = url.section('/', 3).section('?', 0, 0);
    // Roles belong to the whole PostgreSQL server and not to one database, so the role takes its
    // name from this test's database, as in ws_ward12.
    const QString role = QStringLiteral("ws_%1").arg(database);
    // Records get no UPDATE and the history neither UPDATE nor DELETE, so a store that came to
    // need one of them would fail below. The rights on the sequences are needed for the ids of new
    // rows. Tables cannot be created by the role once CREATE is revoked from PUBLIC.
    const QStringList grants = {
        QStringLiteral("CREATE ROLE %1 LOGIN").arg(role),
        QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1"),
        QStringLiteral("GRANT SELECT ON brivane_schema TO %1"),
        QStringLiteral("GRANT SELECT, INSERT, DELETE ON records, record_digests TO %1"),
        QStringLiteral("GRANT USAGE, SELECT ON SEQUENCE records_id_seq TO %1"),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON record_patients TO %1"),
        QStringLiteral("GRANT SELECT, INSERT ON record_patient_history TO %1"),
        QStringLiteral("GRANT USAGE ON SEQUENCE record_patient_history_historyid_seq TO %1"),
    };
    for (const QString &grant : grants) {
        QString error;
        // The first entry has its role filled in already and the REVOKE names none; arg() on a
        // text without a place marker would print a warning.
        QVERIFY2(server.execute(database, grant.contains(QLatin1String("%1")) ? grant.arg(role) : grant, nullptr,
                                &error),
                 qPrintable(error));
    }
    RecordDb store;
    // replace() changes the string it is called on, so it works on a copy and url keeps the
    // owner's name.
    const QString asWorkstation = QString(url).replace(QStringLiteral("user=brivane"), QStringLiteral("user=") + role);
    QVERIFY(store.openShared(StoreLocation::fromUrl(asWorkstation)));
    const QByteArray data = BrivaneTest::syntheticRecordData(30, 1, 5);
    const int id = store.saveRecord(data, "HDR", 30, 1, "Палата 1", "QVX1");
    QVERIFY(id > 0);
    QCOMPARE(store.saveRecord(data, "HDR", 30, 1, "Палата 1", "QVX1"), id);
    QCOMPARE(store.findRecord(data, "HDR", "QVX1"), qint64(id));
    QVERIFY(!store.idsExhausted());
    QVERIFY(store.setPatient(id, {QStringLiteral("Орлова"), QString(), QString()}, QStringLiteral("midwife")));
    QVERIFY(store.setPatient(id, {QStringLiteral("Орлова"), QStringLiteral("1"), QString()}, QStringLiteral("midwife")));
    // One row for each call: the first sets the name, the second adds the number and leaves the
    // name as it was.
    QCOMPARE(store.getPatientHistory(id).size(), 2);
    QCOMPARE(store.getRecordInfos(RecordDb::highestNewId, 5).size(), 1);
    // Deleting a record also takes its patient away, so it uses the DELETE rights granted above.
    QVERIFY(store.deleteRecord(id));
    QVERIFY(store.getRecordIds(RecordDb::highestNewId, 5).isEmpty());
}

BRIVANE_TEST_MAIN(TstSharedStore)
#include "tst_sharedstore.moc"
