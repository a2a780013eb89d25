#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class CreditStream;
class LinkWait;
class ReconnectGuard;

// The BlueZ side of one link: the connection's life (the reconnect pause,
// Connect with its retries, services resolving, notifications on and off,
// Disconnect), the device's TIO characteristics in BlueZ's object tree, and
// BlueZ's property changes turned into the byte stream's receive path.
class BluezTransport : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    BluezTransport(CreditStream &stream, LinkWait &wait, ReconnectGuard &reconnectGuard);

    // Asked during the long waits of open: false gives the connection up at once.
    void setKeepGoing(std::function<bool()> keepGoing) { this->keepGoing = std::move(keepGoing); }
    // Connects and enables the notifications the stream needs; false, logged
    // and closed again, when any step fails.
    bool open(quint64 address, const QString &adapterPath);
    // Harmless when nothing is open; an open link records its disconnect.
    // The owner closes before it goes: a transport does not close itself.
    void close();

    bool discoverCharacteristics();
    bool setNotify(const QString &path, bool enable);
    bool writeCharacteristic(const QString &path, const QByteArray &value, bool withResponse);

    const QString &dataToDevicePath() const { return trChar; }
    const QString &receiveCreditsPath() const { return rcCreditsChar; }

public slots:
    void onPropertiesChanged(QString interfaceName, QVariantMap changedProperties,
                             QStringList invalidatedProperties);

private:
    bool wanted() const { return !keepGoing || keepGoing(); }
    bool waitOutReconnectPause(quint64 address);
    bool connectDevice();
    bool waitForServices();
    void clearCharacteristics();

    CreditStream &stream;
    LinkWait &wait;
    ReconnectGuard &reconnectGuard;
    std::function<bool()> keepGoing;

    quint64 address = 0;
    QString device;   // empty while closed
    QString trChar;          // data to the device
    QString rcChar;          // data from the device (notifications)
    QString rcCreditsChar;   // receive credits the host grants
    QString trCreditsChar;   // transmit credits the device grants (indications)
    bool subscribed = false;
    // This link has sent "Connect": BlueZ may be connected, or still
    // connecting, whatever "Connected" reads now.
    bool connectSent = false;
};
