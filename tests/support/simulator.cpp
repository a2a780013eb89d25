/*
 * Launches a Python simulator as a child process, reads its bus address from a line on its
 * standard output and steers it over a separate D-Bus connection. The control wrappers send their
 * arguments through call() and hand the reply to ok(), which turns an error into false and keeps
 * its text in m_error. They need a successful start() first. stop() takes everything down again,
 * also after a start() that got only part of the way.
 */
#include "simulator.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>

#include <atomic>

namespace BrivaneTest {

namespace {
const char kService[] = "org.kavrelo.BrivaneSim";
const char kPath[] = "/org/kavrelo/BrivaneSim";
const char kInterface[] = "org.kavrelo.BrivaneSim.Control";
const char kReadyPrefix[] = "BRIVANE_SIM_BUS=";
const int kStartTimeoutMs = 15000;   // generous: a loaded 2-core machine
const int kCallTimeoutMs = 10000;

// Numbers the control connections. connectToBus() returns the existing connection when a name is
// already in use, so a repeated name could lead to another simulator's bus.
std::atomic<int> g_instances{0};
} // namespace

Simulator::Simulator() = default;

Simulator::~Simulator()
{
    stop();
}

bool Simulator::start(const QStringList &options)
{
    stop();
    m_error.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("/usr/bin/python3"));
    m_process->setArguments(QStringList{QStringLiteral(BRIVANE_SOURCE_DIR "/sim/brivane_sim.py")} + options);
    m_process->setWorkingDirectory(QDir::tempPath());
    // The simulator's own complaints belong in the test's output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start();
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        // stop() leaves m_error alone, so the reason set here is still there for errorString()
        // afterwards.
        m_error = QStringLiteral("simulator did not start: ") + m_process->errorString();
        stop();
        return false;
    }

    QByteArray line;
    // One deadline covers all the output, so a simulator that keeps printing other lines cannot
    // prolong the wait.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // Only whole lines are taken, so an address that arrives in two pieces is not cut short.
        if (m_process->canReadLine()) {
            line = m_process->readLine().trimmed();
            if (line.startsWith(kReadyPrefix))
                break;
            // Emptied so that a line without the prefix is not taken for the address when the loop
            // ends; the check below relies on it.
            line.clear();
            continue;
        }
        // Tested only when no full line is buffered, so output written just before the process
        // ended is still read.
        if (m_process->state() != QProcess::Running)
            break;
        // The remaining time may have dropped to 0 since the loop condition was tested, hence the
        // minimum of 1 ms.
        m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    if (line.isEmpty()) {
        m_error = QStringLiteral("simulator gave no bus address");
        stop();
        return false;
    }

    // sizeof counts the terminating null, so 17 - 1 = 16 characters are dropped:
    // "BRIVANE_SIM_BUS=unix:path=/tmp/x" leaves "unix:path=/tmp/x".
    m_address = QString::fromUtf8(line.mid(int(sizeof(kReadyPrefix)) - 1));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    m_connectionName = QStringLiteral("brivane-sim-control-%1").arg(++g_instances);
    // A named connection leaves QDBusConnection::systemBus() for the code under test to open. Qt
    // keeps it open under its name after this local handle is gone, and call() finds it again by
    // that name.
    QDBusConnection control = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!control.isConnected()) {
        m_error = QStringLiteral("cannot reach the simulator's bus: ") + control.lastError().message();
        stop();
        return false;
    }
    return true;
}

void Simulator::stop()
{
    // The control connection is closed while the bus is still up, before the process that provides
    // it ends.
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    if (m_process) {
        // Each of the three stages waits up to 3 seconds, so a simulator that does not respond
        // holds stop() for about 9 seconds at most.
        if (m_process->state() != QProcess::NotRunning) {
            // Closing its stdin is the orderly stop; the signals are the fallback.
            m_process->closeWriteChannel();
            if (!m_process->waitForFinished(3000)) {
                m_process->terminate();
                if (!m_process->waitForFinished(3000)) {
                    m_process->kill();
                    m_process->waitForFinished(3000);
                }
            }
        }
        m_process.reset();
    }
    m_address.clear();
}

bool Simulator::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString Simulator::busAddress() const
{
    return m_address;
}

qint64 Simulator::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QString Simulator::errorString() const
{
    return m_error;
}

QDBusMessage Simulator::call(const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                      QString::fromLatin1(kInterface), method);
    msg.setArguments(args);
    // The error reply is built locally, so ok() and callers of call() treat a missing simulator
    // like any failed call.
    if (m_connectionName.isEmpty())
        return msg.createErrorReply(QStringLiteral("org.kavrelo.BrivaneSim.Error.NotRunning"),
                                    QStringLiteral("the simulator is not running"));
    // QDBus::Block waits without running the event loop, so no queued slots of the test run in the
    // middle of a control call. A timeout comes back as an error reply.
    return QDBusConnection(m_connectionName).call(msg, QDBus::Block, kCallTimeoutMs);
}

// A success does not clear m_error, so its text is meaningful only right after a failure.
bool Simulator::ok(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
        return false;
    }
    return true;
}

bool Simulator::addDevice(const QVariantMap &props)
{
    return ok(call(QStringLiteral("AddDevice"), {props}));
}

bool Simulator::removeDevice(const QString &address)
{
    return ok(call(QStringLiteral("RemoveDevice"), {address}));
}

bool Simulator::setRssi(const QString &address, int rssi)
{
    return ok(call(QStringLiteral("SetRssi"), {address, rssi}));
}

bool Simulator::setRssiMotion(const QString &address, int from, int to, double periodSeconds)
{
    // Qt derives the D-Bus signature from the C++ types, here "siid", so changing a parameter's
    // type changes the message that is sent.
    return ok(call(QStringLiteral("SetRssiMotion"), {address, from, to, periodSeconds}));
}

bool Simulator::setAdvertising(const QString &address, bool on)
{
    return ok(call(QStringLiteral("SetAdvertising"), {address, on}));
}

bool Simulator::setFault(const QString &address, const QString &fault, bool on)
{
    return ok(call(QStringLiteral("SetFault"), {address, fault, on}));
}

bool Simulator::setReplyDelay(const QString &address, int delayMs)
{
    return ok(call(QStringLiteral("SetReplyDelay"), {address, delayMs}));
}

bool Simulator::setRecord(const QString &address, const QByteArray &recordData, const QByteArray &recordHdr)
{
    // Both arrays travel as D-Bus byte arrays (ay), so zero bytes inside them are kept.
    return ok(call(QStringLiteral("SetRecord"), {address, recordData, recordHdr}));
}

bool Simulator::setPowerRefused(bool refused)
{
    return ok(call(QStringLiteral("SetPowerRefused"), {refused}));
}

bool Simulator::setPacing(int payload, int perInterval, double intervalMs)
{
    return ok(call(QStringLiteral("SetPacing"), {payload, perInterval, intervalMs}));
}

bool Simulator::emitRawDeviceProperties(const QString &path, const QVariantMap &changed)
{
    // The path is sent as a plain string, not as a D-Bus object path, so its syntax is not checked
    // on the way.
    return ok(call(QStringLiteral("EmitRawDeviceProperties"), {path, changed}));
}

QVariantMap Simulator::deviceState(const QString &address)
{
    const QDBusMessage reply = call(QStringLiteral("GetDeviceState"), {address});
    if (!ok(reply) || reply.arguments().isEmpty())
        return {};
    // The map arrives still marshalled as a QDBusArgument, which qdbus_cast unpacks. Maps nested
    // in its values stay marshalled and need a cast of their own.
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

bool Simulator::resetLogs(const QString &address)
{
    return ok(call(QStringLiteral("ResetLogs"), {address}));
}

bool Simulator::grantTxCredits(const QString &address, int credits)
{
    return ok(call(QStringLiteral("GrantTxCredits"), {address, credits}));
}

bool Simulator::sendBytes(const QString &address, const QByteArray &data)
{
    return ok(call(QStringLiteral("SendBytes"), {address, data}));
}

bool Simulator::sendNotification(const QString &address, const QByteArray &value)
{
    return ok(call(QStringLiteral("SendNotification"), {address, value}));
}

bool Simulator::sendNotifications(const QString &address, const QByteArray &value, int count)
{
    return ok(call(QStringLiteral("SendNotifications"), {address, value, count}));
}

bool Simulator::sendIndication(const QString &address, const QByteArray &value)
{
    return ok(call(QStringLiteral("SendIndication"), {address, value}));
}

bool Simulator::disconnectDevice(const QString &address)
{
    return ok(call(QStringLiteral("DisconnectDevice"), {address}));
}

QVariantMap Simulator::monitorProps(const QString &address, const QString &name, int rssi,
                                    const QString &serial, const QString &label)
{
    QVariantMap props{
        {QStringLiteral("address"), address},
        {QStringLiteral("name"), name},
        {QStringLiteral("rssi"), rssi},
        {QStringLiteral("label"), label},
    };
    // Without a serial the key is left out altogether, whereas an empty label is still sent. The
    // defaults thus give four keys: address, name, rssi (-60) and label.
    if (!serial.isEmpty())
        props.insert(QStringLiteral("serial"), serial);
    return props;
}

} // namespace BrivaneTest
