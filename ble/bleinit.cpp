#include "ble.h"

#include "bluezbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QtDebug>

namespace {

// Object paths of a GetManagedObjects reply that carry the given interface, in
// ascending string order. A reply of any other shape counts as no objects.
QStringList pathsWithInterface(const QVariant &reply, const QString &interface)
{
    QStringList paths;
    if (reply.userType() != qMetaTypeId<QDBusArgument>())
        return paths;
    const QDBusArgument arg = reply.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a{oa{sa{sv}}}"))
        return paths;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        arg.beginMapEntry();
        arg >> path >> interfaces;
        arg.endMapEntry();
        if (interfaces.contains(interface))
            paths << path.path();
    }
    arg.endMap();
    paths.sort();
    return paths;
}

} // namespace

int Ble::init(const QString &adapterPath)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning() << "Ble::init: System D-Bus is not connected";
        return -1;
    }
    QDBusConnectionInterface *busInterface = bus.interface();
    if (!busInterface || !busInterface->isServiceRegistered(BluezBus::service).value()) {
        qWarning() << "Ble::init: org.bluez service is not registered on D-Bus";
        return -2;
    }

    QString path = adapterPath;
    if (path.isEmpty()) {
        const QDBusMessage reply = BluezBus::call(QStringLiteral("/"),
                                                  QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                  QStringLiteral("GetManagedObjects"));
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
            qWarning() << "Ble::init: Failed to query BlueZ ObjectManager:" << reply.errorMessage();
            return -3;
        }
        const QStringList adapters = pathsWithInterface(reply.arguments().constFirst(),
                                                        BluezBus::adapterInterface);
        if (adapters.isEmpty()) {
            qWarning() << "Ble::init: No org.bluez.Adapter1 found";
            return -3;
        }
        path = adapters.constFirst();
    }

    if (!BluezBus::adapterProxyValid(path)) {
        qWarning() << "Ble::init: Adapter interface invalid at" << path;
        return -4;
    }
    if (!BluezBus::readProperty(path, BluezBus::adapterInterface, QStringLiteral("Powered")).toBool()) {
        if (!BluezBus::writeProperty(path, BluezBus::adapterInterface, QStringLiteral("Powered"), true)
            || !BluezBus::readProperty(path, BluezBus::adapterInterface, QStringLiteral("Powered")).toBool()) {
            qWarning() << "Ble::init: Failed to power on adapter at" << path;
            return -4;
        }
    }
    this->adapterPath = path;
    return 0;
}
