/*
 * Wraps synchronous D-Bus calls to BlueZ on the system bus. Property reads and writes go through
 * call() and reduce its reply to a value or a yes or no, so error details reach only those who use
 * call() directly. The calling thread blocks until a reply, an error or the timeout.
 */
#include "bluezbus.h"

#include <QDBusConnection>
#include <QDBusVariant>

namespace BluezBus {

const QString service = QStringLiteral("org.bluez");
const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString deviceInterface = QStringLiteral("org.bluez.Device1");

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
}

QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                  const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message);
}

QVariant readProperty(const QString &path, const QString &interface, const QString &name)
{
    const QDBusMessage reply = call(path, propertiesInterface, QStringLiteral("Get"), {interface, name});
    // The type is checked first because an error reply can carry arguments too, and its text would
    // pass for the value.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant value = reply.arguments().constFirst();
    // Get wraps its result in a D-Bus variant; unwrapping gives callers the plain value.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

bool writeProperty(const QString &path, const QString &interface, const QString &name,
                   const QVariant &value)
{
    // Set expects a variant as its third argument, so the value is wrapped to match that
    // signature.
    const QDBusMessage reply = call(path, propertiesInterface, QStringLiteral("Set"),
                                    {interface, name, QVariant::fromValue(QDBusVariant(value))});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool adapterProxyValid(const QString &path)
{
    // Every adapter has an address: an answer shows that the object exists and
    // speaks the adapter interface, without an introspection round trip.
    return readProperty(path, adapterInterface, QStringLiteral("Address")).isValid();
}

} // namespace BluezBus
