// libFuzzer entry, built twice (see CMakeLists.txt). The first byte is the
// notification size, the second the XModem buffer size in units of 97 bytes.
//   fuzz_reply:  the rest is what the monitor sends; the reply parser reads it.
//   fuzz_xmodem: the rest is split at the marker A5 5A into the monitor's
//                answers to the XModem receiver's successive writes.
#include "linkfuzzing.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 16384)
        return 0;
    const int payload = 1 + data[0];
    const int bufSize = data[1] * 97;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 2, int(size) - 2);
#ifdef FUZZ_XMODEM
    QList<QByteArray> segments;
    int from = 0;
    for (int at; (at = rest.indexOf("\xA5\x5A", from)) >= 0 && segments.size() < 40; from = at + 2)
        segments << rest.mid(from, at - from);
    segments << rest.mid(from);
    const QString fault = LinkFuzzing::checkXModem(segments, bufSize, payload);
#else
    Q_UNUSED(bufSize)
    const QString fault = LinkFuzzing::checkReplies(rest, payload);
#endif
    if (!fault.isEmpty()) {
        fprintf(stderr, "invariant broken: %s\n", qPrintable(fault));
        abort();
    }
    return 0;
}
