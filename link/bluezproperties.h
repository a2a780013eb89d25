#pragma once

#include <QString>
#include <QVariant>

class QObject;

namespace Bluez {

// "org.freedesktop.DBus.Properties" of one BlueZ object, and the one place
// where its "PropertiesChanged" signal is subscribed.
class Properties
{
public:
    explicit Properties(QString path);

    // The value, or an invalid QVariant when the read failed.
    QVariant get(const QString &interface, const QString &name) const;
    // True when BlueZ accepted the write.
    bool set(const QString &interface, const QString &name, const QVariant &value) const;

    // Delivers "PropertiesChanged" of every BlueZ object to receiver's slot
    // (QString interface, QVariantMap changed, QStringList invalidated); the
    // slot learns the object from its D-Bus context. A receiver subscribed
    // twice gets each signal once.
    static bool subscribeChanges(QObject *receiver, const char *slot);
    static void unsubscribeChanges(QObject *receiver, const char *slot);

private:
    QString path;
};

} // namespace Bluez
