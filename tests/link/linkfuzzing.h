#pragma once

// Checks shared by the fixed-seed fuzz test and the libFuzzer target: run one
// byte stream through the reply parser or the XModem receiver of a scripted
// link and report the first broken invariant (empty text: all held).
#include "scriptedlink.h"
#include "xmodem.h"
#include "recorddatafile.h"

#include <QList>
#include <QString>

#include <memory>

namespace LinkFuzzing {

struct Reply
{
    int status;
    QString text;
    bool operator==(const Reply &o) const { return status == o.status && text == o.text; }
};

// The framing rules on a whole byte string: CR LF opens a frame (the byte
// after a CR is always consumed), VT ends the text, FF after VT means Ok.
// The end of the data ends the list with {LinkError, ""}, as a lost link does.
inline QList<Reply> expectedReplies(const QByteArray &s)
{
    QList<Reply> out;
    int i = 0;
    const int n = s.size();
    const Reply end{LinkStatus::LinkError, QString()};
    for (;;) {
        bool framed = false;
        for (int hunted = 0; !framed; ++hunted) {
            if (hunted >= BrivaneBleTio::MaxHuntBytes || i >= n) {
                out << end;
                return out;
            }
            if (s[i++] != '\r')
                continue;
            if (i >= n) {
                out << end;
                return out;
            }
            ++hunted;
            framed = s[i++] == '\n';
        }
        QByteArray body;
        while (i < n && s[i] != '\x0B' && body.size() < BrivaneBleTio::MaxReplyBytes)
            body += s[i++];
        if (i >= n || s[i] != '\x0B' || i + 1 >= n) {
            out << end;
            return out;
        }
        const bool ok = s[i + 1] == '\x0C';
        i += 2;
        const Reply reply{ok ? int(LinkStatus::Ok) : int(LinkStatus::LinkError), BrivaneBleTio::decodeText(body)};
        out << reply;
        if (reply == end)
            return out;
    }
}

inline QString describe(const QList<Reply> &replies)
{
    QStringList parts;
    for (const Reply &r : replies)
        parts << QStringLiteral("%1:%2").arg(r.status).arg(r.text.left(20));
    return parts.join(QLatin1Char(' '));
}

// Feeds the stream in notifications of `payload` bytes and reads replies
// until the link reports its end.
inline QList<Reply> readAllReplies(const QByteArray &stream, int payload)
{
    ScriptedLink link;
    link.payload = qMax(1, payload);
    link.disconnectWhenSent = true;
    link.deviceSend(stream);
    QList<Reply> got;
    const Reply end{LinkStatus::LinkError, QString()};
    for (int guard = 0; guard < 100000; ++guard) {
        const CommandReply r = link.readReply();
        got << Reply{r.status, r.text};
        if (got.constLast() == end)
            break;
    }
    return got;
}

inline QString checkReplies(const QByteArray &stream, int payload)
{
    const QList<Reply> want = expectedReplies(stream);
    QList<Reply> got = readAllReplies(stream, payload);
    // Bytes arrive within milliseconds here, so only a host stalled for the
    // 2 s reply timeout can make a difference once; a fault repeats.
    if (got != want)
        got = readAllReplies(stream, payload);
    for (const Reply &r : qAsConst(got))
        if (r.text.size() > BrivaneBleTio::MaxReplyBytes)
            return QStringLiteral("reply longer than the bound");
    if (got != want)
        return QStringLiteral("replies differ: got [%1] want [%2]").arg(describe(got), describe(want));
    return QString();
}

// Sends segment k of the stream after the host's k-th write ('C', ACK or NAK)
// and then reports the link lost. Every block the receiver stores must be the
// data of a block in the stream with a matching number and a correct CRC, in
// order, and nothing may be written past bufSize.
inline QString checkXModem(const QList<QByteArray> &segments, int bufSize, int payload)
{
    ScriptedLink link;
    link.payload = qMax(1, payload);
    link.grantTransmitCredits(4);
    int next = 0;
    link.onHostData = [&](ScriptedLink &l, const QByteArray &) {
        if (next < segments.size())
            l.deviceSend(segments[next++]);
        if (next >= segments.size()) {
            l.disconnectWhenSent = true;
            l.deviceSend(QByteArray());
        }
    };
    QByteArray buf(bufSize, 0);
    const XModemResult r = xModem(link, buf);

    if (r.status < 0 || r.status > XModemResult::TooLong)
        return QStringLiteral("status %1").arg(r.status);
    if (r.received < 0 || r.received % 1024 != 0 || r.received > bufSize)
        return QStringLiteral("received %1 of buffer %2").arg(r.received).arg(bufSize);
    QByteArray all;
    for (const QByteArray &s : segments)
        all += s;
    for (int b = 0; b * 1024 < r.received; ++b) {
        const QByteArray data(buf.constData() + b * 1024, 1024);
        const quint16 crc = crc16Xmodem(reinterpret_cast<const uchar *>(data.constData()), 0, 1024);
        QByteArray frame;
        frame.append(char(0x02)).append(char(quint8(b + 1))).append(char(quint8(254 - b)));
        frame.append(data).append(char(crc >> 8)).append(char(crc & 0xFF));
        if (!all.contains(frame))
            return QStringLiteral("block %1 stored but never sent intact").arg(b + 1);
    }
    return QString();
}

} // namespace LinkFuzzing
