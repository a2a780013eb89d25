/*
 * Receives an XMODEM-1K transfer block by block, checking each one and answering with ACK or NAK.
 * The handshake leaves the first STX in block[0]; receive switches on that byte, then reads the
 * next header into the same place for the following round. New data is copied to the caller's
 * buffer before its ACK goes out. Faults are counted through nak, and the count is cleared by an
 * acknowledged block.
 */
#include "xmodem.h"

#include "recorddatafile.h"

#include <QDebug>

#include <cstring>
#include <new>

namespace {
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEot = 0x04;
constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;
constexpr unsigned char kEtb = 0x17;
constexpr unsigned char kCan = 0x18;
constexpr char kCrcMode = 'C';

constexpr int kDataBytes = 1024;
constexpr int kHandshakeTries = 6;
constexpr int kControlWriteTimeoutMs = 1000;
constexpr int kHandshakeReadTimeoutMs = 1500;
constexpr int kHandshakeQuietMs = 500;
constexpr int kStartQuietMs = 250;
constexpr int kBlockTimeoutMs = 250;
constexpr int kNakQuietMs = 500;
constexpr int kEndQuietMs = 3000;
constexpr int kMaxErrors = 9;

// Sizes buf for the transfer the first block opens; false when the memory
// for it is refused.
bool sizeForTransfer(QByteArray &buf, int bytes)
{
    try {
        // A negative capacity becomes an empty buffer; the first block then does not fit and
        // receive ends with TooLong.
        buf.resize(qMax(0, bytes));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}
} // namespace

XModemReceiver::XModemReceiver(CreditStream &stream)
    : stream(stream)
{
}

void XModemReceiver::sendControl(unsigned char byte)
{
    // The result is not needed: a lost ACK or NAK is repeated by the sender's
    // own timeout, and a failed write fails the link for the next read.
    const char c = char(byte);
    stream.writeBytes(&c, 1, kControlWriteTimeoutMs);
}

void XModemReceiver::nak(int &errors)
{
    ++errors;
    // Input is drained before the NAK goes out, so the rest of a damaged block is not taken for
    // the header of the repeated one.
    stream.drainInput(kNakQuietMs);
    sendControl(kNak);
}

ReadResult XModemReceiver::xModemHandshake()
{
    for (int attempt = 0; attempt < kHandshakeTries; ++attempt) {
        const char c = kCrcMode;
        const int written = stream.writeBytes(&c, 1, kControlWriteTimeoutMs);
        if (written != LinkStatus::Ok)
            return {0, written};
        const ReadResult read = stream.readBytes(reinterpret_cast<char *>(block), 0, 1, kHandshakeReadTimeoutMs);
        if (read.status == LinkStatus::Ok && block[0] == kStx)
            return read;
        // A wrong byte, a timeout and a failed read each use up one try, whereas a failed write
        // has already ended the handshake above.
        stream.drainInput(kHandshakeQuietMs);
    }
    return {0, LinkStatus::LinkError};
}

XModemResult xModem(BrivaneBleTio &link, QByteArray &buf, const XModemKeepGoing &keepGoing,
                    const XModemProgress &progress, const XModemCapacity &capacity)
{
    return XModemReceiver(link.byteStream()).receive(buf, keepGoing, progress, capacity);
}

XModemResult XModemReceiver::receive(QByteArray &buf, const XModemKeepGoing &keepGoing,
                                     const XModemProgress &progress, const XModemCapacity &capacity)
{
    char *blockChars = reinterpret_cast<char *>(block);

    stream.drainInput(kStartQuietMs);
    const ReadResult handshake = xModemHandshake();
    // A handshake that times out is a failure, not a cancel by the sender.
    if (handshake.status != LinkStatus::Ok)
        return {0, XModemResult::Failed};

    quint8 expected = 1;
    int received = 0;
    int errors = 0;
    for (;;) {
        // Stopping here sends the sender nothing; the blocks stored so far stay in buf and are
        // counted in the result.
        if (keepGoing && !keepGoing())
            return {received, XModemResult::Failed};

        switch (block[0]) {
        case kStx: {
            const ReadResult read = stream.readBytes(blockChars, 1, BlockSize, kBlockTimeoutMs);
            // A timeout is not fatal: it leaves framed false below, so a short block gets a NAK.
            if (read.status == LinkStatus::LinkError)
                return {received, XModemResult::Failed};
            const quint8 number = block[1];
            // The number and its complement must add up to 0xFF, as 0x01 and 0xFE do; the cast
            // keeps the sum to 8 bits.
            const bool framed = read.status == LinkStatus::Ok && quint8(number + block[2]) == 0xFF;
            // The CRC follows the data at offsets 1027 and 1028, high byte first: 0x12 and 0x34
            // give 0x1234.
            const quint16 crc = quint16((block[3 + kDataBytes] << 8) | block[4 + kDataBytes]);
            if (!framed || crc16Xmodem(block, 3, 3 + kDataBytes) != crc) {
                nak(errors);
                break;
            }
            if (number == expected) {
                // Nothing is stored before the first good block, so capacity is asked once, and
                // only about data that passed the CRC.
                if (received == 0 && capacity && !sizeForTransfer(buf, capacity(block + 3)))
                    return {received, XModemResult::NoMemory};
                // A block must fit whole. With 3000 bytes, 2048 received exceeds 1976, so the
                // third block is refused without an ACK.
                if (received > buf.size() - kDataBytes)
                    return {received, XModemResult::TooLong};
                char *data = buf.data();
                memcpy(data + received, block + 3, kDataBytes);
                received += kDataBytes;
                if (progress)
                    progress(reinterpret_cast<const unsigned char *>(data), received);
                // Wraps from 255 to 0, as the block number does; the cast in the repeat test below
                // then turns 0 - 1 into 255.
                ++expected;
            } else if (number != quint8(expected - 1)) {
                // Not the next block nor a repeat: the two sides are out of step
                // and nothing later can be placed correctly.
                return {received, XModemResult::Failed};
            }
            // A repeat of the previous block is acknowledged too but not stored again, which lets
            // a sender that missed the ACK move on.
            sendControl(kAck);
            errors = 0;
            break;
        }
        case kEot:
            sendControl(kAck);
            stream.drainInput(kEndQuietMs);
            return {received, XModemResult::Complete};
        case kCan:
            sendControl(kAck);
            return {received, XModemResult::Cancelled};
        case kEtb:
            stream.drainInput(kStartQuietMs);
            sendControl(kAck);
            break;
        default:
            nak(errors);
            break;
        }

        // A good block has just reset the count, so this only ends a run of faults.
        if (errors > kMaxErrors)
            return {received, XModemResult::Failed};

        // Clearing the block keeps an old STX from being handled again when no new header arrives;
        // the zero then falls to the default case.
        memset(block, 0, BlockSize);
        const ReadResult header = stream.readBytes(blockChars, 0, 1, kBlockTimeoutMs);
        if (header.status == LinkStatus::LinkError)
            return {received, XModemResult::Failed};
        if (header.status == LinkStatus::Timeout) {
            qDebug() << "xModem: Timeout(" << header.count << ")";
            nak(errors);
        }
    }
}
