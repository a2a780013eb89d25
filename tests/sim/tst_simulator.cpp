/*
 * Runs the BlueZ simulator on a bus of its own and checks it from the client side with ordinary
 * D-Bus calls, and from the inside through the Simulator object. Each test creates its own
 * Simulator, whose destructor ends the processes behind it. Only the first test goes through
 * QDBusConnection::systemBus(), because Qt opens that connection once and keeps it. Later tests
 * connect by bus address under a name, and close that name when done.
 */
#include "simulator.h"
#include "testenv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>

using namespace BrivaneTest;

// The shape of a GetManagedObjects reply: object path, then interface name, then property name and
// value.
typedef QMap<QString, QVariantMap> InterfaceMap;
typedef QMap<QDBusObjectPath, InterfaceMap> ManagedObjects;
// The macro needs the typedef name, since the comma inside a QMap type would split its arguments.
Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ManagedObjects)

namespace {

const QString kAddress = QStringLiteral("00:1A:2B:3C:4D:5E");
// The same address as above with underscores for colons, below adapter hci0. The two constants
// must change together.
const QString kDevicePath = QStringLiteral("/org/bluez/hci0/dev_00_1A_2B_3C_4D_5E");

// Pids whose parent is pid, read from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 child = entry.toLongLong(&numeric);
        // Entries of /proc that are not numbers do not stand for processes.
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        // A process may end between the listing and this open; it is then simply left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // fields are counted from after the last one. For "4242 (dbus-daemon) S 4200 ..." the list
        // starts with S and 4200: the state, then the parent's pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            result << child;
    }
    return result;
}

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // A zombie has already exited and only waits for its parent to collect it, so state Z counts
    // as not alive.
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

ManagedObjects managedObjects(const QDBusConnection &bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    // The reply can only be unpacked once initTestCase has registered both map types. An error
    // reply becomes an empty map, which callers see as a bus without objects.
    QDBusReply<ManagedObjects> reply = bus.call(call);
    return reply.isValid() ? reply.value() : ManagedObjects();
}

QVariant deviceProperty(const QDBusConnection &bus, const QString &name)
{
    // The property is fetched over the bus on each call, so the function can be polled until a
    // value changes.
    QDBusInterface device(QStringLiteral("org.bluez"), kDevicePath, QStringLiteral("org.bluez.Device1"), bus);
    return device.property(name.toLatin1().constData());
}

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void systemBusReachesTheSimulator();
    void startOptionsShapeTheBus_data();
    void startOptionsShapeTheBus();
    void deviceConnectsAndResolvesServices();
    void controlCallsReportErrors();
    void stopLeavesNoProcessBehind();
};

void TestSimulator::initTestCase()
{
    // The inner map comes first, as the outer one is built from it.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
}

void TestSimulator::systemBusReachesTheSimulator()
{
    Simulator sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // start() has put the simulator's address into this process's environment. QtDBus reads the
    // variable when it first opens the system bus, so the simulator must be running before
    // systemBus() is called.
    QCOMPARE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), sim.busAddress());
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.isConnected());
    QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.bluez")));
    QVERIFY(managedObjects(bus).contains(QDBusObjectPath(QStringLiteral("/org/bluez/hci0"))));
}

void TestSimulator::startOptionsShapeTheBus_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("bluez");
    QTest::addColumn<QStringList>("adapters");
    QTest::addColumn<bool>("powered");

    QTest::newRow("default: one powered adapter") << QStringList() << true << QStringList{"hci0"} << true;
    // Without org.bluez the test stops at the service check, so the last two columns are not used
    // in this row.
    QTest::newRow("no org.bluez") << QStringList{"--no-bluez"} << false << QStringList() << false;
    QTest::newRow("BlueZ without adapter") << QStringList{"--no-adapter"} << true << QStringList() << false;
    QTest::newRow("two adapters") << QStringList{"--adapters", "hci0,hci1"} << true << QStringList{"hci0", "hci1"} << true;
    QTest::newRow("unpowered adapter") << QStringList{"--unpowered"} << true << QStringList{"hci0"} << false;
}

void TestSimulator::startOptionsShapeTheBus()
{
    QFETCH(QStringList, options);
    QFETCH(bool, bluez);
    QFETCH(QStringList, adapters);
    QFETCH(bool, powered);

    Simulator sim;
    QVERIFY2(sim.start(options), qPrintable(sim.errorString()));
    // The name is used again for the next row. connectToBus returns an existing connection of the
    // same name, so without the disconnect at the end that row would talk to the bus of this one.
    QDBusConnection bus = QDBusConnection::connectToBus(sim.busAddress(), QStringLiteral("options"));
    QCOMPARE(bus.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(), bluez);
    if (bluez) {
        QStringList found;
        const ManagedObjects objects = managedObjects(bus);
        // QMap iterates in key order, so hci0 is found before hci1 and the list can be compared
        // directly with the expected one.
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            if (it.value().contains(QStringLiteral("org.bluez.Adapter1"))) {
                // Keeps the last part of the path: /org/bluez/hci0 gives hci0.
                found << it.key().path().section(QLatin1Char('/'), -1);
                QCOMPARE(it.value().value(QStringLiteral("org.bluez.Adapter1")).value(QStringLiteral("Powered")).toBool(),
                         powered);
            }
        }
        QCOMPARE(found, adapters);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("options"));
}

void TestSimulator::deviceConnectsAndResolvesServices()
{
    Simulator sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    QVERIFY2(sim.addDevice(Simulator::monitorProps(kAddress, QStringLiteral("QVX-740 sim"), -55,
                                                   QStringLiteral("ABCD1234EFGH5678IJKL"), QStringLiteral("Room 3"))),
             qPrintable(sim.errorString()));
    QDBusConnection bus = QDBusConnection::connectToBus(sim.busAddress(), QStringLiteral("device"));
    QCOMPARE(deviceProperty(bus, QStringLiteral("Name")).toString(), QStringLiteral("QVX-740 sim"));
    QCOMPARE(deviceProperty(bus, QStringLiteral("RSSI")).toInt(), -55);

    QDBusInterface device(QStringLiteral("org.bluez"), kDevicePath, QStringLiteral("org.bluez.Device1"), bus);
    // The reply only confirms the connection. Connected must be true at once, whereas
    // ServicesResolved may follow later and is therefore polled for up to ten seconds, before the
    // service object is looked up.
    QDBusMessage reply = device.call(QStringLiteral("Connect"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(deviceProperty(bus, QStringLiteral("Connected")).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(deviceProperty(bus, QStringLiteral("ServicesResolved")).toBool(), 10000);
    QVERIFY(managedObjects(bus).contains(QDBusObjectPath(kDevicePath + QStringLiteral("/service000a"))));

    const QVariantMap state = sim.deviceState(kAddress);
    QCOMPARE(state.value(QStringLiteral("connected")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("label")).toString(), QStringLiteral("Room 3"));
    // Connecting and resolving services must not send the device anything by themselves, so both
    // records are still empty.
    QCOMPARE(state.value(QStringLiteral("commands")).toStringList(), QStringList());
    QCOMPARE(state.value(QStringLiteral("bytesWritten")).toByteArray(), QByteArray());

    // The link is dropped from the device's side here, and the client has to see Connected change
    // without having asked for it.
    QVERIFY(sim.disconnectDevice(kAddress));
    QTRY_VERIFY_WITH_TIMEOUT(!deviceProperty(bus, QStringLiteral("Connected")).toBool(), 10000);
    QDBusConnection::disconnectFromBus(QStringLiteral("device"));
}

void TestSimulator::controlCallsReportErrors()
{
    Simulator sim;
    QVERIFY(!sim.setFault(kAddress, QStringLiteral("badCrcBlock"), true));   // not running yet
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // The simulator now runs but has no such device. The same call succeeds further down, once the
    // device has been added, so the missing device is what makes it fail here.
    QVERIFY(!sim.setFault(kAddress, QStringLiteral("badCrcBlock"), true));
    QVERIFY(sim.errorString().contains(QStringLiteral("NoSuchDevice")));
    QVERIFY(sim.addDevice(Simulator::monitorProps(kAddress, QStringLiteral("OVELKA"))));
    // The device exists by now, so only the unknown fault name can be the reason for the refusal.
    QVERIFY(!sim.setFault(kAddress, QStringLiteral("noSuchFault"), true));
    QVERIFY(sim.setFault(kAddress, QStringLiteral("badCrcBlock"), true));
    QVERIFY(!sim.addDevice(Simulator::monitorProps(kAddress, QStringLiteral("OVELKA"))));   // twice
    // An unknown address gives an empty map.
    QVERIFY(sim.deviceState(QStringLiteral("00:00:00:00:00:01")).isEmpty());
}

void TestSimulator::stopLeavesNoProcessBehind()
{
    // Declared outside the block, so the pids are still known after the simulator is gone.
    qint64 launcher = 0;
    QList<qint64> children;
    {
        Simulator sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        launcher = sim.processId();
        // Has to happen while the launcher lives: once it exits, its children get another parent
        // and can no longer be found by its pid.
        children = childrenOf(launcher);
        QVERIFY(!children.isEmpty());   // its dbus-daemon
    }   // the destructor stops it
    // Checked without waiting, so the destructor may return only after the launcher has ended. The
    // children get up to ten seconds, as they may end a little after it.
    QVERIFY(!alive(launcher));
    for (qint64 child : children)
        QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 10000);
}

BRIVANE_TEST_MAIN(TestSimulator)
#include "tst_simulator.moc"
