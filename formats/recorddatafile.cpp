#include "recorddatafile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int HeaderSize = 256;
constexpr int BlockSize = 32;
constexpr int SamplesPerBlock = 6;

// The standard table of the polynomial 0x1021 (entries[0]) and, for taking
// four bytes a step, entries[k][x]: the CRC of byte x followed by k zero
// bytes. The four look-ups of a step do not wait on each other, where
// byte by byte each waits on the one before; built at compile time.
struct Crc16Tables
{
    quint16 entries[4][256] = {};
    constexpr Crc16Tables()
    {
        for (int i = 0; i < 256; ++i) {
            quint16 crc = quint16(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
            entries[0][i] = crc;
        }
        for (int k = 1; k < 4; ++k) {
            for (int i = 0; i < 256; ++i) {
                const quint16 before = entries[k - 1][i];
                entries[k][i] = quint16((before << 8) ^ entries[0][before >> 8]);
            }
        }
    }
};
constexpr Crc16Tables crcTables;

inline quint16 crcUpdate(quint16 crc, uchar byte)
{
    return quint16((crc << 8) ^ crcTables.entries[0][((crc >> 8) ^ byte) & 0xFF]);
}

inline quint16 crcOf(quint16 crc, const uchar *data, int size)
{
    int i = 0;
    for (; i + 4 <= size; i += 4) {
        crc = quint16(crcTables.entries[3][(crc >> 8) ^ data[i]] ^ crcTables.entries[2][(crc & 0xFF) ^ data[i + 1]]
                      ^ crcTables.entries[1][data[i + 2]] ^ crcTables.entries[0][data[i + 3]]);
    }
    for (; i < size; ++i)
        crc = crcUpdate(crc, data[i]);
    return crc;
}

// value / 10 in single precision. Through a double product this is the same
// float for every 15-bit value (checked exhaustively by the tests) and avoids
// a division per sample.
inline float tenths(int value)
{
    return float(double(value) * 0.1);
}

// The block at b is known to lie inside the buffer; checks its CRC and
// unpacks its six samples.
inline bool decodeBlockAt(const uchar *b, int fetusCount, BlockSamples &out)
{
    if (crcOf(0, b, 30) != quint16(b[30] | (b[31] << 8)))
        return false;
    for (int k = 0; k < SamplesPerBlock; ++k) {
        const uchar *s = b + 5 * k;
        out.fhr1[k] = tenths((s[1] & 0x7F) * 256 + s[0]);
        out.fhr1Marks[k] = quint8(s[1] >> 7);
        out.toco[k] = float(s[3]);
        if (fetusCount == 2) {
            out.fhr2[k] = tenths((s[2] & 0x7F) * 256 + s[4]);
            out.fhr2Marks[k] = quint8(s[2] >> 7);
        } else {
            out.fhr2[k] = 0.0f;
            out.fhr2Marks[k] = 0;
        }
    }
    return true;
}

} // namespace

quint16 crc16Xmodem(const uchar *data, int from, int to)
{
    if (!data || from >= to)
        return 0;
    return crcOf(0, data + from, to - from);
}

RecordDataFile::RecordDataFile(const QByteArray &blob)
    : m_data(reinterpret_cast<const uchar *>(blob.constData())), m_size(blob.size())
{
}

RecordDataFile::RecordDataFile(const char *data, int size)
    : m_data(reinterpret_cast<const uchar *>(data)), m_size(data && size > 0 ? size : 0)
{
}

bool RecordDataFile::hasTag(int offset, const char *tag) const
{
    if (!m_data || !tag || offset < 0)
        return false;
    const qint64 length = qint64(std::strlen(tag));
    if (qint64(offset) + length > m_size)
        return false;
    return std::memcmp(m_data + offset, tag, size_t(length)) == 0;
}

bool RecordDataFile::isValid() const
{
    return (hasTag(0, "CTG.JXD.BIN.1") || hasTag(0, "CTG.QVX.BIN.1"))
           && hasTag(32, "LENGTH ") && hasTag(48, "SN ") && hasTag(80, "CNTR ");
}

int RecordDataFile::dataLength() const
{
    if (!m_data || m_size <= 41)
        return 0;
    return byteAt(39) + 256 * byteAt(40) + 65536 * byteAt(41);
}

int RecordDataFile::sampleCount() const
{
    return dataLength() / BlockSize * SamplesPerBlock;
}

int RecordDataFile::presentSampleCount() const
{
    const int present = m_size > HeaderSize ? (m_size - HeaderSize) / BlockSize * SamplesPerBlock : 0;
    return qMin(sampleCount(), present);
}

int RecordDataFile::fetusCount() const
{
    if (!hasTag(96, "NUMFET "))
        return 1;
    if (m_size < 104)
        return 0;
    switch (byteAt(103)) {
    case '1':
        return 1;
    case '2':
        return 2;
    default:
        return 0;
    }
}

QString RecordDataFile::serialText() const
{
    if (!m_data || m_size <= 70)
        return QString();
    QString text;
    text.reserve(24);
    for (int i = 0; i < 20; ++i) {
        if (i > 0 && i % 4 == 0)
            text += QLatin1Char('-');
        // Per character, so a character without a single-letter upper case
        // cannot change the fixed width of the text.
        text += QChar(QLatin1Char(char(byteAt(51 + i)))).toUpper();
    }
    return text;
}

bool RecordDataFile::decodeBlock(int offset, int fetusCount, BlockSamples &out) const
{
    if (!m_data || offset < 0 || qint64(offset) + 31 >= m_size)
        return false;
    return decodeBlockAt(m_data + offset, fetusCount, out);
}

DecodedRecord decodeRecordData(const RecordDataFile &file)
{
    DecodedRecord result;
    const int length = file.dataLength();
    const int count = file.sampleCount();
    const int fetuses = file.fetusCount();
    result.fetusCount = fetuses;
    // resize value-initialises: zeros in one pass (fill would write twice).
    if (count > 0) {
        result.fhr1.resize(count);
        result.toco.resize(count);
        result.fhr1Marks.resize(count);
        if (fetuses == 2) {
            result.fhr2.resize(count);
            result.fhr2Marks.resize(count);
        }
    }
    const int end = qMin(file.size(), length + HeaderSize);
    if (end < HeaderSize + BlockSize || count < SamplesPerBlock)
        return result;

    // Raw pointers taken once: the vectors are unshared, so no detach checks
    // inside the loop.
    float *fhr1 = result.fhr1.data();
    float *toco = result.toco.data();
    quint8 *fhr1Marks = result.fhr1Marks.data();
    float *fhr2 = fetuses == 2 ? result.fhr2.data() : nullptr;
    quint8 *fhr2Marks = fetuses == 2 ? result.fhr2Marks.data() : nullptr;

    const uchar *data = file.data();
    BlockSamples block;
    int p = HeaderSize;
    int k = 0;
    int failedAt = -1;   // where the current run of failed positions began
    for (;;) {
        int next;
        if (decodeBlockAt(data + p, fetuses, block)) {
            if (failedAt >= 0) {
                // Resynchronised a whole number of blocks after the failure:
                // those blocks were damaged in place, and their samples keep
                // their time as a gap. Anywhere else bytes are missing from
                // the file, and no place is known for what they held.
                const int skipped = p - failedAt;
                if (skipped % BlockSize == 0) {
                    const int lost = skipped / BlockSize * SamplesPerBlock;
                    if (k + lost + SamplesPerBlock > count)
                        break;
                    for (int b = 0; b < lost; b += SamplesPerBlock)
                        result.lostBlocks.append(k + b);
                    k += lost;
                }
                failedAt = -1;
            }
            std::memcpy(fhr1 + k, block.fhr1, sizeof block.fhr1);
            std::memcpy(toco + k, block.toco, sizeof block.toco);
            std::memcpy(fhr1Marks + k, block.fhr1Marks, sizeof block.fhr1Marks);
            if (fhr2) {
                std::memcpy(fhr2 + k, block.fhr2, sizeof block.fhr2);
                std::memcpy(fhr2Marks + k, block.fhr2Marks, sizeof block.fhr2Marks);
            }
            k += SamplesPerBlock;
            next = p + BlockSize;
        } else {
            // Slide one byte at a time until a position whose CRC matches:
            // decoding resynchronises on the next intact block.
            if (failedAt < 0)
                failedAt = p;
            next = p + 1;
        }
        if (next + BlockSize > end || k + SamplesPerBlock > count)
            break;
        p = next;
    }
    result.decodedCount = k;
    return result;
}

bool DecodedRecord::holds(int sample) const
{
    if (sample < 0 || sample >= decodedCount)
        return false;
    const auto after = std::upper_bound(lostBlocks.cbegin(), lostBlocks.cend(), sample);
    return after == lostBlocks.cbegin() || sample >= *(after - 1) + SamplesPerBlock;
}
