#include "ble.h"

#include "bluez.h"
#include "bluezadapter.h"
#include "bluezobjectmanager.h"

#include <QtDebug>

Ble::InitResult Ble::init(const QString &adapterPath)
{
    if (!Bluez::busConnected()) {
        qWarning() << "Ble::init: System D-Bus is not connected";
        return InitNoSystemBus;
    }
    if (!Bluez::serviceRunning()) {
        qWarning() << "Ble::init: org.bluez service is not registered on D-Bus";
        return InitNoBluez;
    }

    QString path = adapterPath;
    if (path.isEmpty()) {
        ManagedObjects objects;
        QString error;
        if (!Bluez::ObjectManager().managedObjects(objects, &error)) {
            qWarning() << "Ble::init: Failed to query BlueZ ObjectManager:" << error;
            return InitNoAdapter;
        }
        // The map is in ascending path order, so the first adapter found is
        // the one taken.
        for (auto it = objects.constBegin(); it != objects.constEnd() && path.isEmpty(); ++it) {
            if (it.value().contains(Bluez::adapterInterface))
                path = it.key();
        }
        if (path.isEmpty()) {
            qWarning() << "Ble::init: No org.bluez.Adapter1 found";
            return InitNoAdapter;
        }
    }

    const Bluez::Adapter adapter(path);
    if (!adapter.isValid()) {
        qWarning() << "Ble::init: Adapter interface invalid at" << path;
        return InitAdapterUnusable;
    }
    if (!adapter.powered() && (!adapter.setPowered(true) || !adapter.powered())) {
        qWarning() << "Ble::init: Failed to power on adapter at" << path;
        return InitAdapterUnusable;
    }
    this->adapterPath = path;
    return InitOk;
}
