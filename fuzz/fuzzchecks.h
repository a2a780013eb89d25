#pragma once

// One input of a fuzz target through the code it aims at, and the first
// broken invariant found (empty text: all held). The libFuzzer targets
// (fuzz_main.cpp) abort on a fault; tst_fuzzcases runs every input saved
// under fuzz/cases/<target>/ through the same function.
#include "analysisheader.h"
#include "ctgdrawer.h"
#include "linkfuzzing.h"
#include "recorddatafile.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstring>

namespace FuzzChecks {

// Inputs up to 400 kB: a 78-minute record with room for a forged tail.
// Longer records only run the same loops longer, and fuzzing them would
// slow every run.
constexpr int MaxRecordInput = 400 * 1024;
// The widest and tallest page of such an input: the 80 minutes 400 kB can
// hold, two fetuses, criteria table.
constexpr int WidestPage = 5371;
constexpr int TallestPage = 1284;

// The record data decoder: every series as long as the declared samples,
// the second fetus's only for two fetuses, nothing decoded past the
// declared count, and zeros after the last decoded sample.
inline QString checkRecord(const QByteArray &input)
{
    if (input.size() > MaxRecordInput)
        return QString();
    const RecordDataFile file(input);
    const int declared = file.sampleCount();
    const DecodedRecord record = decodeRecordData(file);
    const int length = qMax(declared, 0);
    if (record.fhr1.size() != length || record.toco.size() != length || record.fhr1Marks.size() != length)
        return QStringLiteral("series of %1 samples for %2 declared").arg(record.fhr1.size()).arg(declared);
    const bool two = file.fetusCount() == 2;
    if (record.fhr2.size() != (two ? length : 0) || record.fhr2Marks.size() != (two ? length : 0))
        return QStringLiteral("second fetus's series of %1 samples").arg(record.fhr2.size());
    if (record.decodedCount < 0 || record.decodedCount > length || record.decodedCount % 6 != 0)
        return QStringLiteral("%1 samples decoded of %2").arg(record.decodedCount).arg(declared);
    for (int i = 0; i < record.lostBlocks.size(); ++i) {
        const int first = record.lostBlocks[i];
        if (first % 6 != 0 || first + 6 > record.decodedCount || (i > 0 && record.lostBlocks[i - 1] >= first))
            return QStringLiteral("lost block at sample %1 out of place").arg(first);
        for (int k = first; k < first + 6; ++k)
            if (record.holds(k) || record.fhr1[k] != 0 || record.toco[k] != 0)
                return QStringLiteral("sample %1 of a lost block is held or not 0").arg(k);
    }
    for (int i = record.decodedCount; i < length; ++i)
        if (record.fhr1[i] != 0 || record.toco[i] != 0 || record.fhr1Marks[i] != 0
            || (two && (record.fhr2[i] != 0 || record.fhr2Marks[i] != 0)))
            return QStringLiteral("sample %1 after the decoded ones is not 0").arg(i);
    file.serialText();
    return QString();
}

// The analysis header reader: any blob reads, events stay within their bound.
inline QString checkHeader(const QByteArray &input)
{
    const AnalysisHeader header(input);
    header.analysedFetusCount();
    for (int fetus = -1; fetus <= 2; ++fetus) {
        header.overallResult(fetus);
        header.fetusCriteria(fetus);
        const int events = header.events(fetus).size();
        if (events < 0 || events > 300)
            return QStringLiteral("%1 events for fetus %2").arg(events).arg(fetus);
    }
    return QString();
}

// The page drawn from a record: the input is the record data's length (four
// bytes, little-endian), the record data, then the analysis header.
inline QString checkPage(const QByteArray &input)
{
    if (input.size() < 4)
        return QString();
    quint32 length;
    std::memcpy(&length, input.constData(), 4);
    length = qFromLittleEndian(length);
    if (length > quint32(input.size() - 4) || length > quint32(MaxRecordInput))
        return QString();
    StoredRecord record;
    record.blobs = {input.mid(4, int(length)), input.mid(4 + int(length))};
    record.info.label = QStringLiteral("Fuzz");
    CtgDrawer drawer(record);
    if (!drawer.draw())
        return drawer.image.isNull() ? QString() : QStringLiteral("a failed draw left an image");
    const QSize size = drawer.image.size();
    if (size.isEmpty() || size.width() > WidestPage || size.height() > TallestPage)
        return QStringLiteral("page of %1 x %2").arg(size.width()).arg(size.height());
    return QString();
}

// The device link: the first byte is the notification size, the second the
// XModem buffer size in units of 97 bytes.
//   reply:  the rest is what the monitor sends; the reply parser reads it.
//   xmodem: the rest is split at the marker A5 5A into the monitor's answers
//           to the XModem receiver's successive writes.
inline QString checkReply(const QByteArray &input)
{
    if (input.size() < 2 || input.size() > 16384)
        return QString();
    return LinkFuzzing::checkReplies(input.mid(2), 1 + quint8(input[0]));
}

inline QString checkXModem(const QByteArray &input)
{
    if (input.size() < 2 || input.size() > 16384)
        return QString();
    const QByteArray rest = input.mid(2);
    QList<QByteArray> segments;
    int from = 0;
    for (int at; (at = rest.indexOf("\xA5\x5A", from)) >= 0 && segments.size() < 40; from = at + 2)
        segments << rest.mid(from, at - from);
    segments << rest.mid(from);
    return LinkFuzzing::checkXModem(segments, quint8(input[1]) * 97, 1 + quint8(input[0]));
}

} // namespace FuzzChecks
