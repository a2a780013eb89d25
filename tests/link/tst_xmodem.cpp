// XMODEM-1K reception over the device link, against an in-process sender:
// repeats, wrapping block numbers, NAK and error limits, end and cancel.
#include "xmodem.h"
#include "xmodemsender.h"
#include "testenv.h"

#include <limits>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC reports a sanitizer through a macro of its own, Clang through __has_feature. The feature
// test below sits in a nested #if because a compiler without __has_feature could not parse it as
// part of the same condition.
#define BRIVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRIVANE_SANITIZED 1
#endif
#endif

namespace {
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

// Holds both ends of one reception. A Transfer has to stay where it was built, because attach
// leaves the address of its sender in the link's handler.
struct Transfer
{
    ScriptedLink link;
    XModemSender sender;
    QByteArray buffer;
    QVector<int> progress;

    // The default of 400000 bytes holds 390 whole blocks and 640 bytes more, which
    // fullBufferFailsTransfer counts on.
    explicit Transfer(int bufSize = 400000) : buffer(bufSize, 0)
    {
        char c;
        link.readBytes(&c, 0, 1, 0);   // the first receive credits, as connecting grants them
        link.grantTransmitCredits(8);
        // Attached last, so that nothing from the set-up above can reach the sender and hostBytes
        // starts with the receiver's first request.
        sender.attach(link);
    }
    // Without arguments both callbacks are empty: the transfer then has nothing that stops it
    // early and works in the buffer at its given size.
    XModemResult run(const XModemKeepGoing &keepGoing = {}, const XModemCapacity &capacity = {})
    {
        return xModem(
            link, buffer, keepGoing,
            [this](const unsigned char *data, int received) {
                // The progress callback must get the start of the buffer itself, not a copy or the
                // newest block. constData is used because data() could detach the array and so
                // change the address. A mismatch leaves the lambda at once, so that count is not
                // recorded either.
                QCOMPARE(static_cast<const void *>(data), static_cast<const void *>(buffer.constData()));
                progress << received;
            },
            capacity);
    }
    // Block i is expected at (i - 1) * 1024. Payloads of neighbouring blocks differ in every byte,
    // since their index shifts each value by 131, so a swapped or doubled block shows. A count of
    // 0 compares nothing and passes.
    bool storedBlocks(int count) const
    {
        for (int i = 1; i <= count; ++i)
            if (buffer.mid((i - 1) * 1024, 1024) != XModemSender::payload(i))
                return false;
        return true;
    }
};
} // namespace

class TestXModem : public QObject
{
    Q_OBJECT
private slots:
    void completeTransfer();
    void handshakeAnsweredOnThirdRequest();
    void handshakeNeverAnswered();
    void repeatedBlockAcknowledgedNotStored();
    void blockNumberWrapsToZero();
    void badCrcIsNakedThenAccepted();
    void shortBlockIsNakedThenAccepted();
    void fullBufferFailsTransfer();
    void capacityFromFirstBlock_data();
    void capacityFromFirstBlock();
    void blockNumberJumpFails();
    void cancelBySender();
    void etbIsAcknowledged();
    void keepGoingEndsTransfer();
    void tenFaultsInARowAbort();
    void headerTimeoutsAbort();
    void linkLostMidTransfer();
};

void TestXModem::completeTransfer()
{
    Transfer t;
    t.sender.addBlocks(3);
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Complete));
    QCOMPARE(r.received, 3 * 1024);
    QVERIFY(t.storedBlocks(3));
    QCOMPARE(t.progress, (QVector<int>{1024, 2048, 3072}));
    // Three ACKs answer the blocks, the fourth the EOT that addBlocks appends.
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + QByteArray(4, kAck));
}

void TestXModem::handshakeAnsweredOnThirdRequest()
{
    Transfer t;
    t.sender.addBlocks(1);
    // The sender swallows two requests and starts on the third, hence "CCC" below.
    t.sender.ignoreFirstC = 2;
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Complete));
    QCOMPARE(r.received, 1024);
    QCOMPARE(t.sender.hostBytes, QByteArray("CCC") + QByteArray(2, kAck));
}

void TestXModem::handshakeNeverAnswered()
{
    Transfer t;
    const XModemResult r = t.run();   // no frames: the sender stays silent
    QCOMPARE(r.status, int(XModemResult::Failed));
    QCOMPARE(r.received, 0);
    // The receiver asks six times and then gives up without sending anything else.
    QCOMPARE(t.sender.hostBytes, QByteArray(6, 'C'));
}

void TestXModem::repeatedBlockAcknowledgedNotStored()
{
    Transfer t;
    t.sender.addBlocks(3);
    // Indexes count from 0, so 1 is block 2. On its ACK the sender removes the entry and sends the
    // same frame again instead of moving on.
    t.sender.repeatAfterAck << 1;   // block 2 arrives twice
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Complete));
    QCOMPARE(r.received, 3 * 1024);
    QVERIFY(t.storedBlocks(3));
    QCOMPARE(t.progress.size(), 3);
    // Five ACKs: block 1, block 2 twice, block 3 and EOT. The repeat must be acknowledged, or the
    // sender would not go on, but it adds nothing to received or progress.
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + QByteArray(5, kAck));
}

void TestXModem::blockNumberWrapsToZero()
{
    Transfer t;
    t.link.payload = 244;
    t.sender.addBlocks(258);   // block 256 carries number 0, 257 number 1
    // Byte 1 of a frame is the block number; frame 255 is block 256, and 256 & 0xFF is 0. The
    // receiver has to take 0 as the successor of 255.
    QCOMPARE(quint8(t.sender.frames[255].at(1)), quint8(0));
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Complete));
    QCOMPARE(r.received, 258 * 1024);
    QVERIFY(t.storedBlocks(258));
}

void TestXModem::badCrcIsNakedThenAccepted()
{
    Transfer t;
    t.sender.addBlocks(3);
    // The damaged copy goes out once. The NAK leaves the sender on the same index, and by then
    // replaceOnce is empty, so the intact frame follows.
    t.sender.replaceOnce[1] = XModemSender::withBadCrc(t.sender.frames[1]);
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Complete));
    QCOMPARE(r.received, 3 * 1024);
    QVERIFY(t.storedBlocks(3));
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + kAck + kNak + QByteArray(3, kAck));
}

void TestXModem::shortBlockIsNakedThenAccepted()
{
    Transfer t;
    t.sender.addBlocks(3);
    // A 128-byte SOH block is not accepted, nor is a block cut short.
    t.sender.replaceOnce[1] = QByteArray(1, 0x01) + QByteArray(132, 'x');
    // 700 of the frame's 1029 bytes: the header is right, but the data ends early and the rest
    // does not come until a NAK asks for the frame again.
    t.sender.replaceOnce[2] = t.sender.frames[2].left(700);
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Complete));
    QVERIFY(t.storedBlocks(3));
    // In order: block 1 taken, SOH block refused, block 2 taken, cut block refused, block 3 and
    // EOT taken.
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + kAck + kNak + kAck + kNak + QByteArray(2, kAck));
}

void TestXModem::fullBufferFailsTransfer()
{
    Transfer t;
    t.link.payload = 244;
    t.sender.addBlocks(391);
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::TooLong));
    QCOMPARE(r.received, 390 * 1024);   // 399360 bytes fit in 400000
    QVERIFY(t.storedBlocks(390));
    // Block 391 would end at byte 400384, past the buffer, and gets no ACK.
    QCOMPARE(t.sender.hostBytes.count(kAck), 390);
}

void TestXModem::capacityFromFirstBlock_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("received");
    QTest::newRow("exactly what it needs") << 3 * 1024 << 3 << int(XModemResult::Complete) << 3 * 1024;
    // At 3071 bytes the third block lacks one byte of room, so the transfer ends with two blocks
    // stored, not with part of a third.
    QTest::newRow("less than a block more") << 3 * 1024 - 1 << 3 << int(XModemResult::TooLong) << 2 * 1024;
    QTest::newRow("one block past it") << 2 * 1024 << 3 << int(XModemResult::TooLong) << 2 * 1024;
    // More than the buffer the transfer began with: it grows.
    QTest::newRow("beyond 400000 bytes") << 392 * 1024 << 392 << int(XModemResult::Complete) << 392 * 1024;
    // The size is asked for when the first block is in, but that block is not yet counted: a
    // refused allocation leaves received at 0.
    QTest::newRow("memory refused") << std::numeric_limits<int>::max() << 2 << int(XModemResult::NoMemory) << 0;
}

// The first block says how much the transfer may hold; the buffer is sized to
// it, and a transfer that goes on past it fails.
void TestXModem::capacityFromFirstBlock()
{
    QFETCH(int, capacity);
    QFETCH(int, blocks);
    QFETCH(int, status);
    QFETCH(int, received);
#ifdef BRIVANE_SANITIZED
    if (status == XModemResult::NoMemory)
        QSKIP("The sanitizers end the process on an allocation they cannot make instead of failing it");
#endif
    // Starting at 4096 bytes makes the buffer shrink in the rows of two and three blocks and grow
    // to 401408 in the row of 392.
    Transfer t(4096);
    t.link.payload = 244;
    t.sender.addBlocks(blocks);
    int asked = 0;
    const XModemResult r = t.run({}, [&](const unsigned char *first) {
        ++asked;
        // Answers 0 unless the callback sees the whole first block, so wrong data here turns up as
        // a wrong status below.
        return QByteArray(reinterpret_cast<const char *>(first), 1024) == XModemSender::payload(1) ? capacity : 0;
    });
    // Asked once per transfer, even when 392 blocks follow.
    QCOMPARE(asked, 1);
    QCOMPARE(r.status, status);
    QCOMPARE(r.received, received);
    QVERIFY(t.storedBlocks(received / 1024));
    if (status != XModemResult::NoMemory)
        QCOMPARE(t.buffer.size(), capacity);
}

void TestXModem::blockNumberJumpFails()
{
    Transfer t;
    // Built by hand because addBlocks can't skip a number. Block 3 is sound in itself, and just
    // its place after block 1 is wrong.
    t.sender.frames << XModemSender::block(1, XModemSender::payload(1))
                    << XModemSender::block(3, XModemSender::payload(3));
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Failed));
    QCOMPARE(r.received, 1024);
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + kAck);   // no NAK for an out-of-step block
}

void TestXModem::cancelBySender()
{
    Transfer t;
    t.sender.frames << XModemSender::block(1, XModemSender::payload(1)) << QByteArray(1, 0x18);
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Cancelled));
    QCOMPARE(r.received, 1024);
    // The second ACK answers the cancel byte.
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + kAck + kAck);
}

void TestXModem::etbIsAcknowledged()
{
    Transfer t;
    t.sender.frames << XModemSender::block(1, XModemSender::payload(1)) << QByteArray(1, 0x17)
                    << XModemSender::block(2, XModemSender::payload(2)) << QByteArray(1, 0x04);
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Complete));
    QCOMPARE(r.received, 2048);
    // The ETB between the blocks gets its own ACK and the reception goes on, so two blocks, ETB
    // and EOT make four.
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + QByteArray(4, kAck));
}

void TestXModem::keepGoingEndsTransfer()
{
    Transfer t;
    t.sender.addBlocks(5);
    // Turns false once two blocks are reported. The transfer then counts as Failed although no
    // fault occurred, and the stored blocks stay counted.
    const XModemResult r = t.run([&t]() { return t.progress.size() < 2; });
    QCOMPARE(r.status, int(XModemResult::Failed));
    QCOMPARE(r.received, 2048);
}

void TestXModem::tenFaultsInARowAbort()
{
    Transfer t;
    // The sender repeats the "X" on each NAK without end, so it is the receiver's limit of ten
    // that stops the exchange.
    t.sender.frames << XModemSender::block(1, XModemSender::payload(1)) << QByteArray("X");
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Failed));
    QCOMPARE(r.received, 1024);
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + kAck + QByteArray(10, kNak));
}

void TestXModem::headerTimeoutsAbort()
{
    Transfer t;
    t.sender.frames << XModemSender::block(1, XModemSender::payload(1)) << QByteArray();
    // QTest fails a test when an announced message does not come, so this demands five timeouts:
    // ten errors at two per silent header.
    for (int i = 0; i < 5; ++i)
        QTest::ignoreMessage(QtDebugMsg, "xModem: Timeout( 0 )");
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Failed));
    QCOMPARE(r.received, 1024);
    // Each silent header costs two errors and two NAKs.
    QCOMPARE(t.sender.hostBytes, QByteArray("C") + kAck + QByteArray(10, kNak));
}

void TestXModem::linkLostMidTransfer()
{
    Transfer t;
    t.sender.frames << XModemSender::block(1, XModemSender::payload(1))
                    << XModemSender::block(2, XModemSender::payload(2)).left(500);
    t.sender.replaceOnce.clear();
    // Replaces the handler that attach installed. The sender's own logic is out of play here,
    // frames serves as storage, and hostBytes stays empty.
    t.link.onHostData = [&t](ScriptedLink &l, const QByteArray &bytes) {
        if (bytes == QByteArray(1, kAck)) {
            l.disconnectWhenSent = true;   // half a block, then the device is gone
            l.deviceSend(t.sender.frames[1]);
        } else if (bytes == "C") {
            l.deviceSend(t.sender.frames[0]);
        }
    };
    QElapsedTimer timer;
    timer.start();
    const XModemResult r = t.run();
    QCOMPARE(r.status, int(XModemResult::Failed));
    QCOMPARE(r.received, 1024);
    QVERIFY(timer.elapsed() < 1500);   // the loss ends the read at once, not after timeouts
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a source file,
// not in a header.
BRIVANE_TEST_MAIN(TestXModem)
#include "tst_xmodem.moc"
