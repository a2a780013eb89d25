// The identity exchange end to end: a monitor discovery hears for the first
// time is connected, probed and asked for its serial id and label; it then
// appears in the scan list with them, and they reach the settings store when
// devices are remembered. Against the simulated BlueZ and monitor.
#include "blescanning.h"
#include "knowndevicesettings.h"
#include "managerfixture.h"
#include "testenv.h"

#include <QSettings>
#include <QtTest>

#include <memory>

namespace {
// An upper limit in milliseconds, not a delay: the QTRY macros poll and go on as soon as their
// condition holds.
constexpr int Deadline = 40000;
} // namespace

// All tests share the simulator started once in initTestCase, while each row starts its own
// scanning through startScanning. Every row uses a different address, so log lines counted or
// searched by address cannot come from another row.
class TestIdentity : public QObject, private BrivaneTest::ManagerFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void identifiedMonitorListedAndRemembered_data();
    void identifiedMonitorListedAndRemembered();
    void identityNotStoredWhenNotRetained();
    void failedRetrieveRecordedAndScanResumes_data();
    void failedRetrieveRecordedAndScanResumes();

private:
    bool startScanning(bool retain);
};

void TestIdentity::initTestCase()
{
    QVERIFY2(startSimulator(), qPrintable(errorString()));
}

// Qt Test runs this after each data row, also after one that failed, so no manager or simulated
// device carries over into the next row.
void TestIdentity::cleanup()
{
    resetManagerAndDevices();
}

// Returns a bool instead of using QVERIFY itself, since a failed QVERIFY would leave only this
// helper and let the calling test run on.
bool TestIdentity::startScanning(bool retain)
{
    {
        // Clearing removes the devices remembered by an earlier row, which the tests for an empty
        // store depend on. The inner block destroys the QSettings object, and so writes its
        // changes out, before the manager starts.
        QSettings settings("Kavrelo", "Brivane");
        settings.clear();
        settings.setValue("ble/retainDevicesInfoLocally", retain);
    }
    return startScanningManager(ble, Deadline);
}

void TestIdentity::identifiedMonitorListedAndRemembered_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("serialId");
    // The serial is sent as 20 plain characters and expected back in five groups of four joined by
    // hyphens.
    QTest::newRow("latin label") << "00:1A:2B:3C:5D:01" << "ABCD1234EFGH5678WXYZ" << "Bed 4"
                                 << "ABCD-1234-EFGH-5678-WXYZ";
    QTest::newRow("cyrillic label") << "00:1A:2B:3C:5D:02" << "QVX0740A0000B1110002" << QString::fromUtf8("Палата 2")
                                    << "QVX0-740A-0000-B111-0002";
    QTest::newRow("empty label") << "00:1A:2B:3C:5D:03" << "00000000000000000003" << ""
                                 << "0000-0000-0000-0000-0003";
}

void TestIdentity::identifiedMonitorListedAndRemembered()
{
    QFETCH(QString, address);
    QFETCH(QString, serial);
    QFETCH(QString, label);
    QFETCH(QString, serialId);
    QVERIFY(startScanning(true));
    // The spy needs the manager that startScanning has set up, and must exist before the device is
    // added or an early signal would be missed.
    QSignalSpy updated(ble.get(), &Ble::scanListUpdated);
    // Noted before addDevice, because a failing QVERIFY returns at once and the address would
    // otherwise go unrecorded.
    added << address;
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, "QVX-740 new", -50, serial, label)));

    QTRY_VERIFY_WITH_TIMEOUT(listed(address).identityKnown, Deadline);
    const Ble::ScanListItem item = listed(address);
    QCOMPARE(item.deviceSerialId, serialId);
    QCOMPARE(item.deviceLabel, label);
    QTRY_VERIFY_WITH_TIMEOUT(updated.count() >= 1, Deadline);
    QCOMPARE(storedKnownDevices().value(addr(address)), (QStringList{serialId, label}));
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);

    const QStringList commands = simulator.deviceState(address).value("commands").toStringList();
    // Compares the whole list, so a repeated, additional or reordered command fails the test.
    QCOMPARE(commands, (QStringList{"", "READI", "GETPRM LABEL"}));
    QTRY_VERIFY_WITH_TIMEOUT(!simulator.deviceState(address).value("connected").toBool(), Deadline);
    QVERIFY(!BleLog::contains(QString("Info retrieve failed %1").arg(addr(address))));
}

void TestIdentity::identityNotStoredWhenNotRetained()
{
    const QString address = "00:1A:2B:3C:5D:11";
    QVERIFY(startScanning(false));
    added << address;
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, "OVELKA", -50, "11112222333344445555", "Ward")));
    QTRY_VERIFY_WITH_TIMEOUT(listed(address).identityKnown, Deadline);
    QCOMPARE(listed(address).deviceSerialId, QStringLiteral("1111-2222-3333-4444-5555"));
    QCOMPARE(listed(address).deviceLabel, QStringLiteral("Ward"));
    // Checked only after the identity has reached the scan list, so the empty store cannot merely
    // mean that the read was still under way.
    QVERIFY(storedKnownDevices().isEmpty());
}

void TestIdentity::failedRetrieveRecordedAndScanResumes_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fault");
    QTest::newRow("link cannot be opened") << "00:1A:2B:3C:5D:21" << "connectFails";
    QTest::newRow("probe answered with a broken frame") << "00:1A:2B:3C:5D:22" << "malformedReply";
    QTest::newRow("interpreter silent") << "00:1A:2B:3C:5D:23" << "silent";
}

void TestIdentity::failedRetrieveRecordedAndScanResumes()
{
    QFETCH(QString, address);
    QFETCH(QString, fault);
    QVERIFY(startScanning(true));
    added << address;
    QVariantMap props = BrivaneTest::Simulator::monitorProps(address, "QVX-740 faulty", -50);
    // The device is added silent and advertises only once the fault is set; otherwise discovery
    // could hear it and read its identity successfully first.
    props.insert("advertise", false);
    QVERIFY(simulator.addDevice(props));
    QVERIFY(simulator.setFault(address, fault, true));
    QVERIFY(simulator.setAdvertising(address, true));

    const QString failure = QString("Info retrieve failed %1, updating table").arg(addr(address));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::contains(failure), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    QVERIFY(!listed(address).identityKnown);
    QVERIFY(storedKnownDevices().isEmpty());
    // Heard again within 30 s of the attempt: logged, not retried.
    const QString unknownLine = QString("Unknown \"%1\"").arg(address);
    // Counted before the RSSI change, so the wait below ends on a new report, not on lines already
    // logged.
    const int heard = BleLog::count(unknownLine);
    QVERIFY(simulator.setRssi(address, -45));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::count(unknownLine) > heard, Deadline);
    // Exactly one start covers both halves: the first attempt took place, and the later report did
    // not cause another.
    QCOMPARE(BleLog::count(QString("Starting retrieve of \"%1\"").arg(address)), 1);
}

BRIVANE_TEST_MAIN(TestIdentity)
#include "tst_identity.moc"
