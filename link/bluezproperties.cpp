/*
 * Reads and writes single properties of one BlueZ object through blocking bus calls, and connects
 * receivers to PropertiesChanged on the system bus. Reads and writes use the path given at
 * construction; the static subscription pair does not, so receivers have to filter by object
 * themselves.
 */
#include "bluezproperties.h"

#include "bluez.h"

#include <QDBusConnection>
#include <QDBusVariant>

#include <utility>

namespace Bluez {

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString changedSignal = QStringLiteral("PropertiesChanged");
} // namespace

Properties::Properties(QString path)
    : path(std::move(path))
{
}

QVariant Properties::get(const QString &interface, const QString &name) const
{
    const Reply reply = call(path, propertiesInterface, QStringLiteral("Get"), {interface, name});
    const QVariantList arguments = reply.arguments();
    if (!reply.ok() || arguments.isEmpty())
        return {};
    const QVariant value = arguments.constFirst();
    // Get declares its result as a variant, which arrives wrapped in a QDBusVariant; callers want
    // the value inside it.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

bool Properties::set(const QString &interface, const QString &name, const QVariant &value) const
{
    // Set takes a variant as its third argument, so the value is wrapped; unwrapped it would go
    // out under its own type.
    return call(path, propertiesInterface, QStringLiteral("Set"),
                {interface, name, QVariant::fromValue(QDBusVariant(value))})
        .ok();
}

bool Properties::subscribeChanges(QObject *receiver, const char *slot)
{
    // Every object's changes: a link needs its device and characteristics,
    // discovery every device of the adapter.
    return QDBusConnection::systemBus().connect(service, QString(), propertiesInterface, changedSignal, receiver,
                                                slot);
}

void Properties::unsubscribeChanges(QObject *receiver, const char *slot)
{
    // The empty path has to match the one used when connecting.
    QDBusConnection::systemBus().disconnect(service, QString(), propertiesInterface, changedSignal, receiver, slot);
}

} // namespace Bluez
