#pragma once

// Reads the simulated BlueZ's state over a connection of its own to the
// simulator's bus, so a test sees what the manager did to BlueZ.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

class BluezProbe
{
public:
    explicit BluezProbe(const QString &busAddress)
        : bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("brivane-bluez-probe")))
    {
    }
    ~BluezProbe() { QDBusConnection::disconnectFromBus(QStringLiteral("brivane-bluez-probe")); }
    BluezProbe(const BluezProbe &) = delete;
    BluezProbe &operator=(const BluezProbe &) = delete;

    QVariant property(const QString &path, const QString &interface, const QString &name)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.bluez"), path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        message.setArguments({interface, name});
        const QDBusMessage reply = bus.call(message);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }
    bool powered(const QString &adapter)
    {
        return property("/org/bluez/" + adapter, "org.bluez.Adapter1", "Powered").toBool();
    }
    bool discovering(const QString &adapter = "hci0")
    {
        return property("/org/bluez/" + adapter, "org.bluez.Adapter1", "Discovering").toBool();
    }
    bool connected(const QString &path) { return property(path, "org.bluez.Device1", "Connected").toBool(); }
    // Connects the device as another program (or an earlier run) would.
    bool connectDevice(const QString &path)
    {
        const QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.bluez"), path, QStringLiteral("org.bluez.Device1"), QStringLiteral("Connect"));
        return bus.call(message).type() == QDBusMessage::ReplyMessage;
    }
    // Starts discovery as another program (or an earlier run) would.
    bool startDiscovery(const QString &adapter = "hci0")
    {
        const QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.bluez"), "/org/bluez/" + adapter, QStringLiteral("org.bluez.Adapter1"),
            QStringLiteral("StartDiscovery"));
        return bus.call(message).type() == QDBusMessage::ReplyMessage;
    }
    // Whether BlueZ still has a device object at this path.
    bool deviceExists(const QString &path) { return property(path, "org.bluez.Device1", "Address").isValid(); }

private:
    QDBusConnection bus;
};
