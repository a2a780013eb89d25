#pragma once

#include "creditstream.h"

#include <QByteArray>
#include <QString>

struct CommandReply
{
    int status = LinkStatus::Ok;
    QString text;
};

// The monitor's framed text commands over a link's byte stream: CR LF, the
// text in Windows-1251, VT FF, in both directions.
class CommandChannel
{
public:
    // Longest reply body accepted; the protocol's replies are a few dozen bytes.
    static constexpr int MaxReplyBytes = 1024;
    // Bytes a reply may skip while hunting for its frame start.
    static constexpr int MaxHuntBytes = 4096;

    explicit CommandChannel(CreditStream &stream);

    int sendCommand(const QString &command);
    CommandReply readReply();
    // Drops stale input, sends the command and reads the first reply frame.
    CommandReply transact(const QString &command);

    static QByteArray encodeText(const QString &text);
    static QString decodeText(const QByteArray &bytes);
    // True when the text reaches the device exactly as given inside one
    // frame: every character has a byte in the channel's code page and none
    // is a control byte, which could end the frame or start another command.
    static bool canSendText(const QString &text);

private:
    CreditStream &stream;
};
