#pragma once

#include <QByteArray>
#include <QDBusContext>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>

class QEventLoop;

// Result of every link operation. Kept a plain int where it is stored: a reply
// frame with a wrong terminator reports 1 with its text.
namespace LinkStatus {
enum Value : int { Ok = 0, LinkError = 1, Timeout = 2 };
}

struct ReadResult
{
    int count = 0;   // bytes in the destination, counting those it held before
    int status = LinkStatus::Ok;
};

struct CommandReply
{
    int status = LinkStatus::Ok;
    QString text;
};

// Object path -> interface -> property -> value, as GetManagedObjects returns it.
using ManagedObjects = QMap<QString, QMap<QString, QVariantMap>>;

// BlueZ's object tree from "GetManagedObjects" on the system bus (blocking,
// default timeout). False on an error reply or a reply of another shape.
bool fetchManagedObjects(ManagedObjects &objects);
// Decodes one GetManagedObjects reply argument; false, with no objects, when
// it is not of that shape.
bool decodeManagedObjects(const QVariant &argument, ManagedObjects &objects);

// One Bluetooth LE connection to a monitor's TIO (serial over GATT) service,
// turned into a byte stream with credit flow control, plus the framed text
// command channel on top of it. Lives on the Bluetooth worker thread; every
// wait runs a local event loop so BlueZ replies and notifications keep arriving.
class BrivaneBleTio : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    static constexpr int RingSize = 2048;
    static constexpr int XModemBlockSize = 1029;
    // Longest reply body accepted; the protocol's replies are a few dozen bytes.
    static constexpr int MaxReplyBytes = 1024;
    // Bytes a reply may skip while hunting for its frame start.
    static constexpr int MaxHuntBytes = 4096;

    explicit BrivaneBleTio(QObject *parent = nullptr);
    ~BrivaneBleTio() override;

    // Asked during connectToDevice's long waits (the reconnect pause, the
    // Connect attempts, services resolving): false gives the connection up
    // at once, so a closed dialog or a stopping program is not kept waiting.
    void setKeepGoing(std::function<bool()> keepGoing) { this->keepGoing = std::move(keepGoing); }
    bool connectToDevice(quint64 address, const QString &adapterPath);
    void disconnectFromDevice();
    bool isDisconnected() const { return disconnected; }
    bool discoverCharacteristics();
    bool setNotify(const QString &path, bool enable);
    // Virtual so the transport below the byte stream can be replaced, e.g. to
    // drive the protocol layers from recorded or generated traffic.
    virtual bool writeCharacteristic(const QString &path, const QByteArray &value, bool withResponse);

    // Command channel: byte layer.
    ReadResult readBytes(char *dst, int have, int want, int timeoutMs);
    int writeBytes(const char *data, int len, int timeoutMs);
    int writeBytes(const QByteArray &data, int timeoutMs);
    void drainInput(int quietMs);
    // Command channel: text layer.
    int sendCommand(const QString &command);
    CommandReply readReply();
    CommandReply transact(const QString &command);
    static QByteArray encodeText(const QString &text);
    static QString decodeText(const QByteArray &bytes);
    // True when the text reaches the device exactly as given inside one
    // frame: every character has a byte in the channel's code page and none
    // is a control byte, which could end the frame or start another command.
    static bool canSendText(const QString &text);

    // Receive path, fed by onPropertiesChanged.
    void receiveNotification(const QByteArray &value);
    void receiveTransmitCredits(const QByteArray &value);
    void markDisconnected();

    // Bytes refused because the ring was full (the link is failed then).
    qint64 overflowBytes() const { return rxOverflowBytes; }
    int receiveCredits();
    int transmitCredits();

    unsigned char *xModemBuffer() { return xModemBlock; }

    static QString addressToText(quint64 address);
    static quint64 addressFromText(const QString &text);

public slots:
    virtual void onPropertiesChanged(QString interfaceName, QVariantMap changedProperties,
                                     QStringList invalidatedProperties);

private:
    // Runs the event loop for up to ms milliseconds; the receive path and
    // finished D-Bus calls end it early, so waiting costs no CPU.
    void waitFor(int ms);
    void pauseFor(int ms);
    // Waits up to ms in short slices; false as soon as keepGoing says so.
    bool waitWhileWanted(QEventLoop &loop, int ms);
    bool wanted() const { return !keepGoing || keepGoing(); }
    static void runLoopFor(QEventLoop &loop, int ms);
    void wakeWaiter();
    bool grantReceiveCredits();

    quint64 address = 0;
    QString adapterPath;
    QString devicePath;
    QString trChar;
    QString rcChar;
    QString rcCreditsChar;
    QString trCreditsChar;

    unsigned char rxRing[RingSize] = {};
    int rxReadIndex = 0;
    int rxWriteIndex = 0;
    qint64 rxOverflowBytes = 0;
    std::atomic<bool> linkFailed{false};
    std::atomic<bool> disconnected{false};
    int trCredits = 0;
    int rcCredits = 0;
    QMutex trCreditsMutex;
    QMutex rcCreditsMutex;
    QMutex rxRingMutex;
    unsigned char xModemBlock[XModemBlockSize] = {};

    std::function<bool()> keepGoing;
    bool subscribed = false;
    // This link has sent "Connect": BlueZ may be connected, or still
    // connecting, whatever "Connected" reads now.
    bool connectSent = false;
    QEventLoop *waitLoop = nullptr;

    static QMap<quint64, qint64> lastDisconnectTimes;
    static QMutex lastDisconnectMutex;
};
