/*
 * Runs one download intake per data row against a store prepared for it: empty, already holding
 * the record, read-only, damaging what it stores, or a demonstration store. The text in the store
 * column picks the preparation. Each row gets its own data directory; the store is opened and
 * prepared before the warning capture starts, and take() then runs on a worker thread. The
 * returned id, the row count read by the sqlite3 command, the stored fields and the captured
 * warnings are compared with the row.
 */
#include "recorddb.h"
#include "recordintake.h"
#include "sqlite3cli.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <memory>

using BrivaneTest::IsolatedEnvironment;
using BrivaneTest::sqlite3;

namespace {

// The warnings of every thread while it exists.
class WarningCapture
{
public:
    WarningCapture()
    {
        // Qt's handler is a plain function without an object, so the lines and their lock are
        // static. Emptying them here keeps one row's warnings from the next; a message from
        // another thread during the installation waits in handler() for the lock.
        QMutexLocker locker(&lock);
        captured.clear();
        previous = qInstallMessageHandler(handler);
    }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    static QStringList lines()
    {
        QMutexLocker locker(&lock);
        return captured;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&lock);
        if (type == QtWarningMsg)
            captured << message;
    }
    static QMutex lock;
    static QStringList captured;
    QtMessageHandler previous = nullptr;
};

QMutex WarningCapture::lock;
QStringList WarningCapture::captured;

const DownloadedRecord Downloaded{QByteArray::fromHex("0102030405060708"), QByteArray::fromHex("0a0b"), 60,
                                  1700000000000, QStringLiteral("Палата 2"), QStringLiteral("QVX7-0001")};

// SQLite opens a store whose header names a newer write version (byte 18)
// read-only: a read-only store for any user, root too.
bool setWriteVersion(const QString &path, char version)
{
    QFile file(path);
    // ReadWrite keeps the rest of the file, where WriteOnly alone would truncate it.
    return file.open(QIODevice::ReadWrite) && file.seek(18) && file.write(&version, 1) == 1;
}

} // namespace

class TestRecordIntake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void takesADownloadedRecord_data();
    void takesADownloadedRecord();

private:
    int storeCount = 0;
};

void TestRecordIntake::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kavrelo"));
    QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
}

void TestRecordIntake::takesADownloadedRecord_data()
{
    QTest::addColumn<QString>("store");
    // The id take() has to return: positive for a record stored or found, 0 for none, -1 for a
    // demonstration store.
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<QString>("warning");

    QTest::newRow("stored and verified") << "empty" << 1 << 1 << "";
    // The same bytes from another monitor are another record.
    QTest::newRow("found before") << "holds it" << 2 << 2 << "";
    QTest::newRow("found before in a read-only store") << "holds it, read-only" << 2 << 2 << "";
    // The insert gets id 1, the read-back finds other bytes and the row is removed, hence no id
    // and no rows.
    QTest::newRow("differs on read-back") << "changes what it stores" << 0 << 0
                                          << "RecordIntake: stored record differs on reading back, deleted, id 1";
    QTest::newRow("read-only store") << "read-only" << 0 << 0 << "RecordDb::saveRecord refused: the store is read-only";
    // The manager takes the id as an int: a row found beyond that is not
    // answered, and the store's ids are used up, so nothing is stored.
    QTest::newRow("found beyond the ids an int holds") << "holds it beyond int ids" << 0 << 1 << "";
    QTest::newRow("demonstration run") << "demo" << -1 << 1 << "";
}

void TestRecordIntake::takesADownloadedRecord()
{
    QFETCH(QString, store);
    QFETCH(int, answer);
    QFETCH(int, rowsAfter);
    QFETCH(QString, warning);

    const QString dataHome = IsolatedEnvironment::path(QStringLiteral("data-%1").arg(++storeCount));
    QVERIFY(QDir().mkpath(dataHome));
    // Has to be set before the store is opened, so that the row does not meet the store of the row
    // before.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    auto db = std::make_unique<RecordDb>();
    bool ok = false;
    if (store == QLatin1String("demo")) {
        const QString source = dataHome + QStringLiteral("/brivane/demo.db");
        QVERIFY(QDir().mkpath(QFileInfo(source).path()));
        sqlite3(source,
                QString::fromLatin1(RecordDb::createTableStatement)
                    + QStringLiteral(";INSERT INTO records (recordData, recordHdr, auxInfoJson) VALUES "
                                     "(x'0102030405060708', x'0a0b', '{\"deviceId\":\"QVX7-0001\"}');"),
                &ok);
        QVERIFY(ok);
        QVERIFY(db->open(true));
    } else {
        QVERIFY(db->open(false));
    }
    const QString path = db->databasePath();
    // The comma keeps out "holds it beyond int ids", which also starts with "holds it" but has a
    // branch of its own.
    if (store.startsWith(QLatin1String("holds it,")) || store == QLatin1String("holds it")) {
        QCOMPARE(db->saveRecord(Downloaded.recordData, Downloaded.recordHdr, 60, 1, QString(),
                                QStringLiteral("QVX7-0002")),
                 1);
        QCOMPARE(db->saveRecord(Downloaded.recordData, Downloaded.recordHdr, 60, 1, QString(), Downloaded.deviceId),
                 2);
    } else if (store == QLatin1String("holds it beyond int ids")) {
        // 4294967298 is 2^32 + 2: cut down to an int it would become 2, which looks like a valid
        // id.
        sqlite3(path,
                "INSERT INTO records (id, recordData, recordHdr, receiveTick, auxInfoJson) VALUES "
                "(4294967298, x'0102030405060708', x'0a0b', 1, '{\"deviceId\":\"QVX7-0001\"}');",
                &ok);
        QVERIFY(ok);
    } else if (store == QLatin1String("changes what it stores")) {
        sqlite3(path,
                "CREATE TRIGGER damage AFTER INSERT ON records BEGIN "
                "UPDATE records SET recordData = x'00' WHERE id = NEW.id; END;",
                &ok);
        QVERIFY(ok);
    }
    if (store.endsWith(QLatin1String("read-only"))) {
        // The store is closed before its header is changed, and a new one then opens the changed
        // file.
        db.reset();
        QVERIFY(setWriteVersion(path, 3));
        db = std::make_unique<RecordDb>();
        QVERIFY(db->open(false));
        QVERIFY(db->isReadOnly());
    }

    // On a thread of its own, as the download runs.
    WarningCapture capture;
    // No row expects this value, so a result that was never assigned is noticed.
    int id = 12345;
    std::unique_ptr<QThread> worker(QThread::create([&] { id = RecordIntake(*db).take(Downloaded); }));
    worker->start();
    QVERIFY(worker->wait(60000));

    QCOMPARE(id, answer);
    QCOMPARE(sqlite3(path, "SELECT count(*) FROM records;").toInt(), rowsAfter);
    if (answer > 0) {
        QCOMPARE(db->getRecordData(answer).recordData, Downloaded.recordData);
        QCOMPARE(db->getRecordInfo(answer).deviceId, Downloaded.deviceId);
    }
    // The rows that find the record seeded it with start tick 1 or none and no label, so these
    // comparisons fit just the record take() stored.
    if (store == QLatin1String("empty")) {
        const RecordInfo info = db->getRecordInfo(1);
        QCOMPARE(info.duration, 60);
        QCOMPARE(info.recordStartTick, Downloaded.recordStartTick);
        QCOMPARE(info.label, Downloaded.label);
        QCOMPARE(db->getRecordData(1).recordHdr, Downloaded.recordHdr);
    }
    const QStringList warnings = WarningCapture::lines();
    // filter() looks for the text inside a line, so unrelated warnings are tolerated; contains()
    // wants a whole line equal to the expected one.
    if (warning.isEmpty())
        QVERIFY2(warnings.filter(QStringLiteral("RecordIntake")).isEmpty(), qPrintable(warnings.join('\n')));
    else
        QVERIFY2(warnings.contains(warning), qPrintable(warnings.join('\n')));
}

BRIVANE_TEST_MAIN(TestRecordIntake)
#include "tst_recordintake.moc"
