#pragma once

#include "bluez.h"

#include <QByteArray>
#include <QDBusPendingCall>
#include <QString>

namespace Bluez {

// "org.bluez.GattCharacteristic1" at one characteristic path.
class GattCharacteristic
{
public:
    // "command" writes without a response from the device, "request" waits for it.
    enum class WriteType { Command, Request };

    explicit GattCharacteristic(QString path);

    // As an interface proxy judges it (see interfaceProxyValid).
    bool isValid() const;

    Reply startNotify() const;
    Reply stopNotify() const;
    // "WriteValue" with the option "type", started without waiting. No
    // validity check: a proxy would introspect the object on every write.
    QDBusPendingCall startWrite(const QByteArray &value, WriteType type, int timeoutMs) const;

private:
    QString objectPath;
};

} // namespace Bluez
