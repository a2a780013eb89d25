/*
 * Tests the reader of record blobs: a 256-byte header with tags, then 32-byte blocks of six
 * samples, each closed by a CRC. The helpers build a blob with the writer, damage or shorten it
 * and put it into an exactly sized heap buffer; the reader's view of that buffer is then queried
 * or decoded as a whole. Two tests lay out block bytes by hand and one takes its CRC values from
 * Python, so the reader is not measured against our writer alone. The tests for shapes, damage and
 * bad input also pass the result through one shared set of invariants.
 */
#include "recorddatafile.h"
#include "recorddatawriter.h"
#include "testenv.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A blob copied into a heap buffer of exactly its size, so that a read past
// the end is caught by the address sanitizer (a QByteArray keeps a spare
// terminator byte).
class ExactBuffer
{
public:
    // A size of -1 takes all the bytes; a smaller one cuts the blob there. The size must not
    // exceed that of the bytes, because memcpy reads that many. At least one byte is allocated
    // even for an empty view.
    explicit ExactBuffer(const QByteArray &bytes, int size = -1)
        : m_size(size < 0 ? bytes.size() : size), m_bytes(new char[size_t(qMax(m_size, 1))])
    {
        std::memcpy(m_bytes.get(), bytes.constData(), size_t(m_size));
    }
    // An empty buffer is shown as a null pointer, so that reading its one spare byte cannot pass
    // unnoticed. The buffer owns the memory and has to outlive the use of the view.
    RecordDataFile view() const { return RecordDataFile(m_size ? m_bytes.get() : nullptr, m_size); }

private:
    // Must stay declared before m_bytes: members are initialised in this order, and the allocation
    // uses m_size.
    int m_size;
    std::unique_ptr<char[]> m_bytes;
};

// Block with six samples whose FHR1 is base + k bpm, FHR2 base + 10 + k,
// TOCO 10 * k + 1: every sample of a record is distinguishable.
BlockSamples numberedBlock(int base)
{
    BlockSamples b;
    for (int k = 0; k < 6; ++k) {
        b.fhr1[k] = float(base + k);
        b.fhr2[k] = float(base + 10 + k);
        b.toco[k] = float(10 * k + 1);
    }
    return b;
}

// Header declaring dataLength plus `blocks` numbered blocks (block n has base 100 + n).
QByteArray recordWithBlocks(int blocks, char numfet = '2', int dataLength = -1)
{
    RecordDataContent content;
    content.numfet = numfet;
    QByteArray blob = recordDataHeader(content, dataLength < 0 ? blocks * 32 : dataLength);
    for (int n = 0; n < blocks; ++n)
        blob += encodeBlock(numberedBlock(100 + n));
    return blob;
}

// The generator comes by reference and moves on, so successive calls give different bytes, while a
// fixed seed repeats the same run.
QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(rng.bounded(256));
    return bytes;
}

// Invariants every decode result keeps, whatever the input.
void checkInvariants(const RecordDataFile &file, const DecodedRecord &r)
{
    // The series have the declared length, not the decoded one; what could not be decoded is left
    // as zeros at the end. The second channel has entries only with exactly two fetuses.
    const int n = file.sampleCount();
    QCOMPARE(r.fetusCount, file.fetusCount());
    QCOMPARE(r.fhr1.size(), n);
    QCOMPARE(r.toco.size(), n);
    QCOMPARE(r.fhr1Marks.size(), n);
    QCOMPARE(r.fhr2.size(), r.fetusCount == 2 ? n : 0);
    QCOMPARE(r.fhr2Marks.size(), r.fetusCount == 2 ? n : 0);
    // decodedCount is the end of the decoded span, not a number of good samples: lost blocks
    // inside the span count towards it.
    QVERIFY(r.decodedCount >= 0);
    QVERIFY(r.decodedCount <= n);
    QCOMPARE(r.decodedCount % 6, 0);
    // A decoded block lies wholly inside the blob, and within the samples
    // whose bytes are present.
    QVERIFY(r.decodedCount <= file.presentSampleCount() && file.presentSampleCount() <= qMax(n, 0));
    // With 319 bytes, 63 lie behind the header, so at most one block can have been decoded.
    QVERIFY(r.decodedCount / 6 <= qMax(0, (file.size() - 256) / 32) || r.decodedCount == 0);
    // The start is limited to the series size because the second channel may be empty while
    // decodedCount is not 0.
    auto zeroFrom = [&r](const auto &series) {
        return std::all_of(series.begin() + qMin(r.decodedCount, series.size()), series.end(),
                           [](auto v) { return v == 0; });
    };
    QVERIFY2(zeroFrom(r.fhr1) && zeroFrom(r.toco) && zeroFrom(r.fhr1Marks) && zeroFrom(r.fhr2)
                 && zeroFrom(r.fhr2Marks),
             "an entry beyond decodedCount is not 0");
    // Lost blocks: ascending, on the sample grid, inside the decoded span,
    // and their samples are 0.
    for (int i = 0; i < r.lostBlocks.size(); ++i) {
        // An entry of lostBlocks is the sample index of the block's first sample, so block 3
        // appears as 18.
        const int first = r.lostBlocks.at(i);
        QVERIFY(first % 6 == 0 && first + 6 <= r.decodedCount);
        QVERIFY(i == 0 || r.lostBlocks.at(i - 1) < first);
        for (int k = first; k < first + 6; ++k) {
            QVERIFY(!r.holds(k));
            QVERIFY(r.fhr1.at(k) == 0 && r.toco.at(k) == 0 && r.fhr1Marks.at(k) == 0);
        }
    }
    // The span is half-open: the index decodedCount itself is already outside.
    QVERIFY(!r.holds(r.decodedCount));
}

// Prefers the system interpreter and otherwise searches the PATH; the result is empty if neither
// is found.
QString pythonExecutable()
{
    if (QFile::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace

// The groups go from the CRC over single header fields and single blocks to whole records, and end
// with input that is cut, contradictory or random.
class TestRecordDataFile : public QObject
{
    Q_OBJECT

private slots:
    void crcStandardCheckValue();
    void crcRanges_data();
    void crcRanges();
    void crcAgreesWithPython();

    void hasTagBounds_data();
    void hasTagBounds();
    void isValid_data();
    void isValid();
    void dataLengthAndSampleCount_data();
    void dataLengthAndSampleCount();
    void fetusCount_data();
    void fetusCount();
    void serialText_data();
    void serialText();

    void decodeBlockFields();
    void decodeBlockRejects_data();
    void decodeBlockRejects();
    void decodeEveryHeartRateValue();
    void decodeShapes_data();
    void decodeShapes();
    void decodeTwoFetuses();
    void decodeOneChannelIgnoresFhr2Bytes_data();
    void decodeOneChannelIgnoresFhr2Bytes();
    void decodeKeepsDamagedBlocksInPlace_data();
    void decodeKeepsDamagedBlocksInPlace();
    void decodeResynchronisesAtOddOffset();

    void badInputEveryTruncation();
    void badInputHugeDeclaredLength();
    void badInputWrongTags();
    void badInputRandomBytes();
    void badInputNullView();
};

void TestRecordDataFile::crcStandardCheckValue()
{
    const QByteArray text("123456789");
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits.
    QCOMPARE(crc16Xmodem(reinterpret_cast<const uchar *>(text.constData()), 0, text.size()), quint16(0x31C3));
}

void TestRecordDataFile::crcRanges_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("expected");
    // Values from binascii.crc_hqx(b"123456789"[from:to], 0).
    QTest::newRow("empty range") << 3 << 3 << 0;
    QTest::newRow("reversed range") << 5 << 2 << 0;
    QTest::newRow("one byte '1'") << 0 << 1 << 0x2672;
    QTest::newRow("middle '3456'") << 2 << 6 << 0x02a5;
    QTest::newRow("tail '789'") << 6 << 9 << 0x6b73;
}

void TestRecordDataFile::crcRanges()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, expected);
    const QByteArray text("123456789");
    QCOMPARE(int(crc16Xmodem(reinterpret_cast<const uchar *>(text.constData()), from, to)), expected);
}

void TestRecordDataFile::crcAgreesWithPython()
{
    // Python's binascii.crc_hqx(data, 0) is CRC-16/XMODEM: an implementation
    // independent of ours. Seeded buffer, many slices.
    const QString python = pythonExecutable();
    if (python.isEmpty())
        QFAIL("python3 is needed as the independent CRC reference");
    QRandomGenerator rng(20261216);
    const QByteArray data = randomBytes(rng, 65536);
    // The fixed slices cover the whole buffer, the 30 bytes that a block's CRC spans, a single
    // byte and the very last byte.
    QVector<QPair<int, int>> slices = {{0, 65536}, {0, 30}, {1, 2}, {17, 4113}, {65535, 65536}};
    for (int i = 0; i < 200; ++i) {
        const int from = int(rng.bounded(65536));
        // bounded() excludes its limit, so the + 1 lets a slice reach the end of the buffer. Empty
        // slices can occur, and both sides give 0 for them.
        slices.append({from, from + int(rng.bounded(65536 - from + 1))});
    }
    // The data comes through standard input and the slices as from:to arguments; one number is
    // printed per argument, in the same order.
    QByteArray script =
        "import binascii, sys\n"
        "data = sys.stdin.buffer.read()\n"
        "for arg in sys.argv[1:]:\n"
        "    a, b = map(int, arg.split(':'))\n"
        "    print(binascii.crc_hqx(data[a:b], 0))\n";
    QStringList args{QStringLiteral("-c"), QString::fromLatin1(script)};
    for (const auto &s : slices)
        args << QStringLiteral("%1:%2").arg(s.first).arg(s.second);
    QProcess process;
    process.start(python, args);
    QVERIFY(process.waitForStarted(30000));
    process.write(data);
    // Closing the channel ends Python's read(); without it the script would wait for more input
    // until the timeout.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    // The line count is checked before the loop below uses the same index for both lists.
    QCOMPARE(lines.size(), slices.size());
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    for (int i = 0; i < slices.size(); ++i) {
        const quint16 ours = crc16Xmodem(bytes, slices[i].first, slices[i].second);
        if (ours != lines[i].toUInt())
            QFAIL(qPrintable(QStringLiteral("slice %1:%2 ours %3 python %4")
                                 .arg(slices[i].first).arg(slices[i].second).arg(ours).arg(QString::fromLatin1(lines[i]))));
    }
}

void TestRecordDataFile::hasTagBounds_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("expected");
    // The tag has three bytes: from offset 2 it needs a blob of 5.
    QTest::newRow("tag at end fits exactly") << QByteArray("xxSN ") << 2 << true;
    QTest::newRow("tag cut by end") << QByteArray("xxSN") << 2 << false;
    QTest::newRow("other bytes") << QByteArray("xxSX ") << 2 << false;
    QTest::newRow("offset beyond end") << QByteArray("SN ") << 10 << false;
    QTest::newRow("negative offset") << QByteArray("SN SN ") << -1 << false;
    // 2147483646 + 3 does not fit in an int, so a bounds check that adds the tag length to the
    // offset would wrap round.
    QTest::newRow("huge offset does not overflow") << QByteArray("SN ") << 2147483646 << false;
    QTest::newRow("empty blob") << QByteArray() << 0 << false;
}

void TestRecordDataFile::hasTagBounds()
{
    QFETCH(QByteArray, blob);
    QFETCH(int, offset);
    QFETCH(bool, expected);
    ExactBuffer buffer(blob);
    QCOMPARE(buffer.view().hasTag(offset, "SN "), expected);
}

void TestRecordDataFile::isValid_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<bool>("expected");
    RecordDataContent content;
    // Default content has no fetus number, so these headers also show that the NUMFET tag is not
    // needed for validity.
    const QByteArray qvx = recordDataHeader(content, 0);
    content.magic = "CTG.JXD.BIN.1";
    const QByteArray jxd = recordDataHeader(content, 0);
    QTest::newRow("QVX magic, no NUMFET") << qvx << true;
    QTest::newRow("JXD magic, no NUMFET") << jxd << true;
    // The CNTR tag takes bytes 80 to 84, so 85 bytes are the shortest valid header. The cuts below
    // each remove the last byte of one tag: SN ends at 50, LENGTH at 38.
    QTest::newRow("header cut after CNTR tag") << qvx.left(85) << true;
    QTest::newRow("CNTR tag cut by end") << qvx.left(84) << false;
    QTest::newRow("SN tag cut by end") << qvx.left(50) << false;
    QTest::newRow("LENGTH tag cut by end") << qvx.left(38) << false;
    // Each case starts again from the good header, so that it has one wrong byte and no other
    // reason to be refused.
    QByteArray wrong = qvx;
    wrong[4] = 'X';
    QTest::newRow("unknown magic") << wrong << false;
    wrong = qvx;
    wrong[38] = '_';
    QTest::newRow("LENGTH without blank") << wrong << false;
    wrong = qvx;
    wrong[48] = 's';
    QTest::newRow("SN lower case") << wrong << false;
    wrong = qvx;
    wrong[80] = 'K';
    QTest::newRow("CNTR wrong") << wrong << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestRecordDataFile::isValid()
{
    QFETCH(QByteArray, blob);
    QFETCH(bool, expected);
    ExactBuffer buffer(blob);
    QCOMPARE(buffer.view().isValid(), expected);
}

void TestRecordDataFile::dataLengthAndSampleCount_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<int>("sampleCount");
    RecordDataContent content;
    QTest::newRow("256-byte blob, length 0") << recordDataHeader(content, 0) << 0 << 0;
    // Only whole blocks count: 40 / 32 is 1 block, or 6 samples, while 31 / 32 gives none.
    QTest::newRow("length 40 (one block and 8 bytes)") << recordDataHeader(content, 40) << 40 << 6;
    QTest::newRow("length 31 (no whole block)") << recordDataHeader(content, 31) << 31 << 0;
    QTest::newRow("largest download") << recordDataHeader(content, 399104) << 399104 << 74832;
    // 0xABCDEF is 11259375 bytes, 351855 whole blocks and so 2111130 samples.
    QTest::newRow("all three bytes") << recordDataHeader(content, 0xABCDEF) << 0xABCDEF << 0xABCDEF / 32 * 6;
    // The length is stored in bytes 39 to 41, behind the seven-byte tag at 32. With 41 bytes its
    // last byte is missing, and the length reads as 0 instead of a partial number.
    QTest::newRow("42 bytes reads the field") << recordDataHeader(content, 0x010203).left(42) << 0x010203 << 0x010203 / 32 * 6;
    QTest::newRow("41 bytes reads 0") << recordDataHeader(content, 0x010203).left(41) << 0 << 0;
}

void TestRecordDataFile::dataLengthAndSampleCount()
{
    QFETCH(QByteArray, blob);
    QFETCH(int, dataLength);
    QFETCH(int, sampleCount);
    ExactBuffer buffer(blob);
    QCOMPARE(buffer.view().dataLength(), dataLength);
    QCOMPARE(buffer.view().sampleCount(), sampleCount);
}

void TestRecordDataFile::fetusCount_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<int>("expected");
    RecordDataContent content;
    // A missing tag means one fetus, while a tag with anything but the digit 1 or 2 behind it
    // gives 0.
    QTest::newRow("no NUMFET tag") << recordDataHeader(content, 0) << 1;
    content.numfet = '1';
    QTest::newRow("NUMFET 1") << recordDataHeader(content, 0) << 1;
    content.numfet = '2';
    const QByteArray two = recordDataHeader(content, 0);
    QTest::newRow("NUMFET 2") << two << 2;
    // The tag takes bytes 96 to 102 and the digit is byte 103. Cutting off the digit gives 0;
    // cutting into the tag makes it count as missing, which gives 1.
    QTest::newRow("NUMFET 2 in a 104-byte blob") << two.left(104) << 2;
    QTest::newRow("blob ends right after the tag") << two.left(103) << 0;
    QTest::newRow("tag cut by end") << two.left(102) << 1;
    content.numfet = '3';
    QTest::newRow("NUMFET 3") << recordDataHeader(content, 0) << 0;
    // The number 2, not the character '2' (0x32).
    content.numfet = 2;
    QTest::newRow("NUMFET binary 2") << recordDataHeader(content, 0) << 0;
}

void TestRecordDataFile::fetusCount()
{
    QFETCH(QByteArray, blob);
    QFETCH(int, expected);
    ExactBuffer buffer(blob);
    QCOMPARE(buffer.view().fetusCount(), expected);
}

void TestRecordDataFile::serialText_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    QTest::newRow("groups, upper case") << QByteArray("abcd1234efgh5678ijkl") << 256 << QStringLiteral("ABCD-1234-EFGH-5678-IJKL");
    // The serial number starts at 51, behind the SN tag, and has 20 characters, so it ends with
    // byte 70.
    QTest::newRow("71 bytes is enough") << QByteArray("QVX70001000200030004") << 71 << QStringLiteral("QVX7-0001-0002-0003-0004");
    QTest::newRow("70 bytes is too short") << QByteArray("QVX70001000200030004") << 70 << QString();
    // The literal is split after \xff, because the zeros would otherwise be read as further hex
    // digits. Upper case may leave Latin-1: 0xff becomes U+0178, while the sharp s stays one
    // character.
    QTest::newRow("Latin-1 bytes") << QByteArray("\xe9\xe0\xdf\xff" "0000000000000000") << 256
                                   << QString::fromUtf8("ÉÀßŸ-0000-0000-0000-0000");
}

void TestRecordDataFile::serialText()
{
    QFETCH(QByteArray, serial);
    QFETCH(int, size);
    QFETCH(QString, expected);
    RecordDataContent content;
    content.serial = serial;
    ExactBuffer buffer(recordDataHeader(content, 0), size);
    QCOMPARE(buffer.view().serialText(), expected);
}

void TestRecordDataFile::decodeBlockFields()
{
    // Bytes written by hand, not by the writer: FHR1 0x059C with its mark
    // bit, FHR2 high byte at 2 and low byte at 4.
    QByteArray block(32, '\0');
    // The first two bytes are 0x859C in little-endian order: the top bit is the mark, and the
    // rest, 0x059C, is 1436 tenths. FHR2 is 0x8460 from bytes 2 and 4, a mark and 1120 tenths.
    // Byte 3 between them is TOCO, 0xC8 = 200.
    const uchar sample[5] = {0x9C, 0x85, 0x84, 0xC8, 0x60};
    std::memcpy(block.data(), sample, 5);
    // The second sample has the smallest rate above 0, no mark and the largest TOCO.
    block[5 + 0] = char(0x01);
    block[5 + 1] = char(0x00);
    block[5 + 3] = char(0xFF);
    // The CRC covers the 30 sample bytes and is stored behind them, low byte first.
    const quint16 crc = crc16Xmodem(reinterpret_cast<const uchar *>(block.constData()), 0, 30);
    block[30] = char(crc & 0xFF);
    block[31] = char(crc >> 8);
    // Ten bytes in front show that a block can be decoded at any offset, not just on the 32-byte
    // grid behind the header.
    const QByteArray blob = QByteArray(10, 'x') + block;
    ExactBuffer buffer(blob);

    BlockSamples out;
    QVERIFY(buffer.view().decodeBlock(10, 2, out));
    QCOMPARE(out.fhr1[0], 143.6f);
    QCOMPARE(int(out.fhr1Marks[0]), 1);
    QCOMPARE(out.fhr2[0], float(0x0460) / 10.0f);   // 112.0
    QCOMPARE(int(out.fhr2Marks[0]), 1);
    QCOMPARE(out.toco[0], 200.0f);
    QCOMPARE(out.fhr1[1], 0.1f);
    QCOMPARE(int(out.fhr1Marks[1]), 0);
    QCOMPARE(out.toco[1], 255.0f);
    for (int k = 2; k < 6; ++k)
        QCOMPARE(out.fhr1[k], 0.0f);

    // With one channel asked for, the same bytes must leave FHR2 and its mark at 0.
    BlockSamples one;
    QVERIFY(buffer.view().decodeBlock(10, 1, one));
    QCOMPARE(one.fhr1[0], 143.6f);
    QCOMPARE(one.fhr2[0], 0.0f);
    QCOMPARE(int(one.fhr2Marks[0]), 0);
}

void TestRecordDataFile::decodeBlockRejects_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("corruptByte");
    // 288 bytes are the header and exactly one block; each other row differs from this one in a
    // single respect.
    QTest::newRow("intact block decodes") << 288 << 256 << -1;
    QTest::newRow("one byte short") << 287 << 256 << -1;
    QTest::newRow("negative offset") << 288 << -1 << -1;
    QTest::newRow("offset beyond end") << 288 << 400 << -1;
    QTest::newRow("sample byte changed") << 288 << 256 << 256 + 7;
    QTest::newRow("CRC low byte changed") << 288 << 256 << 256 + 30;
    QTest::newRow("CRC high byte changed") << 288 << 256 << 256 + 31;
}

void TestRecordDataFile::decodeBlockRejects()
{
    QFETCH(int, size);
    QFETCH(int, offset);
    QFETCH(int, corruptByte);
    QByteArray blob = recordWithBlocks(1);
    // Flipping one bit guarantees a changed byte, whatever its value was.
    if (corruptByte >= 0)
        blob[corruptByte] = char(blob[corruptByte] ^ 0x10);
    ExactBuffer buffer(blob, size);
    BlockSamples out;
    const bool expected = size == 288 && offset == 256 && corruptByte < 0;
    QCOMPARE(buffer.view().decodeBlock(offset, 2, out), expected);
}

void TestRecordDataFile::decodeEveryHeartRateValue()
{
    // All 32768 values of both channels, blocks written by hand: each must
    // give exactly the single-precision quotient value / 10.
    RecordDataContent content;
    content.numfet = '2';
    // 32768 values need 5462 blocks, that is 5461 full ones and one more for the last two values.
    QByteArray blob = recordDataHeader(content, 32768 / 6 * 32 + 32);
    for (int first = 0; first < 32768; first += 6) {
        uchar block[32] = {};
        for (int k = 0; k < 6; ++k) {
            // The last block starts at 32766, so its last four samples repeat 32767. They bring
            // the count to 32772 and are not compared below.
            const int value = qMin(first + k, 32767);
            // FHR2 runs downwards while FHR1 runs upwards, so exchanged channels cannot go
            // unnoticed.
            const int other = 32767 - value;
            block[5 * k + 0] = uchar(value & 0xFF);
            block[5 * k + 1] = uchar(value >> 8);
            block[5 * k + 2] = uchar(other >> 8);
            block[5 * k + 4] = uchar(other & 0xFF);
        }
        const quint16 crc = crc16Xmodem(block, 0, 30);
        block[30] = uchar(crc & 0xFF);
        block[31] = uchar(crc >> 8);
        blob.append(reinterpret_cast<const char *>(block), 32);
    }
    const DecodedRecord r = decodeRecordData(RecordDataFile(blob));
    QCOMPARE(r.decodedCount, 32772);
    for (int i = 0; i < 32768; ++i) {
        const volatile float ten = 10.0f;   // a real division, not a folded constant
        if (r.fhr1.at(i) != float(i) / ten || r.fhr2.at(i) != float(32767 - i) / ten)
            QFAIL(qPrintable(QStringLiteral("value %1 decoded as %2").arg(i).arg(double(r.fhr1.at(i)), 0, 'g', 9)));
        // The largest value sets all 15 bits, yet the mark in the 16th must stay clear.
        if (r.fhr1Marks.at(i) != 0 || r.fhr2Marks.at(i) != 0)
            QFAIL("mark bit set by a value");
    }
}

void TestRecordDataFile::decodeShapes_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("sampleCount");
    QTest::addColumn<int>("decodedCount");
    QTest::newRow("header only, length 0") << 0 << 0 << 256 << 0 << 0;
    QTest::newRow("length 40, 296 bytes: one block, 8 bytes ignored") << 2 << 40 << 296 << 6 << 6;
    // 3200 declared bytes are 100 blocks or 600 samples, but behind the header only 1744 bytes are
    // present: 54 blocks or 324 samples.
    QTest::newRow("length 3200 in 2000 bytes: blocks that fit") << 100 << 3200 << 2000 << 600 << 324;
    // The declared length limits the decoding: 160 bytes are 5 blocks, although 10 are there.
    QTest::newRow("blob longer than declared") << 10 << 160 << 576 << 30 << 30;
    QTest::newRow("declared length below one block") << 3 << 31 << 352 << 0 << 0;
    // 63 bytes behind the header hold one whole block; the second lacks its last CRC byte.
    QTest::newRow("length 64, blob ends 1 byte short") << 2 << 64 << 319 << 12 << 6;
    QTest::newRow("whole record") << 50 << 1600 << 1856 << 300 << 300;
}

void TestRecordDataFile::decodeShapes()
{
    QFETCH(int, blocks);
    QFETCH(int, dataLength);
    QFETCH(int, size);
    QFETCH(int, sampleCount);
    QFETCH(int, decodedCount);
    ExactBuffer buffer(recordWithBlocks(blocks, '2', dataLength), size);
    const RecordDataFile file = buffer.view();
    const DecodedRecord r = decodeRecordData(file);
    QCOMPARE(file.sampleCount(), sampleCount);
    // presentSampleCount is the smaller of what is declared and what whole blocks the blob has
    // room for.
    QCOMPARE(file.presentSampleCount(), qMin(sampleCount, qMax(0, (size - 256) / 32 * 6)));
    QCOMPARE(r.decodedCount, decodedCount);
    checkInvariants(file, r);
    for (int i = 0; i < decodedCount; ++i) {
        // Block i / 6 has the base 100 + i / 6, so sample 7, the second of block 1, is 102 with
        // TOCO 11.
        QCOMPARE(r.fhr1.at(i), float(100 + i / 6 + i % 6));
        QCOMPARE(r.toco.at(i), float(10 * (i % 6) + 1));
    }
}

void TestRecordDataFile::decodeTwoFetuses()
{
    RecordDataContent content;
    content.numfet = '2';
    for (int i = 0; i < 60; ++i) {
        content.fhr1 << 120.5f + i;
        content.fhr2 << 140.3f - i;
        content.toco << float(i * 4);
        // Marks every 7 and every 5 samples coincide at samples 0 and 35 only, so exchanged mark
        // channels show.
        content.fhr1Marks << quint8(i % 7 == 0);
        content.fhr2Marks << quint8(i % 5 == 0);
    }
    const QByteArray blob = writeRecordData(content);
    ExactBuffer buffer(blob);
    const DecodedRecord r = decodeRecordData(buffer.view());
    QCOMPARE(r.fetusCount, 2);
    QCOMPARE(r.decodedCount, 60);
    checkInvariants(buffer.view(), r);
    for (int i = 0; i < 60; ++i) {
        QCOMPARE(r.fhr1.at(i), content.fhr1.at(i));
        QCOMPARE(r.fhr2.at(i), content.fhr2.at(i));
        QCOMPARE(r.toco.at(i), content.toco.at(i));
        QCOMPARE(r.fhr1Marks.at(i), content.fhr1Marks.at(i));
        QCOMPARE(r.fhr2Marks.at(i), content.fhr2Marks.at(i));
    }
}

void TestRecordDataFile::decodeOneChannelIgnoresFhr2Bytes_data()
{
    QTest::addColumn<char>("numfet");
    QTest::addColumn<int>("fetusCount");
    QTest::newRow("NUMFET 1") << '1' << 1;
    QTest::newRow("no NUMFET tag") << char(0) << 1;
    QTest::newRow("NUMFET 3: FHR1 and TOCO still decoded") << '3' << 0;
}

void TestRecordDataFile::decodeOneChannelIgnoresFhr2Bytes()
{
    QFETCH(char, numfet);
    QFETCH(int, fetusCount);
    // The FHR2 bytes are filled in, so the empty second channel below comes from the fetus count
    // and not from missing data.
    ExactBuffer buffer(recordWithBlocks(4, numfet));   // blocks carry FHR2 values and marks
    const DecodedRecord r = decodeRecordData(buffer.view());
    QCOMPARE(r.fetusCount, fetusCount);
    QCOMPARE(r.decodedCount, 24);
    QVERIFY(r.fhr2.isEmpty());
    QVERIFY(r.fhr2Marks.isEmpty());
    QCOMPARE(r.fhr1.at(7), 102.0f);
    QCOMPARE(r.toco.at(7), 11.0f);
}

void TestRecordDataFile::decodeKeepsDamagedBlocksInPlace_data()
{
    // Ten numbered blocks; `damaged` get one flipped bit, `cut` loses bytes
    // from the start of one block, `stray` bytes go in after block 1.
    // `places` gives the sample index each block is decoded at (-1: not
    // decoded), `lost` the first samples of the blocks kept as gaps.
    QTest::addColumn<QVector<int>>("damaged");
    QTest::addColumn<int>("cutBlock");
    QTest::addColumn<int>("stray");
    QTest::addColumn<QVector<int>>("places");
    QTest::addColumn<QVector<int>>("lost");
    QTest::addColumn<int>("decodedCount");
    // Sample positions when no block moves: with block 3 gone this gives 0, 6, 12, -1, 24 and so
    // on.
    const auto inPlace = [](QVector<int> gone) {
        QVector<int> places;
        for (int n = 0; n < 10; ++n)
            places << (gone.contains(n) ? -1 : 6 * n);
        return places;
    };
    QTest::newRow("one damaged block keeps its six samples' time")
        << QVector<int>{3} << -1 << 0 << inPlace({3}) << QVector<int>{18} << 60;
    QTest::newRow("two adjacent damaged blocks") << QVector<int>{4, 5} << -1 << 0 << inPlace({4, 5})
                                                 << QVector<int>{24, 30} << 60;
    QTest::newRow("first block damaged") << QVector<int>{0} << -1 << 0 << inPlace({0}) << QVector<int>{0} << 60;
    QTest::newRow("damaged blocks apart") << QVector<int>{1, 6} << -1 << 0 << inPlace({1, 6})
                                          << QVector<int>{6, 36} << 60;
    // Nothing follows the last block to resynchronise on: it is simply not held.
    QTest::newRow("last block damaged") << QVector<int>{9} << -1 << 0 << inPlace({9}) << QVector<int>{} << 54;
    // Stray bytes shift the grid; a damaged block later keeps its place on
    // the shifted grid.
    QTest::newRow("stray bytes, then a damaged block")
        << QVector<int>{5} << -1 << 7 << inPlace({5}) << QVector<int>{30} << 60;
    // Bytes missing inside the file: no place is known for what they held,
    // so the later samples move up as before.
    QTest::newRow("bytes missing from a block") << QVector<int>{} << 3 << 0
                                                << QVector<int>{0, 6, 12, -1, 18, 24, 30, 36, 42, 48}
                                                << QVector<int>{} << 54;
}

void TestRecordDataFile::decodeKeepsDamagedBlocksInPlace()
{
    QFETCH(QVector<int>, damaged);
    QFETCH(int, cutBlock);
    QFETCH(int, stray);
    QFETCH(QVector<int>, places);
    QFETCH(QVector<int>, lost);
    QFETCH(int, decodedCount);
    // The stray bytes are included in the declared length, so that the last block still lies
    // inside it after being pushed back. 327 bytes still count as 10 blocks.
    QByteArray blob = recordWithBlocks(10, '2', 10 * 32 + stray);
    // These offsets hold for the untouched blob, so the bits are flipped before anything is
    // removed or inserted. The byte is an FHR2 byte of the block's first sample; the flip breaks
    // the CRC and thereby loses all six samples.
    for (int n : damaged)
        blob[256 + n * 32 + 2] = char(blob[256 + n * 32 + 2] ^ 0x01);
    // Five bytes go, and 27 of the block remain. That is no whole block, so no gap is expected for
    // it, and block 4 takes over position 18.
    if (cutBlock >= 0)
        blob.remove(256 + cutBlock * 32, 5);
    if (stray > 0)
        blob.insert(256 + 64, QByteArray(stray, char(0x5A)));
    ExactBuffer buffer(blob);
    const DecodedRecord r = decodeRecordData(buffer.view());
    checkInvariants(buffer.view(), r);
    QCOMPARE(r.decodedCount, decodedCount);
    QCOMPARE(r.lostBlocks, lost);
    for (int n = 0; n < 10; ++n) {
        if (places.at(n) < 0)
            continue;
        for (int k = 0; k < 6; ++k) {
            // An intact block must be reported as held and also carry its own numbers, which shows
            // that it stands in the right place.
            QVERIFY(r.holds(places.at(n) + k));
            QCOMPARE(r.fhr1.at(places.at(n) + k), float(100 + n + k));
        }
    }
}

void TestRecordDataFile::decodeResynchronisesAtOddOffset()
{
    // Seven stray bytes after the second block: the intact blocks behind
    // them are still found.
    QByteArray blob = recordWithBlocks(6, '2', 6 * 32 + 7);
    blob.insert(256 + 64, QByteArray(7, char(0x5A)));
    ExactBuffer buffer(blob);
    const DecodedRecord r = decodeRecordData(buffer.view());
    QCOMPARE(r.decodedCount, 36);
    // The samples continue without a gap: seven bytes are less than a block and take up no time.
    for (int i = 0; i < 36; ++i)
        QCOMPARE(r.fhr1.at(i), float(100 + i / 6 + i % 6));
}

void TestRecordDataFile::badInputEveryTruncation()
{
    const QByteArray blob = recordWithBlocks(12);
    // Covers each length from an empty blob to the complete 640 bytes.
    for (int size = 0; size <= blob.size(); ++size) {
        ExactBuffer buffer(blob, size);
        const RecordDataFile file = buffer.view();
        const DecodedRecord r = decodeRecordData(file);
        checkInvariants(file, r);
        // Below 42 bytes the length field is cut and nothing is declared. From there to 287 bytes
        // 72 samples are declared but no block is complete; 288 bytes give the first 6.
        const int expected = size < 42 ? 0 : qMax(0, (size - 256) / 32) * 6;
        if (r.decodedCount != expected)
            QFAIL(qPrintable(QStringLiteral("size %1: decoded %2, expected %3").arg(size).arg(r.decodedCount).arg(expected)));
        (void)file.isValid();
        (void)file.serialText();
        BlockSamples out;
        // Tries offsets around the last one that can fit, size - 32, and also negative ones when
        // the blob is short.
        for (int p = size - 40; p < size + 2; ++p)
            QVERIFY(!file.decodeBlock(p, 2, out) || p + 32 <= size);
    }
}

void TestRecordDataFile::badInputHugeDeclaredLength()
{
    // The largest length the field can declare, over a blob of 5 blocks.
    ExactBuffer buffer(recordWithBlocks(5, '2', 0xFFFFFF));
    const RecordDataFile file = buffer.view();
    QCOMPARE(file.dataLength(), 0xFFFFFF);
    const DecodedRecord r = decodeRecordData(file);
    // 16777215 declared bytes give 524287 blocks and 3145722 samples. The series get this full
    // length although only 30 samples can be decoded.
    QCOMPARE(r.fhr1.size(), 0xFFFFFF / 32 * 6);
    QCOMPARE(r.decodedCount, 30);
    checkInvariants(file, r);
}

void TestRecordDataFile::badInputWrongTags()
{
    // The decoder does not look at the tags; only the download checks them.
    QByteArray blob = recordWithBlocks(3, '1');
    // These are the first bytes of the file magic and of the LENGTH, SN and CNTR tags; the length
    // value at 39 stays intact.
    for (int offset : {0, 32, 48, 80})
        blob[offset] = '?';
    ExactBuffer buffer(blob);
    QVERIFY(!buffer.view().isValid());
    const DecodedRecord r = decodeRecordData(buffer.view());
    QCOMPARE(r.decodedCount, 18);
}

void TestRecordDataFile::badInputRandomBytes()
{
    // The fixed seed makes a failing round repeatable.
    QRandomGenerator rng(7331);
    const QByteArray valid = recordWithBlocks(20);
    for (int round = 0; round < 3000; ++round) {
        const int size = int(rng.bounded(1200));
        QByteArray blob = randomBytes(rng, size);
        // The first 104 bytes reach up to and including the fetus digit. Equal lengths are
        // exchanged, so the blob keeps its size.
        if (round % 3 == 0)   // a plausible header over random data
            blob.replace(0, qMin(size, 104), valid.left(qMin(size, 104)));
        // About one byte in 40 stays random, so a 32-byte block survives whole a little less than
        // half the time, and intact and broken blocks mix. Bytes beyond the valid record stay
        // random.
        if (round % 3 == 1 && size > 256)   // valid blocks with random bytes sprinkled in
            for (int i = 0; i < size; ++i)
                if (rng.bounded(40) != 0 && i < valid.size())
                    blob[i] = valid[i];
        // Most random lengths stay below 64 KiB; a megabyte-sized declared
        // length costs its full-size vectors, so only some rounds get one.
        if (round % 3 == 2 && size > 41 && rng.bounded(50) != 0)
            blob[41] = 0;
        ExactBuffer buffer(blob);
        const RecordDataFile file = buffer.view();
        const DecodedRecord r = decodeRecordData(file);
        checkInvariants(file, r);
        (void)file.isValid();
        (void)file.serialText();
    }
}

void TestRecordDataFile::badInputNullView()
{
    // A null pointer must count as an empty blob whatever size is claimed with it; the queries
    // then give their values for missing data, such as one fetus for a missing tag.
    const RecordDataFile file(nullptr, 1000);
    QCOMPARE(file.size(), 0);
    QVERIFY(!file.isValid());
    QCOMPARE(file.dataLength(), 0);
    QCOMPARE(file.fetusCount(), 1);
    QCOMPARE(file.serialText(), QString());
    BlockSamples out;
    QVERIFY(!file.decodeBlock(256, 1, out));
    const DecodedRecord r = decodeRecordData(file);
    QCOMPARE(r.decodedCount, 0);
    QVERIFY(r.fhr1.isEmpty());

    // A negative size is treated as 0 even though the pointer is good.
    const RecordDataFile negative("abc", -5);
    QCOMPARE(negative.size(), 0);
    QCOMPARE(decodeRecordData(negative).decodedCount, 0);

    const QByteArray empty;
    QCOMPARE(decodeRecordData(RecordDataFile(empty)).fhr1.size(), 0);
}

BRIVANE_TEST_MAIN(TestRecordDataFile)
#include "tst_recorddatafile.moc"
