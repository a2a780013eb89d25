#pragma once

#include <QByteArray>
#include <QMutex>

#include <atomic>

class LinkWait;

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

// The byte stream of one link with the device's credit flow control: what
// the device notifies goes into a ring until it is read, each notification
// costs one receive credit that reading tops up again, and each data write
// of at most 20 bytes spends one credit the device granted. Used on the
// Bluetooth worker thread, interleaved with the receive path through the
// waits' event loops; each counter and the ring have their own mutex anyway.
class CreditStream
{
public:
    static constexpr int RingSize = 2048;

    // Where the stream's own writes go: the host's data and the receive
    // credits it grants the device.
    class Sink
    {
    public:
        virtual bool writeData(const QByteArray &chunk) = 0;
        virtual bool writeReceiveCredits(const QByteArray &grant) = 0;

    protected:
        ~Sink() = default;
    };

    CreditStream(Sink &sink, LinkWait &wait);

    // Back to an empty stream with no credits, for a new connection.
    void reset();
    // Grants the device its first receive credits; false when the write failed.
    bool grantInitialCredits();

    ReadResult readBytes(char *dst, int have, int want, int timeoutMs);
    int writeBytes(const char *data, int len, int timeoutMs);
    void drainInput(int quietMs);

    // Receive path.
    void receiveNotification(const QByteArray &value);
    void receiveTransmitCredits(const QByteArray &value);
    void markDisconnected();

    bool isDisconnected() const { return disconnected; }
    // Bytes refused because the ring was full (the link is failed then).
    qint64 overflowBytes() const { return rxOverflowBytes; }
    int receiveCredits();
    int transmitCredits();

private:
    bool topUpReceiveCredits();

    Sink &sink;
    LinkWait &wait;

    unsigned char rxRing[RingSize] = {};
    int rxReadIndex = 0;    // rxRingMutex
    int rxWriteIndex = 0;   // rxRingMutex
    qint64 rxOverflowBytes = 0;   // rxRingMutex
    // Sticky until reset: every read and write then fails at once.
    std::atomic<bool> linkFailed{false};
    std::atomic<bool> disconnected{false};
    int trCredits = 0;   // trCreditsMutex
    int rcCredits = 0;   // rcCreditsMutex
    QMutex trCreditsMutex;
    QMutex rcCreditsMutex;
    QMutex rxRingMutex;
};
