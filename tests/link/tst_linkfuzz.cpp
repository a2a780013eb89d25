// Random and mutated byte streams from a misbehaving monitor, with a fixed
// seed: the reply parser must follow the framing rules exactly and stay within
// its bounds; the XModem receiver must never store a block that was not sent
// intact, nor write past the caller's buffer. Meant to run under ASan/UBSan too.
#include "linkfuzzing.h"
#include "xmodemsender.h"
#include "testenv.h"

#include <random>

namespace {
using Rng = std::mt19937;

int pick(Rng &rng, int from, int to)
{
    return std::uniform_int_distribution<int>(from, to)(rng);
}

QByteArray randomBytes(Rng &rng, int n, bool framingBias)
{
    static const char framing[] = {'\r', '\n', '\x0B', '\x0C', 'O', 'K'};
    QByteArray out(n, 0);
    for (int i = 0; i < n; ++i)
        out[i] = framingBias && pick(rng, 0, 2) == 0 ? framing[pick(rng, 0, 5)] : char(pick(rng, 0, 255));
    return out;
}

void mutate(Rng &rng, QByteArray &s)
{
    switch (pick(rng, 0, 4)) {
    case 0:   // flip bytes
        for (int k = pick(rng, 1, 3); k > 0 && !s.isEmpty(); --k)
            s[pick(rng, 0, s.size() - 1)] = char(pick(rng, 0, 255));
        break;
    case 1:   // cut
        s.truncate(pick(rng, 0, s.size()));
        break;
    case 2:   // insert noise
        s.insert(pick(rng, 0, s.size()), randomBytes(rng, pick(rng, 1, 40), true));
        break;
    case 3:   // drop a run
        if (!s.isEmpty()) {
            const int at = pick(rng, 0, s.size() - 1);
            s.remove(at, pick(rng, 1, 30));
        }
        break;
    default:   // duplicate a run
        if (!s.isEmpty()) {
            const int at = pick(rng, 0, s.size() - 1);
            s.insert(at, s.mid(at, pick(rng, 1, 30)));
        }
        break;
    }
}

QByteArray replyStream(Rng &rng)
{
    if (pick(rng, 0, 3) == 0)
        return randomBytes(rng, pick(rng, 0, 3000), pick(rng, 0, 1) == 1);
    static const char *const texts[] = {"OK", "ERR", "YES", "NO", "CLEAR", "123456", "", "QVX-740 1.02"};
    QByteArray s;
    for (int k = pick(rng, 1, 8); k > 0; --k) {
        QByteArray text = pick(rng, 0, 9) == 0 ? QByteArray(pick(rng, 900, 1300), 'L') : QByteArray(texts[pick(rng, 0, 7)]);
        s += "\r\n" + text + "\x0B\x0C";
    }
    for (int k = pick(rng, 0, 4); k > 0; --k)
        mutate(rng, s);
    return s;
}

QList<QByteArray> xModemSegments(Rng &rng)
{
    static const char kControls[] = {0x01, 0x04, 0x15, 0x17, 0x18, 'C'};
    QList<QByteArray> segments;
    const int blocks = pick(rng, 1, 14);
    for (int seq = 1; seq <= blocks; ++seq) {
        const QByteArray intact = XModemSender::block(seq & 0xFF, XModemSender::payload(seq));
        QByteArray frame = intact;
        switch (pick(rng, 0, 11)) {
        case 0:
            mutate(rng, frame);
            break;
        case 1:   // a control byte instead of the block
            frame = QByteArray(1, kControls[pick(rng, 0, 5)]);
            break;
        case 2:   // a block number out of step
            frame = XModemSender::block(pick(rng, 0, 255), XModemSender::payload(seq));
            break;
        case 3:   // sent twice
            frame += intact;
            break;
        case 4:   // noise in front
            frame.prepend(randomBytes(rng, pick(rng, 1, 60), false));
            break;
        default:
            break;
        }
        segments << frame;
        if (frame != intact && pick(rng, 0, 1) == 0)
            segments << intact;   // the retransmission a NAK asks for
    }
    if (pick(rng, 0, 3) != 0)
        segments << QByteArray(1, pick(rng, 0, 4) == 0 ? '\x18' : '\x04');
    return segments;
}
} // namespace

class TestLinkFuzz : public QObject
{
    Q_OBJECT
private slots:
    void replyParserFollowsFraming();
    void xModemStoresOnlyIntactBlocks();
};

void TestLinkFuzz::replyParserFollowsFraming()
{
    Rng rng(20261216);
    for (int i = 0; i < 1500; ++i) {
        const QByteArray stream = replyStream(rng);
        const int payload = pick(rng, 0, 3) == 0 ? pick(rng, 1, 244) : 20;
        const QString fault = LinkFuzzing::checkReplies(stream, payload);
        if (!fault.isEmpty())
            QFAIL(qPrintable(QStringLiteral("case %1 (%2): %3").arg(i).arg(QString::fromLatin1(stream.toHex().left(200)), fault)));
    }
}

void TestLinkFuzz::xModemStoresOnlyIntactBlocks()
{
    Rng rng(740);
    for (int i = 0; i < 14; ++i) {
        const QList<QByteArray> segments = xModemSegments(rng);
        const int bufSize = pick(rng, 0, 1) ? 400000 : pick(rng, 0, 12 * 1024);
        const QString fault = LinkFuzzing::checkXModem(segments, bufSize, pick(rng, 1, 244));
        if (!fault.isEmpty())
            QFAIL(qPrintable(QStringLiteral("case %1: %2").arg(i).arg(fault)));
    }
}

BRIVANE_TEST_MAIN(TestLinkFuzz)
#include "tst_linkfuzz.moc"
