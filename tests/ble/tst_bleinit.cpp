// Adapter bring-up against the simulator. The system bus connection is made
// once per process, so every case runs in a child process of its own (this
// executable again, told by an environment variable to run one row).

#include "ble.h"
#include "bluezprobe.h"
#include "simulator.h"
#include "testenv.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {
// Only the presence of this variable is tested, never its value.
const char *const childVariable = "BRIVANE_BLE_INIT_CHILD";
}

// QtTest calls the one slot once per row, in parent and child alike. In the parent a row only
// starts a process and judges how it ended, while Ble and the simulator are created in the child.
class TestBleInit : public QObject
{
    Q_OBJECT
private slots:
    void initResult_data();
    void initResult();

private:
    void runInChild();
    void runCase();
};

// Row names must stay unique, because the parent passes the name to the child to select the row.
// An empty warning means none is expected, and an empty chosenAdapter ends the case after the
// result check.
void TestBleInit::initResult_data()
{
    QTest::addColumn<bool>("withSimulator");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("adapterArgument");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("chosenAdapter");

    QTest::newRow("no bus") << false << QStringList() << QString() << -1
                            << "^Ble::init: System D-Bus is not connected$" << QString();
    QTest::newRow("no bluez") << true << QStringList{"--no-bluez"} << QString() << -2
                              << "^Ble::init: org.bluez service is not registered on D-Bus$" << QString();
    QTest::newRow("no adapter") << true << QStringList{"--no-adapter"} << QString() << -3
                                << "^Ble::init: No org.bluez.Adapter1 found$" << QString();
    QTest::newRow("power write refused")
        << true << QStringList{"--unpowered", "--refuse-power"} << QString() << -4
        << "^Ble::init: Failed to power on adapter at \"/org/bluez/hci0\"$" << QString();
    QTest::newRow("power stays off after write")
        << true << QStringList{"--unpowered", "--power-stays-off"} << QString() << -4
        << "^Ble::init: Failed to power on adapter at \"/org/bluez/hci0\"$" << QString();
    QTest::newRow("unpowered adapter powered on")
        << true << QStringList{"--unpowered"} << QString() << 0 << QString() << "hci0";
    // A write would be refused here, so success shows nothing was written.
    QTest::newRow("powered adapter not written to")
        << true << QStringList{"--refuse-power"} << QString() << 0 << QString() << "hci0";
    QTest::newRow("two adapters, first in string order")
        << true << QStringList{"--adapters", "hci1,hci0"} << QString() << 0 << QString() << "hci0";
    // Strings compare character by character: "hci10" and "hci2" first differ at '1' against '2',
    // so hci10 wins although 10 is the larger number.
    QTest::newRow("hci10 sorts before hci2")
        << true << QStringList{"--adapters", "hci2,hci10"} << QString() << 0 << QString() << "hci10";
    // This result is -4 as in the power failures above, so only the warning pattern tells the
    // cases apart.
    QTest::newRow("given adapter that is not there")
        << true << QStringList() << "/org/bluez/hci9" << -4
        << "^Ble::init: Adapter interface invalid at \"/org/bluez/hci9\"$" << QString();
    QTest::newRow("given adapter used without search")
        << true << QStringList{"--adapters", "hci0,hci1"} << "/org/bluez/hci1" << 0 << QString() << "hci1";
}

void TestBleInit::initResult()
{
    // The child has to take the first branch, or it would start a child of its own, and so on
    // without end.
    if (qEnvironmentVariableIsSet(childVariable))
        runCase();
    else
        runInChild();
}

void TestBleInit::runInChild()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childVariable, "1");
    child.setProcessEnvironment(environment);
    // Merged so that the child's warnings on stderr appear in the failure text too.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The row name travels as part of one list element with no shell involved, so its spaces and
    // commas need no quoting.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("initResult:%1").arg(QString::fromUtf8(QTest::currentDataTag()))});
    QVERIFY(child.waitForStarted());
    // 240 s is below QtTest's default limit of 300 s per test function, so a hung child is
    // reported here with its output.
    const bool finished = child.waitForFinished(240000);
    if (!finished)
        child.kill();
    const QByteArray output = child.readAll();
    QVERIFY2(finished, output.constData());
    // The exit status comes first because an exit code means nothing after a crash.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
}

void TestBleInit::runCase()
{
    QFETCH(bool, withSimulator);
    QFETCH(QStringList, options);
    QFETCH(QString, adapterArgument);
    QFETCH(int, expected);
    QFETCH(QString, warning);
    QFETCH(QString, chosenAdapter);

    // Declared before the manager, so it is destroyed after it and the bus outlasts the manager.
    BrivaneTest::Simulator simulator;
    if (withSimulator)
        QVERIFY(simulator.start(options));
    // Has to precede init: QtTest then swallows the matching warning, and fails the row if it
    // never comes.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    Ble ble;
    QCOMPARE(int(ble.init(adapterArgument)), expected);
    // The rows where init fails stop here, since they name no adapter to look at.
    if (chosenAdapter.isEmpty())
        return;

    BluezProbe bluez(simulator.busAddress());
    QVERIFY(bluez.powered(chosenAdapter));
    // Discovery runs on the adapter that init chose, and on no other.
    ble.startWorker();
    ble.requestScan();
    // The request is carried out by the worker later, so the state is polled.
    QTRY_VERIFY_WITH_TIMEOUT(bluez.discovering(chosenAdapter), 20000);
    // An adapter the row does not have gives the probe an error reply, which reads as false, so
    // one list serves every row.
    for (const QString &adapter : {QStringLiteral("hci0"), QStringLiteral("hci1"), QStringLiteral("hci2"),
                                   QStringLiteral("hci10")}) {
        if (adapter != chosenAdapter)
            QVERIFY(!bluez.discovering(adapter));
    }
    ble.stopWorker();
}

BRIVANE_TEST_MAIN(TestBleInit)
#include "tst_bleinit.moc"
