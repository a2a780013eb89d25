// Configuration mode end to end against the simulated BlueZ and monitor: the
// link is opened and kept alive, a label is written in the device's code page
// and read back, refusals and dropped links end the attempt and the link is
// reopened after the pause, and a label request never outlives its run or
// reaches the device when it could not arrive as typed.
#include "blescanning.h"
#include "knowndevicesettings.h"
#include "managerfixture.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {
constexpr int Deadline = 40000;

QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// Outcomes of label requests, in the order the manager reported them, with
// whether each came on the test's (the requester's) thread.
struct Outcomes
{
    std::mutex mutex;
    QList<bool> results;
    QList<bool> onRequesterThread;

    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    }
    bool result(int i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results.value(i);
    }
    bool fromRequester(int i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return onRequesterThread.value(i);
    }
};

std::function<void(bool)> recordInto(const std::shared_ptr<Outcomes> &outcomes)
{
    QThread *requester = QThread::currentThread();
    return [outcomes, requester](bool ok) {
        std::lock_guard<std::mutex> lock(outcomes->mutex);
        outcomes->results << ok;
        outcomes->onRequesterThread << (QThread::currentThread() == requester);
    };
}
} // namespace

class TestConfiguration : public QObject, private BrivaneTest::ManagerFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void labelWrittenInCodePageAndReadBack_data();
    void labelWrittenInCodePageAndReadBack();
    void refusedLabelReportedAndLinkReopened();
    void newestRequestWins();
    void pollKeepsTheLinkAliveEveryFiveSeconds();
    void droppedLinkReopenedAfterPause();
    void leavingDuringPauseEndsAtNextStep();
    void leavingDuringTheLinksReconnectPauseEndsAtOnce();
    void labelThatCannotArriveAsTypedNeverSent_data();
    void labelThatCannotArriveAsTypedNeverSent();
    void requestOutsideConfigurationRefused();
    void pendingRequestDroppedWhenRunEnds();
    void pendingRequestDroppedWhenManagerDestroyed();

private:
    // A known monitor (no identity read on discovery), the manager scanning,
    // then Configuration for it until the link is open and "CONNECT" answered.
    bool configure(const QString &address, const QString &label = "Old");
    QStringList commands(const QString &address);
    // Drops the link and keeps the device from being reached, so a request
    // stays pending.
    bool cutOff(const QString &address);
    bool reconnectAllowed(const QString &address);
};

void TestConfiguration::initTestCase()
{
    QVERIFY2(startSimulator(), qPrintable(errorString()));
}

void TestConfiguration::cleanup()
{
    resetManagerAndDevices();
}

bool TestConfiguration::configure(const QString &address, const QString &label)
{
    const QString serial = "CFG0" + QString(address).remove(':').right(4) + "000000000001";
    added << address;
    if (!simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, "QVX-740 cfg", -50, serial, label)))
        return false;
    {
        QSettings settings("Kavrelo", "Brivane");
        settings.clear();
    }
    writeStoredKnownDevices({{addr(address), {"CFG0-0000-0000-0000-0000", label}}});
    if (!startScanningManager(ble, Deadline))
        return false;

    Ble::ScanListItem item;
    item.address = addr(address);
    item.name = "QVX-740 cfg";
    ble->requestConfiguration(item);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < Deadline) {
        if (ble->configLinkState() == Ble::Connected && commands(address).contains("CONNECT"))
            return ble->currentMode() == Ble::Configuration;
        QTest::qWait(20);
    }
    return false;
}

QStringList TestConfiguration::commands(const QString &address)
{
    return simulator.deviceState(address).value("commands").toStringList();
}

bool TestConfiguration::cutOff(const QString &address)
{
    return simulator.setAdvertising(address, false) && simulator.disconnectDevice(address);
}

bool TestConfiguration::reconnectAllowed(const QString &address)
{
    return simulator.resetLogs(address) && simulator.setAdvertising(address, true);
}

void TestConfiguration::labelWrittenInCodePageAndReadBack_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("cyrillic") << "00:1A:2B:3C:6E:01" << QString::fromUtf8("Палата №5 ё")
                              << QByteArray("\r\nSETPRM LABEL,") + hex("CFE0EBE0F2E020B93520B8") + "\x0B\x0C";
    QTest::newRow("latin, full length") << "00:1A:2B:3C:6E:02" << "Delivery room 12, bed 4 (left)!!"
                                        << QByteArray("\r\nSETPRM LABEL,Delivery room 12, bed 4 (left)!!\x0B\x0C");
    QTest::newRow("empty") << "00:1A:2B:3C:6E:03" << "" << QByteArray("\r\nSETPRM LABEL,\x0B\x0C");
}

void TestConfiguration::labelWrittenInCodePageAndReadBack()
{
    QFETCH(QString, address);
    QFETCH(QString, label);
    QFETCH(QByteArray, frame);
    QVERIFY(configure(address));
    QCOMPARE(commands(address), (QStringList{"", "CONNECT"}));
    QVERIFY(simulator.resetLogs(address));

    auto outcomes = std::make_shared<Outcomes>();
    ble->requestLabelChange(label, recordInto(outcomes));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes->count(), 1, Deadline);
    QVERIFY(outcomes->result(0));
    QVERIFY(!outcomes->fromRequester(0));

    const QVariantMap state = simulator.deviceState(address);
    QCOMPARE(state.value("commands").toStringList(),
             (QStringList{"SETPRM LABEL," + label, "DISCON", "READI", "GETPRM LABEL"}));
    QVERIFY2(state.value("bytesWritten").toByteArray().startsWith(frame),
             state.value("bytesWritten").toByteArray().toHex().constData());
    QCOMPARE(state.value("label").toString(), label);
    QCOMPARE(storedKnownDevices().value(addr(address)).value(1), label);
    // The link stays open for a further change.
    QCOMPARE(ble->configLinkState(), int(Ble::Connected));
    QCOMPARE(ble->currentMode(), Ble::Configuration);

    // Back in discovery the device is listed with what it now holds.
    ble->requestScan();
    QTRY_VERIFY_WITH_TIMEOUT(listed(address).identityKnown, Deadline);
    QCOMPARE(listed(address).deviceLabel, label);
}

void TestConfiguration::refusedLabelReportedAndLinkReopened()
{
    const QString address = "00:1A:2B:3C:6E:11";
    QVERIFY(configure(address, "Kept"));
    // The toast is emitted on the worker thread; it is recorded on this one,
    // where the test reads it (a QSignalSpy would append on the worker).
    QList<QVariantList> toasts;
    QObject receiver;
    connect(ble.get(), &Ble::bleErrorToast, &receiver,
            [&toasts](const QString &title, const QString &message) { toasts.append({title, message}); },
            Qt::QueuedConnection);
    QVERIFY(simulator.setFault(address, "refuseSetprm", true));
    QVERIFY(simulator.resetLogs(address));
    const int connects = simulator.deviceState(address).value("connects").toInt();

    auto outcomes = std::make_shared<Outcomes>();
    ble->requestLabelChange("Refused", recordInto(outcomes));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes->count(), 1, Deadline);
    QVERIFY(!outcomes->result(0));
    QTRY_VERIFY_WITH_TIMEOUT(BleLog::contains("Setprm command failed: 0,\"ERR\""), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(toasts.count(), 1, Deadline);
    QCOMPARE(toasts.at(0), (QVariantList{"configurationToastTitle", "configurationLabelSetupFailed"}));

    // The attempt ends with "DISCON" and the link is opened again.
    QTRY_VERIFY_WITH_TIMEOUT(simulator.deviceState(address).value("connects").toInt() > connects, Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::Connected), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(commands(address).count("CONNECT"), 1, Deadline);
    QCOMPARE(commands(address).mid(0, 4), (QStringList{"SETPRM LABEL,Refused", "DISCON", "", "CONNECT"}));
    QCOMPARE(simulator.deviceState(address).value("label").toString(), QString("Kept"));

    // Usable again once the link is back.
    QVERIFY(simulator.setFault(address, "refuseSetprm", false));
    ble->requestLabelChange("Accepted", recordInto(outcomes));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes->count(), 2, Deadline);
    QVERIFY(outcomes->result(1));
    QCOMPARE(simulator.deviceState(address).value("label").toString(), QString("Accepted"));
}

void TestConfiguration::newestRequestWins()
{
    const QString address = "00:1A:2B:3C:6E:21";
    QVERIFY(configure(address));
    // With the device out of reach the worker cannot take either request.
    QVERIFY(cutOff(address));
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::NotConnected), Deadline);

    auto outcomes = std::make_shared<Outcomes>();
    ble->requestLabelChange("First", recordInto(outcomes));
    ble->requestLabelChange("Second", recordInto(outcomes));
    // The replaced one is answered at once, on the requester's thread.
    QCOMPARE(outcomes->count(), 1);
    QVERIFY(!outcomes->result(0));
    QVERIFY(outcomes->fromRequester(0));

    QVERIFY(reconnectAllowed(address));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes->count(), 2, Deadline);
    QVERIFY(outcomes->result(1));
    const QStringList sent = commands(address).filter("SETPRM");
    QCOMPARE(sent, QStringList{"SETPRM LABEL,Second"});
    QCOMPARE(simulator.deviceState(address).value("label").toString(), QString("Second"));
}

void TestConfiguration::pollKeepsTheLinkAliveEveryFiveSeconds()
{
    const QString address = "00:1A:2B:3C:6E:31";
    QElapsedTimer clock;
    clock.start();
    QVERIFY(configure(address));
    const qint64 opened = clock.elapsed();

    // The times at which the first two polls are seen; the poll timer starts
    // once "CONNECT" is answered.
    QList<qint64> seen;
    while (seen.size() < 2 && clock.elapsed() < opened + Deadline) {
        if (commands(address).count("POLL") > seen.size())
            seen << clock.elapsed();
        QTest::qWait(20);
    }
    QCOMPARE(seen.size(), 2);
    const qint64 first = seen[0] - opened;
    const qint64 second = seen[1] - seen[0];
    QVERIFY2(first >= 4700 && first <= 8000, qPrintable(QString::number(first)));
    QVERIFY2(second >= 4700 && second <= 8000, qPrintable(QString::number(second)));
    QCOMPARE(ble->configLinkState(), int(Ble::Connected));
    QCOMPARE(commands(address), (QStringList{"", "CONNECT", "POLL", "POLL"}));
}

void TestConfiguration::droppedLinkReopenedAfterPause()
{
    const QString address = "00:1A:2B:3C:6E:41";
    QVERIFY(configure(address));
    QVERIFY(simulator.resetLogs(address));

    QVERIFY(simulator.disconnectDevice(address));
    QTRY_VERIFY_WITH_TIMEOUT(ble->configLinkState() != Ble::Connected, Deadline);
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::Connecting), Deadline);
    const qint64 nextAttemptAfter = sinceDrop.elapsed();
    // The pause is there (no reconnection storm) and ends after 3 s. The
    // link itself then waits out its own pause between a device's
    // disconnection and the next connection.
    QVERIFY2(nextAttemptAfter >= 2500 && nextAttemptAfter <= 6000, qPrintable(QString::number(nextAttemptAfter)));
    QTRY_VERIFY_WITH_TIMEOUT(simulator.deviceState(address).value("connects").toInt() >= 1, Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::Connected), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(commands(address), (QStringList{"", "CONNECT"}), Deadline);
    QCOMPARE(ble->currentMode(), Ble::Configuration);
}

void TestConfiguration::leavingDuringPauseEndsAtNextStep()
{
    const QString address = "00:1A:2B:3C:6E:51";
    QVERIFY(configure(address));
    QVERIFY(simulator.setFault(address, "connectFails", true));
    QVERIFY(simulator.disconnectDevice(address));
    // A failed connection attempt is followed by the pause.
    QTRY_VERIFY_WITH_TIMEOUT(
        simulator.deviceState(address).value("faultsTriggered").toStringList().contains("connectFails"), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::NotConnected), Deadline);

    QElapsedTimer sinceRequest;
    sinceRequest.start();
    ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    QVERIFY2(sinceRequest.elapsed() < 1500, qPrintable(QString::number(sinceRequest.elapsed())));
}

void TestConfiguration::leavingDuringTheLinksReconnectPauseEndsAtOnce()
{
    const QString address = "00:1A:2B:3C:6E:61";
    QVERIFY(configure(address));
    QVERIFY(simulator.disconnectDevice(address));
    // After the procedure's pause the link waits out its own pause before
    // it connects again; the dialog closing then must not wait with it.
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::Connecting), Deadline);
    const int connects = simulator.deviceState(address).value("connects").toInt();

    QElapsedTimer sinceRequest;
    sinceRequest.start();
    ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);
    QVERIFY2(sinceRequest.elapsed() < 3000, qPrintable(QString::number(sinceRequest.elapsed())));
    QCOMPARE(simulator.deviceState(address).value("connects").toInt(), connects);
    QCOMPARE(ble->configLinkState(), int(Ble::NotConnected));
}

void TestConfiguration::labelThatCannotArriveAsTypedNeverSent_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    QTest::newRow("second command after a line break") << "00:1A:2B:3C:6E:61" << "Bed\r\nERASED";
    QTest::newRow("frame end inside") << "00:1A:2B:3C:6E:62" << "Bed\x0B\x0C\r\nERASED";
    QTest::newRow("tab") << "00:1A:2B:3C:6E:63" << "Bed\t4";
    QTest::newRow("outside the code page") << "00:1A:2B:3C:6E:64" << QString::fromUtf8("Кровать β");
}

void TestConfiguration::labelThatCannotArriveAsTypedNeverSent()
{
    QFETCH(QString, address);
    QFETCH(QString, label);
    QVERIFY(configure(address));
    QVERIFY(simulator.resetLogs(address));

    auto outcomes = std::make_shared<Outcomes>();
    ble->requestLabelChange(label, recordInto(outcomes));
    QCOMPARE(outcomes->count(), 1);
    QVERIFY(!outcomes->result(0));
    QVERIFY(BleLog::contains("Ble::requestLabelChange: label cannot be sent as typed:"));

    // A valid label after it is the only one the device sees.
    ble->requestLabelChange("Valid", recordInto(outcomes));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes->count(), 2, Deadline);
    QVERIFY(outcomes->result(1));
    const QStringList received = commands(address);
    QCOMPARE(received.filter("SETPRM"), QStringList{"SETPRM LABEL,Valid"});
    QVERIFY(!received.contains("ERASED"));
    QCOMPARE(simulator.deviceState(address).value("label").toString(), QString("Valid"));
}

void TestConfiguration::requestOutsideConfigurationRefused()
{
    const QString address = "00:1A:2B:3C:6E:71";
    added << address;
    QVERIFY(simulator.addDevice(BrivaneTest::Simulator::monitorProps(address, "QVX-740 scan", -50)));
    QVERIFY(startScanningManager(ble, Deadline));
    auto outcomes = std::make_shared<Outcomes>();
    ble->requestLabelChange("Nowhere", recordInto(outcomes));
    QCOMPARE(outcomes->count(), 1);
    QVERIFY(!outcomes->result(0));

    // A later Configuration run does not find it.
    Ble::ScanListItem item;
    item.address = addr(address);
    ble->requestConfiguration(item);
    QTRY_VERIFY_WITH_TIMEOUT(commands(address).contains("CONNECT"), Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(commands(address).contains("POLL"), Deadline);
    QVERIFY(commands(address).filter("SETPRM").isEmpty());
}

void TestConfiguration::pendingRequestDroppedWhenRunEnds()
{
    const QString address = "00:1A:2B:3C:6E:81";
    QVERIFY(configure(address));
    QVERIFY(cutOff(address));
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::NotConnected), Deadline);

    auto outcomes = std::make_shared<Outcomes>();
    ble->requestLabelChange("Stale", recordInto(outcomes));
    QCOMPARE(outcomes->count(), 0);
    ble->requestScan();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes->count(), 1, Deadline);
    QVERIFY(!outcomes->result(0));
    QVERIFY(!outcomes->fromRequester(0));
    QTRY_COMPARE_WITH_TIMEOUT(ble->currentMode(), Ble::Scan, Deadline);

    // The next run, for the same device, does not apply it.
    QVERIFY(reconnectAllowed(address));
    Ble::ScanListItem item;
    item.address = addr(address);
    ble->requestConfiguration(item);
    QTRY_VERIFY_WITH_TIMEOUT(commands(address).contains("POLL"), Deadline);
    QVERIFY(commands(address).filter("SETPRM").isEmpty());
    QCOMPARE(simulator.deviceState(address).value("label").toString(), QString("Old"));
}

void TestConfiguration::pendingRequestDroppedWhenManagerDestroyed()
{
    const QString address = "00:1A:2B:3C:6E:91";
    QVERIFY(configure(address));
    QVERIFY(cutOff(address));
    QTRY_COMPARE_WITH_TIMEOUT(ble->configLinkState(), int(Ble::NotConnected), Deadline);

    auto outcomes = std::make_shared<Outcomes>();
    ble->requestLabelChange("Never", recordInto(outcomes));
    ble.reset();
    QCOMPARE(outcomes->count(), 1);
    QVERIFY(!outcomes->result(0));
    QVERIFY(commands(address).filter("SETPRM").isEmpty());
}

BRIVANE_TEST_MAIN(TestConfiguration)
#include "tst_configuration.moc"
