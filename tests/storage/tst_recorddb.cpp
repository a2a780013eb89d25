/*
 * Exercises RecordDb, a store of records in SQLite, and RecordIntake on top of it, from opening,
 * saving, listing, patient data and purging to running on a private demonstration copy. Cases set
 * up or damage a store through the sqlite3 shell helper, act through RecordDb, and check the
 * outcome both through its getters and through the shell, so a mistake shared by its writer and
 * reader still shows. init() must run first: it points XDG_DATA_HOME at a new folder, removes
 * leftover demonstration folders and starts a LogCapture. Many cases then treat the log as part of
 * the result, expecting it empty or holding exactly one known line. Cases that change the
 * environment or the umask during an open keep the result in a variable and restore the setting
 * before checking it.
 */
#include "recorddb.h"
#include "recordintake.h"
#include "sqlite3cli.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using BrivaneTest::IsolatedEnvironment;
using BrivaneTest::sqlite3;

namespace {

// Collects every log line of the process while it exists.
class LogCapture
{
public:
    // The lock is held from clearing the old lines until the handler is installed, so a message
    // logged by another thread meanwhile waits and lands in the emptied list.
    LogCapture()
    {
        QMutexLocker locker(&lock);
        lines.clear();
        previous = qInstallMessageHandler(handler);
    }
    // Only the handler goes back. The collected lines are static and stay until the next capture
    // clears them.
    ~LogCapture() { qInstallMessageHandler(previous); }

    // Returns a copy made under the lock, so a case can look through it while worker threads go on
    // logging.
    static QStringList all()
    {
        QMutexLocker locker(&lock);
        return lines;
    }
    // Despite the name the message type plays no part: the handler does not keep it, so a debug
    // line with the same prefix counts too.
    static QStringList warningsStartingWith(const QString &prefix)
    {
        QMutexLocker locker(&lock);
        QStringList found;
        for (const QString &line : qAsConst(lines)) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }

private:
    // Messages are stored and not passed on to the previous handler. The mutex is not recursive,
    // so nothing that runs while it is held may log, or the thread would wait for itself.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&lock);
        lines << message;
    }

    // Static because Qt takes a plain function as its message handler, with no object to reach
    // members through. Two captures alive at once would therefore share and clear the same lines.
    static QMutex lock;
    static QStringList lines;
    QtMessageHandler previous = nullptr;
};
QMutex LogCapture::lock;
QStringList LogCapture::lines;

// 64 bits wide so that products stay exact: 400 * 24 * msPerHour is 34,560,000,000, far past what
// a 32-bit int holds.
const qint64 msPerHour = 3600000;

// A file that cannot be opened gives a marker text and not an empty array, so it does not compare
// equal to a file that is really empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed QVERIFY or QCOMPARE returns from this helper only. The calling case is marked as failed
// but runs on with its next statement.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Rebuilds the name RecordDb gives a thread's connection: a fixed prefix and the QThread object's
// address in hex. A thread object at 0x7f10 gives "BrivaneDb_7f10". A change of that scheme in
// RecordDb must be made here too.
QString connectionNameOf(const QThread *thread)
{
    return QStringLiteral("BrivaneDb_") + QString::number(reinterpret_cast<quintptr>(thread), 16);
}

// A demonstration source with one marker row, written by the shell.
void writeDemoSource(const QString &path, const QString &marker)
{
    // The shell creates a database file but not its folders. An older source is removed first, so
    // the new row gets id 1, which the demonstration cases read back by that number.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile::remove(path);
    bool ok = false;
    // The arg() call binds to the INSERT literal alone, so the marker cannot land in the table
    // statement. The label is the marker, by which a case tells which source its copy came from.
    sqlite3(path,
            QString::fromLatin1(RecordDb::createTableStatement)
                + QStringLiteral(";INSERT INTO records (recordData, recordHdr, recordStartTick, "
                                 "receiveTick, sent, auxInfoJson) VALUES (x'0102', x'0304', 5, 6, 0, "
                                 "'{\"deviceId\":\"D\",\"duration\":60,\"label\":\"%1\"}');")
                      .arg(marker),
            &ok);
    QVERIFY(ok);
}

} // namespace

// Qt Test calls the private slots by itself: initTestCase() once, init() and cleanup() around
// every run of a case. A slot ending in _data fills the table for the case of that name, which
// then runs once for each row, each time with a new data directory.
class TestRecordDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openCreatesTheTableWithTheExactStatement();
    void storeWithoutListIndexGetsIt();
    void storeIsTheUsersAlone();
    void recordFoundByItsBytesAndDevice();
    void storeWithoutDigestsFindsItsOldRows();
    void patientKeptBesideRecordsWithHistory();
    void storesAcrossVersions();
    void deleteTakesDigestAndPatientKeepsHistory();
    void savedRowReadByAnIndependentReader_data();
    void savedRowReadByAnIndependentReader();
    void idsAreConsecutiveAndNeverReused();
    void missingRecordGivesDefaultsSilently();
    void auxInfoThatIsNotAnObjectLeavesDefaults_data();
    void auxInfoThatIsNotAnObjectLeavesDefaults();
    void recordIdsHighestFirst_data();
    void recordIdsHighestFirst();
    void listReadMatchesReadsById_data();
    void listReadMatchesReadsById();
    void oldRecordsByReceiveTime();
    void purgeIsWholeOrNothing();
    void readerSurvivesTheFileShrinking();
    void failingStatementsLogTheirLine_data();
    void failingStatementsLogTheirLine();
    void workerThreadUsesItsOwnConnection();
    void workerSavesOnceTheStoreIsWritableAgain();

    void blockedDataDirectoryFails();
    void corruptDatabaseIsLeftUntouched();
    void clockFarAheadPurgesByTheNewestRecord_data();
    void clockFarAheadPurgesByTheNewestRecord();
    void idsBeyond32Bits();
    void lastIdTakesNoMoreRecords_data();
    void lastIdTakesNoMoreRecords();
    void tableWithoutAColumnDoesNotOpen();
    void downloadedRecordIntake_data();
    void downloadedRecordIntake();

    void demoSourceLookupOrder();
    void demoRefusesEveryWrite();
    void demoRemovesStaleFiles();
    void demoWorkingCopyIsPrivate();
    void demoRefusesPlantedDirectory_data();
    void demoRefusesPlantedDirectory();
    void demoRemovesLinkNotItsTarget();
    void demoWithoutTemporaryFolderFails();
    void demoPrefersThePrivateRuntimeDirectory_data();
    void demoPrefersThePrivateRuntimeDirectory();

private:
    // Where the demonstration copy goes: the private folder in the per-user
    // runtime directory, or without one a private folder of the temporary folder.
    QString runtimeDemoDir() const;
    QString privateDemoDir() const;
    // Built at each call from the current dataHome. The two folder names are the organisation and
    // application names set in initTestCase(), so they have to change together.
    QString recordsDbPath() const { return dataHome + "/Kavrelo/Brivane/records.db"; }
    void openFresh(RecordDb &db);

    QString dataHome;
    // Raised before use, so the first case gets data-1. The number does not repeat within a run,
    // which keeps one case's files out of the next.
    int dataHomeCount = 0;
    // Owned here: created as the last step of init() and deleted in cleanup(), which puts the
    // previous message handler back.
    LogCapture *log = nullptr;
};

// Both names must be set before the first RecordDb opens, since they are part of the store's path
// that recordsDbPath() expects.
void TestRecordDb::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
}

// Every case gets its own data directory, so records.db starts empty.
void TestRecordDb::init()
{
    // The folder is made and exported before a case constructs its RecordDb, so a path worked out
    // at open() lies inside this case's own directory.
    dataHome = IsolatedEnvironment::path(QStringLiteral("data-%1").arg(++dataHomeCount));
    QVERIFY(QDir().mkpath(dataHome));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    // Whatever a failed case planted at the private directories' names goes.
    for (const QString &privateDir : {privateDemoDir(), runtimeDemoDir()}) {
        // The link test comes first because QDir follows links: clearing a planted link as a
        // directory would empty the folder it points to. It also catches a dangling link, which
        // does not count as an existing file.
        if (QFileInfo(privateDir).isSymLink() || QFileInfo(privateDir).isFile())
            QFile::remove(privateDir);
        else
            QDir(privateDir).removeRecursively();
    }
    // Started last, so nothing logged during the preparation counts against a case that expects an
    // empty log.
    log = new LogCapture;
}

// The pointer is cleared as well, so if a later init() stops before it creates a capture, deleting
// it again does nothing.
void TestRecordDb::cleanup()
{
    delete log;
    log = nullptr;
}

QString TestRecordDb::runtimeDemoDir() const
{
    return IsolatedEnvironment::path(QStringLiteral("runtime/brivane"));
}

// Uses the effective user id, as the folder is per user: for user 1000 with /tmp as the temporary
// folder this is /tmp/brivane-1000. The path follows TMPDIR at the moment of the call.
QString TestRecordDb::privateDemoDir() const
{
    return QDir::tempPath() + QStringLiteral("/brivane-%1").arg(::geteuid());
}

// Opens the normal store and checks that it landed in this case's directory. A failure here ends
// only the helper, so the statements after the call still run.
void TestRecordDb::openFresh(RecordDb &db)
{
    QVERIFY(db.open(false));
    QCOMPARE(db.databasePath(), recordsDbPath());
    QVERIFY(!db.isDemoMode());
}

void TestRecordDb::openCreatesTheTableWithTheExactStatement()
{
    RecordDb db;
    // Constructing a RecordDb touches nothing on disk. The path is known and the file exists only
    // after open().
    QVERIFY(db.databasePath().isEmpty());
    QVERIFY(!QFile::exists(recordsDbPath()));
    openFresh(db);
    QVERIFY(QSqlDatabase::connectionNames().contains(connectionNameOf(QThread::currentThread())));

    // SQLite keeps the statement's text without its IF NOT EXISTS clause.
    QString expected = QString::fromLatin1(RecordDb::createTableStatement);
    // The text is compared exactly, so a change to a column, its type or even the spacing of the
    // statement fails here. Stores already written hold the old text.
    expected.remove(QStringLiteral("IF NOT EXISTS "));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT sql FROM sqlite_master WHERE name = 'records';"), expected);

    QString index = QString::fromLatin1(RecordDb::createListIndexStatement);
    index.remove(QStringLiteral("IF NOT EXISTS "));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT sql FROM sqlite_master WHERE name = 'records_list';"), index);

    // Opening again keeps the rows.
    QVERIFY(db.saveRecord("a", "b", 1, 2, "l", "d") > 0);
    // A second object opens the same file while the first is still open, which also shows that the
    // create statements do no harm to a filled store.
    RecordDb again;
    QVERIFY(again.open(false));
    // The first argument is an exclusive upper bound for the id, the second a cap on the number of
    // rows, so this asks for up to 1000 ids below 2147483647.
    QCOMPARE(again.getRecordIds(2147483647, 1000).size(), 1);
    QVERIFY(LogCapture::all().isEmpty());
}

// A store written before the list had its index gets it at the next open,
// rows unchanged, and the list reads it from the index alone; the purge's
// index of receipt times comes with it.
void TestRecordDb::storeWithoutListIndexGetsIt()
{
    QVERIFY(QDir().mkpath(QFileInfo(recordsDbPath()).path()));
    bool ok = false;
    // Only the records table is created here, so the index must come from open(). The 300,000-byte
    // blob makes the row large, the situation in which reading the list from the table itself
    // would be costly.
    sqlite3(recordsDbPath(),
            QString::fromLatin1(RecordDb::createTableStatement)
                + QStringLiteral(";INSERT INTO records (recordData, recordStartTick, receiveTick, sent, auxInfoJson) "
                                 "VALUES (zeroblob(300000), 5, 6, 0, '{\"deviceId\":\"D\",\"duration\":60,"
                                 "\"label\":\"old\"}');"),
            &ok);
    QVERIFY(ok);
    // Taken before RecordDb opens the store, to be compared with the same query afterwards.
    const QString rows = sqlite3(recordsDbPath(), "SELECT id, length(recordData), auxInfoJson FROM records;");

    RecordDb db;
    QVERIFY(db.open(false));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM sqlite_master WHERE name = 'records_list';"),
             QStringLiteral("1"));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT id, length(recordData), auxInfoJson FROM records;"), rows);
    const QVector<RecordInfo> infos = db.getRecordInfos(2147483647, 1000);
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().label, QStringLiteral("old"));
    // COVERING INDEX in the plan means SQLite takes all the selected columns from the index and
    // never visits the table rows that hold the blobs. Adding a column to the list query without
    // adding it to the index would lose this.
    QVERIFY(sqlite3(recordsDbPath(),
                    "EXPLAIN QUERY PLAN SELECT id, recordStartTick, receiveTick, sent, auxInfoJson FROM records "
                    "WHERE id < 10 ORDER BY id DESC LIMIT 1000;")
                .contains(QStringLiteral("COVERING INDEX records_list")));
    // The purge at every start reads its cut-off and its expired ids from an
    // index of the receipt times, not from the whole list index.
    for (const char *purgeQuery : {"SELECT max(receiveTick) FROM records;",
                                   "SELECT id FROM records WHERE receiveTick < 5;"})
        QVERIFY(sqlite3(recordsDbPath(), QStringLiteral("EXPLAIN QUERY PLAN ") + purgeQuery)
                    .contains(QStringLiteral("INDEX records_receive")));
    QVERIFY(LogCapture::all().isEmpty());
}

// Under the usual umask a fresh store and its folder would be readable by
// every local user; the records are patients'. A store made before is
// closed to them too, and its bytes stay as they were.
void TestRecordDb::storeIsTheUsersAlone()
{
    // Gives only the permission bits: a regular file's 0100600 masked with 07777 is 0600. A path
    // that cannot be examined gives -1, which matches no expected mode.
    const auto mode = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString dir = QFileInfo(recordsDbPath()).path();
    // A mask of 022 turns the usual 0666 and 0777 into 0644 and 0755, so the 0600 and 0700
    // expected below can only come from RecordDb narrowing the modes itself.
    const mode_t previous = ::umask(022);
    {
        RecordDb db;
        openFresh(db);
        QVERIFY(db.saveRecord("data", "hdr", 60, 1, "Bed", "AAAA-0001") > 0);
    }
    QCOMPARE(mode(recordsDbPath()), 0600);
    QCOMPARE(mode(dir), 0700);

    // Opened up again to look like a store made earlier. The bytes are read after this step and
    // before the next open, so only that open could change them.
    QVERIFY(::chmod(QFile::encodeName(recordsDbPath()).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
    const QByteArray before = readFile(recordsDbPath());
    {
        RecordDb db;
        QVERIFY(db.open(false));
    }
    ::umask(previous);
    QCOMPARE(mode(recordsDbPath()), 0600);
    QCOMPARE(mode(dir), 0700);
    // Equal bytes show that opening a store which already has its tables and indexes changes its
    // permissions without rewriting any content.
    QCOMPARE(readFile(recordsDbPath()), before);
    QVERIFY(LogCapture::all().isEmpty());
}

// The look-up a download makes before storing: the same bytes and analysis
// from the same device only, through the digest written with each row.
void TestRecordDb::recordFoundByItsBytesAndDevice()
{
    RecordDb db;
    openFresh(db);
    const QByteArray data(70000, 'r');
    QByteArray other = data;
    // Only the last of the 70,000 bytes differs, so a look-up that compared just the length or the
    // beginning would wrongly report a match.
    other[69999] = 's';
    const int id = db.saveRecord(data, "h", 60, 1, "Bed", "AAAA-0001");
    const int sameBytesOtherDevice = db.saveRecord(data, "h", 60, 1, "Bed", "AAAA-0002");
    // Saving does not look for duplicates: the same bytes from a second device get a row and a
    // higher id of their own.
    QVERIFY(id > 0 && sameBytesOtherDevice > id);
    QCOMPARE(db.findRecord(data, "h", "AAAA-0001"), id);
    QCOMPARE(db.findRecord(data, "h", "AAAA-0002"), sameBytesOtherDevice);
    QCOMPARE(db.findRecord(other, "h", "AAAA-0001"), 0);
    QCOMPARE(db.findRecord(data, "h", "AAAA-0003"), 0);
    // The monitor's analysis is part of the record: another one is not this row.
    QCOMPARE(db.findRecord(data, "H", "AAAA-0001"), 0);
    QCOMPARE(db.findRecord(data, "", "AAAA-0001"), 0);
    // One digest for each of the two rows, although both hold the same data and header.
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM record_digests;"), QStringLiteral("2"));
    // The look-up goes through the digest index, not through the blobs.
    QVERIFY(sqlite3(recordsDbPath(), "EXPLAIN QUERY PLAN SELECT id FROM record_digests WHERE digest = x'00';")
                .contains(QStringLiteral("record_digests_digest")));
    db.deleteRecord(id);
    // The bytes must no longer be found after the delete, even though the other device's row still
    // holds the same ones.
    QCOMPARE(db.findRecord(data, "h", "AAAA-0001"), 0);
    QVERIFY(LogCapture::all().isEmpty());
}

// A store from before the digests: its table untouched, its rows still found
// by their bytes, new rows found by their digest.
void TestRecordDb::storeWithoutDigestsFindsItsOldRows()
{
    QVERIFY(QDir().mkpath(QFileInfo(recordsDbPath()).path()));
    bool ok = false;
    // The row is written by the shell without a digest table, so nothing but its own bytes can
    // identify it later.
    sqlite3(recordsDbPath(),
            QString::fromLatin1(RecordDb::createTableStatement)
                + QStringLiteral(";INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, "
                                 "auxInfoJson) VALUES (x'0102030405', x'09', 5, 6, 0, "
                                 "'{\"deviceId\":\"D\",\"duration\":60,\"label\":\"old\"}');"),
            &ok);
    QVERIFY(ok);
    RecordDb db;
    QVERIFY(db.open(false));
    // No digest exists for row 1, so a match has to come from comparing the stored bytes. The two
    // look-ups after it change the last data byte and then the header, and each must give 0.
    QCOMPARE(db.findRecord(QByteArray::fromHex("0102030405"), QByteArray::fromHex("09"), "D"), 1);
    QCOMPARE(db.findRecord(QByteArray::fromHex("0102030406"), QByteArray::fromHex("09"), "D"), 0);
    QCOMPARE(db.findRecord(QByteArray::fromHex("0102030405"), "h", "D"), 0);
    const int id = db.saveRecord(QByteArray::fromHex("0a0b"), "h", 1, 1, "new", "D");
    QCOMPARE(db.findRecord(QByteArray::fromHex("0a0b"), "h", "D"), id);
    // Asked again now that the digest table holds an entry for the new row. Looking at old rows
    // only while that table is empty would lose row 1 at this point.
    QCOMPARE(db.findRecord(QByteArray::fromHex("0102030405"), QByteArray::fromHex("09"), "D"), 1);
    QString table = QString::fromLatin1(RecordDb::createTableStatement);
    table.remove(QStringLiteral("IF NOT EXISTS "));
    // Digests live in a table of their own, so the records table must still carry its creation
    // text unchanged.
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT sql FROM sqlite_master WHERE name = 'records';"), table);
}

// A record's patient lives in its own table: every read of the record
// carries it, every change leaves history rows and one log line, a record
// that does not exist gets none.
void TestRecordDb::patientKeptBesideRecordsWithHistory()
{
    RecordDb db;
    openFresh(db);
    const int first = db.saveRecord("a", "h", 60, 1000, "Палата 3", "AAAA-0001");
    const int second = db.saveRecord("b", "h", 60, 2000, "", "AAAA-0002");
    QVERIFY(first > 0 && second > first);
    // A record without patient data gives an empty PatientInfo and an empty history, not an error.
    QVERIFY(db.getPatient(first).isEmpty());
    QVERIFY(db.getPatientHistory(first).isEmpty());

    // Lower bound for the time stamps checked further down. The upper bound is the clock at the
    // time of each check.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    PatientInfo patient{QStringLiteral("Иванова Анна"), QStringLiteral("И-2024/117"), QStringLiteral("двойня")};
    QVERIFY(db.setPatient(first, patient, QStringLiteral("midwife")));
    QCOMPARE(db.getPatient(first), patient);
    QCOMPARE(db.getRecordInfo(first).patient, patient);
    const QVector<RecordInfo> infos = db.getRecordInfos(2147483647, 10);
    QCOMPARE(infos.size(), 2);
    // The list starts with the highest id, so the first record saved is at index 1 and the second,
    // which has no patient, at index 0.
    QCOMPARE(infos.at(1).patient, patient);
    QVERIFY(infos.at(0).patient.isEmpty());
    QCOMPARE(infos.at(1).label, QStringLiteral("Палата 3"));
    QVERIFY(db.getPatient(second).isEmpty());

    // The same values again change nothing; one field changed is one row.
    QVERIFY(db.setPatient(first, patient, QStringLiteral("midwife")));
    patient.hospitalNumber = QStringLiteral("И-2024/118");
    QVERIFY(db.setPatient(first, patient, QStringLiteral("doctor")));
    const QVector<PatientChange> history = db.getPatientHistory(first);
    // Three rows come from the first call, one for each field that left its empty value, none from
    // the repeated call and one from the new hospital number.
    QCOMPARE(history.size(), 4);
    const QStringList expected = {"name||Иванова Анна|midwife", "hospitalNumber||И-2024/117|midwife",
                                  "note||двойня|midwife", "hospitalNumber|И-2024/117|И-2024/118|doctor"};
    // Each change is flattened to field|old|new|user for comparison. The size check above returns
    // on a mismatch, so the index stays within the four expected texts.
    for (int i = 0; i < history.size(); ++i) {
        const PatientChange &c = history.at(i);
        QCOMPARE(QStringList({c.field, c.oldValue, c.newValue, c.osUser}).join('|'), expected.at(i));
        QCOMPARE(c.recordId, first);
        QVERIFY(c.changedTick >= before && c.changedTick <= QDateTime::currentMSecsSinceEpoch());
    }
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM record_patient_history;"), QStringLiteral("4"));
    const QStringList logged = LogCapture::warningsStartingWith("RecordDb: patient data changed:");
    // One line for each call that changed something: the first covers three fields at once, and
    // the repeated call with equal values logs nothing.
    QCOMPARE(logged.size(), 2);
    // The line names the changed field, the user and the record id, enough to find the entry in
    // the history table.
    QVERIFY2(logged.last().contains("hospitalNumber") && logged.last().contains("doctor")
                 && logged.last().contains(QString::number(first)),
             qPrintable(logged.last()));
    // The values themselves stay out of the log.
    QVERIFY(!LogCapture::all().join('\n').contains(QStringLiteral("Иванова")));

    // No record has this id, so the call returns false. The count of one also shows that the
    // second change to the first record replaced its patient row and did not add another.
    QVERIFY(!db.setPatient(second + 100, patient, QStringLiteral("midwife")));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM record_patients;"), QStringLiteral("1"));

    // Kept across a restart.
    RecordDb again;
    QVERIFY(again.open(false));
    QCOMPARE(again.getPatient(first), patient);
    QCOMPARE(again.getPatientHistory(first).size(), 4);
}

// A store this version wrote reads in the last version's reader: the records
// table and its rows exactly as it knows them (read here by the shell with
// the last version's statements, and through the last version's open). A
// store of the last version opens here with its records and empty patients.
void TestRecordDb::storesAcrossVersions()
{
    {
        RecordDb db;
        openFresh(db);
        const int id = db.saveRecord("data", "hdr", 90, 1000, "Палата 3", "AAAA-0001");
        QVERIFY(db.setPatient(id, {QStringLiteral("Петрова"), QStringLiteral("17"), QString()},
                              QStringLiteral("u")));
    }
    QString table = QString::fromLatin1(RecordDb::createTableStatement);
    table.remove(QStringLiteral("IF NOT EXISTS "));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT sql FROM sqlite_master WHERE name = 'records';"), table);
    QCOMPARE(sqlite3(recordsDbPath(), "PRAGMA integrity_check;"), QStringLiteral("ok"));
    // The last version's open, list and reads, statement for statement.
    bool ok = false;
    // The IF NOT EXISTS statements change nothing on this store, so the string fails only if one
    // of them clashes with what is already there. The two SELECTs then print the list row and the
    // blobs.
    const QString lastVersion =
        QString::fromLatin1(RecordDb::createTableStatement) + ';' + RecordDb::createListIndexStatement + ';'
        + RecordDb::createDigestTableStatement + ';' + RecordDb::createDigestIndexStatement
        + QStringLiteral(";SELECT id, recordStartTick, receiveTick, sent, auxInfoJson FROM records WHERE id < 2147483647 "
                         "ORDER BY id DESC LIMIT 1000;SELECT recordData, recordHdr FROM records WHERE id = 1;");
    // The receipt time comes from the clock and cannot be written down beforehand, so the shell
    // reads it and arg() puts it into the expected list row.
    QCOMPARE(sqlite3(recordsDbPath(), lastVersion, &ok),
             QStringLiteral("1|1000|%1|0|{\"deviceId\":\"AAAA-0001\",\"duration\":90,\"label\":\"Палата 3\"}\n"
                            "data|hdr")
                 .arg(sqlite3(recordsDbPath(), "SELECT receiveTick FROM records;")));
    QVERIFY(ok);

    // A store of the last version: only its tables, made by the shell.
    QVERIFY(QFile::remove(recordsDbPath()));
    // This store has the digest table but neither its index nor the patient tables, and its row
    // has no digest, so open() must add what is missing around an existing row.
    sqlite3(recordsDbPath(),
            QString::fromLatin1(RecordDb::createTableStatement) + ';' + RecordDb::createListIndexStatement + ';'
                + RecordDb::createDigestTableStatement
                + QStringLiteral(";INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, "
                                 "auxInfoJson) VALUES (x'01', x'02', 5, 6, 0, '{\"label\":\"old\"}');"),
            &ok);
    QVERIFY(ok);
    RecordDb db;
    QVERIFY(db.open(false));
    QCOMPARE(db.getRecordInfos(2147483647, 10).size(), 1);
    QVERIFY(db.getRecordInfos(2147483647, 10).first().patient.isEmpty());
    QCOMPARE(db.getRecordInfo(1).label, QStringLiteral("old"));
    QVERIFY(db.getRecordInfo(1).patient.isEmpty());
    QVERIFY(db.setPatient(1, {QStringLiteral("Сидорова"), QString(), QString()}, QStringLiteral("u")));
    QCOMPARE(db.getPatient(1).name, QStringLiteral("Сидорова"));
    // Storing a patient in the older store must leave the records table's definition as it was.
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT sql FROM sqlite_master WHERE name = 'records';"), table);
}

// Deleting one record takes its digest and patient along, leaves the other
// records and keeps the patient's history (who changed what stays known).
void TestRecordDb::deleteTakesDigestAndPatientKeepsHistory()
{
    RecordDb db;
    openFresh(db);
    const int first = db.saveRecord("a", "h", 60, 1, "l", "d");
    const int second = db.saveRecord("b", "h", 60, 1, "l", "d");
    QVERIFY(db.setPatient(first, {QStringLiteral("A"), QString(), QString()}, QStringLiteral("u")));
    QVERIFY(db.setPatient(second, {QStringLiteral("B"), QString(), QString()}, QStringLiteral("u")));
    // countRecords() takes an exclusive upper bound for the id, like the list readers.
    QCOMPARE(db.countRecords(2147483647), 2);
    QVERIFY(db.deleteRecord(first));
    QCOMPARE(db.countRecords(2147483647), 1);
    QCOMPARE(db.getRecordIds(2147483647, 10), QList<qint64>({second}));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT id FROM record_patients;"), QString::number(second));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT id FROM record_digests;"), QString::number(second));
    // The history row outlives its record, while getPatient() for the same id gives nothing.
    QCOMPARE(db.getPatientHistory(first).size(), 1);
    QVERIFY(db.getPatient(first).isEmpty());
    // The purge takes the expired records' patients along, no other.
    const int expired = db.saveRecord("c", "h", 60, 1, "l", "d");
    QVERIFY(db.setPatient(expired, {QStringLiteral("C"), QString(), QString()}, QStringLiteral("u")));
    // A receipt time of 1 lies one millisecond after the start of 1970, so the record is far more
    // than 24 hours older than the second one. RecordDb sets receiveTick itself when saving, hence
    // the shell.
    sqlite3(recordsDbPath(), QStringLiteral("UPDATE records SET receiveTick = 1 WHERE id = %1;").arg(expired));
    db.deleteOldRecords(24);
    QCOMPARE(db.getRecordIds(2147483647, 10), QList<qint64>({second}));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT id FROM record_patients;"), QString::number(second));
    db.clear();
    // The count goes through RecordDb and the patient table is read by the shell: clear() has to
    // empty both, not just the records.
    QCOMPARE(db.countRecords(2147483647), 0);
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM record_patients;"), QStringLiteral("0"));
}

void TestRecordDb::savedRowReadByAnIndependentReader_data()
{
    QTest::addColumn<QByteArray>("recordData");
    QTest::addColumn<QByteArray>("recordHdr");
    QTest::addColumn<int>("duration");
    QTest::addColumn<qint64>("recordStartTick");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("json");

    // The data starts with 00 and ff, so a path that treats blobs as text ending at a zero byte
    // would shorten or change them. The JSON is expected without spaces, its keys ordered
    // deviceId, duration, label.
    QTest::newRow("latin label")
        << QByteArray::fromHex("00ff10203040") << QByteArray::fromHex("a5a5000001") << 4680
        << Q_INT64_C(1765432109876) << "Bed 4" << "QX740-00123"
        << R"({"deviceId":"QX740-00123","duration":4680,"label":"Bed 4"})";
    QTest::newRow("cyrillic label written as UTF-8, not escaped")
        << QByteArray(300, '\x7f') << QByteArray(1, '\0') << 61 << Q_INT64_C(1)
        << QStringLiteral("Палата №3 Иванова") << "OV-1"
        << QStringLiteral(R"({"deviceId":"OV-1","duration":61,"label":"Палата №3 Иванова"})");
    // The raw string is a"b\c. In JSON the quote and the backslash each gain a backslash, giving
    // a\"b\\c. The empty device id and zero duration must still appear as keys.
    QTest::newRow("quotes and backslash escaped")
        << QByteArray("x") << QByteArray("y") << 0 << Q_INT64_C(0) << R"(a"b\c)" << ""
        << R"({"deviceId":"","duration":0,"label":"a\"b\\c"})";
    // A start time of -1 must reach the column and come back unchanged, not be replaced by zero or
    // the current time.
    QTest::newRow("unknown start time kept as given")
        << QByteArray("x") << QByteArray("y") << 7 << Q_INT64_C(-1) << "" << "id"
        << R"({"deviceId":"id","duration":7,"label":""})";
}

void TestRecordDb::savedRowReadByAnIndependentReader()
{
    QFETCH(QByteArray, recordData);
    QFETCH(QByteArray, recordHdr);
    QFETCH(int, duration);
    QFETCH(qint64, recordStartTick);
    QFETCH(QString, label);
    QFETCH(QString, deviceId);
    QFETCH(QString, json);

    RecordDb db;
    openFresh(db);
    // The clock is read on both sides of the save, because the receipt time is taken inside it and
    // can only be checked as lying between the two.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const int id = db.saveRecord(recordData, recordHdr, duration, recordStartTick, label, deviceId);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(id, 1);

    // typeof() shows how each value is really stored. SQLite columns accept other types, so a blob
    // bound as text would go unnoticed by hex() alone. No free text is selected, so splitting at
    // the bar is unambiguous.
    const QStringList row =
        sqlite3(recordsDbPath(),
                QStringLiteral("SELECT hex(recordData), hex(recordHdr), recordStartTick, sent, "
                               "typeof(recordData), typeof(recordHdr), typeof(recordStartTick), "
                               "typeof(receiveTick), typeof(sent), typeof(auxInfoJson) FROM records "
                               "WHERE id = %1;")
                    .arg(id))
            .split('|');
    QCOMPARE(row, QStringList({QString::fromLatin1(recordData.toHex().toUpper()),
                               QString::fromLatin1(recordHdr.toHex().toUpper()),
                               QString::number(recordStartTick), "0", "blob", "blob", "integer",
                               "integer", "integer", "text"}));
    // The JSON text byte for byte, separately, since it may hold the separator.
    QCOMPARE(sqlite3(recordsDbPath(), QStringLiteral("SELECT auxInfoJson FROM records WHERE id = %1;").arg(id)),
             json);
    const qint64 receiveTick =
        sqlite3(recordsDbPath(), QStringLiteral("SELECT receiveTick FROM records WHERE id = %1;").arg(id))
            .toLongLong();
    QVERIFY2(receiveTick >= before && receiveTick <= after, qPrintable(QString::number(receiveTick)));

    // The same row is now read back through RecordDb, so the writer, the shell and the reader have
    // to agree on every value.
    const RecordInfo info = db.getRecordInfo(id);
    QCOMPARE(info.id, id);
    QCOMPARE(info.receiveTick, receiveTick);
    QCOMPARE(info.recordStartTick, recordStartTick);
    QCOMPARE(info.label, label);
    QCOMPARE(info.deviceId, deviceId);
    QCOMPARE(info.duration, duration);
    QCOMPARE(info.sent, 0);
    const RecordBlobs blobs = db.getRecordData(id);
    QCOMPARE(blobs.recordData, recordData);
    QCOMPARE(blobs.recordHdr, recordHdr);
    QVERIFY(LogCapture::all().isEmpty());
}

void TestRecordDb::idsAreConsecutiveAndNeverReused()
{
    RecordDb db;
    openFresh(db);
    QCOMPARE(db.saveRecord("a", "b", 1, 1, "", ""), 1);
    QCOMPARE(db.saveRecord("a", "b", 1, 1, "", ""), 2);
    QCOMPARE(db.saveRecord("a", "b", 1, 1, "", ""), 3);

    // The highest id is deleted on purpose: without AUTOINCREMENT SQLite would give the next row
    // the number 3 again. The expected 4 shows that the counter is kept apart from the rows.
    db.deleteRecord(3);
    QCOMPARE(db.getRecordIds(2147483647, 1000), QList<qint64>({2, 1}));
    QCOMPARE(db.saveRecord("a", "b", 1, 1, "", ""), 4);

    // Emptying the table must not reset the counter either, so the next id is 5 and not 1.
    db.clear();
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM records;"), QStringLiteral("0"));
    QCOMPARE(db.saveRecord("a", "b", 1, 1, "", ""), 5);

    // Still so for a later run of the program on the same file.
    db.clear();
    RecordDb later;
    QVERIFY(later.open(false));
    // The counter is part of the file, so a newly opened object on an empty table goes on with 6.
    QCOMPARE(later.saveRecord("a", "b", 1, 1, "", ""), 6);
    QVERIFY(LogCapture::all().isEmpty());
}

void TestRecordDb::missingRecordGivesDefaultsSilently()
{
    RecordDb db;
    openFresh(db);
    QVERIFY(db.saveRecord("a", "b", 10, 20, "l", "d") > 0);
    // Zero, an unused id, a negative one and the largest int. In each case the id asked for comes
    // back in the result, so callers must recognise a missing record by its other fields.
    for (int id : {0, 2, -5, 2147483647}) {
        const RecordInfo info = db.getRecordInfo(id);
        QCOMPARE(info.id, id);
        QCOMPARE(info.receiveTick, Q_INT64_C(0));
        QCOMPARE(info.recordStartTick, Q_INT64_C(0));
        QVERIFY(info.label.isEmpty());
        QVERIFY(info.deviceId.isEmpty());
        QCOMPARE(info.duration, 0);
        QCOMPARE(info.sent, 0);
        const RecordBlobs blobs = db.getRecordData(id);
        QVERIFY(blobs.recordData.isEmpty());
        QVERIFY(blobs.recordHdr.isEmpty());
    }
    // Deleting an id that does not exist is no error: the other row stays and nothing is logged.
    db.deleteRecord(99);
    QCOMPARE(db.getRecordIds(2147483647, 1000), QList<qint64>({1}));
    QVERIFY(LogCapture::all().isEmpty());
}

void TestRecordDb::auxInfoThatIsNotAnObjectLeavesDefaults_data()
{
    // This column holds an SQL expression, not a plain value: texts bring their own quotes, so the
    // NULL row can stand without any.
    QTest::addColumn<QString>("auxInfoSql");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<int>("duration");

    QTest::newRow("array") << "'[\"label\",1]'" << "" << "" << 0;
    QTest::newRow("not JSON") << "'label=x'" << "" << "" << 0;
    // The label is complete before the text breaks off, yet it must not be used: JSON that does
    // not parse as a whole gives defaults for all three fields.
    QTest::newRow("truncated object") << "'{\"label\":\"x\"'" << "" << "" << 0;
    QTest::newRow("NULL") << "NULL" << "" << "" << 0;
    QTest::newRow("empty text") << "''" << "" << "" << 0;
    QTest::newRow("keys taken one by one") << "'{\"duration\":42}'" << "" << "" << 42;
    // A value of the wrong type counts as missing. The text "60" is not converted to the number
    // 60, and true does not become a device id.
    QTest::newRow("wrong types leave defaults")
        << "'{\"label\":5,\"deviceId\":true,\"duration\":\"60\"}'" << "" << "" << 0;
    QTest::newRow("extra keys ignored")
        << "'{\"x\":1,\"label\":\"L\",\"deviceId\":\"D\",\"duration\":3}'" << "L" << "D" << 3;
}

void TestRecordDb::auxInfoThatIsNotAnObjectLeavesDefaults()
{
    QFETCH(QString, auxInfoSql);
    QFETCH(QString, label);
    QFETCH(QString, deviceId);
    QFETCH(int, duration);

    RecordDb db;
    openFresh(db);
    bool ok = false;
    // Written by the shell with an id and times of its own, since saveRecord() would write only
    // well-formed JSON.
    sqlite3(recordsDbPath(),
            QStringLiteral("INSERT INTO records (id, recordData, recordHdr, recordStartTick, receiveTick, "
                           "sent, auxInfoJson) VALUES (7, x'01', x'02', 1700000000000, 1700000001000, 1, %1);")
                .arg(auxInfoSql),
            &ok);
    QVERIFY(ok);
    const RecordInfo info = db.getRecordInfo(7);
    QCOMPARE(info.id, qint64(7));
    QCOMPARE(info.recordStartTick, Q_INT64_C(1700000000000));
    QCOMPARE(info.receiveTick, Q_INT64_C(1700000001000));
    QCOMPARE(info.sent, 1);
    // The columns checked before this line must be right even when the JSON is useless. Only these
    // three fields depend on it.
    QCOMPARE(info.label, label);
    QCOMPARE(info.deviceId, deviceId);
    QCOMPARE(info.duration, duration);
}

void TestRecordDb::recordIdsHighestFirst_data()
{
    QTest::addColumn<int>("idBefore");
    QTest::addColumn<int>("maxAmount");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<int>("expectedFirst");

    QTest::newRow("record list asks for 1000 of 1500") << 2147483647 << 1000 << 1000 << 1500;
    // The bound itself is left out: ids 49 down to 40.
    QTest::newRow("below 50, at most 10") << 50 << 10 << 10 << 49;
    QTest::newRow("below 5, fewer than asked") << 5 << 10 << 4 << 4;
    QTest::newRow("below the lowest id") << 1 << 10 << 0 << 0;
    QTest::newRow("none asked") << 2147483647 << 0 << 0 << 0;
    // SQLite takes a negative LIMIT as no limit at all, so handing -1 straight to the statement
    // would return all 1500 ids instead of none.
    QTest::newRow("negative amount gives none") << 2147483647 << -1 << 0 << 0;
    QTest::newRow("more asked than stored") << 2147483647 << 5000 << 1500 << 1500;
}

void TestRecordDb::recordIdsHighestFirst()
{
    QFETCH(int, idBefore);
    QFETCH(int, maxAmount);
    QFETCH(int, expectedCount);
    QFETCH(int, expectedFirst);

    RecordDb db;
    openFresh(db);
    bool ok = false;
    // The recursive query counts from 1 to 1500 inside SQLite and inserts the rows in one
    // statement, much quicker than 1500 separate saves.
    sqlite3(recordsDbPath(),
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
            "INSERT INTO records (id, recordData, recordHdr, recordStartTick, receiveTick, sent, "
            "auxInfoJson) SELECT i, x'00', x'00', 0, 0, 0, '{}' FROM n;",
            &ok);
    QVERIFY(ok);

    const QList<qint64> ids = db.getRecordIds(idBefore, maxAmount);
    QCOMPARE(ids.size(), expectedCount);
    // The stored ids have no gaps, so each one must be exactly one lower than the one before. For
    // an empty result the loop does not run.
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids.at(i), expectedFirst - i);
    QVERIFY(LogCapture::all().isEmpty());
}

void TestRecordDb::listReadMatchesReadsById_data()
{
    QTest::addColumn<bool>("filled");
    QTest::addColumn<int>("idBefore");
    QTest::addColumn<int>("maxAmount");

    QTest::newRow("empty store") << false << 2147483647 << 1000;
    QTest::newRow("every row") << true << 2147483647 << 1000;
    // The stored ids are 2, 3, 5, 7, 8 and 12, so three below 9 are 8, 7 and 5.
    QTest::newRow("below an id, fewer than stored") << true << 9 << 3;
    // The lowest stored id is 2 and the bound is exclusive, so nothing is left.
    QTest::newRow("below the lowest id") << true << 2 << 10;
    QTest::newRow("none asked") << true << 2147483647 << 0;
    QTest::newRow("negative amount gives none") << true << 2147483647 << -1;
}

// The record list reads its rows in one statement; each must be exactly
// what reading it by id gives, odd rows included.
void TestRecordDb::listReadMatchesReadsById()
{
    QFETCH(bool, filled);
    QFETCH(int, idBefore);
    QFETCH(int, maxAmount);

    RecordDb db;
    openFresh(db);
    if (filled) {
        bool ok = false;
        // Each row is odd in its own way: 3 has no start time and broken JSON, 5 is NULL
        // throughout, 7 has a large blob and an array for JSON, 8 has values of wrong types, and
        // 12 has an unknown key and a blank label.
        sqlite3(recordsDbPath(),
                "INSERT INTO records (id, recordData, recordHdr, recordStartTick, receiveTick, sent, "
                "auxInfoJson) VALUES "
                "(2, x'01', x'02', 1700000000000, 1700000001000, 0, "
                "'{\"deviceId\":\"QVX1\",\"duration\":60,\"label\":\"Палата 1\"}'), "
                "(3, x'01', x'02', NULL, 1700000002000, 1, '{\"label\":\"x\"'), "
                "(5, NULL, NULL, 0, NULL, NULL, NULL), "
                "(7, zeroblob(300000), x'02', -5, 1700000003000, 0, '[1,2]'), "
                "(8, x'01', x'02', 1700000004000, 0, 0, '{\"duration\":\"60\",\"label\":7}'), "
                "(12, x'01', x'02', 1700000005000, 1700000006000, 0, "
                "'{\"deviceId\":\"D\",\"duration\":95,\"label\":\"  \",\"extra\":1}');",
                &ok);
        QVERIFY(ok);
    }

    const QList<qint64> ids = db.getRecordIds(idBefore, maxAmount);
    const QVector<RecordInfo> infos = db.getRecordInfos(idBefore, maxAmount);
    QCOMPARE(infos.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        // The ids drive the comparison, so the list must agree with getRecordIds() in order and
        // number as well as in the values of each row.
        const RecordInfo byId = db.getRecordInfo(ids.at(i));
        const RecordInfo &listed = infos.at(i);
        QCOMPARE(listed.id, byId.id);
        QCOMPARE(listed.receiveTick, byId.receiveTick);
        QCOMPARE(listed.recordStartTick, byId.recordStartTick);
        QCOMPARE(listed.label, byId.label);
        QCOMPARE(listed.deviceId, byId.deviceId);
        QCOMPARE(listed.duration, byId.duration);
        QCOMPARE(listed.sent, byId.sent);
    }
    // Comparing two readers would not notice both going wrong in the same way, so for the full
    // list the count, the first id and the last label are also checked against fixed values.
    if (filled && idBefore == 2147483647 && maxAmount == 1000) {
        QCOMPARE(infos.size(), 6);
        QCOMPARE(infos.first().id, qint64(12));
        QCOMPARE(infos.last().label, QStringLiteral("Палата 1"));
    }
    QVERIFY(LogCapture::all().isEmpty());
}

void TestRecordDb::oldRecordsByReceiveTime()
{
    RecordDb db;
    openFresh(db);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool ok = false;
    // Five ages: 31 days, 29 days, two seconds, one hour in the future, and no receipt time at
    // all.
    sqlite3(recordsDbPath(),
            QStringLiteral("INSERT INTO records (id, receiveTick) VALUES (1, %1), (2, %2), (3, %3), "
                           "(4, %4), (5, NULL);")
                .arg(now - 31 * 24 * msPerHour)
                .arg(now - 29 * 24 * msPerHour)
                .arg(now - 2000)
                .arg(now + msPerHour),
            &ok);
    QVERIFY(ok);

    // 720 hours are 30 days, which lies between the 31 days of row 1 and the 29 days of row 2.
    QList<qint64> old = db.getOldRecordIds(720);
    // Sorted first because this case makes no claim about the order the ids come in.
    std::sort(old.begin(), old.end());
    QCOMPARE(old, QList<qint64>({1}));
    old = db.getOldRecordIds(0);
    std::sort(old.begin(), old.end());
    // Even with no retention, row 4, the newest, stays, and so does row 5: a comparison with NULL
    // is not true in SQL, so a record without a receipt time does not count as old.
    QCOMPARE(old, QList<qint64>({1, 2, 3}));

    db.deleteOldRecords(720);
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT group_concat(id) FROM (SELECT id FROM records ORDER BY id);"),
             QStringLiteral("2,3,4,5"));
    // A retention far beyond the clock's range removes nothing.
    db.deleteOldRecords(2147483647);
    // 2147483647 hours are about 7.7 * 10^15 milliseconds, more than the whole count since 1970.
    // The cut-off is then negative and no row lies before it. Worked out in 32 bits it would wrap
    // and could expire rows.
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM records;"), QStringLiteral("4"));
    QVERIFY(LogCapture::all().isEmpty());
}

// The purge is one transaction: when one row cannot go, none goes, and the
// failure is one line rather than one per record.
void TestRecordDb::purgeIsWholeOrNothing()
{
    RecordDb db;
    openFresh(db);
    const qint64 old = QDateTime::currentMSecsSinceEpoch() - 400 * 24 * msPerHour;
    bool ok = false;
    // The trigger lets any row go except id 5. Without a transaction around the whole purge, rows
    // handled before that one would already be gone when the statement fails.
    sqlite3(recordsDbPath(),
            QStringLiteral("INSERT INTO records (id, receiveTick) VALUES (1, %1), (2, %1), (3, %1), (4, %1), "
                           "(5, %1), (6, %1), (7, %1);"
                           "CREATE TRIGGER keep5 BEFORE DELETE ON records WHEN OLD.id = 5 "
                           "BEGIN SELECT RAISE(ABORT, 'kept'); END;")
                .arg(old),
            &ok);
    QVERIFY(ok);
    // A record received now, so the seven are old by the newest record too.
    QVERIFY(db.saveRecord("new", "hdr", 1, 1, "l", "d") > 0);

    // The returned list names the records really removed, so a purge that was rolled back must
    // return none.
    QVERIFY(db.deleteOldRecords(24).isEmpty());
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM records;"), QStringLiteral("8"));
    const QStringList lines = LogCapture::all();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("RecordDb::deleteOldRecords failed: \""), qPrintable(lines.first()));

    sqlite3(recordsDbPath(), "DROP TRIGGER keep5;", &ok);
    QVERIFY(ok);
    // The same call succeeds once the trigger is gone, so the failed one left no open transaction
    // behind.
    QCOMPARE(db.deleteOldRecords(24), QList<qint64>({1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM records;"), QStringLiteral("1"));
}

// Another process cutting the file short (a restore gone wrong, a copy
// tool) while a record is being read turns the read into an error; it never
// kills the program. The file is cut and put back while a reader thread
// reads a large record over and over, so some cuts land inside a read.
void TestRecordDb::readerSurvivesTheFileShrinking()
{
    RecordDb db;
    openFresh(db);
    // 8 << 20 is 8 MiB, with another 1 MiB for the header, so one read takes long enough for a cut
    // to fall into it.
    const QByteArray record(8 << 20, 'r');
    const int id = db.saveRecord(record, QByteArray(1 << 20, 'h'), 60, 0, QStringLiteral("big"), QString());
    QVERIFY(id > 0);
    const QByteArray path = QFile::encodeName(recordsDbPath());
    // A copy of the complete file, taken after the save. It is written back after each cut.
    const QByteArray whole = readFile(recordsDbPath());

    // Atomic because the reader thread counts while this thread polls and sets the stop flag.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> wholeReads{0};
    // The contents are only counted when whole, not required to be: a read that meets the
    // shortened file may return nothing, but the loop must go on.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop) {
            if (db.getRecordData(id).recordData == record)
                ++wholeReads;
            ++reads;
        }
    }));
    reader->start();
    // Waits for one complete read before the first cut, so the reader is known to work and to have
    // its connection open.
    QTRY_VERIFY_WITH_TIMEOUT(wholeReads > 0, 30000);
    for (int round = 0; round < 20; ++round) {
        // Leaves 131,072 bytes, so the start of the file is still there while nearly all of the
        // record is gone.
        QCOMPARE(::truncate(path.constData(), 2 * 65536), 0);
        int reads0 = reads;
        // Two more finished reads are required. The first may have begun before the cut, but the
        // second began after it, so at least one read met the short file from start to end.
        QTRY_VERIFY_WITH_TIMEOUT(reads > reads0 + 1, 30000);
        QFile file(recordsDbPath());
        // Opened without truncating, so the bytes go back into the same file the reader already
        // has open and not into a new one it would never see.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(whole), qint64(whole.size()));
        file.close();
        reads0 = reads;
        QTRY_VERIFY_WITH_TIMEOUT(reads > reads0 + 1, 30000);
    }
    // The reader uses locals of this function by reference, so it is stopped and waited for before
    // they go out of scope.
    stop = true;
    reader->wait();
    // The reader is alive; the file put back is whole for a fresh reader.
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT length(recordData) FROM records;"), QString::number(record.size()));
}

void TestRecordDb::failingStatementsLogTheirLine_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("line");

    // The expected text ends with the opening quote of the driver's message, and the closing one
    // is checked separately, so only the wording between them is left free.
    QTest::newRow("saveRecord") << "saveRecord" << "RecordDb::saveRecord failed: \"";
    QTest::newRow("getRecordInfo") << "getRecordInfo" << "RecordDb::getRecordInfo failed: \"";
    QTest::newRow("getRecordData") << "getRecordData" << "RecordDb::getRecordData failed: \"";
    QTest::newRow("deleteRecord") << "deleteRecord" << "RecordDb::deleteRecord failed: \"";
    QTest::newRow("clear") << "clear" << "RecordDb::clear failed: \"";
    QTest::newRow("getRecordIds") << "getRecordIds" << "RecordDb::getRecordIds failed: \"";
    QTest::newRow("getOldRecordIds") << "getOldRecordIds" << "RecordDb::getOldRecordIds failed: \"";
    QTest::newRow("getRecordInfos") << "getRecordInfos" << "RecordDb::getRecordInfos failed: \"";
}

// The table is removed behind the program's back: every operation logs its
// own line, with the driver's error quoted, and returns its default.
void TestRecordDb::failingStatementsLogTheirLine()
{
    QFETCH(QString, operation);
    QFETCH(QString, line);

    RecordDb db;
    openFresh(db);
    // The record exists first, so a default returned later comes from the failing statement and
    // not from an id that was never stored.
    QCOMPARE(db.saveRecord("a", "b", 1, 1, "l", "d"), 1);
    bool ok = false;
    sqlite3(recordsDbPath(), "DROP TABLE records;", &ok);
    QVERIFY(ok);

    if (operation == "saveRecord") {
        // A failed save returns 0. The value -1 is what a demonstration run gives, so callers can
        // tell the two apart.
        QCOMPARE(db.saveRecord("a", "b", 1, 1, "l", "d"), 0);
    } else if (operation == "getRecordInfo") {
        const RecordInfo info = db.getRecordInfo(1);
        // The requested id is filled in even when the query fails, just as for a missing record.
        QCOMPARE(info.id, qint64(1));
        QVERIFY(info.label.isEmpty());
        QCOMPARE(info.receiveTick, Q_INT64_C(0));
    } else if (operation == "getRecordData") {
        QVERIFY(db.getRecordData(1).recordData.isEmpty());
    } else if (operation == "deleteRecord") {
        db.deleteRecord(1);
    } else if (operation == "clear") {
        db.clear();
    } else if (operation == "getRecordIds") {
        QVERIFY(db.getRecordIds(2147483647, 1000).isEmpty());
    } else if (operation == "getRecordInfos") {
        QVERIFY(db.getRecordInfos(2147483647, 1000).isEmpty());
    } else {
        // Only getOldRecordIds reaches this branch. An operation added to the data table needs a
        // branch of its own above, or it would test this one.
        QVERIFY(db.getOldRecordIds(0).isEmpty());
    }
    const QStringList lines = LogCapture::all();
    // Exactly one line: a failure must be neither silent nor reported again at another level.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(line) && lines.first().endsWith('"'), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains("no such table"), qPrintable(lines.first()));
}

// SQLite opens a store whose header names a newer write version (byte 18)
// read-only, as it does a file it may not write: a stand-in for a read-only
// store that works for any user, root too.
bool setWriteVersion(const QString &path, char version)
{
    // Opening for reading and writing does not truncate, so just the one byte at offset 18
    // changes. The chain stops at the first step that fails, and the result says whether the byte
    // was written.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(18) && file.write(&version, 1) == 1;
}

// The first save of a run met a read-only store; once it can be written
// again, the worker's next save stores the record.
void TestRecordDb::workerSavesOnceTheStoreIsWritableAgain()
{
    RecordDb db;
    openFresh(db);
    // Changed after the main thread's open() has succeeded, so it is the worker's first use of the
    // store that meets the read-only file.
    QVERIFY(setWriteVersion(recordsDbPath(), 3));
    QList<int> ids;
    bool madeWritable = false;
    // Both saves run on one thread. The second cannot profit from a new thread's fresh connection,
    // so RecordDb itself must get over the read-only state it met in the first.
    QScopedPointer<QThread> worker(QThread::create([&]() {
        ids << db.saveRecord("first", "hdr", 1, 1, "w", "dev");
        madeWritable = setWriteVersion(recordsDbPath(), 1);
        ids << db.saveRecord("second", "hdr", 2, 2, "w", "dev");
    }));
    worker->start();
    QVERIFY(worker->wait(60000));
    QVERIFY(madeWritable);
    // The failed save gives 0 and uses up no id, so the second record becomes number 1.
    QCOMPARE(ids, (QList<int>{0, 1}));
    QCOMPARE(db.getRecordData(1).recordData, QByteArray("second"));
    QVERIFY(LogCapture::all().join('\n').contains("readonly"));
}

void TestRecordDb::workerThreadUsesItsOwnConnection()
{
    RecordDb db;
    openFresh(db);
    const QString uiConnection = connectionNameOf(QThread::currentThread());

    const int saves = 200;
    // Filled by the worker and read here only after wait() has returned, so the two lists need no
    // lock.
    QList<qint64> savedIds;
    QStringList namesSeenByWorker;
    QScopedPointer<QThread> worker(QThread::create([&]() {
        for (int i = 0; i < saves; ++i)
            savedIds << db.saveRecord(QByteArray(64, char(i)), "hdr", i, i, "w", "dev");
        // Taken as the worker's last step, while its connection still exists. After the thread has
        // ended the name is expected to disappear.
        namesSeenByWorker = QSqlDatabase::connectionNames();
    }));
    // The name depends only on the address of the thread object, so it can be worked out before
    // the thread starts.
    const QString workerConnection = connectionNameOf(worker.data());
    worker->start();

    // The user interface keeps reading while the worker writes.
    int reads = 0;
    // Reads overlap the worker's writes for as long as it runs. Every row carries the label "w",
    // so an empty label would mean that a listed id could not yet be read properly.
    while (!worker->isFinished()) {
        const QList<qint64> ids = db.getRecordIds(2147483647, 1000);
        if (!ids.isEmpty())
            QCOMPARE(db.getRecordInfo(ids.first()).label, QStringLiteral("w"));
        ++reads;
    }
    QVERIFY(worker->wait(120000));

    QVERIFY(reads > 0);
    QVERIFY2(namesSeenByWorker.contains(workerConnection), qPrintable(namesSeenByWorker.join(' ')));
    QVERIFY(namesSeenByWorker.contains(uiConnection));
    QVERIFY(workerConnection != uiConnection);
    // Polled and not checked once, since the connection may be removed slightly later than wait()
    // returns. Connections left behind would pile up with every worker thread.
    QTRY_VERIFY_WITH_TIMEOUT(!QSqlDatabase::connectionNames().contains(workerConnection), 30000);
    QVERIFY(QSqlDatabase::connectionNames().contains(uiConnection));

    QCOMPARE(savedIds.size(), saves);
    // Ids 1 to 200 without a gap show that no save was lost while the other thread was reading.
    for (int i = 0; i < saves; ++i)
        QCOMPARE(savedIds.at(i), i + 1);
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM records;"), QString::number(saves));
    // The bytes were filled from a counter starting at 0, so record 200 holds the byte made from
    // 199. Both sides use the same conversion to char, so values above 127 compare equally.
    QCOMPARE(db.getRecordData(saves).recordData, QByteArray(64, char(saves - 1)));
    QVERIFY2(LogCapture::all().isEmpty(), qPrintable(LogCapture::all().join('\n')));
}

void TestRecordDb::blockedDataDirectoryFails()
{
    // A plain file where the organisation's folder belongs: no permission
    // trick, so this holds when the tests run as root.
    writeFile(dataHome + "/Kavrelo", "not a directory");
    RecordDb db;
    QVERIFY(!db.open(false));
    // The whole log is compared, so no later step may try to open a database in the missing folder
    // and add a line of its own.
    QCOMPARE(LogCapture::all(),
             QStringList({QStringLiteral("RecordDb: Failed to create data directory: \"%1/Kavrelo/Brivane\"")
                              .arg(dataHome)}));
    QCOMPARE(readFile(dataHome + "/Kavrelo"), QByteArray("not a directory"));
}

void TestRecordDb::corruptDatabaseIsLeftUntouched()
{
    QVERIFY(QDir().mkpath(QFileInfo(recordsDbPath()).path()));
    QByteArray garbage;
    // The first byte works out as 11, not the S that begins the header of an SQLite file, so the
    // content cannot be taken for a database.
    for (int i = 0; i < 8192; ++i)
        garbage.append(char((i * 37 + 11) & 0xff));
    writeFile(recordsDbPath(), garbage);

    RecordDb db;
    QVERIFY(!db.open(false));
    const QStringList lines = LogCapture::all();
    QCOMPARE(lines.size(), 1);
    // SQLite does not look at the content when it opens a file, only when the first statement
    // runs. That is why the failure is reported for creating the table.
    QVERIFY2(lines.first().startsWith("RecordDb: Failed to create table: \""), qPrintable(lines.first()));
    QCOMPARE(readFile(recordsDbPath()), garbage);
    // No journal, backup copy or replacement may appear beside the file either.
    const QStringList left = QDir(QFileInfo(recordsDbPath()).path()).entryList(QDir::Files);
    QCOMPARE(left, QStringList({"records.db"}));
}

void TestRecordDb::demoSourceLookupOrder()
{
    const QString userSource = dataHome + "/brivane/demo.db";
    const QString systemSource = IsolatedEnvironment::path("sysdata/brivane/demo.db");
    // At first only the system-wide source exists, so finding it shows that the search goes on
    // past the user's own folder.
    writeDemoSource(systemSource, "system");

    RecordDb db;
    QVERIFY(db.open(true));
    QVERIFY(db.isDemoMode());
    QCOMPARE(db.getRecordInfo(1).label, QStringLiteral("system"));

    // With both present the user's source wins. The second open must also replace the working copy
    // left by the first, or the label would still read "system".
    writeDemoSource(userSource, "user");
    RecordDb again;
    QVERIFY(again.open(true));
    QCOMPARE(again.getRecordInfo(1).label, QStringLiteral("user"));
    QVERIFY(LogCapture::all().isEmpty());
    // This source lies outside the per-case data directory, so it would otherwise still be found
    // by later cases.
    QFile::remove(systemSource);
}

void TestRecordDb::demoRefusesEveryWrite()
{
    const QString source = dataHome + "/brivane/demo.db";
    writeDemoSource(source, "demo");
    const QByteArray sourceBytes = readFile(source);

    RecordDb db;
    QVERIFY(db.open(true));
    // The copy belongs in the runtime directory's private folder, not beside the source.
    QCOMPARE(db.databasePath(), runtimeDemoDir() + "/brivane_demo_session.db");
    // The shell prints the rows before any write is tried, for comparison after all of them.
    const QString dump = sqlite3(db.databasePath(), "SELECT * FROM records;");

    // -1 marks the refusal of a demonstration run, as opposed to 0 for a save that failed.
    QCOMPARE(db.saveRecord("a", "b", 1, 1, "l", "d"), -1);
    QVERIFY(!db.deleteRecord(1));
    QVERIFY(!db.setPatient(1, {QStringLiteral("n"), QString(), QString()}, QStringLiteral("u")));
    QVERIFY(db.getPatient(1).isEmpty());
    db.clear();
    db.deleteOldRecords(0);
    QCOMPARE(sqlite3(db.databasePath(), "SELECT * FROM records;"), dump);
    // One row here is the counter the source came with.
    QCOMPARE(sqlite3(db.databasePath(), "SELECT count(*) FROM sqlite_sequence;"), QStringLiteral("1"));
    // Not even the list's index is added to the copy.
    QCOMPARE(sqlite3(db.databasePath(), "SELECT count(*) FROM sqlite_master WHERE type = 'index';"),
             QStringLiteral("0"));

    // Reading works on the copy; the source was never opened as a database.
    QCOMPARE(db.getRecordIds(2147483647, 1000), QList<qint64>({1}));
    QCOMPARE(db.getRecordData(1).recordData, QByteArray("\x01\x02"));
    // The only record is not older than the newest one, itself.
    QVERIFY(db.getOldRecordIds(0).isEmpty());
    QCOMPARE(readFile(source), sourceBytes);
    QVERIFY(LogCapture::all().isEmpty());
}

void TestRecordDb::demoRemovesStaleFiles()
{
    writeDemoSource(dataHome + "/brivane/demo.db", "fresh");
    RecordDb first;
    QVERIFY(first.open(true));
    const QString copy = first.databasePath();

    // A changed copy from an earlier run and stale side files.
    bool ok = false;
    // Changes the copy itself, so the label "fresh" at the end can only come from copying the
    // source again.
    sqlite3(copy, "UPDATE records SET auxInfoJson = '{\"label\":\"stale\"}';", &ok);
    QVERIFY(ok);
    // SQLite looks for files with these endings beside a database and may apply what they hold, so
    // leftovers from another run must be gone before the new copy is opened.
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        writeFile(copy + suffix, QByteArray(4096, 'S'));

    RecordDb second;
    QVERIFY(second.open(true));
    QCOMPARE(second.databasePath(), copy);
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        QVERIFY2(!QFile::exists(copy + suffix), suffix);
    QCOMPARE(second.getRecordInfo(1).label, QStringLiteral("fresh"));
    QVERIFY(LogCapture::all().isEmpty());
}

void TestRecordDb::demoWorkingCopyIsPrivate()
{
    writeDemoSource(dataHome + "/brivane/demo.db", "demo");
    // The source is readable by everyone and writable by nobody. A copy that took over its
    // permissions would fail the check for 0600 below.
    QFile::setPermissions(dataHome + "/brivane/demo.db", QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                             | QFileDevice::ReadOther);
    // With a mask of 0 the system removes no permission bits, so the modes seen below are those
    // RecordDb asks for. The mask applies to the whole process and is put back before any check
    // can return.
    const mode_t previousMask = ::umask(0);
    RecordDb db;
    const bool opened = db.open(true);
    ::umask(previousMask);
    QVERIFY(opened);

    struct stat st;
    // lstat() describes the path itself, so a link in the copy's place would show up as a link and
    // not as the file it leads to.
    QCOMPARE(::lstat(QFile::encodeName(db.databasePath()).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QCOMPARE(::lstat(QFile::encodeName(runtimeDemoDir()).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(int(st.st_mode & 07777), 0700);
    QCOMPARE(st.st_uid, ::geteuid());
}

void TestRecordDb::demoRefusesPlantedDirectory_data()
{
    QTest::addColumn<QString>("plant");
    QTest::newRow("symlink to another user's folder") << "symlink";
    QTest::newRow("dangling symlink") << "dangling";
    QTest::newRow("plain file") << "file";
    QTest::newRow("directory open to everyone") << "open";
    QTest::newRow("directory of another user") << "foreign";
}

// Another local user got to the private directory's name first. Nothing
// outside must be read, written or deleted, and the demonstration refuses to start.
void TestRecordDb::demoRefusesPlantedDirectory()
{
    QFETCH(QString, plant);
    writeDemoSource(dataHome + "/brivane/demo.db", "demo");

    const QString privateDir = privateDemoDir();
    QDir(privateDir).removeRecursively();
    QFile::remove(privateDir);
    const QString victimDir = IsolatedEnvironment::path("victim-" + plant);
    QVERIFY(QDir().mkpath(victimDir));
    const QByteArray victimBytes("the other user's file");
    // The planted files bear the names the demonstration would write or clean up, its side files
    // included, so following the wrong folder would damage at least one of them.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        writeFile(victimDir + "/brivane_demo_session.db" + suffix, victimBytes);
    // The name used before the private directory existed, planted too.
    const QString oldName = QDir::tempPath() + "/brivane_demo_session.db";
    QFile::remove(oldName);
    QVERIFY(QFile::link(victimDir + "/brivane_demo_session.db", oldName));

    if (plant == "symlink") {
        QVERIFY(QFile::link(victimDir, privateDir));
    } else if (plant == "dangling") {
        // Nothing exists at the target, so a test that only asks whether the path exists would
        // take the name for free.
        QVERIFY(QFile::link(victimDir + "/missing", privateDir));
    } else if (plant == "file") {
        writeFile(privateDir, victimBytes);
    } else if (plant == "open") {
        QCOMPARE(::mkdir(QFile::encodeName(privateDir).constData(), 0700), 0);
        // The mode is set separately because mkdir() applies the umask, which would turn 0777 into
        // 0755 under the usual 022.
        QCOMPARE(::chmod(QFile::encodeName(privateDir).constData(), 0777), 0);
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            writeFile(privateDir + "/brivane_demo_session.db" + suffix, victimBytes);
    } else {
        // Only root can give a folder to another user, so the row is skipped for anyone else and
        // not reported as passed.
        if (::geteuid() != 0)
            QSKIP("handing a folder to another user needs root");
        QCOMPARE(::mkdir(QFile::encodeName(privateDir).constData(), 0700), 0);
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            writeFile(privateDir + "/brivane_demo_session.db" + suffix, victimBytes);
        // Done last, after the files are in place, so the folder looks complete to the
        // demonstration and differs only in its owner.
        QCOMPARE(::chown(QFile::encodeName(privateDir).constData(), 65534, 65534), 0);
    }

    // Without a per-user runtime directory the folder of the temporary
    // folder is all there is, and the demonstration refuses to start.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Removed only around this one open and put back before the result is checked, so a failure
    // here cannot spread to the cases that follow.
    qunsetenv("XDG_RUNTIME_DIR");
    RecordDb db;
    const bool opened = db.open(true);
    qputenv("XDG_RUNTIME_DIR", runtime);
    QVERIFY(!opened);
    QCOMPARE(LogCapture::all(),
             QStringList({QStringLiteral("RecordDb: Failed to copy demo database to \"%1/brivane_demo_session.db\"")
                              .arg(privateDir)}));
    // With one, nobody else can take the name first: the demonstration runs.
    RecordDb withRuntime;
    QVERIFY(withRuntime.open(true));
    QCOMPARE(withRuntime.databasePath(), runtimeDemoDir() + "/brivane_demo_session.db");
    QCOMPARE(withRuntime.getRecordInfo(1).label, QStringLiteral("demo"));

    // All four contents must still be as planted after both the refused and the successful open.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        QCOMPARE(readFile(victimDir + "/brivane_demo_session.db" + suffix), victimBytes);
        if (plant == "open" || plant == "foreign")
            QCOMPARE(readFile(privateDir + "/brivane_demo_session.db" + suffix), victimBytes);
    }
    // Exactly the four planted files, so nothing was added to the folder or removed from it.
    QCOMPARE(QDir(victimDir).entryList(QDir::Files).size(), 4);
    QCOMPARE(QFileInfo(oldName).symLinkTarget(), victimDir + "/brivane_demo_session.db");
    // The link itself must still be there: the demonstration may not clear the name and take it
    // over.
    if (plant == "symlink" || plant == "dangling")
        QVERIFY(QFileInfo(privateDir).isSymLink());
    QFile::remove(oldName);
}

void TestRecordDb::demoRemovesLinkNotItsTarget()
{
    writeDemoSource(dataHome + "/brivane/demo.db", "demo");
    // Opened once just to create the private folder and learn the copy's path. The folder stays
    // acceptable, and only the file in it is replaced by a link.
    RecordDb first;
    QVERIFY(first.open(true));
    const QString copy = first.databasePath();

    const QString target = IsolatedEnvironment::path("linked-target.db");
    writeFile(target, "keep me");
    QVERIFY(QFile::remove(copy));
    QVERIFY(QFile::link(target, copy));

    RecordDb second;
    // Opening must remove the link and create a regular file. Writing through it would overwrite
    // the target, which is compared at the end.
    QVERIFY(second.open(true));
    QVERIFY(!QFileInfo(copy).isSymLink());
    QCOMPARE(second.getRecordInfo(1).label, QStringLiteral("demo"));
    QCOMPARE(readFile(target), QByteArray("keep me"));
}

// A TMPDIR naming a missing folder leaves the framework without a temporary
// folder: the demonstration fails instead of writing below the root.
void TestRecordDb::demoWithoutTemporaryFolderFails()
{
    writeDemoSource(dataHome + "/brivane/demo.db", "demo");
    const QByteArray previous = qgetenv("TMPDIR");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // With an empty temporary path the usual name shrinks to this one directly below the root, for
    // example /brivane-1000 for user 1000.
    const QString rootDir = QStringLiteral("/brivane-%1").arg(::geteuid());
    // Such a folder might already be there for other reasons, so the case checks that nothing
    // changed and not that it is absent.
    const bool existedBefore = QFileInfo::exists(rootDir);
    qputenv("TMPDIR", QFile::encodeName(IsolatedEnvironment::path("no-such-folder")));
    // Both variables have to be out of the way, since a usable runtime directory would let the
    // demonstration start without the temporary folder.
    qunsetenv("XDG_RUNTIME_DIR");
    RecordDb db;
    const bool opened = db.open(true);
    qputenv("TMPDIR", previous);
    qputenv("XDG_RUNTIME_DIR", runtime);

    QVERIFY(!opened);
    QCOMPARE(LogCapture::warningsStartingWith("RecordDb: Failed to copy demo database to").size(), 1);
    QCOMPARE(QFileInfo::exists(rootDir), existedBefore);
}

void TestRecordDb::demoPrefersThePrivateRuntimeDirectory_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<bool>("usesRuntime");
    QTest::newRow("private runtime directory") << "private" << true;
    // The rejected kinds are not errors: the demonstration still opens but puts its copy in the
    // private folder of the temporary folder.
    QTest::newRow("runtime directory open to everyone") << "open" << false;
    QTest::newRow("runtime directory is a link") << "link" << false;
    QTest::newRow("relative runtime directory") << "relative" << false;
    QTest::newRow("no runtime directory") << "unset" << false;
}

void TestRecordDb::demoPrefersThePrivateRuntimeDirectory()
{
    QFETCH(QString, runtime);
    QFETCH(bool, usesRuntime);
    writeDemoSource(dataHome + "/brivane/demo.db", "demo");
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    const QString openRuntime = IsolatedEnvironment::path(QStringLiteral("open-runtime"));
    const QString linkRuntime = IsolatedEnvironment::path(QStringLiteral("link-runtime"));
    QDir().mkpath(openRuntime);
    ::chmod(QFile::encodeName(openRuntime).constData(), 0755);
    // Points to the runtime directory that the first row accepts, so being a link is the only
    // reason to reject it. In later rows the link already exists, and the failed call leaves it as
    // it is.
    QFile::link(QFile::decodeName(previous), linkRuntime);
    if (runtime == "open")
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(openRuntime));
    else if (runtime == "link")
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(linkRuntime));
    else if (runtime == "relative")
        qputenv("XDG_RUNTIME_DIR", "runtime");
    else if (runtime == "unset")
        qunsetenv("XDG_RUNTIME_DIR");
    RecordDb db;
    const bool opened = db.open(true);
    const QString copyPath = db.databasePath();
    qputenv("XDG_RUNTIME_DIR", previous);

    QVERIFY(opened);
    QCOMPARE(copyPath, (usesRuntime ? runtimeDemoDir() : privateDemoDir()) + "/brivane_demo_session.db");
    // A rejected directory must not be written to at all, not even by a folder created before the
    // check.
    QVERIFY(QDir(openRuntime).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QCOMPARE(db.getRecordInfo(1).label, QStringLiteral("demo"));
}

void TestRecordDb::clockFarAheadPurgesByTheNewestRecord_data()
{
    QTest::addColumn<int>("clockAheadDays");
    QTest::addColumn<QList<qint64>>("purged");
    // Rows received 400, 100 and 10 days before the newest, which came in
    // clockAheadDays days before now: as if the clock now stood that far
    // ahead of the time the records came in.
    QTest::newRow("clock right") << 0 << QList<qint64>({1});
    // By the clock alone all four rows would be at least 1000 days old and past a retention of 365
    // days. Measured from the newest row only the first, 400 days older, is.
    QTest::newRow("clock 1000 days ahead") << 1000 << QList<qint64>({1});
    QTest::newRow("clock 20 years ahead") << 7300 << QList<qint64>({1});
}

// Retention 365 days: only a record received more than 365 days before the
// newest goes, however far the clock has run ahead; the ids come back.
void TestRecordDb::clockFarAheadPurgesByTheNewestRecord()
{
    QFETCH(int, clockAheadDays);
    QFETCH(QList<qint64>, purged);
    RecordDb db;
    openFresh(db);
    // The system clock is not touched. Moving all the receipt times back gives the same distance
    // between the clock and the records.
    const qint64 newest = QDateTime::currentMSecsSinceEpoch() - clockAheadDays * 24 * msPerHour;
    bool ok = false;
    sqlite3(recordsDbPath(),
            QStringLiteral("INSERT INTO records (id, receiveTick) VALUES (1, %1), (2, %2), (3, %3), (4, %4);")
                .arg(newest - 400 * 24 * msPerHour)
                .arg(newest - 100 * 24 * msPerHour)
                .arg(newest - 10 * 24 * msPerHour)
                .arg(newest),
            &ok);
    QVERIFY(ok);
    // The retention is given in hours: 365 * 24 is 8760. The list and the purge after it must name
    // the same ids.
    QCOMPARE(db.getOldRecordIds(365 * 24), purged);
    QCOMPARE(db.deleteOldRecords(365 * 24), purged);
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT group_concat(id) FROM (SELECT id FROM records ORDER BY id);"),
             QStringLiteral("2,3,4"));
    // The newest row is still there, so the cut-off has not moved and a second purge finds
    // nothing.
    QVERIFY(db.deleteOldRecords(365 * 24).isEmpty());
}

// Ids past 2^31 - 1 are read as they are: none is shown as another, none is
// left out.
void TestRecordDb::idsBeyond32Bits()
{
    RecordDb db;
    openFresh(db);
    bool ok = false;
    // 4294967298 is 2^32 + 2, so cut to 32 bits it becomes 2, the id of another stored row, and
    // the labels would reveal the mix-up. 2147483648 would turn negative.
    sqlite3(recordsDbPath(),
            "INSERT INTO records (id, receiveTick, auxInfoJson) VALUES (2, 1, '{\"label\":\"two\"}'), "
            "(2147483647, 1, '{\"label\":\"max\"}'), (2147483648, 1, '{\"label\":\"past\"}'), "
            "(4294967298, 1, '{\"label\":\"far\"}');",
            &ok);
    QVERIFY(ok);
    // The bound has to be 64 bits wide too. The 2147483647 used elsewhere would leave out three of
    // these four rows.
    const qint64 above = std::numeric_limits<qint64>::max();
    QCOMPARE(db.getRecordIds(above, 1000), QList<qint64>({4294967298LL, 2147483648LL, 2147483647LL, 2}));
    const QVector<RecordInfo> infos = db.getRecordInfos(above, 1000);
    QCOMPARE(infos.size(), 4);
    QCOMPARE(infos.at(0).id, 4294967298LL);
    QCOMPARE(infos.at(0).label, QStringLiteral("far"));
    QCOMPARE(infos.at(1).id, 2147483648LL);
    QCOMPARE(db.getRecordInfo(4294967298LL).label, QStringLiteral("far"));
    QCOMPARE(db.getRecordInfo(2).label, QStringLiteral("two"));
    QCOMPARE(db.countRecords(above), qint64(4));
    // Below 2147483648 lie ids 2 and 2147483647. The bound is exclusive here as well.
    QCOMPARE(db.countRecords(2147483648LL), qint64(2));
}

void TestRecordDb::lastIdTakesNoMoreRecords_data()
{
    QTest::addColumn<qint64>("highest");
    QTest::addColumn<bool>("stored");
    // After 2147483646 the next id is 2147483647, the largest an int holds, so this one record is
    // still accepted.
    QTest::newRow("one id left") << qint64(2147483646) << true;
    QTest::newRow("last id issued") << qint64(2147483647) << false;
    QTest::newRow("beyond") << qint64(4294967298LL) << false;
}

// A new record's id must fit the int the download hands on: a store whose
// ids reached 2^31 - 1 refuses, stores nothing and says so.
void TestRecordDb::lastIdTakesNoMoreRecords()
{
    QFETCH(qint64, highest);
    QFETCH(bool, stored);
    RecordDb db;
    openFresh(db);
    bool ok = false;
    // Inserting a row with an explicit id moves the counter of an AUTOINCREMENT table up to it, so
    // one row is enough to reach the limit.
    sqlite3(recordsDbPath(), QStringLiteral("INSERT INTO records (id, receiveTick) VALUES (%1, 1);").arg(highest),
            &ok);
    QVERIFY(ok);
    // Asked after another process has written the row, so the answer must come from the store and
    // not from what was known at open().
    QCOMPARE(db.idsExhausted(), !stored);
    const int id = db.saveRecord("data", "hdr", 1, 1, "l", "d");
    QCOMPARE(id, stored ? 2147483647 : 0);
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM records;"), stored ? QStringLiteral("2") : QStringLiteral("1"));
    QCOMPARE(LogCapture::warningsStartingWith("RecordDb::saveRecord refused:").size(), stored ? 0 : 1);
}

// A table without a column every reader needs does not pass for an empty
// store: open fails and names the columns.
void TestRecordDb::tableWithoutAColumnDoesNotOpen()
{
    QVERIFY(QDir().mkpath(QFileInfo(recordsDbPath()).path()));
    bool ok = false;
    // The table lacks recordHdr and sent. A CREATE TABLE IF NOT EXISTS passes over it without
    // complaint, so open() has to look at the columns itself.
    sqlite3(recordsDbPath(),
            "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, recordData BLOB, recordStartTick BIGINT, "
            "receiveTick BIGINT, auxInfoJson TEXT); INSERT INTO records (receiveTick) VALUES (1);",
            &ok);
    QVERIFY(ok);
    RecordDb db;
    QVERIFY(!db.open(false));
    QCOMPARE(db.openProblem(), RecordDb::OpenProblem::TableUnusable);
    QCOMPARE(db.missingColumns(), QStringLiteral("recordHdr, sent"));
    // The store is refused but not repaired or replaced: the row in it is still there.
    QCOMPARE(sqlite3(recordsDbPath(), "SELECT count(*) FROM records;"), QStringLiteral("1"));
}

// The intake answers the monitor's erase with an id only for a row that
// holds exactly the delivered bytes.
void TestRecordDb::downloadedRecordIntake_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<QString>("warning");

    // The answer column holds what the intake returns: a row's id, 0 when no row can be vouched
    // for, or -1 in a demonstration run.
    QTest::newRow("stored and verified") << "empty" << 1 << 1 << "";
    // The same bytes from another monitor are another record.
    QTest::newRow("found before") << "holds it" << 2 << 2 << "";
    // The bytes are already in the store, so it can be answered for with id 2 although nothing can
    // be written. In the empty read-only store further down the answer is 0.
    QTest::newRow("found before in a read-only store") << "holds it, read-only" << 2 << 2 << "";
    QTest::newRow("differs on read-back") << "changes what it stores" << 0 << 0
                                          << "RecordIntake: stored record differs on reading back, deleted, id 1";
    QTest::newRow("read-only store") << "read-only" << 0 << 0 << "RecordDb::saveRecord refused: the store is read-only";
    // The manager takes the id as an int: a row found beyond that is not
    // answered, and the store's ids are used up, so nothing is stored.
    QTest::newRow("found beyond the ids an int holds") << "holds it beyond int ids" << 0 << 1 << "";
    // The single row afterwards is the one the demonstration source came with.
    QTest::newRow("demonstration run") << "demo" << -1 << 1 << "";
}

void TestRecordDb::downloadedRecordIntake()
{
    QFETCH(QString, store);
    QFETCH(int, answer);
    QFETCH(int, rowsAfter);
    QFETCH(QString, warning);

    const DownloadedRecord downloaded{QByteArray::fromHex("0102030405060708"), QByteArray::fromHex("0a0b"), 60,
                                      1700000000000, QStringLiteral("Палата 2"), QStringLiteral("QVX7-0001")};
    // Held by a pointer so that the read-only rows can close the store completely and open it
    // again after the file has been changed.
    auto db = std::make_unique<RecordDb>();
    bool ok = false;
    if (store == "demo") {
        writeDemoSource(dataHome + "/brivane/demo.db", "demo");
        QVERIFY(db->open(true));
    } else {
        openFresh(*db);
    }
    const QString path = db->databasePath();
    if (store.startsWith("holds it") && !store.endsWith("int ids")) {
        // Row 1 has the same bytes but another device, so an intake that ignored the device would
        // answer 1 where 2 is expected.
        QCOMPARE(db->saveRecord(downloaded.recordData, downloaded.recordHdr, 60, 1, QString(), "QVX7-0002"), 1);
        QCOMPARE(db->saveRecord(downloaded.recordData, downloaded.recordHdr, 60, 1, QString(), downloaded.deviceId), 2);
    } else if (store == "holds it beyond int ids") {
        // Cut to an int this id would become 2, a row that does not exist. It is also past the
        // largest id saveRecord() hands out, so the expected answer is 0.
        sqlite3(path,
                "INSERT INTO records (id, recordData, recordHdr, receiveTick, auxInfoJson) VALUES "
                "(4294967298, x'0102030405060708', x'0a0b', 1, '{\"deviceId\":\"QVX7-0001\"}');",
                &ok);
        QVERIFY(ok);
    } else if (store == "changes what it stores") {
        // The trigger replaces the data directly after the insert, so the save itself reports
        // success. Only reading the row back shows the difference, and the row must then be
        // deleted.
        sqlite3(path,
                "CREATE TRIGGER damage AFTER INSERT ON records BEGIN "
                "UPDATE records SET recordData = x'00' WHERE id = NEW.id; END;",
                &ok);
        QVERIFY(ok);
    }
    // Matches both read-only rows. The store is closed before the byte is changed, so the open
    // that follows meets a read-only file from the start.
    if (store.endsWith("read-only")) {
        db.reset();
        QVERIFY(setWriteVersion(path, 3));
        db = std::make_unique<RecordDb>();
        QVERIFY(db->open(false));
        QVERIFY(db->isReadOnly());
    }

    // On a thread of its own, as the download runs.
    int id = 12345;
    std::unique_ptr<QThread> worker(QThread::create([&] { id = RecordIntake(*db).take(downloaded); }));
    worker->start();
    QVERIFY(worker->wait(60000));

    QCOMPARE(id, answer);
    QCOMPARE(sqlite3(path, "SELECT count(*) FROM records;").toInt(), rowsAfter);
    // An id above 0 is a promise that the row holds the delivered data, header and device, whether
    // it was stored now or found.
    if (answer > 0) {
        QCOMPARE(db->getRecordData(answer).recordData, downloaded.recordData);
        QCOMPARE(db->getRecordData(answer).recordHdr, downloaded.recordHdr);
        QCOMPARE(db->getRecordInfo(answer).deviceId, downloaded.deviceId);
    }
    // Only here did the intake write the row itself. In the rows that find the record it was saved
    // beforehand with an empty label and a start time of 1.
    if (store == "empty") {
        const RecordInfo info = db->getRecordInfo(1);
        QCOMPARE(info.duration, 60);
        QCOMPARE(info.recordStartTick, downloaded.recordStartTick);
        QCOMPARE(info.label, downloaded.label);
    }
    const QStringList warnings = LogCapture::all();
    // Without an expected warning only the intake's own lines are ruled out, while others in the
    // log are tolerated.
    if (warning.isEmpty())
        QVERIFY2(warnings.filter("RecordIntake").isEmpty(), qPrintable(warnings.join('\n')));
    else
        QVERIFY2(warnings.contains(warning), qPrintable(warnings.join('\n')));
}

BRIVANE_TEST_MAIN(TestRecordDb)
#include "tst_recorddb.moc"
