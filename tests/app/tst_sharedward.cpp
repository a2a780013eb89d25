// Two workstations of a ward, each the real program (through the download
// harness, which keeps pressing the download button) with its own settings
// and its own Bluetooth (a simulator each), and the same shared PostgreSQL
// store, downloading from the simulated monitors: each record stored once, whole, and every monitor
// erased once its record is stored, also when one workstation's erase
// failed and the other downloads the monitor again.
#include "downloadfixtures.h"
#include "postgresserver.h"
#include "recorddb.h"
#include "simulator.h"
#include "storelocation.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <memory>

using BrivaneTest::PostgresServer;

namespace {

// Milliseconds, applied to each wait separately and not to a whole test.
constexpr int Deadline = 90000;
const QString Harness = QStringLiteral(BRIVANE_BINARY_DIR "/bin/brivane_download_harness");

// What a simulated monitor was given, kept by the test to compare with what arrives in the store.
struct Monitor
{
    QString address;
    QString name;   // what the workstation's user picks it by
    QByteArray recordData;
    QByteArray recordHdr;
};

} // namespace

class TstSharedWard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void twoWorkstationsTwoMonitors();
    void failedEraseDownloadedAgainElsewhere();
    void serverStoppedUnderADownload();

private:
    bool addMonitor(BrivaneTest::Simulator &bluetooth, Monitor &monitor, const QString &address, const QString &name,
                    int seed);
    // A workstation: the harness with settings of its own naming the store,
    // and the Bluetooth it sees.
    void startWorkstation(const QString &name, BrivaneTest::Simulator &bluetooth, const QString &device);
    static bool hasRecord(BrivaneTest::Simulator &bluetooth, const Monitor &monitor)
    {
        return bluetooth.deviceState(monitor.address).value("hasRecord").toBool();
    }
    // Everything the workstation has printed so far under the current database number; empty if
    // its log cannot be opened.
    QString workstationOutput(const QString &name) const;
    // The store's records as (data, header) pairs, read through the program's store.
    QVector<RecordBlobs> storedRecords();

    // Both simulators and the server are started once and shared by all tests, so each test uses
    // its own monitor addresses and removes its devices at the end.
    BrivaneTest::Simulator bluetooth1;
    BrivaneTest::Simulator bluetooth2;
    PostgresServer server;
    QString url;
    // Declared after the simulators and the server, so it is destroyed first: no workstation
    // outlives the services it talks to.
    std::vector<std::unique_ptr<QProcess>> workstations;
    // Numbers both the database and the workstation folders. The third test, for example, uses
    // ward3 and ws1-3, so nothing stored or configured by an earlier test is seen again.
    int databases = 0;
};

void TstSharedWard::initTestCase()
{
    // Skipping here skips every test of the class, not just this function.
    if (PostgresServer::binDirectory().isEmpty())
        QSKIP("PostgreSQL is not installed (/usr/lib/postgresql/*/bin): the shared store cannot be tried");
    QVERIFY2(QFileInfo(Harness).isExecutable(), "build brivane_download_harness first");
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY2(bluetooth1.start(), qPrintable(bluetooth1.errorString()));
    QVERIFY2(bluetooth2.start(), qPrintable(bluetooth2.errorString()));
}

// Called by Qt Test after each test, and by the tests themselves before they read the store, so
// that no workstation can still add a record while the records are counted. A second call finds
// the list empty and does nothing.
void TstSharedWard::cleanup()
{
    for (auto &process : workstations) {
        process->kill();
        // kill() does not wait for the process to end, so this does, for up to 30 seconds.
        process->waitForFinished(30000);
    }
    workstations.clear();
}

// Fills in the monitor and registers it with the given simulator. The seed determines the serial
// number, data and header: seed 3 gives a serial ending in 1003. Calling it again with the same
// seed therefore rebuilds the same monitor with the same record.
bool TstSharedWard::addMonitor(BrivaneTest::Simulator &bluetooth, Monitor &monitor, const QString &address,
                               const QString &name, int seed)
{
    monitor.address = address;
    monitor.name = name;
    const QByteArray serial = QByteArray("QVX7510000000000") + QByteArray::number(1000 + seed);
    monitor.recordData = BrivaneTest::syntheticRecordData(45, 1, seed, serial);
    monitor.recordHdr = BrivaneTest::downloadRecordHdr(seed);
    QVariantMap props = BrivaneTest::downloadMonitorProps(address, QString::fromLatin1(serial), name,
                                                          monitor.recordData, monitor.recordHdr);
    props.insert(QStringLiteral("name"), QStringLiteral("QVX-740 ") + name);
    return bluetooth.addDevice(props);
}

// Returns without waiting for the program to start; a start that fails shows up as a timeout in
// the caller's wait. The database number and the store's address must be set before the call, as
// both are read here.
void TstSharedWard::startWorkstation(const QString &name, BrivaneTest::Simulator &bluetooth, const QString &device)
{
    workstations.push_back(std::make_unique<QProcess>());
    QProcess &process = *workstations.back();
    const QString home = BrivaneTest::IsolatedEnvironment::path(QStringLiteral("%1-%2").arg(name).arg(databases));
    for (const char *dir : {"config", "data", "tmp", "home"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
    {
        // The inner scope matters: destroying the QSettings object writes the file, which has to
        // be on disk before the program starts. The path lies under the folder passed as
        // XDG_CONFIG_HOME below.
        QSettings settings(home + QStringLiteral("/config/Kavrelo/Brivane.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("db/url"), url);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("BRIVANE_HARNESS_DEVICE"), device);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bluetooth.busAddress());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A file instead of a pipe, so the output can be read while the program runs and nothing has
    // to drain it. With the channels merged, error output lands there too.
    process.setStandardOutputFile(home + QStringLiteral("/harness.log"));
    process.start(Harness, QStringList());
}

QString TstSharedWard::workstationOutput(const QString &name) const
{
    QFile log(BrivaneTest::IsolatedEnvironment::path(QStringLiteral("%1-%2/harness.log").arg(name).arg(databases)));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Opens the store afresh on each call. A store that cannot be opened gives an empty list, which
// the callers' size checks then report.
QVector<RecordBlobs> TstSharedWard::storedRecords()
{
    RecordDb store;
    QVector<RecordBlobs> records;
    if (!store.openShared(StoreLocation::fromUrl(url)))
        return records;
    for (qint64 id : store.getRecordIds(RecordDb::highestNewId, 100))
        records.append(store.getRecordData(id));
    return records;
}

void TstSharedWard::twoWorkstationsTwoMonitors()
{
    QString error;
    // The counter goes up before anything else uses it, so the database and the folders made later
    // in this test share one number.
    url = server.createDatabase(QStringLiteral("ward%1").arg(++databases), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    Monitor alpha, bravo;
    QVERIFY(addMonitor(bluetooth1, alpha, QStringLiteral("00:1A:2B:3C:9B:01"), QStringLiteral("Alpha"), 1));
    QVERIFY(addMonitor(bluetooth2, bravo, QStringLiteral("00:1A:2B:3C:9B:02"), QStringLiteral("Bravo"), 2));
    startWorkstation(QStringLiteral("ws1"), bluetooth1, QStringLiteral("Alpha"));
    startWorkstation(QStringLiteral("ws2"), bluetooth2, QStringLiteral("Bravo"));
    // An erased monitor is the sign that a workstation has finished, as erasing comes after
    // storing.
    QVERIFY(QTest::qWaitFor([&] { return !hasRecord(bluetooth1, alpha) && !hasRecord(bluetooth2, bravo); },
                            Deadline));
    cleanup();
    const QVector<RecordBlobs> records = storedRecords();
    QCOMPARE(records.size(), 2);
    // Two records alone would not prove much: the same one stored twice would also give two. Here
    // that would count 2 for one monitor and 0 for the other, and fail. Data and header must match
    // in the same record.
    for (const Monitor *monitor : {&alpha, &bravo}) {
        int found = 0;
        for (const RecordBlobs &record : records)
            found += record.recordData == monitor->recordData && record.recordHdr == monitor->recordHdr ? 1 : 0;
        QVERIFY2(found == 1, qPrintable(monitor->name));
    }
    bluetooth1.removeDevice(alpha.address);
    bluetooth2.removeDevice(bravo.address);
}

void TstSharedWard::failedEraseDownloadedAgainElsewhere()
{
    QString error;
    url = server.createDatabase(QStringLiteral("ward%1").arg(++databases), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    Monitor charlie;
    QVERIFY(addMonitor(bluetooth1, charlie, QStringLiteral("00:1A:2B:3C:9B:03"), QStringLiteral("Charlie"), 3));
    QVERIFY(bluetooth1.setFault(charlie.address, QStringLiteral("refuseErase"), true));
    // The first workstation stores the record; the monitor refuses to erase.
    startWorkstation(QStringLiteral("ws1"), bluetooth1, QStringLiteral("Charlie"));
    // Waiting for the record to vanish would never end here, so the wait is for the erase command,
    // which the simulator lists even though the monitor refuses it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return bluetooth1.deviceState(charlie.address).value("commands").toStringList().contains("ERASED");
        },
        Deadline));
    cleanup();
    QCOMPARE(storedRecords().size(), 1);
    QVERIFY(hasRecord(bluetooth1, charlie));
    // The monitor, still holding its record, is carried to the other
    // workstation, where erasing works.
    bluetooth1.removeDevice(charlie.address);
    Monitor carried;
    // Same address, name and seed as before, so the second workstation meets an identical record
    // that the store already holds.
    QVERIFY(addMonitor(bluetooth2, carried, charlie.address, QStringLiteral("Charlie"), 3));
    startWorkstation(QStringLiteral("ws2"), bluetooth2, QStringLiteral("Charlie"));
    QVERIFY(QTest::qWaitFor([&] { return !hasRecord(bluetooth2, carried); }, Deadline));
    cleanup();
    const QVector<RecordBlobs> records = storedRecords();
    // Still one: the second download was recognised as the stored record, yet the monitor was
    // erased all the same.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().recordData, charlie.recordData);
    QCOMPARE(records.first().recordHdr, charlie.recordHdr);
    bluetooth2.removeDevice(charlie.address);
}

// The server goes away while the workstation downloads: nothing is
// erased, the user is told so, and once the server is back the same
// program stores the record once and erases the monitor.
void TstSharedWard::serverStoppedUnderADownload()
{
    QString error;
    url = server.createDatabase(QStringLiteral("ward%1").arg(++databases), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    Monitor delta;
    QVERIFY(addMonitor(bluetooth1, delta, QStringLiteral("00:1A:2B:3C:9B:04"), QStringLiteral("Delta"), 4));
    startWorkstation(QStringLiteral("ws1"), bluetooth1, QStringLiteral("Delta"));
    // The log is polled for the button press, so that the server is stopped only after the
    // download has been asked for.
    QVERIFY(QTest::qWaitFor([&] { return workstationOutput("ws1").contains("DOWNLOAD CLICKED"); }, Deadline));
    QVERIFY(server.stop());
    // Matches the exact Russian title and text, so a change to the program's wording must be
    // repeated here.
    const QString box = QStringLiteral("MESSAGE BOX|Запись не сохранена|Запись загружена с монитора, но не "
                                       "сохранена: нет связи с общей базой записей отделения.");
    QVERIFY2(QTest::qWaitFor([&] { return workstationOutput("ws1").contains(box); }, Deadline),
             qPrintable(workstationOutput("ws1").right(3000)));
    QVERIFY(hasRecord(bluetooth1, delta));
    // Stricter than the record still being there: the erase must not even have been attempted,
    // unlike in the refused erase above.
    QVERIFY(!bluetooth1.deviceState(delta.address).value("commands").toStringList().contains("ERASED"));
    // The address is not fetched again, so the restarted server must answer at the old one, both
    // for the running workstation and for the check below.
    QVERIFY2(server.start(&error), qPrintable(error));
    // No new workstation is started: the one that showed the message has to recover by itself when
    // the harness presses download again.
    QVERIFY(QTest::qWaitFor([&] { return !hasRecord(bluetooth1, delta); }, Deadline));
    cleanup();
    const QVector<RecordBlobs> records = storedRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().recordData, delta.recordData);
    bluetooth1.removeDevice(delta.address);
}

BRIVANE_TEST_MAIN(TstSharedWard)
#include "tst_sharedward.moc"
