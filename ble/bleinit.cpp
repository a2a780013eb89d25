#include "ble.h"

#include "bluez.h"
#include "bluezadapter.h"
#include "bluezobjectmanager.h"

#include <QtDebug>

int Ble::init(const QString &adapterPath)
{
    if (!Bluez::busConnected()) {
        qWarning() << "Ble::init: System D-Bus is not connected";
        return -1;
    }
    if (!Bluez::serviceRunning()) {
        qWarning() << "Ble::init: org.bluez service is not registered on D-Bus";
        return -2;
    }

    QString path = adapterPath;
    if (path.isEmpty()) {
        ManagedObjects objects;
        QString error;
        if (!Bluez::ObjectManager().managedObjects(objects, &error)) {
            qWarning() << "Ble::init: Failed to query BlueZ ObjectManager:" << error;
            return -3;
        }
        // The map is in ascending path order, so the first adapter found is
        // the one taken.
        for (auto it = objects.constBegin(); it != objects.constEnd() && path.isEmpty(); ++it) {
            if (it.value().contains(Bluez::adapterInterface))
                path = it.key();
        }
        if (path.isEmpty()) {
            qWarning() << "Ble::init: No org.bluez.Adapter1 found";
            return -3;
        }
    }

    const Bluez::Adapter adapter(path);
    if (!adapter.isValid()) {
        qWarning() << "Ble::init: Adapter interface invalid at" << path;
        return -4;
    }
    if (!adapter.powered() && (!adapter.setPowered(true) || !adapter.powered())) {
        qWarning() << "Ble::init: Failed to power on adapter at" << path;
        return -4;
    }
    this->adapterPath = path;
    return 0;
}
