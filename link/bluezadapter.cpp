/*
 * Maps one adapter's operations onto its object path: properties go through a temporary Properties
 * object, methods through the blocking call. The Adapter itself stores only the path, so state is
 * asked for anew each time and two successive reads may differ.
 */
#include "bluezadapter.h"

#include "bluezproperties.h"
#include "deviceaddress.h"

#include <QDBusObjectPath>

#include <utility>

namespace Bluez {

Adapter::Adapter(QString path)
    : objectPath(std::move(path))
{
}

bool Adapter::isValid() const
{
    return Properties(objectPath).get(adapterInterface, QStringLiteral("Address")).isValid();
}

bool Adapter::powered() const
{
    // An invalid QVariant converts to false, so false can also mean that the read failed, not only
    // that the adapter is off.
    return Properties(objectPath).get(adapterInterface, QStringLiteral("Powered")).toBool();
}

bool Adapter::setPowered(bool on) const
{
    return Properties(objectPath).set(adapterInterface, QStringLiteral("Powered"), on);
}

bool Adapter::discovering() const
{
    return Properties(objectPath).get(adapterInterface, QStringLiteral("Discovering")).toBool();
}

Reply Adapter::setDiscoveryFilter(const QVariantMap &filter) const
{
    return call(objectPath, adapterInterface, QStringLiteral("SetDiscoveryFilter"), {filter});
}

Reply Adapter::startDiscovery() const
{
    return call(objectPath, adapterInterface, QStringLiteral("StartDiscovery"));
}

Reply Adapter::stopDiscovery() const
{
    return call(objectPath, adapterInterface, QStringLiteral("StopDiscovery"));
}

Reply Adapter::removeDevice(const QString &devicePath) const
{
    // The path must travel as the D-Bus object path type; a plain QString would be sent as a
    // string and not fit the method's signature.
    return call(objectPath, adapterInterface, QStringLiteral("RemoveDevice"),
                {QVariant::fromValue(QDBusObjectPath(devicePath))});
}

QString Adapter::devicePath(quint64 address) const
{
    // D-Bus object paths allow no colons, hence the underscores between the octets.
    return QStringLiteral("%1/dev_%2").arg(objectPath,
                                          DeviceAddress::toText(address).replace(QLatin1Char(':'), QLatin1Char('_')));
}

} // namespace Bluez
