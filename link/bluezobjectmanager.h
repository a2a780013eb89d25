#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

class QObject;

// Object path -> interface -> property -> value, as GetManagedObjects returns
// it, in ascending path order.
using ManagedObjects = QMap<QString, QMap<QString, QVariantMap>>;

namespace Bluez {

// "org.freedesktop.DBus.ObjectManager" at "/": BlueZ's whole object tree, and
// the one place where its "InterfacesAdded" signal is subscribed.
class ObjectManager
{
public:
    // Fetches the tree (blocking, default timeout). False, with BlueZ's error
    // message when there is one, on an error reply or a reply without
    // arguments; a reply of another shape reads as no objects.
    bool managedObjects(ManagedObjects &objects, QString *errorMessage = nullptr) const;

    // Delivers "InterfacesAdded" to receiver's slot
    // (QDBusObjectPath, QMap<QString, QVariantMap>); that map type has to be
    // registered with the bus library first.
    static bool subscribeInterfacesAdded(QObject *receiver, const char *slot);
    static void unsubscribeInterfacesAdded(QObject *receiver, const char *slot);
};

} // namespace Bluez
