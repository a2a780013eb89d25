/*
 * Reads BlueZ's object tree with one GetManagedObjects call, unpacks the reply by hand into nested
 * maps, and connects or disconnects receivers for InterfacesAdded on the system bus. A failed call
 * returns false, while a reply that cannot be unpacked returns true with an empty tree.
 * Subscribing and unsubscribing use the same path, interface and signal constants, because a
 * disconnect has to name the same match as the connect it undoes.
 */
#include "bluezobjectmanager.h"

#include "bluez.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>

namespace Bluez {

namespace {
const QString objectManagerPath = QStringLiteral("/");
const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString interfacesAddedSignal = QStringLiteral("InterfacesAdded");

// One GetManagedObjects reply argument; no objects when it is of another shape.
ManagedObjects decode(const QVariant &argument)
{
    ManagedObjects objects;
    if (argument.userType() != qMetaTypeId<QDBusArgument>())
        return objects;
    const QDBusArgument arg = argument.value<QDBusArgument>();
    // The extraction below relies on this exact nesting: object path, then interface name, then
    // property name to variant.
    if (arg.currentSignature() != QLatin1String("a{oa{sa{sv}}}"))
        return objects;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        arg.beginMapEntry();
        arg >> path >> interfaces;
        arg.endMapEntry();
        objects.insert(path.path(), interfaces);
    }
    arg.endMap();
    return objects;
}
} // namespace

bool ObjectManager::managedObjects(ManagedObjects &objects, QString *errorMessage) const
{
    // Cleared before the call, so a caller that reuses its map does not find the previous tree in
    // it after a failure.
    objects.clear();
    const Reply reply = call(objectManagerPath, objectManagerInterface, QStringLiteral("GetManagedObjects"));
    const QVariantList arguments = reply.arguments();
    if (!reply.ok() || arguments.isEmpty()) {
        if (errorMessage)
            *errorMessage = reply.errorMessage();
        return false;
    }
    objects = decode(arguments.constFirst());
    return true;
}

bool ObjectManager::subscribeInterfacesAdded(QObject *receiver, const char *slot)
{
    return QDBusConnection::systemBus().connect(service, objectManagerPath, objectManagerInterface,
                                                interfacesAddedSignal, receiver, slot);
}

void ObjectManager::unsubscribeInterfacesAdded(QObject *receiver, const char *slot)
{
    QDBusConnection::systemBus().disconnect(service, objectManagerPath, objectManagerInterface,
                                            interfacesAddedSignal, receiver, slot);
}

} // namespace Bluez
