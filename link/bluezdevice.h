#pragma once

#include "bluez.h"

#include <QDBusPendingCall>
#include <QString>
#include <QVariant>

namespace Bluez {

// "org.bluez.Device1" at one device path.
class Device
{
public:
    explicit Device(QString path);

    const QString &path() const { return objectPath; }
    // As an interface proxy judges it (see interfaceProxyValid): an object
    // BlueZ does not have yet can still be valid and fail its calls.
    bool isValid() const;

    // The value, or an invalid QVariant when the read failed.
    QVariant property(const QString &name) const;
    bool connected() const;
    // True once BlueZ has made the device's GATT objects.
    bool servicesResolved() const;

    // "Connect", answered once the connection is made or has failed.
    QDBusPendingCall startConnect() const;
    Reply disconnect() const;

private:
    QString objectPath;
};

} // namespace Bluez
