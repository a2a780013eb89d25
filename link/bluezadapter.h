#pragma once

#include "bluez.h"

#include <QString>
#include <QVariantMap>

namespace Bluez {

// "org.bluez.Adapter1" at one adapter path.
class Adapter
{
public:
    explicit Adapter(QString path);

    const QString &path() const { return objectPath; }
    // Whether the adapter is there to be talked to. Every adapter has an
    // address: an answer shows that the object exists and speaks the adapter
    // interface, without an introspection round trip.
    bool isValid() const;

    bool powered() const;
    // True when BlueZ accepted the write.
    bool setPowered(bool on) const;
    bool discovering() const;

    Reply setDiscoveryFilter(const QVariantMap &filter) const;
    Reply startDiscovery() const;
    Reply stopDiscovery() const;
    Reply removeDevice(const QString &devicePath) const;

    // The object path BlueZ gives the device with this address on this
    // adapter: the adapter path, "/dev_" and the octets joined by '_'.
    QString devicePath(quint64 address) const;

private:
    QString objectPath;
};

} // namespace Bluez
