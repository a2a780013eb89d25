/*
 * Reads one device's state and starts or ends its connection, keeping nothing but the object path.
 */
#include "bluezdevice.h"

#include "bluezproperties.h"

#include <utility>

namespace Bluez {

Device::Device(QString path)
    : objectPath(std::move(path))
{
}

bool Device::isValid() const
{
    return interfaceProxyValid(objectPath, deviceInterface);
}

QVariant Device::property(const QString &name) const
{
    return Properties(objectPath).get(deviceInterface, name);
}

bool Device::connected() const
{
    // A failed read gives an invalid QVariant and so false, the same as a device that is not
    // connected.
    return property(QStringLiteral("Connected")).toBool();
}

bool Device::servicesResolved() const
{
    return property(QStringLiteral("ServicesResolved")).toBool();
}

QDBusPendingCall Device::startConnect() const
{
    // Returns before the connection is made; the bus library's default timeout applies.
    return startCall(objectPath, deviceInterface, QStringLiteral("Connect"));
}

Reply Device::disconnect() const
{
    return call(objectPath, deviceInterface, QStringLiteral("Disconnect"));
}

} // namespace Bluez
