// The byte and text layers of the device link, driven by an in-process
// scripted monitor: credit flow control, framing, reply hunting, and the
// bounds that keep a misbehaving monitor from exhausting memory.
#include "scriptedlink.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QTextCodec>

namespace {
// Spaces and other characters that are not hexadecimal digits are skipped by fromHex, so a typo
// shortens the result instead of failing.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Takes the first receive-credit grant, as connecting does, and forgets it.
void open(ScriptedLink &link)
{
    char c;
    // One byte is wanted with no time to wait: a read that wants nothing would grant no credits.
    // The scripted device holds its bytes back until it has credits, so tests that send before
    // reading need this call first.
    link.readBytes(&c, 0, 1, 0);
    link.creditsWritten.clear();
}

// Each empty notification uses up one receive credit but adds no bytes to the input buffer, so the
// credit count can be moved by itself. Calling receiveNotification directly also bypasses the
// scripted device's own credit check, which lets a test overspend.
void emptyNotifications(ScriptedLink &link, int n)
{
    for (int i = 0; i < n; ++i)
        link.receiveNotification(QByteArray());
}
} // namespace

// Tests that need a link build their own ScriptedLink, because a link that has failed stays failed
// and leftover credits or bytes would change the next result.
class TestCommandChannel : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once for
    // each row it added.
    void addressText_data();
    void addressText();
    void addressRoundTrip();

    void commandFrameOnWire_data();
    void commandFrameOnWire();
    void textThatCannotTravelAsTyped_data();
    void textThatCannotTravelAsTyped();
    void writeIsChunkedByCredits();
    void writeWithoutCreditsTimesOut();
    void failedWriteFailsTheLink();

    void receiveCreditTopUp();
    void transmitCreditUsesFirstByteOnly();

    void readReply_data();
    void readReply();
    void replyWithoutEndIsBounded();
    void frameNeverStartsIsBounded();
    void transactDiscardsStaleReply();
    void lostLinkFailsEveryOperation();

    void readIsAnInactivityTimeout();
    void readWithNothingWantedTouchesNothing();
    void ringRefusesOverflowAndFailsLink();
    void drainDiscardsBufferedBytes();
    void drainOfEndlessStreamGivesUp();
};

void TestCommandChannel::addressText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("address");
    QTest::newRow("typical") << "00:1A:2B:3C:4D:5E" << Q_UINT64_C(0x001A2B3C4D5E);
    QTest::newRow("lower case accepted") << "aa:bb:cc:dd:ee:ff" << Q_UINT64_C(0xAABBCCDDEEFF);
    // Each part is cut to its low 8 bits: 0x1FF becomes 0xFF and the text is still accepted.
    // Malformed text, as in the rows below, gives address 0, the same value as a real all-zero
    // address.
    QTest::newRow("low 8 bits of a wide part") << "1FF:00:00:00:00:01" << Q_UINT64_C(0xFF0000000001);
    QTest::newRow("five parts") << "00:1A:2B:3C:4D" << Q_UINT64_C(0);
    QTest::newRow("seven parts") << "00:1A:2B:3C:4D:5E:6F" << Q_UINT64_C(0);
    QTest::newRow("not hexadecimal") << "00:1A:2B:3C:4D:ZZ" << Q_UINT64_C(0);
    QTest::newRow("empty part") << "00:1A::3C:4D:5E" << Q_UINT64_C(0);
    QTest::newRow("empty text") << "" << Q_UINT64_C(0);
}

void TestCommandChannel::addressText()
{
    QFETCH(QString, text);
    QFETCH(quint64, address);
    QCOMPARE(BrivaneBleTio::addressFromText(text), address);
}

void TestCommandChannel::addressRoundTrip()
{
    QCOMPARE(BrivaneBleTio::addressToText(Q_UINT64_C(0x001A2B3C4D5E)), QStringLiteral("00:1A:2B:3C:4D:5E"));
    QCOMPARE(BrivaneBleTio::addressToText(0), QStringLiteral("00:00:00:00:00:00"));
    // The value 1 needs its leading zeros kept in the text, and 0xFFFFFFFFFFFF fills all 48 bits.
    // Zero is compared as text above, since reading it back could not be told from a parse
    // failure.
    for (quint64 a : {Q_UINT64_C(1), Q_UINT64_C(0xFFFFFFFFFFFF), Q_UINT64_C(0xA0B1C2D3E4F5)})
        QCOMPARE(BrivaneBleTio::addressFromText(BrivaneBleTio::addressToText(a)), a);
}

void TestCommandChannel::commandFrameOnWire_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("wire");
    // CR LF, the text, then VT FF: 0D 0A, the five bytes 52 45 41 44 49, and 0B 0C. An empty
    // command still sends the four framing bytes.
    QTest::newRow("READI") << "READI" << hex("0D0A52454144490B0C");
    QTest::newRow("empty probe") << "" << hex("0D0A0B0C");
    // Windows-1251: one byte per Cyrillic letter.
    QTest::newRow("cyrillic label") << QString::fromUtf8("SETPRM LABEL,Палата 3")
                                    << QByteArray("\r\nSETPRM LABEL,") + hex("CFE0EBE0F2E0") + QByteArray(" 3\x0B\x0C");
}

void TestCommandChannel::commandFrameOnWire()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, wire);
    // Without this codec the expected Cyrillic bytes cannot be produced, so its absence is
    // reported separately from a wrong frame.
    QVERIFY(QTextCodec::codecForName("Windows-1251"));
    ScriptedLink link;
    // The Cyrillic frame is 2 + 13 + 6 + 2 + 2 = 25 bytes and leaves in two chunks, 20 and 5, so
    // comparing dataWritten also checks that the pieces join up.
    link.grantTransmitCredits(10);
    QCOMPARE(link.sendCommand(command), int(LinkStatus::Ok));
    QCOMPARE(link.dataWritten, wire);
}

void TestCommandChannel::textThatCannotTravelAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sendable");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("latin with punctuation") << "Bed 4 (ward B), #2-a" << true;
    QTest::newRow("cyrillic with yo") << QString::fromUtf8("Палата №3, ёлка Ё") << true;
    QTest::newRow("no-break space and guillemets") << QString::fromUtf8("Родзал\u00A0«1»") << true;
    // Bytes that delimit frames would end the command early or start another.
    QTest::newRow("line feed") << "Bed\nERASED" << false;
    QTest::newRow("carriage return") << "Bed\r" << false;
    QTest::newRow("vertical tab") << "Bed\x0B\x0C" << false;
    QTest::newRow("tab") << "Bed\t4" << false;
    QTest::newRow("delete") << "Bed\x7F" << false;
    // The NUL is appended as a QChar because a C string literal would end at it, leaving plain
    // "Bed", which is sendable.
    QTest::newRow("nul") << QString("Bed") + QChar(0) << false;
    // Characters the code page lacks would arrive as '?'.
    QTest::newRow("greek") << QString::fromUtf8("Bed α") << false;
    QTest::newRow("emoji") << QString::fromUtf8("Bed 😀") << false;
    // Byte 0x85 exists in Windows-1251 but stands for the ellipsis, so the control character
    // U+0085 has no byte of its own.
    QTest::newRow("next line control") << QString::fromUtf8("Bed\u0085") << false;
    // A typed question mark encodes to the same byte as the substitute for a missing character, so
    // looking for '?' in the encoded bytes is not enough to refuse a text.
    QTest::newRow("question mark itself") << "Bed?" << true;
}

void TestCommandChannel::textThatCannotTravelAsTyped()
{
    QFETCH(QString, text);
    QFETCH(bool, sendable);
    QVERIFY(QTextCodec::codecForName("Windows-1251"));
    QCOMPARE(BrivaneBleTio::canSendText(text), sendable);
}

void TestCommandChannel::writeIsChunkedByCredits()
{
    ScriptedLink link;
    // A single credit is enough for all three chunks (20, 20 and 5 bytes) because the scripted
    // device hands one back inside each write.
    link.grantTransmitCredits(1);
    QByteArray data(45, 'x');
    // Bytes 0 to 44 are all different, so a chunk that is lost, repeated or out of order shows up
    // in the comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i);
    QCOMPARE(link.writeBytes(data, 1000), int(LinkStatus::Ok));
    QCOMPARE(link.dataWrites, 3);
    QCOMPARE(link.dataWritten, data);
}

void TestCommandChannel::writeWithoutCreditsTimesOut()
{
    ScriptedLink link;
    link.returnTransmitCredit = false;
    // Two credits carry 20 bytes each. The last 5 bytes wait for a third credit that never comes,
    // and the write ends after its 200 ms with 40 bytes already sent.
    link.grantTransmitCredits(2);
    const QByteArray data(45, 'y');
    QCOMPARE(link.writeBytes(data, 200), int(LinkStatus::Timeout));
    QCOMPARE(link.dataWrites, 2);
    QCOMPARE(link.dataWritten.size(), 40);
    // A credit that arrives later lets the next write go on.
    link.grantTransmitCredits(1);
    // A timeout, unlike a failed write, leaves the link usable.
    QCOMPARE(link.writeBytes("z", 1, 200), int(LinkStatus::Ok));
}

void TestCommandChannel::failedWriteFailsTheLink()
{
    ScriptedLink link;
    // With credits in hand the error must come from the refused write and not from waiting for
    // permission to send.
    link.grantTransmitCredits(5);
    link.failWrites = true;
    QCOMPARE(link.sendCommand("VER"), int(LinkStatus::LinkError));
    // Writes would succeed again from here on, so the errors below come from the failure the link
    // remembers.
    link.failWrites = false;
    // Sticky: nothing works any more, even with data waiting.
    link.receiveNotification("\r\nOK\x0B\x0C");
    char c;
    QCOMPARE(link.writeBytes("a", 1, 100), int(LinkStatus::LinkError));
    QCOMPARE(link.readBytes(&c, 0, 0, 100).status, int(LinkStatus::Ok));   // nothing wanted
    QElapsedTimer t;
    t.start();
    CommandReply reply = link.readReply();
    // Buffered bytes are still handed out, then the failure ends the read.
    QCOMPARE(reply.status, int(LinkStatus::Ok));
    reply = link.readReply();
    QCOMPARE(reply.status, int(LinkStatus::LinkError));
    // The limit is below the 2 s reply timeout, so a read that waited for a failed link instead of
    // returning at once would be caught.
    QVERIFY(t.elapsed() < 1500);
}

void TestCommandChannel::receiveCreditTopUp()
{
    ScriptedLink link;
    char c;
    link.readBytes(&c, 0, 1, 0);
    QCOMPARE(link.creditsWritten, hex("80"));   // 128 from nothing
    link.creditsWritten.clear();

    // 128 - 98 = 30 credits remain, which is still enough, so the next read grants nothing. One
    // fewer, 29, triggers a grant of 128 - 29 = 99, bringing the total back to 128.
    emptyNotifications(link, 98);   // 30 outstanding
    link.readBytes(&c, 0, 1, 0);
    QCOMPARE(link.creditsWritten, QByteArray());
    QCOMPARE(link.receiveCredits(), 30);

    emptyNotifications(link, 1);   // 29 outstanding
    link.readBytes(&c, 0, 1, 0);
    QCOMPARE(link.creditsWritten, QByteArray(1, char(99)));
    QCOMPARE(link.receiveCredits(), 128);
    link.creditsWritten.clear();

    // 128 - 133 = -5: the count goes negative instead of stopping at zero, and the next grant of
    // 133 covers the debt as well as the full 128.
    emptyNotifications(link, 133);   // the device sent 5 more than granted
    QCOMPARE(link.receiveCredits(), -5);
    link.readBytes(&c, 0, 1, 0);
    QCOMPARE(link.creditsWritten, QByteArray(1, char(133)));
    QCOMPARE(link.receiveCredits(), 128);
}

void TestCommandChannel::transmitCreditUsesFirstByteOnly()
{
    ScriptedLink link;
    // Only the leading 03 counts; the two 05 bytes are ignored, and an empty value changes
    // nothing.
    link.receiveTransmitCredits(hex("030505"));
    QCOMPARE(link.transmitCredits(), 3);
    link.receiveTransmitCredits(QByteArray());
    QCOMPARE(link.transmitCredits(), 3);
    // The byte is read as unsigned: 3 + 255 = 258. Taken as a signed -1 it would lower the count
    // to 2.
    link.receiveTransmitCredits(hex("FF"));
    QCOMPARE(link.transmitCredits(), 258);
}

void TestCommandChannel::readReply_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("complete frame") << hex("0D0A4F4B0B0C") << 0 << "OK";
    // Status 0 is Ok and 1 is LinkError. A wrong byte after VT fails the reply, but the text read
    // so far is still returned.
    QTest::newRow("VT not followed by FF") << hex("0D0A4F4B0B0D") << 1 << "OK";
    QTest::newRow("empty frame") << hex("0D0A0B0C") << 0 << "";
    // The x's and the LF are skipped, and the CR takes the VT with it, so the hunt is back in step
    // when the real CR LF arrives.
    QTest::newRow("noise before the frame") << QByteArray("xx\n\r\x0B") + hex("0D0A4F4B0B0C") << 0 << "OK";
    // The second CR is consumed after the first one, so the first CR LF is missed.
    QTest::newRow("CR swallows the next CR") << hex("410D0D0A4F4B0B0C") + hex("0D0A4E4F0B0C") << 0 << "NO";
    QTest::newRow("CR LF inside the text is kept") << hex("0D0A410D0A420B0C") << 0 << "A\r\nB";
    QTest::newRow("cyrillic text") << hex("0D0ACFE0EBE0F2E00B0C") << 0 << QString::fromUtf8("Палата");
    QTest::newRow("no frame, link lost") << QByteArray("garbage") << 1 << "";
    // A reply that ends before VT loses its partial text: the O that arrived is not returned.
    QTest::newRow("cut inside the text") << hex("0D0A4F") << 1 << "";
}

void TestCommandChannel::readReply()
{
    QFETCH(QByteArray, received);
    QFETCH(int, status);
    QFETCH(QString, text);
    ScriptedLink link;
    open(link);
    // Reporting the loss once all bytes are delivered ends the incomplete rows promptly, without a
    // wait for the timeout. A complete frame is still returned as such.
    link.disconnectWhenSent = true;
    link.deviceSend(received);
    const CommandReply reply = link.readReply();
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.text, text);
}

void TestCommandChannel::replyWithoutEndIsBounded()
{
    ScriptedLink link;
    open(link);
    link.deviceSend(hex("0D0A") + QByteArray(20000, 'A'));
    const CommandReply reply = link.readReply();
    QCOMPARE(reply.status, int(LinkStatus::LinkError));
    QVERIFY(reply.text.isEmpty());
    // It stopped reading soon after the bound instead of collecting everything.
    QVERIFY(link.pendingBytes() > 15000);
}

void TestCommandChannel::frameNeverStartsIsBounded()
{
    ScriptedLink link;
    open(link);
    // The CRs are consumed in pairs, so no LF ever opens a frame. The link stays up and bytes keep
    // coming, which leaves the limit on hunting to end the read, with under 10000 of the 30000
    // bytes delivered.
    link.deviceSend(QByteArray(30000, '\r'));   // every CR swallows the next one
    const CommandReply reply = link.readReply();
    QCOMPARE(reply.status, int(LinkStatus::LinkError));
    QVERIFY(link.pendingBytes() > 20000);
}

void TestCommandChannel::transactDiscardsStaleReply()
{
    ScriptedLink link;
    open(link);
    link.grantTransmitCredits(10);
    link.deviceSend(QByteArray("\r\nOLD\x0B\x0C"));
    // Runs the event loop until the old reply has left the device and sits in the link's buffer.
    // Without this wait it could still be on its way when transact clears its input.
    QTRY_COMPARE(link.pendingBytes(), 0);
    QByteArray command;
    // The command is gathered across writes and answered once its closing VT FF is seen, so the
    // reply does not depend on how the frame was chunked.
    link.onHostData = [&command](ScriptedLink &l, const QByteArray &bytes) {
        command += bytes;
        if (command.endsWith("\x0B\x0C"))
            l.deviceSend(QByteArray("\r\nNEW\x0B\x0C"));
    };
    const CommandReply reply = link.transact("VER");
    QCOMPARE(reply.status, int(LinkStatus::Ok));
    QCOMPARE(reply.text, QStringLiteral("NEW"));
}

void TestCommandChannel::lostLinkFailsEveryOperation()
{
    ScriptedLink link;
    // Credits are granted first so that the writes below fail because of the lost link and not for
    // want of credits.
    link.grantTransmitCredits(10);
    link.markDisconnected();
    QVERIFY(link.isDisconnected());
    QElapsedTimer t;
    t.start();
    char buf[4];
    QCOMPARE(link.readBytes(buf, 0, 4, 2000).status, int(LinkStatus::LinkError));
    QCOMPARE(link.writeBytes("abc", 3, 2000), int(LinkStatus::LinkError));
    QCOMPARE(link.sendCommand("VER"), int(LinkStatus::LinkError));
    const CommandReply reply = link.transact("READI");
    QCOMPARE(reply.status, int(LinkStatus::LinkError));
    QVERIFY(reply.text.isEmpty());
    link.drainInput(2000);
    // Several calls above were given 2000 ms, so even one of them waiting out its time would break
    // this limit.
    QVERIFY(t.elapsed() < 1500);
    QVERIFY(link.dataWritten.isEmpty());
}

void TestCommandChannel::readIsAnInactivityTimeout()
{
    ScriptedLink link;
    open(link);
    // Five bytes 150 ms apart: each restarts a 600 ms inactivity timeout.
    for (int i = 1; i <= 5; ++i)
        QTimer::singleShot(150 * i, &link, [&link, i]() { link.deviceSend(QByteArray(1, char('0' + i))); });
    // The last byte comes after about 750 ms, beyond the 600 ms allowed, so a limit on the whole
    // read would cut it short.
    char buf[5];
    ReadResult r = link.readBytes(buf, 0, 5, 600);
    QCOMPARE(r.status, int(LinkStatus::Ok));
    QCOMPARE(QByteArray(buf, 5), QByteArray("12345"));

    // A gap longer than the timeout ends the read with what arrived so far.
    link.deviceSend("a");
    // The second byte is due long after the 100 ms timeout. Passing the link as context drops the
    // pending call if the link is destroyed first.
    QTimer::singleShot(1500, &link, [&link]() { link.deviceSend("b"); });
    r = link.readBytes(buf, 0, 2, 100);
    QCOMPARE(r.status, int(LinkStatus::Timeout));
    QCOMPARE(r.count, 1);
    QCOMPARE(buf[0], 'a');
}

void TestCommandChannel::readWithNothingWantedTouchesNothing()
{
    ScriptedLink link;
    link.receiveNotification("abc");
    char buf[8] = "xyz";
    // The second and third arguments are a start and an end position in the buffer, so from 3 to 3
    // nothing is wanted. The count returned is the position reached, 3, not the number of bytes
    // added.
    const ReadResult r = link.readBytes(buf, 3, 3, 100);
    QCOMPARE(r.count, 3);
    QCOMPARE(r.status, int(LinkStatus::Ok));
    QVERIFY(link.creditsWritten.isEmpty());
    // The earlier call left "abc" buffered, so this one gets all three bytes.
    QCOMPARE(link.readBytes(buf, 0, 3, 100).status, int(LinkStatus::Ok));
    QCOMPARE(QByteArray(buf, 3), QByteArray("abc"));
}

void TestCommandChannel::ringRefusesOverflowAndFailsLink()
{
    ScriptedLink link;
    QByteArray sent;
    for (int i = 0; i < 15; ++i) {
        // Each chunk has its own letter, a to o, so unread data overwritten by a later chunk would
        // be visible.
        const QByteArray chunk(200, char('a' + i));
        sent += chunk;
        link.receiveNotification(chunk);   // nobody reads meanwhile
    }
    // Ten chunks fit the ring; the rest is refused, never written over unread data.
    QCOMPARE(link.overflowBytes(), qint64(5 * 200));
    QByteArray buf(3000, 0);
    // 3000 bytes are asked for but 2000 were kept. The read hands those out first and then reports
    // the failure caused by the overflow.
    const ReadResult r = link.readBytes(buf.data(), 0, buf.size(), 2000);
    QCOMPARE(r.status, int(LinkStatus::LinkError));
    QCOMPARE(r.count, 2000);
    QCOMPARE(buf.left(2000), sent.left(2000));
    QCOMPARE(link.writeBytes("x", 1, 100), int(LinkStatus::LinkError));
}

void TestCommandChannel::drainDiscardsBufferedBytes()
{
    ScriptedLink link;
    open(link);
    link.receiveNotification("stale bytes");
    link.drainInput(0);
    // Sent after the drain, since the drain would discard it too. The stale bytes went in
    // directly, so they were already buffered when the drain ran.
    link.deviceSend(QByteArray("\r\nOK\x0B\x0C"));
    const CommandReply reply = link.readReply();
    QCOMPARE(reply.text, QStringLiteral("OK"));
}

void TestCommandChannel::drainOfEndlessStreamGivesUp()
{
    ScriptedLink link;
    open(link);
    link.payload = 200;
    link.deviceSend(QByteArray(100000, 'f'));
    link.drainInput(250);
    char c;
    QCOMPARE(link.readBytes(&c, 0, 1, 100).status, int(LinkStatus::Ok));   // still buffered
    // Empties what the first drain left behind, so the next read meets the failure itself: giving
    // up on a stream that does not stop fails the link.
    link.drainInput(0);
    QCOMPARE(link.readBytes(&c, 0, 1, 100).status, int(LinkStatus::LinkError));
    // Bytes still waiting at the device show that the drain gave up and the stream had not simply
    // run out.
    QVERIFY(link.pendingBytes() > 0);
}

BRIVANE_TEST_MAIN(TestCommandChannel)
#include "tst_commandchannel.moc"
