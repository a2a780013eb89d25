#include "commandchannel.h"

#include <QTextCodec>

namespace {
constexpr int kCommandWriteTimeoutMs = 2000;
constexpr int kReplyByteTimeoutMs = 2000;

constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kVt = 0x0B;
constexpr char kFf = 0x0C;

QTextCodec *windows1251()
{
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    return codec;
}
} // namespace

QByteArray CommandChannel::encodeText(const QString &text)
{
    if (QTextCodec *codec = windows1251())
        return codec->fromUnicode(text);
    return text.toLatin1();
}

QString CommandChannel::decodeText(const QByteArray &bytes)
{
    if (QTextCodec *codec = windows1251())
        return codec->toUnicode(bytes);
    return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

bool CommandChannel::canSendText(const QString &text)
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

CommandChannel::CommandChannel(CreditStream &stream)
    : stream(stream)
{
}

int CommandChannel::sendCommand(const QString &command)
{
    QByteArray frame;
    frame.reserve(command.size() + 4);
    frame.append(kCr).append(kLf).append(encodeText(command)).append(kVt).append(kFf);
    return stream.writeBytes(frame.constData(), frame.size(), kCommandWriteTimeoutMs);
}

CommandReply CommandChannel::readReply()
{
    char byte = 0;
    int status = LinkStatus::Ok;
    auto next = [&]() {
        status = stream.readBytes(&byte, 0, 1, kReplyByteTimeoutMs).status;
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

CommandReply CommandChannel::transact(const QString &command)
{
    stream.drainInput(0);
    const int status = sendCommand(command);
    if (status != LinkStatus::Ok)
        return {status, QString()};
    return readReply();
}
