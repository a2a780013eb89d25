#pragma once

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QString>
#include <QVariant>
#include <QVariantList>

// The program's one way of speaking to BlueZ on the system bus: the names it
// uses, its error replies by name, and plain calls. The proxies of the
// interfaces the program uses (bluezadapter.h, bluezdevice.h,
// bluezgattcharacteristic.h, bluezobjectmanager.h, bluezproperties.h) are
// built on these; nothing else in the program talks to BlueZ.
namespace Bluez {

extern const QString service;                      // "org.bluez"
extern const QString adapterInterface;             // "org.bluez.Adapter1"
extern const QString deviceInterface;              // "org.bluez.Device1"
extern const QString gattServiceInterface;         // "org.bluez.GattService1"
extern const QString gattCharacteristicInterface;  // "org.bluez.GattCharacteristic1"

// BlueZ's error replies ("org.bluez.Error." and a name), told apart here and
// nowhere else: callers compare values, never names or message texts.
enum class Error {
    None,   // the call succeeded
    NotReady,
    Failed,
    Rejected,
    Canceled,
    InvalidArguments,
    AlreadyExists,
    DoesNotExist,
    InProgress,
    AlreadyConnected,
    NotConnected,
    NotSupported,
    NotAuthorized,
    NotPermitted,
    NotAvailable,
    // Any other error: one of the bus's own (no reply, no such object or
    // service) or a BlueZ name not listed above.
    Other
};
Error errorFromName(const QString &name);

// A finished call to BlueZ: its reply, or its error with the name mapped.
class Reply
{
public:
    Reply() = default;
    explicit Reply(QDBusMessage message);

    bool ok() const { return message.type() == QDBusMessage::ReplyMessage; }
    Error error() const;
    // Empty unless the call failed.
    QString errorName() const { return message.errorName(); }
    QString errorMessage() const { return message.errorMessage(); }
    QVariantList arguments() const { return message.arguments(); }

private:
    QDBusMessage message;
};

// A blocking method call with the bus library's default timeout.
Reply call(const QString &path, const QString &interface, const QString &member,
           const QVariantList &arguments = {});
// The same call started without waiting; timeoutMs -1 is the default.
QDBusPendingCall startCall(const QString &path, const QString &interface, const QString &member,
                           const QVariantList &arguments = {}, int timeoutMs = -1);

// Whether the system bus can be reached at all.
bool busConnected();
// Whether BlueZ runs: its name is registered on the bus. A failed question
// counts as no.
bool serviceRunning();

// Whether a D-Bus interface proxy for the object would be usable: the object
// answers introspection, or an object with this interface did before.
bool interfaceProxyValid(const QString &path, const QString &interface);

} // namespace Bluez
