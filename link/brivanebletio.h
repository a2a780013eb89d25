#pragma once

#include "blueztransport.h"
#include "commandchannel.h"
#include "creditstream.h"
#include "linkwait.h"
#include "reconnectguard.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One Bluetooth LE connection to a monitor's TIO (serial over GATT) service,
// as the Bluetooth manager uses it: the BlueZ transport, the byte stream with
// credit flow control and the framed text command channel on top of it, each
// a part of its own. Lives on the Bluetooth worker thread; every wait runs a
// local event loop so BlueZ replies and notifications keep arriving.
class BrivaneBleTio : public QObject, private CreditStream::Sink
{
    Q_OBJECT
public:
    static constexpr int MaxReplyBytes = CommandChannel::MaxReplyBytes;
    static constexpr int MaxHuntBytes = CommandChannel::MaxHuntBytes;

    // A link of its own, remembering only its own disconnects.
    explicit BrivaneBleTio(QObject *parent = nullptr);
    // A link that waits out the pause after any disconnect the guard has
    // seen: the manager gives all its links one guard.
    explicit BrivaneBleTio(ReconnectGuard &reconnectGuard, QObject *parent = nullptr);
    ~BrivaneBleTio() override;

    // Asked during connectToDevice's long waits (the reconnect pause, the
    // Connect attempts, services resolving): false gives the connection up
    // at once, so a closed dialog or a stopping program is not kept waiting.
    void setKeepGoing(std::function<bool()> keepGoing) { transport.setKeepGoing(std::move(keepGoing)); }
    bool connectToDevice(quint64 address, const QString &adapterPath);
    void disconnectFromDevice();
    bool isDisconnected() const { return stream.isDisconnected(); }
    bool discoverCharacteristics() { return transport.discoverCharacteristics(); }
    bool setNotify(const QString &path, bool enable) { return transport.setNotify(path, enable); }
    // Virtual so the transport below the byte stream can be replaced, e.g. to
    // drive the protocol layers from recorded or generated traffic.
    virtual bool writeCharacteristic(const QString &path, const QByteArray &value, bool withResponse);

    // Command channel: byte layer.
    ReadResult readBytes(char *dst, int have, int want, int timeoutMs)
    {
        return stream.readBytes(dst, have, want, timeoutMs);
    }
    int writeBytes(const char *data, int len, int timeoutMs) { return stream.writeBytes(data, len, timeoutMs); }
    int writeBytes(const QByteArray &data, int timeoutMs) { return writeBytes(data.constData(), data.size(), timeoutMs); }
    void drainInput(int quietMs) { stream.drainInput(quietMs); }
    CreditStream &byteStream() { return stream; }
    // Command channel: text layer.
    int sendCommand(const QString &command) { return channel.sendCommand(command); }
    CommandReply readReply() { return channel.readReply(); }
    CommandReply transact(const QString &command) { return channel.transact(command); }
    static QByteArray encodeText(const QString &text) { return CommandChannel::encodeText(text); }
    static QString decodeText(const QByteArray &bytes) { return CommandChannel::decodeText(bytes); }
    static bool canSendText(const QString &text) { return CommandChannel::canSendText(text); }

    // Receive path, fed by the transport's property changes.
    void receiveNotification(const QByteArray &value) { stream.receiveNotification(value); }
    void receiveTransmitCredits(const QByteArray &value) { stream.receiveTransmitCredits(value); }
    void markDisconnected() { stream.markDisconnected(); }

    qint64 overflowBytes() const { return stream.overflowBytes(); }
    int receiveCredits() { return stream.receiveCredits(); }
    int transmitCredits() { return stream.transmitCredits(); }

    // The address conversions of deviceaddress.h, where the link's users find them.
    static QString addressToText(quint64 address);
    static quint64 addressFromText(const QString &text);

private:
    bool writeData(const QByteArray &chunk) override;
    bool writeReceiveCredits(const QByteArray &grant) override;

    std::unique_ptr<ReconnectGuard> ownReconnectGuard;
    LinkWait wait;
    CreditStream stream;
    BluezTransport transport;
    CommandChannel channel;
};
