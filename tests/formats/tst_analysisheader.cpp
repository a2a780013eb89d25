/*
 * Checks how AnalysisHeader reads a 5120-byte binary block with fixed offsets. Tests write words
 * into a blob with putInt and putFloat, wrap it in an AnalysisHeader and compare what its
 * accessors return. The layout they rely on is two 136-byte criteria blocks at 40 and 176, two
 * lists of 300 eight-byte events at 312 and 2712, and the event counts at 5112 and 5116. Two rules
 * recur: a word not wholly inside the blob reads as zero, and a fetus index other than 1 selects
 * the first fetus.
 */
#include "analysisheader.h"
#include "testenv.h"

#include <algorithm>
#include <cstring>

namespace {

// Little-endian words written at absolute offsets, independent of any writer.
void putInt(QByteArray &blob, int offset, qint32 value)
{
    // Shifting an unsigned copy keeps the byte split well defined for negative values: -123456 is
    // 0xFFFE1DC0 and is stored as C0 1D FE FF. Callers must keep offset + 3 inside the blob.
    const quint32 word = quint32(value);
    for (int i = 0; i < 4; ++i)
        blob[offset + i] = char((word >> (8 * i)) & 0xFF);
}

void putFloat(QByteArray &blob, int offset, float value)
{
    qint32 word;
    // Copies the bit pattern, where a cast would convert the number; putInt then fixes the byte
    // order.
    std::memcpy(&word, &value, sizeof word);
    putInt(blob, offset, word);
}

// Every field of both criteria blocks set to a value that names its offset.
QByteArray numberedBlob()
{
    QByteArray blob(5120, '\0');
    // Word 12 holds the fetus count, 16 and 28 the overall results. The results differ, so reading
    // one in place of the other shows up.
    putInt(blob, 12, 2);
    putInt(blob, 16, 1);
    putInt(blob, 28, 2);
    // Offsets within a block that hold floats; the remaining words of the 136 bytes are integers.
    const int floats[] = {0, 8, 16, 80, 84, 92, 100, 104, 112};
    for (int base : {40, 176}) {
        for (int at = 0; at < 136; at += 4) {
            const bool isFloat = std::find(std::begin(floats), std::end(floats), at) != std::end(floats);
            // With base 176, the float at 84 becomes 260.5 and the integer at 88 becomes -264. No
            // two words in the blocks are equal, so a field read from the wrong place or as the
            // wrong type gives a mismatch.
            if (isFloat)
                putFloat(blob, base + at, float(base + at) + 0.5f);
            else
                putInt(blob, base + at, -(base + at));
        }
    }
    return blob;
}

} // namespace

class TestAnalysisHeader : public QObject
{
    Q_OBJECT

private slots:
    void emptyBlob();
    void readWords_data();
    void readWords();
    void criteriaFieldOffsets_data();
    void criteriaFieldOffsets();
    void overallResultSelection_data();
    void overallResultSelection();
    void shortBlobReadsZeroBeyondEnd();
    void everyTruncationReadsOnlyWhatIsPresent();
    void eventCounts_data();
    void eventCounts();
    void eventsInStoredOrder();
    void fullEventList();
};

void TestAnalysisHeader::emptyBlob()
{
    const AnalysisHeader header{QByteArray()};
    QVERIFY(header.isEmpty());
    QCOMPARE(header.analysedFetusCount(), 0);
    QCOMPARE(header.overallResult(0), 0);
    QVERIFY(header.events(0).isEmpty());
    QVERIFY(header.events(1).isEmpty());
    QCOMPARE(header.fetusCriteria(0).baselineFhr, 0.0f);
    // One byte is too short for any word, yet the header is not empty: isEmpty tells only whether
    // there are bytes at all.
    QVERIFY(!AnalysisHeader(QByteArray(1, '\0')).isEmpty());
}

void TestAnalysisHeader::readWords_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("intValue");
    QTest::addColumn<float>("floatValue");
    QTest::newRow("aligned int") << 200 << -123456 << 0.0f;
    // Odd offsets make sure that reading does not depend on word alignment.
    QTest::newRow("odd offset int") << 301 << 0x7FFFFFFF << 0.0f;
    QTest::newRow("odd offset float") << 1001 << 0 << 143.75f;
    // 5116 + 4 is exactly 5120, the blob size, so this word is still read; starting one byte later
    // it would need byte 5120 and yields zero.
    QTest::newRow("last whole word") << 5116 << 42 << 0.0f;
    QTest::newRow("word ending beyond the blob") << 5117 << 0 << 0.0f;
    QTest::newRow("negative offset") << -1 << 0 << 0.0f;
    // Adding 4 to this offset overflows a 32-bit int, so a bounds check written as offset + 4 <=
    // size could wrongly accept it.
    QTest::newRow("offset near int max") << 2147483645 << 0 << 0.0f;
}

void TestAnalysisHeader::readWords()
{
    QFETCH(int, offset);
    QFETCH(int, intValue);
    QFETCH(float, floatValue);
    // The filler makes untouched words read as 0x11111111, so they cannot be mistaken for the zero
    // of a rejected read.
    QByteArray blob(5120, char(0x11));
    putInt(blob, 200, -123456);
    putInt(blob, 301, 0x7FFFFFFF);
    putFloat(blob, 1001, 143.75f);
    putInt(blob, 5116, 42);
    const AnalysisHeader header(blob);
    // A non-zero floatValue marks a row as a float row; the others compare the integer. A float
    // row expecting 0.0 would therefore be checked as an integer.
    if (floatValue != 0.0f)
        QCOMPARE(header.readFloat32(offset), floatValue);
    else
        QCOMPARE(header.readInt32(offset), intValue);
    if (offset < 0 || offset > 5116) {
        QCOMPARE(header.readInt32(offset), 0);
        QCOMPARE(header.readFloat32(offset), 0.0f);
    }
}

void TestAnalysisHeader::criteriaFieldOffsets_data()
{
    QTest::addColumn<int>("fetus");
    QTest::addColumn<int>("base");
    QTest::newRow("fetus 1 (index 0)") << 0 << 40;
    QTest::newRow("fetus 2 (index 1)") << 1 << 176;
    QTest::newRow("index 2 reads fetus 1") << 2 << 40;
    QTest::newRow("index -1 reads fetus 1") << -1 << 40;
}

void TestAnalysisHeader::criteriaFieldOffsets()
{
    QFETCH(int, fetus);
    QFETCH(int, base);
    const FetusCriteria c = AnalysisHeader(numberedBlob()).fetusCriteria(fetus);
    // These repeat the formulas of numberedBlob, so each comparison below ties a field to its
    // offset in the block and to its type.
    auto f = [base](int at) { return float(base + at) + 0.5f; };
    auto i = [base](int at) { return -(base + at); };
    QCOMPARE(c.analysisTime, f(0));
    QCOMPARE(c.analysisTimeStatus, i(4));
    QCOMPARE(c.signalLoss, f(8));
    QCOMPARE(c.signalLossStatus, i(12));
    QCOMPARE(c.baselineFhr, f(16));
    QCOMPARE(c.baselineFhrStatus, i(20));
    QCOMPARE(c.reserved24, i(24));
    QCOMPARE(c.reserved28, i(28));
    QCOMPARE(c.accelerations, i(32));
    QCOMPARE(c.accelerationsStatus, i(36));
    QCOMPARE(c.decelerations, i(40));
    QCOMPARE(c.decelerationsStatus, i(44));
    QCOMPARE(c.significantDecelerations, i(48));
    QCOMPARE(c.significantDecelerationsStatus, i(52));
    QCOMPARE(c.highVariability, i(56));
    QCOMPARE(c.highVariabilityStatus, i(60));
    QCOMPARE(c.lowVariability, i(64));
    QCOMPARE(c.lowVariabilityStatus, i(68));
    QCOMPARE(c.sinusoidalRhythm, i(72));
    QCOMPARE(c.sinusoidalRhythmStatus, i(76));
    QCOMPARE(c.ltvMs, f(80));
    QCOMPARE(c.ltvBpm, f(84));
    QCOMPARE(c.ltvStatus, i(88));
    QCOMPARE(c.oscillationFrequency, f(92));
    QCOMPARE(c.oscillationFrequencyStatus, i(96));
    QCOMPARE(c.stvMs, f(100));
    QCOMPARE(c.stvBpm, f(104));
    QCOMPARE(c.stvStatus, i(108));
    QCOMPARE(c.movementFrequency, f(112));
    QCOMPARE(c.movementFrequencyStatus, i(116));
    QCOMPARE(c.reserved120, i(120));
    QCOMPARE(c.reserved124, i(124));
    QCOMPARE(c.reserved128, i(128));
    QCOMPARE(c.reserved132, i(132));
}

void TestAnalysisHeader::overallResultSelection_data()
{
    QTest::addColumn<int>("fetus");
    QTest::addColumn<int>("expected");
    QTest::newRow("index 0 reads 16") << 0 << 1;
    QTest::newRow("index 1 reads 28") << 1 << 2;
    QTest::newRow("index 5 reads 16") << 5 << 1;
}

void TestAnalysisHeader::overallResultSelection()
{
    QFETCH(int, fetus);
    QFETCH(int, expected);
    const AnalysisHeader header(numberedBlob());
    QCOMPARE(header.analysedFetusCount(), 2);
    QCOMPARE(header.overallResult(fetus), expected);
}

void TestAnalysisHeader::shortBlobReadsZeroBeyondEnd()
{
    // Keeps bytes 0 to 99: the header words and the first block up to its word at 56, as 40 + 56 +
    // 4 is 100. The event counts are cut off, read as zero and give empty lists.
    const AnalysisHeader header(numberedBlob().left(100));
    QCOMPARE(header.analysedFetusCount(), 2);
    QCOMPARE(header.overallResult(0), 1);
    QCOMPARE(header.overallResult(1), 2);
    const FetusCriteria c = header.fetusCriteria(0);
    QCOMPARE(c.highVariability, -96);       // absolute 96..99: still inside
    QCOMPARE(c.highVariabilityStatus, 0);   // absolute 100: beyond
    QCOMPARE(c.lowVariability, 0);
    QCOMPARE(c.ltvMs, 0.0f);
    QCOMPARE(header.fetusCriteria(1).analysisTime, 0.0f);
    QVERIFY(header.events(0).isEmpty());
}

void TestAnalysisHeader::everyTruncationReadsOnlyWhatIsPresent()
{
    QByteArray full = numberedBlob();
    putInt(full, 5112, 300);
    putInt(full, 5116, 2);
    for (int n = 0; n < 300; ++n) {
        // Entry n takes eight bytes, time first and code four bytes later; the last, n = 299,
        // starts at 2704.
        putInt(full, 312 + 8 * n, n);
        putInt(full, 312 + 8 * n + 4, -251);
    }
    // Goes byte by byte through the header and criteria, then in steps of 13 across the events.
    // The steps run from 400 to 5106, where single steps resume, so the edges at 5116 and 5120 are
    // both hit exactly.
    for (int size = 0; size <= full.size(); size += (size < 400 || size > 5100) ? 1 : 13) {
        // Detached copy of exactly `size` bytes.
        const QByteArray blob(full.constData(), size);
        const AnalysisHeader header(blob);
        const FetusCriteria c = header.fetusCriteria(0);
        // Each limit is the field's offset plus its four bytes: 40 + 4 = 44 here, 172 + 4 = 176
        // and 308 + 4 = 312 below.
        QCOMPARE(c.analysisTime, size >= 44 ? 40.5f : 0.0f);
        QCOMPARE(c.reserved132, size >= 176 ? -172 : 0);
        QCOMPARE(header.fetusCriteria(1).reserved132, size >= 312 ? -308 : 0);
        QCOMPARE(header.events(0).size(), size >= 5116 ? 300 : 0);
        // The second list was never filled, so its two entries are all zero; they still count,
        // because the size comes from the count word alone.
        QCOMPARE(header.events(1).size(), size >= 5120 ? 2 : 0);
    }
}

void TestAnalysisHeader::eventCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("300") << 300 << 300;
    // A count above 300 gives an empty list instead of being cut to 300, just as zero and negative
    // counts do.
    QTest::newRow("301") << 301 << 0;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("-5") << -5 << 0;
    QTest::newRow("int min") << int(0x80000000) << 0;
}

void TestAnalysisHeader::eventCounts()
{
    QFETCH(int, count);
    QFETCH(int, expected);
    QByteArray blob(5120, '\0');
    putInt(blob, 5112, count);
    putInt(blob, 5116, count);
    const AnalysisHeader header(blob);
    QCOMPARE(header.events(0).size(), expected);
    QCOMPARE(header.events(1).size(), expected);
    QCOMPARE(header.events(7).size(), expected);
}

void TestAnalysisHeader::eventsInStoredOrder()
{
    QByteArray blob(5120, '\0');
    // Times are unsorted and contain 3 twice, so sorting the events or merging equal times would
    // fail the test.
    const int times1[] = {40, 3, 3, 900};
    const int codes1[] = {-253, 17, -251, -999};
    for (int n = 0; n < 4; ++n) {
        putInt(blob, 312 + 8 * n, times1[n]);
        putInt(blob, 316 + 8 * n, codes1[n]);
    }
    putInt(blob, 5112, 4);
    // The second list starts right after the 300 slots of the first: 312 + 300 * 8 = 2712.
    putInt(blob, 2712, 12);
    putInt(blob, 2716, -250);
    putInt(blob, 5116, 1);
    const AnalysisHeader header(blob);
    const QVector<AnalysisEvent> first = header.events(0);
    QCOMPARE(first.size(), 4);
    for (int n = 0; n < 4; ++n) {
        QCOMPARE(first.at(n).eventTime, times1[n]);
        QCOMPARE(first.at(n).eventCode, codes1[n]);
    }
    const QVector<AnalysisEvent> second = header.events(1);
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.at(0).eventTime, 12);
    QCOMPARE(second.at(0).eventCode, -250);
}

void TestAnalysisHeader::fullEventList()
{
    QByteArray blob(5120, '\0');
    // The largest accepted count. Only the last slot is filled, so the test shows that reading
    // reaches it and that the 299 zero entries before it are kept.
    putInt(blob, 5112, 300);
    putInt(blob, 2704, 777);    // last entry of fetus 1: bytes 2704 to 2711
    putInt(blob, 2708, -247);
    const QVector<AnalysisEvent> events = AnalysisHeader(blob).events(0);
    QCOMPARE(events.size(), 300);
    QCOMPARE(events.last().eventTime, 777);
    QCOMPARE(events.last().eventCode, -247);
}

BRIVANE_TEST_MAIN(TestAnalysisHeader)
#include "tst_analysisheader.moc"
