/*
 * Serialises analysis results into a fixed 5120-byte blob in which each value sits at a set offset
 * as a little-endian 32-bit word. The blob starts as zeros, and writeAnalysisHeader fills in the
 * counts and results, then a criteria block and an event table for each of two fetuses. All writes
 * end in putWord, so byte order is decided in one place.
 */
#include "analysisheaderwriter.h"

#include <cstring>

namespace {

constexpr int BlobSize = 5120;
// The capacity of one event table: 300 entries of 8 bytes take 2400 bytes, which is exactly the
// gap from 312 to 2712 and from 2712 to 5112.
constexpr int MaxEvents = 300;

// Lowest byte first on any host: 0x12345678 is stored as 78 56 34 12. All four bytes must lie
// inside the blob.
void putWord(QByteArray &blob, int offset, quint32 word)
{
    for (int i = 0; i < 4; ++i)
        blob[offset + i] = char((word >> (8 * i)) & 0xFF);
}

void putInt(QByteArray &blob, int offset, int value)
{
    putWord(blob, offset, quint32(value));
}

// Copies the float's bit pattern; a numeric conversion would drop the fraction.
void putFloat(QByteArray &blob, int offset, float value)
{
    quint32 word;
    std::memcpy(&word, &value, sizeof word);
    putWord(blob, offset, word);
}

// Fills 136 bytes, the last word at base + 132. The blocks at 40 and 176 therefore touch, and the
// second ends at 312, where the first event table begins.
void putCriteria(QByteArray &blob, int base, const FetusCriteria &c)
{
    putFloat(blob, base + 0, c.analysisTime);
    putInt(blob, base + 4, c.analysisTimeStatus);
    putFloat(blob, base + 8, c.signalLoss);
    putInt(blob, base + 12, c.signalLossStatus);
    putFloat(blob, base + 16, c.baselineFhr);
    putInt(blob, base + 20, c.baselineFhrStatus);
    putInt(blob, base + 24, c.reserved24);
    putInt(blob, base + 28, c.reserved28);
    putInt(blob, base + 32, c.accelerations);
    putInt(blob, base + 36, c.accelerationsStatus);
    putInt(blob, base + 40, c.decelerations);
    putInt(blob, base + 44, c.decelerationsStatus);
    putInt(blob, base + 48, c.significantDecelerations);
    putInt(blob, base + 52, c.significantDecelerationsStatus);
    putInt(blob, base + 56, c.highVariability);
    putInt(blob, base + 60, c.highVariabilityStatus);
    putInt(blob, base + 64, c.lowVariability);
    putInt(blob, base + 68, c.lowVariabilityStatus);
    putInt(blob, base + 72, c.sinusoidalRhythm);
    putInt(blob, base + 76, c.sinusoidalRhythmStatus);
    putFloat(blob, base + 80, c.ltvMs);
    putFloat(blob, base + 84, c.ltvBpm);
    putInt(blob, base + 88, c.ltvStatus);
    putFloat(blob, base + 92, c.oscillationFrequency);
    putInt(blob, base + 96, c.oscillationFrequencyStatus);
    putFloat(blob, base + 100, c.stvMs);
    putFloat(blob, base + 104, c.stvBpm);
    putInt(blob, base + 108, c.stvStatus);
    putFloat(blob, base + 112, c.movementFrequency);
    putInt(blob, base + 116, c.movementFrequencyStatus);
    putInt(blob, base + 120, c.reserved120);
    putInt(blob, base + 124, c.reserved124);
    putInt(blob, base + 128, c.reserved128);
    putInt(blob, base + 132, c.reserved132);
}

void putEvents(QByteArray &blob, int base, int countOffset, const QVector<AnalysisEvent> &events)
{
    // Surplus events are dropped from the end, and the count stored is that of the entries
    // written. Without the limit, entry 301 would run into whatever follows the table.
    const int count = qMin(events.size(), MaxEvents);
    for (int i = 0; i < count; ++i) {
        putInt(blob, base + 8 * i, events.at(i).eventTime);
        putInt(blob, base + 8 * i + 4, events.at(i).eventCode);
    }
    putInt(blob, countOffset, count);
}

} // namespace

QByteArray writeAnalysisHeader(const AnalysisHeaderContent &content)
{
    QByteArray blob(BlobSize, '\0');
    putInt(blob, 12, content.analysedFetusCount);
    putInt(blob, 16, content.overallResult[0]);
    putInt(blob, 28, content.overallResult[1]);
    putCriteria(blob, 40, content.criteria[0]);
    putCriteria(blob, 176, content.criteria[1]);
    putEvents(blob, 312, 5112, content.events[0]);
    putEvents(blob, 2712, 5116, content.events[1]);
    return blob;
}
