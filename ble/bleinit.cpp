/*
 * Settles which Bluetooth adapter to use, through BlueZ on the system D-Bus, and makes sure it is
 * powered. The checks build on one another, from the bus to the service, the adapter's path, its
 * proxy and its power. The first that fails logs a warning and returns the code for its stage.
 */
#include "ble.h"

#include "bluezbus.h"
#include "brivanebletio.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QtDebug>

Ble::InitResult Ble::init(const QString &adapterPath)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning() << "Ble::init: System D-Bus is not connected";
        return InitNoSystemBus;
    }
    QDBusConnectionInterface *busInterface = bus.interface();
    if (!busInterface || !busInterface->isServiceRegistered(BluezBus::service).value()) {
        qWarning() << "Ble::init: org.bluez service is not registered on D-Bus";
        return InitNoBluez;
    }

    // A path given by the caller skips the search but still has to pass the proxy and power
    // checks.
    QString path = adapterPath;
    if (path.isEmpty()) {
        const QDBusMessage reply = BluezBus::call(QStringLiteral("/"),
                                                  QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                  QStringLiteral("GetManagedObjects"));
        // The empty case has to be caught here, since constFirst() below needs at least one
        // argument.
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
            qWarning() << "Ble::init: Failed to query BlueZ ObjectManager:" << reply.errorMessage();
            return InitNoAdapter;
        }
        // A reply of another shape reads as no objects; the map is in
        // ascending path order, so the first adapter found is the one taken.
        ManagedObjects objects;
        decodeManagedObjects(reply.arguments().constFirst(), objects);
        for (auto it = objects.constBegin(); it != objects.constEnd() && path.isEmpty(); ++it) {
            if (it.value().contains(BluezBus::adapterInterface))
                path = it.key();
        }
        if (path.isEmpty()) {
            qWarning() << "Ble::init: No org.bluez.Adapter1 found";
            return InitNoAdapter;
        }
    }

    if (!BluezBus::adapterProxyValid(path)) {
        qWarning() << "Ble::init: Adapter interface invalid at" << path;
        return InitAdapterUnusable;
    }
    // An adapter that is already on is not written to. After a write the property is read back, so
    // success rests on the reported state and not on the write alone.
    if (!BluezBus::readProperty(path, BluezBus::adapterInterface, QStringLiteral("Powered")).toBool()) {
        if (!BluezBus::writeProperty(path, BluezBus::adapterInterface, QStringLiteral("Powered"), true)
            || !BluezBus::readProperty(path, BluezBus::adapterInterface, QStringLiteral("Powered")).toBool()) {
            qWarning() << "Ble::init: Failed to power on adapter at" << path;
            return InitAdapterUnusable;
        }
    }
    // Stored only after the last check, so a failed call leaves the earlier path in place.
    this->adapterPath = path;
    return InitOk;
}
