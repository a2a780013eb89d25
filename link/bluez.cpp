/*
 * Turns method calls to BlueZ into messages on the system bus, and the names of failed ones into
 * Error values. call blocks and wraps the answer in a Reply, whose error() maps the name through
 * errorFromName. startCall returns the pending call unwrapped, so that mapping applies only once
 * its finished message is put into a Reply.
 */
#include "bluez.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>

#include <utility>

namespace Bluez {

// These strings are constructed at program start, in no fixed order relative to statics of other
// source files, so such a static must not read them in its own initialiser.
const QString service = QStringLiteral("org.bluez");
const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString deviceInterface = QStringLiteral("org.bluez.Device1");
const QString gattServiceInterface = QStringLiteral("org.bluez.GattService1");
const QString gattCharacteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");

Error errorFromName(const QString &name)
{
    static const QString prefix = QStringLiteral("org.bluez.Error.");
    if (name.isEmpty())
        return Error::None;
    if (!name.startsWith(prefix))
        return Error::Other;
    static const QList<QPair<QString, Error>> names{
        {QStringLiteral("NotReady"), Error::NotReady},
        {QStringLiteral("Failed"), Error::Failed},
        {QStringLiteral("Rejected"), Error::Rejected},
        {QStringLiteral("Canceled"), Error::Canceled},
        {QStringLiteral("InvalidArguments"), Error::InvalidArguments},
        {QStringLiteral("AlreadyExists"), Error::AlreadyExists},
        {QStringLiteral("DoesNotExist"), Error::DoesNotExist},
        {QStringLiteral("InProgress"), Error::InProgress},
        {QStringLiteral("AlreadyConnected"), Error::AlreadyConnected},
        {QStringLiteral("NotConnected"), Error::NotConnected},
        {QStringLiteral("NotSupported"), Error::NotSupported},
        {QStringLiteral("NotAuthorized"), Error::NotAuthorized},
        {QStringLiteral("NotPermitted"), Error::NotPermitted},
        {QStringLiteral("NotAvailable"), Error::NotAvailable},
    };
    // The rest is compared whole and case-sensitively: "org.bluez.Error.Failed" leaves "Failed"
    // and matches, while a longer name that merely begins with it ends as Other.
    const QStringRef suffix = name.midRef(prefix.size());
    for (const auto &entry : names) {
        if (suffix == entry.first)
            return entry.second;
    }
    return Error::Other;
}

Reply::Reply(QDBusMessage message)
    : message(std::move(message))
{
}

Error Reply::error() const
{
    // A default-constructed Reply holds an invalid message, not a ReplyMessage: it is not ok, has
    // no error name, and so reports Other.
    if (ok())
        return Error::None;
    // A call that failed without a name still failed.
    const Error named = errorFromName(message.errorName());
    return named == Error::None ? Error::Other : named;
}

Reply call(const QString &path, const QString &interface, const QString &member, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    // Blocks the calling thread without running its event loop, so its timers and signals wait
    // until the answer or the timeout.
    return Reply(QDBusConnection::systemBus().call(message));
}

QDBusPendingCall startCall(const QString &path, const QString &interface, const QString &member,
                           const QVariantList &arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().asyncCall(message, timeoutMs);
}

bool busConnected()
{
    return QDBusConnection::systemBus().isConnected();
}

bool serviceRunning()
{
    QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
    // The interface pointer is null without a bus connection, and a failed query yields a
    // default-constructed bool, false.
    return bus && bus->isServiceRegistered(service).value();
}

bool interfaceProxyValid(const QString &path, const QString &interface)
{
    return QDBusInterface(service, path, interface, QDBusConnection::systemBus()).isValid();
}

} // namespace Bluez
