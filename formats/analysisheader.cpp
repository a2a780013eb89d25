/*
 * Decodes numbers at fixed byte offsets in a little-endian header. The other readers go through
 * readInt32(), so its bounds check covers them all and a truncated blob yields zeros. Values kept
 * per fetus are found through pairs of offsets, indexed by fetusSlot().
 */
#include "analysisheader.h"

#include <cstring>

namespace {

constexpr int AnalysedFetusCountOffset = 12;
constexpr int OverallResultOffset[2] = {16, 28};
// The blocks adjoin: 34 words of 4 bytes lead from 40 to 176 and on to 312, and 300 events of 8
// bytes lead from there to 2712 and then 5112.
constexpr int CriteriaOffset[2] = {40, 176};
constexpr int EventsOffset[2] = {312, 2712};
constexpr int EventCountOffset[2] = {5112, 5116};
constexpr int MaxEvents = 300;

// Fetus 2 is index 1; every other index means fetus 1.
int fetusSlot(int fetus)
{
    return fetus == 1 ? 1 : 0;
}

} // namespace

AnalysisHeader::AnalysisHeader(const QByteArray &recordHdr)
    : m_blob(recordHdr)
{
}

bool AnalysisHeader::isEmpty() const
{
    return m_blob.isEmpty();
}

int AnalysisHeader::readInt32(int offset) const
{
    // Widened to 64 bits so that an offset near the int limit cannot overflow. In a blob of 5120
    // bytes, 5116 is the last offset that reads.
    if (offset < 0 || qint64(offset) + 4 > m_blob.size())
        return 0;
    const auto *b = reinterpret_cast<const uchar *>(m_blob.constData()) + offset;
    // Built byte by byte, so host byte order and alignment do not matter: bytes 01 02 00 00 give
    // 513.
    const quint32 word = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    qint32 value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

float AnalysisHeader::readFloat32(int offset) const
{
    const qint32 word = readInt32(offset);
    float value;
    // Copies the bits without converting the number; a word of 0 gives 0.0.
    std::memcpy(&value, &word, sizeof value);
    return value;
}

int AnalysisHeader::analysedFetusCount() const
{
    return readInt32(AnalysedFetusCountOffset);
}

int AnalysisHeader::overallResult(int fetus) const
{
    return readInt32(OverallResultOffset[fetusSlot(fetus)]);
}

FetusCriteria AnalysisHeader::fetusCriteria(int fetus) const
{
    // Offsets below are relative to this base: for fetus 1, baselineFhr is read at 176 + 16 = 192.
    const int base = CriteriaOffset[fetusSlot(fetus)];
    auto i = [&](int at) { return readInt32(base + at); };
    auto f = [&](int at) { return readFloat32(base + at); };
    FetusCriteria c;
    c.analysisTime = f(0);
    c.analysisTimeStatus = i(4);
    c.signalLoss = f(8);
    c.signalLossStatus = i(12);
    c.baselineFhr = f(16);
    c.baselineFhrStatus = i(20);
    c.reserved24 = i(24);
    c.reserved28 = i(28);
    c.accelerations = i(32);
    c.accelerationsStatus = i(36);
    c.decelerations = i(40);
    c.decelerationsStatus = i(44);
    c.significantDecelerations = i(48);
    c.significantDecelerationsStatus = i(52);
    c.highVariability = i(56);
    c.highVariabilityStatus = i(60);
    c.lowVariability = i(64);
    c.lowVariabilityStatus = i(68);
    c.sinusoidalRhythm = i(72);
    c.sinusoidalRhythmStatus = i(76);
    c.ltvMs = f(80);
    c.ltvBpm = f(84);
    c.ltvStatus = i(88);
    c.oscillationFrequency = f(92);
    c.oscillationFrequencyStatus = i(96);
    c.stvMs = f(100);
    c.stvBpm = f(104);
    c.stvStatus = i(108);
    c.movementFrequency = f(112);
    c.movementFrequencyStatus = i(116);
    c.reserved120 = i(120);
    c.reserved124 = i(124);
    c.reserved128 = i(128);
    c.reserved132 = i(132);
    return c;
}

QVector<AnalysisEvent> AnalysisHeader::events(int fetus) const
{
    const int slot = fetusSlot(fetus);
    const int count = readInt32(EventCountOffset[slot]);
    QVector<AnalysisEvent> list;
    // A count out of range means no events. Reading 301 for the first slot would run into the
    // second slot's events at 2712.
    if (count < 1 || count > MaxEvents)
        return list;
    list.reserve(count);
    const int base = EventsOffset[slot];
    for (int n = 0; n < count; ++n) {
        AnalysisEvent event;
        // For slot 1 and n = 2, the time is at 2712 + 16 = 2728 and the code at 2732. Events past
        // the end of the blob are still appended, as zeros.
        event.eventTime = readInt32(base + 8 * n);
        event.eventCode = readInt32(base + 8 * n + 4);
        list.append(event);
    }
    return list;
}
