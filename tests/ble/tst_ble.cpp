// The Bluetooth manager's worker, modes, discovery and scan list, against the
// simulated BlueZ on a private bus. Timers of the manager are not shortened:
// the tests wait for conditions with generous deadlines.

#include "blescanning.h"
#include "bluezprobe.h"
#include "managerfixture.h"
#include "testenv.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

#include <sys/resource.h>

#include <functional>
#include <memory>

namespace {

constexpr int Deadline = 30000;
// Long enough for an item to go stale (20 s) and the next discovery restart
// (every 12 s) to remove it, on a loaded machine.
constexpr int StaleDeadline = 60000;

using BrivaneTest::ManagerFixture;

QString devicePath(const QString &address, const QString &adapter = "hci0")
{
    return "/org/bluez/" + adapter + "/dev_" + QString(address).replace(':', '_');
}

struct Known
{
    QString address;
    QString id;
    QString label;
};

void writeSettings(const QList<Known> &known, const QVariant &retain = QVariant())
{
    QSettings settings("Kavrelo", "Brivane");
    settings.clear();
    if (retain.isValid())
        settings.setValue("ble/retainDevicesInfoLocally", retain);
    settings.beginWriteArray("knownDevices");
    for (int i = 0; i < known.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue("addr", ManagerFixture::addr(known[i].address));
        settings.setValue("id", known[i].id);
        settings.setValue("deviceLabel", known[i].label);
    }
    settings.endArray();
}

} // namespace

class TestBle : public QObject, private ManagerFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void hugeKnownDevicesSizeIsBounded();
    void knownDeviceThresholdsAndStaleRemoval();
    void listSortedByRssiWithIdentity();
    void reportWithoutRssiRefreshesOnly();
    void unknownMonitorRetrieveFailureBlocksRetry();
    void nonMonitorNamesIgnored();
    void monitorLeftConnectedIsReleased();
    void discoveryAlreadyRunningIsJoined();
    void badInputIgnored();
    void listSurvivesInfoRetrievePause();
    void requestDuringTransitionApplied();
    void twoRequestsLeaveOnlyTheLast();
    void scanRequestAfterStopDropped();
    void stopDuringAConnectionSleeps();

private:
    // A manager brought up on the simulator and scanning.
    Ble *startScanning();
    bool addDevice(const QString &address, const QString &name, int rssi);
    bool isListed(const QString &address);
    // Reports from BlueZ arrive in order: once a report sent now has been
    // handled, so has every report sent before it.
    bool barrier();
    bool emitUntil(const QString &path, const QVariantMap &changed, const std::function<bool()> &done);

    std::unique_ptr<BluezProbe> bluez;
};

void TestBle::initTestCase()
{
    QVERIFY2(startSimulator(), qPrintable(errorString()));
    bluez.reset(new BluezProbe(simulator.busAddress()));
}

void TestBle::cleanup()
{
    resetManagerAndDevices();
}

Ble *TestBle::startScanning()
{
    return startScanningManager(ble, Deadline, [this] { return bluez->discovering(); }) ? ble.get()
                                                                                       : nullptr;
}

bool TestBle::addDevice(const QString &address, const QString &name, int rssi)
{
    added << address;
    return simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, name, rssi));
}

bool TestBle::isListed(const QString &address)
{
    return listed(address).address != 0;
}

bool TestBle::emitUntil(const QString &path, const QVariantMap &changed, const std::function<bool()> &done)
{
    // Reports are lost while discovery restarts (every 12 s, for about half a
    // second), as with real BlueZ, so a report is repeated until it counts.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < Deadline) {
        if (!simulator.emitRawDeviceProperties(path, changed))
            return false;
        QElapsedTimer attempt;
        attempt.start();
        while (attempt.elapsed() < 1000) {
            if (done())
                return true;
            QTest::qWait(20);
        }
    }
    return done();
}

bool TestBle::barrier()
{
    static int serial = 0;
    const QString name = QString("QVX-740 barrier %1").arg(++serial);
    return emitUntil(devicePath("00:1A:2B:3C:4D:FF"), {{"Name", name}, {"Address", "00:00:00:00:00:01"}},
                     [name] { return BleLog::contains(name + " ("); });
}

void TestBle::settingsRoundTrip_data()
{
    QTest::addColumn<QVariant>("retain");
    QTest::addColumn<int>("savedEntries");
    QTest::newRow("retain absent: loaded") << QVariant() << 2;
    QTest::newRow("retain true: loaded") << QVariant(true) << 2;
    QTest::newRow("retain false: not loaded") << QVariant(false) << 0;
}

void TestBle::settingsRoundTrip()
{
    QFETCH(QVariant, retain);
    QFETCH(int, savedEntries);
    // Out of order, and one entry with no address that must be skipped.
    writeSettings({{"00:1A:2B:3C:4D:92", "BBBB-0002-CCCC-DDDD-0002", "Bed 2"},
                   {"00:00:00:00:00:00", "XXXX-0000-XXXX-XXXX-0000", "none"},
                   {"00:1A:2B:3C:4D:91", "AAAA-0001-CCCC-DDDD-0001", ""}},
                  retain);

    ble.reset(new Ble);
    ble->setRssiThresholds(-70, -85);
    ble->saveSettings();

    QSettings settings("Kavrelo", "Brivane");
    QCOMPARE(settings.value("ble/rssiHigh").toInt(), -70);
    QCOMPARE(settings.value("ble/rssiLow").toInt(), -85);
    QCOMPARE(settings.value("ble/retainDevicesInfoLocally").toBool(), retain.isValid() ? retain.toBool() : true);
    QCOMPARE(settings.beginReadArray("knownDevices"), savedEntries);
    if (savedEntries == 2) {
        settings.setArrayIndex(0);
        QCOMPARE(settings.value("addr").toULongLong(), addr("00:1A:2B:3C:4D:91"));
        QCOMPARE(settings.value("id").toString(), QString("AAAA-0001-CCCC-DDDD-0001"));
        QCOMPARE(settings.value("deviceLabel").toString(), QString());
        settings.setArrayIndex(1);
        QCOMPARE(settings.value("addr").toULongLong(), addr("00:1A:2B:3C:4D:92"));
        QCOMPARE(settings.value("id").toString(), QString("BBBB-0002-CCCC-DDDD-0002"));
        QCOMPARE(settings.value("deviceLabel").toString(), QString("Bed 2"));
    }
    settings.endArray();
}

// A "size" of two thousand million entries (a damaged or planted file): the
// first entries are read, with a warning, and the start does not spend
// minutes on the rest.
void TestBle::hugeKnownDevicesSizeIsBounded()
{
    writeSettings({{"00:1A:2B:3C:4D:91", "AAAA-0001-CCCC-DDDD-0001", "Bed 1"}});
    {
        QSettings settings("Kavrelo", "Brivane");
        settings.setValue("knownDevices/size", 2000000000);
    }
    ble.reset(new Ble);
    QVERIFY(BleLog::contains("Ble::loadSettings: knownDevices declares 2000000000 entries, reading the first 1000"));
    ble->saveSettings();
    QSettings settings("Kavrelo", "Brivane");
    QCOMPARE(settings.beginReadArray("knownDevices"), 1);
    settings.setArrayIndex(0);
    QCOMPARE(settings.value("deviceLabel").toString(), QString("Bed 1"));
    settings.endArray();
}

void TestBle::knownDeviceThresholdsAndStaleRemoval()
{
    const QString a = "00:1A:2B:3C:4D:01";
    writeSettings({{a, "AAAA-1111-BBBB-2222-3333", "Bed 1"}});
    QVERIFY(startScanning());

    // The marker may stand anywhere in the name.
    QVERIFY(addDevice(a, "Ward QVX-740 one", -85));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::contains("(" + a + ")"), Deadline);
    QVERIFY(!isListed(a));   // heard, but not above the entry threshold

    QVERIFY(simulator.setRssi(a, -79));
    QTRY_COMPARE_WITH_TIMEOUT(listed(a).rssi, -79, Deadline);
    const Ble::ScanListItem item = listed(a);
    QCOMPARE(item.name, QString("Ward QVX-740 one"));
    QVERIFY(item.identityKnown);
    QCOMPARE(item.deviceSerialId, QString("AAAA-1111-BBBB-2222-3333"));
    QCOMPARE(item.deviceLabel, QString("Bed 1"));

    // Listed: anything above the stay threshold refreshes.
    QVERIFY(simulator.setRssi(a, -88));
    QTRY_COMPARE_WITH_TIMEOUT(listed(a).rssi, -88, Deadline);

    // At the stay threshold: ignored, and the item ages out of the list.
    const int reports = BleLog::count("(" + a + ")");
    QVERIFY(simulator.setRssi(a, -90));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::count("(" + a + ")") > reports, Deadline);
    QCOMPARE(listed(a).rssi, -88);
    QVERIFY(simulator.setAdvertising(a, false));
    QTRY_VERIFY_WITH_TIMEOUT(!isListed(a), StaleDeadline);

    // The next discovery restart drops it from BlueZ too.
    QTRY_VERIFY_WITH_TIMEOUT(!bluez->deviceExists(devicePath(a)), StaleDeadline);
    QVERIFY(BleLog::contains("Restarting discovery"));
}

void TestBle::listSortedByRssiWithIdentity()
{
    const QString a = "00:1A:2B:3C:4D:11", b = "00:1A:2B:3C:4D:12", c = "00:1A:2B:3C:4D:13";
    writeSettings({{a, "AAAA-0000-0000-0000-0011", "  Bed 11 "}, {b, "BBBB-0000-0000-0000-0012", ""},
                   {c, "CCCC-0000-0000-0000-0013", "Bed 13"}});
    QVERIFY(startScanning());
    QVERIFY(addDevice(a, "OVELKA 11", -70));
    QVERIFY(addDevice(b, "OVELKA 12", -50));
    QVERIFY(addDevice(c, "QVX-740 13", -60));
    QTRY_COMPARE_WITH_TIMEOUT(ble->scanList(true).size(), 3, Deadline);

    const QVector<Ble::ScanListItem> sorted = ble->scanList(true);
    QCOMPARE(sorted[0].address, addr(b));
    QCOMPARE(sorted[1].address, addr(c));
    QCOMPARE(sorted[2].address, addr(a));
    QCOMPARE(sorted[2].deviceLabel, QString("  Bed 11 "));   // stored as read, untrimmed

    const QVector<Ble::ScanListItem> byAddress = ble->scanList(false);
    QCOMPARE(byAddress[0].address, addr(a));
    QCOMPARE(byAddress[1].address, addr(b));
    QCOMPARE(byAddress[2].address, addr(c));

    // A new strongest report re-sorts the list.
    QVERIFY(simulator.setRssi(a, -40));
    QTRY_COMPARE_WITH_TIMEOUT(ble->scanList(true).constFirst().address, addr(a), Deadline);
}

void TestBle::reportWithoutRssiRefreshesOnly()
{
    const QString a = "00:1A:2B:3C:4D:21", unknown = "00:1A:2B:3C:4D:22";
    writeSettings({{a, "AAAA-0000-0000-0000-0021", "Bed 21"}});
    QVERIFY(startScanning());
    QVERIFY(addDevice(a, "QVX-740 21", -60));
    QTRY_VERIFY_WITH_TIMEOUT(isListed(a), Deadline);
    // From now on only the reports below refresh it.
    QVERIFY(simulator.setAdvertising(a, false));
    QVERIFY(barrier());
    const qint64 firstSeen = listed(a).lastSeenMs;

    // From a path BlueZ no longer has, so RSSI cannot be read back either.
    const QString gone = devicePath("00:1A:2B:3C:4D:2F");
    QVERIFY(emitUntil(gone, {{"Name", "QVX-740 21"}, {"Address", a}},
                      [&] { return listed(a).lastSeenMs > firstSeen; }));
    QCOMPARE(listed(a).rssi, -60);

    // An RSSI that is not a number, even one that reads as one, counts as none.
    const qint64 secondSeen = listed(a).lastSeenMs;
    QVERIFY(emitUntil(gone, {{"Name", "QVX-740 21"}, {"Address", a}, {"RSSI", "-30"}},
                      [&] { return listed(a).lastSeenMs > secondSeen; }));
    QCOMPARE(listed(a).rssi, -60);

    // An unidentified device without RSSI only logs.
    QVERIFY(emitUntil(gone, {{"Name", "QVX-740 22"}, {"Address", unknown}},
                      [&] { return BleLog::contains("No rssi for unknown: \"QVX-740 22 (" + unknown + ")"); }));
    QVERIFY(!BleLog::contains("Starting retrieve of \"" + unknown));
    QVERIFY(!isListed(unknown));
}

void TestBle::unknownMonitorRetrieveFailureBlocksRetry()
{
    const QString weak = "00:1A:2B:3C:4D:31", strong = "00:1A:2B:3C:4D:32";
    writeSettings({});
    QVERIFY(startScanning());

    QVERIFY(addDevice(weak, "OVELKA weak", -80));   // not above the entry threshold
    QVERIFY(addDevice(strong, "OVELKA strong", -85));
    QVERIFY(simulator.setFault(strong, "connectFails", true));
    QVERIFY(simulator.setRssi(strong, -70));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::contains("Starting retrieve of \"" + strong + "\""), Deadline);
    // The link cannot be opened: the read fails and the manager goes back to Scan.
    const QRegularExpression failure(QString("Info retrieve failed %1 ?, updating table").arg(addr(strong)));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::contains(failure), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    QVERIFY(BleLog::contains("Unknown \"" + weak + "\" rssi: -80"));
    QVERIFY(!BleLog::contains("Starting retrieve of \"" + weak));

    // Heard again within 30 s of the failed attempt: logged, not retried.
    const int unknownLines = BleLog::count("Unknown \"" + strong + "\"");
    QVERIFY(simulator.setRssi(strong, -65));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::count("Unknown \"" + strong + "\"") > unknownLines, Deadline);
    QCOMPARE(BleLog::count("Starting retrieve of \"" + strong + "\""), 1);
    QVERIFY(!isListed(strong));
}

void TestBle::nonMonitorNamesIgnored()
{
    const QString lower = "00:1A:2B:3C:4D:41", phone = "00:1A:2B:3C:4D:42", sentinel = "00:1A:2B:3C:4D:43";
    writeSettings({{lower, "AAAA-0000-0000-0000-0041", ""}, {phone, "AAAA-0000-0000-0000-0042", ""},
                   {sentinel, "AAAA-0000-0000-0000-0043", ""}});
    QVERIFY(startScanning());
    QVERIFY(addDevice(lower, "ovelka qvx-740", -50));
    QVERIFY(addDevice(phone, "Phone", -50));
    // Reports arrive in order: once the later device is listed, the first two were handled.
    QVERIFY(addDevice(sentinel, "QVX-740 43", -50));
    QTRY_VERIFY_WITH_TIMEOUT(isListed(sentinel), Deadline);
    QVERIFY(!isListed(lower));
    QVERIFY(!isListed(phone));
    QVERIFY(!BleLog::contains(lower));
    QVERIFY(!BleLog::contains(phone));
}

// A run ended mid-download leaves BlueZ holding the monitor connected, and a
// connected monitor does not advertise: the next run lets it go and lists it.
// Other connected devices are not the program's to touch.
void TestBle::monitorLeftConnectedIsReleased()
{
    const QString monitor = "00:1A:2B:3C:4D:51", headphones = "00:1A:2B:3C:4D:52";
    // Known, so no identity read connects to it again once it is listed.
    writeSettings({{monitor, "AAAA-0000-0000-0000-0051", ""}});
    QVERIFY(addDevice(monitor, "QVX-740 51", -50));
    QVERIFY(addDevice(headphones, "Headphones", -50));
    QVERIFY(bluez->connectDevice(devicePath(monitor)));
    QVERIFY(bluez->connectDevice(devicePath(headphones)));
    QVERIFY(bluez->connected(devicePath(monitor)));

    QVERIFY(startScanning());
    QTRY_VERIFY_WITH_TIMEOUT(isListed(monitor), Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(!bluez->connected(devicePath(monitor)), Deadline);
    QVERIFY(bluez->connected(devicePath(headphones)));
    QVERIFY(BleLog::contains("monitor connected with no link of the program, disconnecting it: \"" + monitor));
}

// Discovery left running by another program or an earlier run: BlueZ
// refuses the start as already in progress, and the manager lists monitors
// all the same instead of showing an empty list.
void TestBle::discoveryAlreadyRunningIsJoined()
{
    const QString monitor = "00:1A:2B:3C:4D:61";
    writeSettings({{monitor, "AAAA-0000-0000-0000-0061", "Bed 61"}});
    QVERIFY(bluez->startDiscovery());
    QVERIFY(startScanning());
    QVERIFY(addDevice(monitor, "QVX-740 61", -50));
    QTRY_VERIFY_WITH_TIMEOUT(isListed(monitor), Deadline);
    QVERIFY(BleLog::contains("Discovery already started: \"org.bluez.Error.InProgress\""));
}

void TestBle::badInputIgnored()
{
    const QString known = "00:1A:2B:3C:4D:51", sentinel = "00:1A:2B:3C:4D:52";
    writeSettings({{known, "AAAA-0000-0000-0000-0051", ""}, {sentinel, "AAAA-0000-0000-0000-0052", ""}});
    QVERIFY(startScanning());

    const QString gone = devicePath("00:1A:2B:3C:4D:5F");
    // Name of the wrong type.
    QVERIFY(simulator.emitRawDeviceProperties(gone, {{"Name", 740}, {"Address", known}, {"RSSI", -40}}));
    QVERIFY(simulator.emitRawDeviceProperties(gone, {{"Name", QStringList{"QVX-740"}}, {"Address", known}, {"RSSI", -40}}));
    // Address of the wrong type, or with five parts.
    QVERIFY(simulator.emitRawDeviceProperties(gone, {{"Name", "QVX-740 bad"}, {"Address", 1234}, {"RSSI", -40}}));
    QVERIFY(emitUntil(gone, {{"Name", "QVX-740 five"}, {"Address", "00:1A:2B:3C:4D"}, {"RSSI", -40}},
                      [] { return BleLog::contains("QVX-740 five (00:1A:2B:3C:4D)"); }));
    // Missing Name or Address, and the device is gone so neither can be read.
    QVERIFY(simulator.emitRawDeviceProperties(gone, {{"Address", known}, {"RSSI", -40}}));
    QVERIFY(simulator.emitRawDeviceProperties(gone, {{"Name", "QVX-740 51"}, {"RSSI", -40}}));
    QVERIFY(simulator.emitRawDeviceProperties(gone, {{"RSSI", -40}}));
    // A device of another adapter, and the adapter's own changes.
    QVERIFY(simulator.emitRawDeviceProperties(devicePath(known, "hci1"), {{"Name", "QVX-740 51"}, {"Address", known}, {"RSSI", -40}}));
    QVERIFY(simulator.emitRawDeviceProperties("/org/bluez/hci0", {{"Name", "QVX-740 51"}, {"Address", known}, {"RSSI", -40}}));

    QVERIFY(emitUntil(gone, {{"Name", "QVX-740 52"}, {"Address", sentinel}, {"RSSI", -40}},
                      [&] { return isListed(sentinel); }));
    QVERIFY(!isListed(known));
    QCOMPARE(ble->scanList(false).size(), 1);
}

void TestBle::listSurvivesInfoRetrievePause()
{
    const QString known = "00:1A:2B:3C:4D:61", unknown = "00:1A:2B:3C:4D:62";
    writeSettings({{known, "AAAA-0000-0000-0000-0061", "Bed 61"}});
    QVERIFY(startScanning());
    QVERIFY(addDevice(known, "QVX-740 61", -60));
    QTRY_VERIFY_WITH_TIMEOUT(isListed(known), Deadline);
    // Not refreshed by its own reports any more, so only the pause moves its time.
    QVERIFY(simulator.setAdvertising(known, false));

    // An unidentified monitor: discovery pauses while its identity is read.
    QVERIFY(addDevice(unknown, "QVX-740 62", -60));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::contains("Starting retrieve of \"" + unknown + "\""), Deadline);
    // What was listed stays listed through the pause, and leaving the pause
    // gives it a head start of 5 s.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!(ble->currentMode() == Ble::Scan && listed(known).lastSeenMs > QDateTime::currentMSecsSinceEpoch())
           && elapsed.elapsed() < Deadline) {
        QVERIFY(isListed(known));
        QTest::qWait(10);
    }
    QCOMPARE(ble->currentMode(), Ble::Scan);
    QVERIFY(listed(known).lastSeenMs > QDateTime::currentMSecsSinceEpoch());
}

void TestBle::requestDuringTransitionApplied()
{
    writeSettings({});
    QVERIFY(startScanning());
    ble->requestMode(Ble::Idle);
    // Discovery is off, but the worker is still in the settle wait of the
    // transition to Idle: the request waits for the transition to end.
    QTRY_VERIFY_WITH_TIMEOUT(!bluez->discovering(), Deadline);
    ble->requestScan();
    QCOMPARE(ble->currentMode(), Ble::Idle);
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(bluez->discovering(), Deadline);
}

void TestBle::twoRequestsLeaveOnlyTheLast()
{
    writeSettings({});
    QVERIFY(startScanning());
    ble->requestMode(Ble::Download);
    ble->requestScan();
    // Nothing to wait for: watch the mode for a while.
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 1500) {
        QCOMPARE(ble->currentMode(), Ble::Scan);
        QTest::qWait(10);
    }
    QVERIFY(bluez->discovering());
}

void TestBle::scanRequestAfterStopDropped()
{
    writeSettings({});
    QVERIFY(startScanning());
    ble->stopWorker();
    QVERIFY(!bluez->discovering());
    ble->requestScan();   // dropped: the stop asked for Idle
    ble->startWorker();
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Idle, Deadline);
    QVERIFY(!bluez->discovering());
    ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
}

namespace {
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

// Closing the program while the worker waits for a monitor whose services
// never resolve: the worker's waits go on sleeping until its loop returns,
// rather than returning at once and polling BlueZ flat out until their limits.
void TestBle::stopDuringAConnectionSleeps()
{
    writeSettings({});
    const QString stuck = "00:1A:2B:3C:4D:63";
    added << stuck;
    QVariantMap props = BrivaneTest::Simulator::monitorProps(stuck, "QVX-740 63", -60);
    props.insert("advertise", false);
    QVERIFY(simulator.addDevice(props));
    QVERIFY(simulator.setFault(stuck, "servicesNeverResolve", true));
    QVERIFY(startScanning());
    QVERIFY(simulator.setAdvertising(stuck, true));
    QTRY_VERIFY_WITH_TIMEOUT(simulator.deviceState(stuck).value("connected").toBool(), Deadline);

    const double cpuBefore = processCpuSeconds();
    ble->stopWorker();
    const double cpuSpent = processCpuSeconds() - cpuBefore;
    // Sleeping costs a few hundredths of a second; the spinning this guards
    // against took one core for the rest of the connection's time limit.
    QVERIFY2(cpuSpent < 1.0, qPrintable(QString::number(cpuSpent)));
    // Nor does the stop wait for the connection's own limits: the link gives
    // up as soon as the manager is stopping.
    QVERIFY(!BleLog::contains("Ble::stopWorker: worker thread still running"));
    QVERIFY(!bluez->discovering());
}

BRIVANE_TEST_MAIN(TestBle)
#include "tst_ble.moc"
