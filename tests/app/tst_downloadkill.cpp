// The real program, downloading again and again from a simulated monitor
// that records a new record soon after each erase, is killed with SIGKILL at
// random moments. After every kill the store must be sound, every stored
// record whole, none stored twice, and every record the monitor erased must
// be in the store. Closing the main window in the middle of a download ends
// the program normally.
#include "downloadfixtures.h"
#include "recorddatafile.h"
#include "simulator.h"
#include "sqlite3cli.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <random>

namespace {
constexpr int Deadline = 60000;
constexpr int Kills = 22;
// Long enough to reach every step of a download of the small record.
constexpr int LatestKillMs = 14000;
constexpr int FirstCounter = 5000;
const QString Address = QStringLiteral("00:1A:2B:3C:8A:01");
const QString Harness = QStringLiteral(BRIVANE_BINARY_DIR "/bin/brivane_download_harness");

QString storePath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Kavrelo/Brivane/records.db");
}

// The counter after "CNTR ": the only bytes in which the monitor's records differ.
int recordCounter(const QByteArray &recordData)
{
    const int end = recordData.indexOf(char(0xFF), 85);
    return end > 85 ? recordData.mid(85, end - 85).toInt() : -1;
}

// The monitor's first record with the given counter, written as the monitor does.
QByteArray withCounter(QByteArray recordData, int counter)
{
    const QByteArray digits = QByteArray::number(counter);
    recordData.replace(85, digits.size() + 1, digits + char(0xFF));
    return recordData;
}

struct StoreCheck
{
    QString failure;   // empty when sound
    QSet<int> counters;
    int rows = 0;
};
} // namespace

class TestDownloadKill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedAtRandomMoments();
    void closedDuringDownloadExitsCleanly_data();
    void closedDuringDownloadExitsCleanly();

private:
    void startHarness(QProcess &harness, const QString &closeAt = QString());
    StoreCheck checkStore();
    int erasures();

    BrivaneTest::Simulator simulator;
    QByteArray firstRecord;
    QByteArray recordHdr;
};

void TestDownloadKill::initTestCase()
{
    QVERIFY2(QFileInfo(Harness).isExecutable(), "build brivane_download_harness first");
    QVERIFY2(simulator.start(), qPrintable(simulator.errorString()));
    firstRecord = BrivaneTest::syntheticRecordData(60, 2, FirstCounter, "QVX75102E4A100440917");
    recordHdr = BrivaneTest::downloadRecordHdr(3);
    QVariantMap props = BrivaneTest::downloadMonitorProps(Address, "QVX75102E4A100440917", "Bed 9", firstRecord,
                                                          recordHdr);
    props.insert("rerecordAfterMs", 300);
    QVERIFY(simulator.addDevice(props));
}

void TestDownloadKill::startHarness(QProcess &harness, const QString &closeAt)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    if (!closeAt.isEmpty())
        environment.insert("BRIVANE_HARNESS_CLOSE_AT", closeAt);
    harness.setProcessEnvironment(environment);
    harness.setProcessChannelMode(QProcess::MergedChannels);
    harness.start(Harness, QStringList());
}

int TestDownloadKill::erasures()
{
    return simulator.deviceState(Address).value("commands").toStringList().count("ERASED");
}

StoreCheck TestDownloadKill::checkStore()
{
    StoreCheck check;
    if (!QFileInfo::exists(storePath()))
        return check;
    bool ok = false;
    const QString integrity = BrivaneTest::sqlite3(storePath(), "PRAGMA integrity_check;", &ok);
    if (!ok || integrity != "ok") {
        check.failure = "integrity_check: " + integrity;
        return check;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "killcheck");
        db.setDatabaseName(storePath());
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!db.open()) {
            check.failure = "cannot open the store";
        } else {
            QSqlQuery query(db);
            query.exec("SELECT id, recordData, recordHdr FROM records");
            while (query.next() && check.failure.isEmpty()) {
                ++check.rows;
                const QByteArray data = query.value(1).toByteArray();
                const int counter = recordCounter(data);
                if (data != withCounter(firstRecord, counter) || query.value(2).toByteArray() != recordHdr)
                    check.failure = QString("row %1 is not a whole record").arg(query.value(0).toInt());
                else if (check.counters.contains(counter))
                    check.failure = QString("record %1 stored twice").arg(counter);
                check.counters.insert(counter);
            }
        }
    }
    QSqlDatabase::removeDatabase("killcheck");
    if (!check.failure.isEmpty())
        return check;
    // The monitor's records are counted up from the first; each erased one must be stored.
    const int erased = erasures();
    for (int counter = FirstCounter; counter < FirstCounter + erased; ++counter) {
        if (!check.counters.contains(counter))
            check.failure = QString("record %1 erased from the monitor but not stored").arg(counter);
    }
    return check;
}

void TestDownloadKill::killedAtRandomMoments()
{
    const unsigned seed = unsigned(QDateTime::currentMSecsSinceEpoch());
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> moment(0, LatestKillMs);
    qInfo() << "seed" << seed;
    int killsInDownload = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        QProcess harness;
        startHarness(harness);
        QVERIFY(harness.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += harness.readAll()).contains("DOWNLOAD CLICKED"), Deadline);
        const int at = moment(rng);
        // The moment itself is what is tested: a wait of random length, then the kill.
        QTest::qWait(at);
        const bool downloading = simulator.deviceState(Address).value("connected").toBool();
        killsInDownload += downloading ? 1 : 0;
        harness.kill();
        QVERIFY(harness.waitForFinished(Deadline));
        output += harness.readAll();
        QCOMPARE(harness.exitStatus(), QProcess::CrashExit);

        const StoreCheck check = checkStore();
        QVERIFY2(check.failure.isEmpty(), qPrintable(QString("kill %1 at %2 ms: %3\n%4")
                                                         .arg(kill)
                                                         .arg(at)
                                                         .arg(check.failure, QString::fromUtf8(output))));
        qInfo().noquote() << QString("kill %1 at %2 ms%3: %4 rows, %5 erased")
                                 .arg(kill)
                                 .arg(at)
                                 .arg(downloading ? " (linked)" : "")
                                 .arg(check.rows)
                                 .arg(erasures());
        // A killed host leaves its link behind in BlueZ, and the monitor
        // does not advertise while linked: the next run must let it go
        // itself, or it never finds the monitor to download from.
    }
    qInfo() << "kills while linked to the monitor:" << killsInDownload << "of" << Kills;
    QVERIFY(erasures() > 0);
}

void TestDownloadKill::closedDuringDownloadExitsCleanly_data()
{
    QTest::addColumn<QString>("caption");
    QTest::newRow("during the record transfer") << "Чтение данных записи";
    QTest::newRow("during the pause after storing") << "Сохранение в базу данных";
}

void TestDownloadKill::closedDuringDownloadExitsCleanly()
{
    QFETCH(QString, caption);
    QProcess harness;
    startHarness(harness, caption);
    QVERIFY(harness.waitForStarted());
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += harness.readAll()).contains("CLOSING MAIN WINDOW"), Deadline);
    const bool finished = harness.waitForFinished(Deadline);
    if (!finished)
        harness.kill();
    output += harness.readAll();
    QVERIFY2(finished, output.constData());
    QCOMPARE(harness.exitStatus(), QProcess::NormalExit);
    QCOMPARE(harness.exitCode(), 0);
    for (const char *warning : {"QThread: Destroyed while thread", "Cannot send events", "QObject::killTimer"})
        QVERIFY2(!output.contains(warning), output.constData());
    const StoreCheck check = checkStore();
    QVERIFY2(check.failure.isEmpty(), qPrintable(check.failure));
}

BRIVANE_TEST_MAIN(TestDownloadKill)
#include "tst_downloadkill.moc"
