#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace BrivaneTest {

// Starts the BlueZ and monitor simulator (sim/brivane_sim.py) on its own
// private D-Bus bus and points DBUS_SYSTEM_BUS_ADDRESS at it, so the code under
// test reaches it as "the system bus". Everything it started is stopped by
// stop() or the destructor, also when a test fails half-way.
//
// QDBusConnection::systemBus() is made once per process: start the simulator
// before the first use of the system bus, and run cases that need a different
// bus set-up in child processes.
class Simulator
{
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Options as for the launcher: "--no-bluez", "--no-adapter",
    // "--adapters", "hci0,hci1", "--unpowered", "--refuse-power",
    // "--power-stays-off", "--monitors", FILE, "--pace", "20,4,7.5", ...
    bool start(const QStringList &options = {});
    void stop();
    bool isRunning() const;
    QString busAddress() const;
    qint64 processId() const;
    QString errorString() const;   // why start() or the last control call failed

    // The control object (org.kavrelo.BrivaneSim.Control). Every call blocks
    // and returns false / an empty map when the call failed; errorString() says why.
    bool addDevice(const QVariantMap &props);
    bool removeDevice(const QString &address);
    bool setRssi(const QString &address, int rssi);
    bool setRssiMotion(const QString &address, int from, int to, double periodSeconds);
    bool setAdvertising(const QString &address, bool on);
    bool setFault(const QString &address, const QString &fault, bool on);
    bool setReplyDelay(const QString &address, int delayMs);
    bool setRecord(const QString &address, const QByteArray &recordData, const QByteArray &recordHdr);
    bool setPowerRefused(bool refused);
    bool setPacing(int payload, int perInterval, double intervalMs);
    bool emitRawDeviceProperties(const QString &path, const QVariantMap &changed);
    QVariantMap deviceState(const QString &address);
    bool resetLogs(const QString &address);
    bool grantTxCredits(const QString &address, int credits);
    bool sendBytes(const QString &address, const QByteArray &data);
    bool sendNotification(const QString &address, const QByteArray &value);
    bool sendNotifications(const QString &address, const QByteArray &value, int count);
    bool sendIndication(const QString &address, const QByteArray &value);
    bool disconnectDevice(const QString &address);

    // Any control method by name, for what has no wrapper above.
    QDBusMessage call(const QString &method, const QVariantList &args = {});

    // A monitor's properties for addDevice with the usual defaults.
    static QVariantMap monitorProps(const QString &address, const QString &name,
                                    int rssi = -60, const QString &serial = QString(),
                                    const QString &label = QString());

private:
    bool ok(const QDBusMessage &reply);

    std::unique_ptr<QProcess> m_process;
    QString m_address;
    QString m_connectionName;
    QString m_error;
};

} // namespace BrivaneTest
