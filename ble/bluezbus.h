#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QVariantList>

// Plain blocking calls to BlueZ on the system bus, for the places where the
// manager needs a clear answer (a value or nothing, accepted or refused).
namespace BluezBus {

extern const QString service;           // "org.bluez"
extern const QString adapterInterface;  // "org.bluez.Adapter1"
extern const QString deviceInterface;   // "org.bluez.Device1"

// The property's value, or an invalid QVariant when the read failed.
QVariant readProperty(const QString &path, const QString &interface, const QString &name);
// True when BlueZ accepted the write.
bool writeProperty(const QString &path, const QString &interface, const QString &name,
                   const QVariant &value);
// A blocking method call on an org.bluez object; the reply or the error.
QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                  const QVariantList &arguments = {});
// Whether the adapter at path is there to be talked to.
bool adapterProxyValid(const QString &path);

} // namespace BluezBus
