/*
 * Provides a byte stream with timeouts on top of credit-counted notifications and writes.
 * Notifications land in a ring buffer that readBytes empties, topping up the device's receive
 * credits while it needs more data; writeBytes cuts its data into chunks and spends one transmit
 * credit on each. A failed write, an overflow or a disconnect sets a flag that stops both
 * directions until reset. No lock is held during a sink call or a wait, because the receive
 * methods take the same locks and can run meanwhile.
 */
#include "creditstream.h"

#include "linkwait.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <cstring>

namespace {
constexpr int kChunkBytes = 20;
constexpr int kCreditLowWater = 29;
constexpr int kCreditTarget = 128;
constexpr quint8 kInitialReceiveCredits = 128;
// A drain that never sees the device fall quiet is talking to a device that
// floods; past this many bytes the link is given up instead of spinning forever.
constexpr int kMaxDrainBytes = 65536;

// Remaining time of an inactivity or whole-operation timeout, at least 1 ms,
// so a wait always ends just past the deadline.
int remainingMs(const QElapsedTimer &timer, int timeoutMs)
{
    // With a 2000 ms timeout and 1990 ms elapsed this gives 11 ms; at 2005 ms it gives the minimum
    // of 1.
    return int(qMax<qint64>(1, timeoutMs - timer.elapsed() + 1));
}
} // namespace

CreditStream::CreditStream(Sink &sink, LinkWait &wait)
    : sink(sink)
    , wait(wait)
{
}

void CreditStream::reset()
{
    {
        QMutexLocker lock(&rxRingMutex);
        rxReadIndex = 0;
        rxWriteIndex = 0;
        rxOverflowBytes = 0;
    }
    linkFailed = false;
    disconnected = false;
    {
        QMutexLocker lock(&trCreditsMutex);
        trCredits = 0;
    }
    QMutexLocker lock(&rcCreditsMutex);
    rcCredits = 0;
}

bool CreditStream::grantInitialCredits()
{
    {
        QMutexLocker lock(&rcCreditsMutex);
        // Counted before the write, because notifications may arrive while it is still waiting for
        // its reply; setting the count afterwards would lose their decrements.
        rcCredits = kInitialReceiveCredits;
    }
    return sink.writeReceiveCredits(QByteArray(1, char(kInitialReceiveCredits)));
}

bool CreditStream::topUpReceiveCredits()
{
    int outstanding;
    {
        QMutexLocker lock(&rcCreditsMutex);
        outstanding = rcCredits;
    }
    // At 30 outstanding credits nothing is sent; at 29 the grant is 128 - 29 = 99.
    if (outstanding > kCreditLowWater)
        return true;
    const int grant = kCreditTarget - outstanding;
    if (!sink.writeReceiveCredits(QByteArray(1, char(quint8(grant)))))
        return false;
    QMutexLocker lock(&rcCreditsMutex);
    // Added rather than set to the target: if 3 notifications arrive during the write, 29 has
    // become 26 and the count ends at 125.
    rcCredits += grant;
    return true;
}

// dst already holds have bytes and must have room for want in total. The timeout measures
// inactivity, since any progress restarts it. Buffered bytes are delivered before the failure
// flags are checked, so data received ahead of a disconnect can still be read.
ReadResult CreditStream::readBytes(char *dst, int have, int want, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    if (have >= want)
        return {have, LinkStatus::Ok};
    int count = have;
    for (;;) {
        int moved = 0;
        {
            QMutexLocker lock(&rxRingMutex);
            while (rxReadIndex != rxWriteIndex && count < want) {
                // Equal indexes mean an empty ring. When the write index has wrapped below the
                // read index, this run ends at the end of the array and the next pass continues
                // from 0.
                const int contiguous = (rxWriteIndex > rxReadIndex ? rxWriteIndex : RingSize) - rxReadIndex;
                const int n = qMin(contiguous, want - count);
                memcpy(dst + count, rxRing + rxReadIndex, size_t(n));
                rxReadIndex = (rxReadIndex + n) % RingSize;
                count += n;
                moved += n;
            }
        }
        if (moved > 0)
            timer.restart();
        if (count >= want)
            return {count, LinkStatus::Ok};
        if (timer.elapsed() > timeoutMs)
            return {count, LinkStatus::Timeout};
        if (linkFailed || disconnected)
            return {count, LinkStatus::LinkError};
        if (!topUpReceiveCredits()) {
            linkFailed = true;
            return {0, LinkStatus::LinkError};
        }
        // After progress the ring is checked again at once, since more may have arrived during the
        // credit write.
        if (moved == 0)
            wait.waitFor(remainingMs(timer, timeoutMs));
    }
}

// Here the timeout covers the whole call and is not restarted by progress. 45 bytes go out as 20,
// 20 and 5 and cost three credits.
int CreditStream::writeBytes(const char *data, int len, int timeoutMs)
{
    if (len <= 0)
        return LinkStatus::Ok;
    QElapsedTimer timer;
    timer.start();
    int written = 0;
    while (written < len) {
        if (timer.elapsed() > timeoutMs)
            return LinkStatus::Timeout;
        if (linkFailed || disconnected)
            return LinkStatus::LinkError;
        int credits;
        {
            QMutexLocker lock(&trCreditsMutex);
            credits = trCredits;
        }
        if (credits <= 0) {
            wait.waitFor(remainingMs(timer, timeoutMs));
            continue;
        }
        const int n = qMin(kChunkBytes, len - written);
        if (!sink.writeData(QByteArray(data + written, n))) {
            linkFailed = true;
            return LinkStatus::LinkError;
        }
        {
            QMutexLocker lock(&trCreditsMutex);
            // Decremented instead of storing credits - 1, so credits granted during the write are
            // kept.
            --trCredits;
        }
        written += n;
    }
    return LinkStatus::Ok;
}

void CreditStream::drainInput(int quietMs)
{
    char byte;
    // With quietMs 0 an empty ring still gets a wait of about 1 ms before the read times out and
    // ends the drain.
    for (int drained = 0; readBytes(&byte, 0, 1, quietMs).status == LinkStatus::Ok; ++drained) {
        if (drained >= kMaxDrainBytes) {
            linkFailed = true;
            return;
        }
    }
}

void CreditStream::receiveNotification(const QByteArray &value)
{
    {
        QMutexLocker lock(&rxRingMutex);
        const int used = (rxWriteIndex - rxReadIndex + RingSize) % RingSize;
        // One slot always stays unused, since a completely full ring would look empty. With the
        // read index at 10 and the write index at 4, RingSize - 6 bytes are used and 5 are free.
        const int free = RingSize - 1 - used;
        if (value.size() > free) {
            // Never overwrite unread data: a silently corrupted stream could pass
            // as a record. Refuse the whole notification and fail the link.
            rxOverflowBytes += value.size();
            linkFailed = true;
        } else {
            const uchar *bytes = reinterpret_cast<const uchar *>(value.constData());
            // Splits the value at the end of the array; the second copy has length 0 when it fits
            // without wrapping.
            const int first = qMin(value.size(), RingSize - rxWriteIndex);
            memcpy(rxRing + rxWriteIndex, bytes, size_t(first));
            memcpy(rxRing, bytes + first, size_t(value.size() - first));
            rxWriteIndex = (rxWriteIndex + value.size()) % RingSize;
        }
    }
    {
        QMutexLocker lock(&rcCreditsMutex);
        // A refused notification has used up a credit as well, so it is counted too.
        --rcCredits;
    }
    wait.wake();
}

void CreditStream::receiveTransmitCredits(const QByteArray &value)
{
    if (value.isEmpty())
        return;
    {
        QMutexLocker lock(&trCreditsMutex);
        // Only the first byte counts. The cast keeps a grant of 200 from being read as -56 where
        // char is signed.
        trCredits += quint8(value.at(0));
    }
    wait.wake();
}

void CreditStream::markDisconnected()
{
    disconnected = true;
    // Wakes a waiting read or write so that it sees the flag now instead of at its timeout.
    wait.wake();
}

int CreditStream::receiveCredits()
{
    QMutexLocker lock(&rcCreditsMutex);
    return rcCredits;
}

int CreditStream::transmitCredits()
{
    QMutexLocker lock(&trCreditsMutex);
    return trCredits;
}
