#pragma once

#include "recorddatafile.h"
#include "scriptedlink.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QVector>

// The sending side of XMODEM-1K as a monitor runs it, answering the host's
// 'C', ACK and NAK on a ScriptedLink. Faults are set per frame index.
class XModemSender
{
public:
    static QByteArray block(int number, const QByteArray &data)
    {
        QByteArray frame;
        frame.append(char(0x02)).append(char(quint8(number))).append(char(quint8(255 - quint8(number))));
        frame.append(data);
        const quint16 crc = crc16Xmodem(reinterpret_cast<const uchar *>(data.constData()), 0, data.size());
        frame.append(char(crc >> 8)).append(char(crc & 0xFF));
        return frame;
    }
    static QByteArray payload(int index)
    {
        QByteArray data(1024, 0);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((index * 131 + i * 7) & 0xFF);
        return data;
    }
    static QByteArray withBadCrc(QByteArray frame)
    {
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x5A);
        return frame;
    }
    // Blocks 1..count with numbers wrapping at 256, then EOT.
    void addBlocks(int count)
    {
        for (int i = 1; i <= count; ++i)
            frames << block(i & 0xFF, payload(i));
        frames << QByteArray(1, char(0x04));
    }

    QVector<QByteArray> frames;
    QMap<int, QByteArray> replaceOnce;   // frame index -> what is sent the first time instead
    QSet<int> repeatAfterAck;    // frames sent twice, as when the ACK was lost
    int ignoreFirstC = 0;        // 'C' requests to leave unanswered
    bool silentAfterLast = true; // report the link lost after the final ACK
    QByteArray hostBytes;        // every byte the host wrote

    void attach(ScriptedLink &link)
    {
        link.onHostData = [this](ScriptedLink &l, const QByteArray &bytes) {
            for (char c : bytes)
                onHostByte(l, quint8(c));
        };
    }

private:
    void send(ScriptedLink &link)
    {
        if (current >= frames.size())
            return;
        link.deviceSend(replaceOnce.contains(current) ? replaceOnce.take(current) : frames[current]);
    }
    void onHostByte(ScriptedLink &link, quint8 c)
    {
        hostBytes.append(char(c));
        if (c == 'C') {
            if (started)
                return;
            if (ignoreFirstC > 0) {
                --ignoreFirstC;
                return;
            }
            started = true;
            send(link);
        } else if (c == 0x06) {
            if (current >= frames.size() - 1) {
                if (silentAfterLast) {
                    link.disconnectWhenSent = true;
                    link.deviceSend(QByteArray());
                }
                return;
            }
            if (!repeatAfterAck.remove(current))
                ++current;
            send(link);
        } else if (c == 0x15) {
            send(link);
        }
    }

    int current = 0;
    bool started = false;
};
