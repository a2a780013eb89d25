/*
 * Switches a characteristic's notifications with blocking calls, but starts writes without
 * waiting, so a write's failure shows only in the pending call.
 */
#include "bluezgattcharacteristic.h"

#include <QVariantMap>

#include <utility>

namespace Bluez {

GattCharacteristic::GattCharacteristic(QString path)
    : objectPath(std::move(path))
{
}

bool GattCharacteristic::isValid() const
{
    return interfaceProxyValid(objectPath, gattCharacteristicInterface);
}

Reply GattCharacteristic::startNotify() const
{
    return call(objectPath, gattCharacteristicInterface, QStringLiteral("StartNotify"));
}

Reply GattCharacteristic::stopNotify() const
{
    return call(objectPath, gattCharacteristicInterface, QStringLiteral("StopNotify"));
}

QDBusPendingCall GattCharacteristic::startWrite(const QByteArray &value, WriteType type, int timeoutMs) const
{
    // "request" is a write the remote device acknowledges, "command" one it does not, so success
    // of a command does not show that the value arrived.
    const QVariantMap options{{QStringLiteral("type"), type == WriteType::Request ? QStringLiteral("request")
                                                                                   : QStringLiteral("command")}};
    return startCall(objectPath, gattCharacteristicInterface, QStringLiteral("WriteValue"), {value, options},
                     timeoutMs);
}

} // namespace Bluez
