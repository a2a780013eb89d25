// The command channel of BrivaneBleTio: bytes with credit flow control, and
// the framed Windows-1251 text commands on top of them.
#include "brivanebletio.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTextCodec>

#include <cstring>

namespace {
constexpr int kChunkBytes = 20;
constexpr int kCreditLowWater = 29;
constexpr int kCreditTarget = 128;
constexpr int kCommandWriteTimeoutMs = 2000;
constexpr int kReplyByteTimeoutMs = 2000;
// A drain that never sees the device fall quiet is talking to a device that
// floods; past this many bytes the link is given up instead of spinning forever.
constexpr int kMaxDrainBytes = 65536;

constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kVt = 0x0B;
constexpr char kFf = 0x0C;

QTextCodec *windows1251()
{
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    return codec;
}

// Remaining time of an inactivity or whole-operation timeout, at least 1 ms,
// so a wait always ends just past the deadline.
int remainingMs(const QElapsedTimer &timer, int timeoutMs)
{
    return int(qMax<qint64>(1, timeoutMs - timer.elapsed() + 1));
}
} // namespace

QByteArray BrivaneBleTio::encodeText(const QString &text)
{
    if (QTextCodec *codec = windows1251())
        return codec->fromUnicode(text);
    return text.toLatin1();
}

QString BrivaneBleTio::decodeText(const QByteArray &bytes)
{
    if (QTextCodec *codec = windows1251())
        return codec->toUnicode(bytes);
    return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

bool BrivaneBleTio::canSendText(const QString &text)
{
    const QByteArray bytes = encodeText(text);
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x20 || b == 0x7F)
            return false;
    }
    // A character the code page lacks is encoded as a stand-in ('?') and
    // does not come back from the decoder.
    return decodeText(bytes) == text;
}

bool BrivaneBleTio::grantReceiveCredits()
{
    int outstanding;
    {
        QMutexLocker lock(&rcCreditsMutex);
        outstanding = rcCredits;
    }
    if (outstanding > kCreditLowWater)
        return true;
    const int grant = kCreditTarget - outstanding;
    if (!writeCharacteristic(rcCreditsChar, QByteArray(1, char(quint8(grant))), true))
        return false;
    QMutexLocker lock(&rcCreditsMutex);
    rcCredits += grant;
    return true;
}

ReadResult BrivaneBleTio::readBytes(char *dst, int have, int want, int timeoutMs)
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
        if (!grantReceiveCredits()) {
            linkFailed = true;
            return {0, LinkStatus::LinkError};
        }
        if (moved == 0)
            waitFor(remainingMs(timer, timeoutMs));
    }
}

int BrivaneBleTio::writeBytes(const char *data, int len, int timeoutMs)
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
            waitFor(remainingMs(timer, timeoutMs));
            continue;
        }
        const int n = qMin(kChunkBytes, len - written);
        if (!writeCharacteristic(trChar, QByteArray(data + written, n), false)) {
            linkFailed = true;
            return LinkStatus::LinkError;
        }
        {
            QMutexLocker lock(&trCreditsMutex);
            --trCredits;
        }
        written += n;
    }
    return LinkStatus::Ok;
}

int BrivaneBleTio::writeBytes(const QByteArray &data, int timeoutMs)
{
    return writeBytes(data.constData(), data.size(), timeoutMs);
}

void BrivaneBleTio::drainInput(int quietMs)
{
    char byte;
    for (int drained = 0; readBytes(&byte, 0, 1, quietMs).status == LinkStatus::Ok; ++drained) {
        if (drained >= kMaxDrainBytes) {
            linkFailed = true;
            return;
        }
    }
}

int BrivaneBleTio::sendCommand(const QString &command)
{
    QByteArray frame;
    frame.reserve(command.size() + 4);
    frame.append(kCr).append(kLf).append(encodeText(command)).append(kVt).append(kFf);
    return writeBytes(frame, kCommandWriteTimeoutMs);
}

CommandReply BrivaneBleTio::readReply()
{
    char byte = 0;
    int status = LinkStatus::Ok;
    auto next = [&]() {
        status = readBytes(&byte, 0, 1, kReplyByteTimeoutMs).status;
        return status == LinkStatus::Ok;
    };

    // Hunt for CR LF. The byte after a CR is consumed whatever it is. A device
    // that sends bytes without ever starting a frame is given up on.
    for (int hunted = 0;; ++hunted) {
        if (hunted >= MaxHuntBytes)
            return {LinkStatus::LinkError, QString()};
        if (!next())
            return {status, QString()};
        if (byte != kCr)
            continue;
        if (!next())
            return {status, QString()};
        ++hunted;
        if (byte == kLf)
            break;
    }

    QByteArray body;
    for (;;) {
        if (!next())
            return {status, QString()};
        if (byte == kVt)
            break;
        // Replies are short; a frame that never ends is refused, not collected.
        if (body.size() >= MaxReplyBytes)
            return {LinkStatus::LinkError, QString()};
        body.append(byte);
    }
    if (!next())
        return {status, QString()};
    return {byte == kFf ? int(LinkStatus::Ok) : int(LinkStatus::LinkError), decodeText(body)};
}

CommandReply BrivaneBleTio::transact(const QString &command)
{
    drainInput(0);
    const int status = sendCommand(command);
    if (status != LinkStatus::Ok)
        return {status, QString()};
    return readReply();
}
