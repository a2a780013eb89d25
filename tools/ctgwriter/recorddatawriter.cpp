/*
 * Builds a record data blob: a 256-byte tagged header followed by 32-byte blocks of six samples,
 * each closed by a CRC. writeRecordData takes the longest series as the length, rounds it up to
 * whole blocks, writes the header with the resulting data size and then appends the encoded
 * blocks. Series that end early are filled with zeros.
 */
#include "recorddatawriter.h"

#include <QtMath>

#include <cstring>

namespace {

constexpr int HeaderSize = 256;
constexpr int BlockSize = 32;
constexpr int SamplesPerBlock = 6;

// Does no bounds check: offset plus the length of bytes must fit within out.
void put(QByteArray &out, int offset, const QByteArray &bytes)
{
    std::memcpy(out.data() + offset, bytes.constData(), size_t(bytes.size()));
}

// In tenths of a beat: 142.3 becomes 1423, or 0x058F. The limit of 0x7FFF keeps bit 15 free for
// the mark that encodeBlock puts there.
int heartRateWord(float bpm)
{
    return qBound(0, qRound(bpm * 10.0f), 0x7FFF);
}

template <typename T>
T valueAt(const QVector<T> &series, int index)
{
    return index < series.size() ? series.at(index) : T(0);
}

} // namespace

QByteArray recordDataHeader(const RecordDataContent &content, int dataLength)
{
    QByteArray header(HeaderSize, '\0');
    put(header, 0, content.magic.left(13));
    put(header, 32, "LENGTH ");
    // The length follows its 7-character tag as three bytes, lowest first: 9600 is 0x2580 and
    // gives 80 25 00.
    header[39] = char(dataLength & 0xFF);
    header[40] = char((dataLength >> 8) & 0xFF);
    header[41] = char((dataLength >> 16) & 0xFF);
    put(header, 48, "SN ");
    put(header, 51, content.serial.left(20).leftJustified(20, '0'));
    put(header, 80, "CNTR ");
    const QByteArray digits = content.counter.left(9);
    put(header, 85, digits);
    // 0xFF ends the number. With nine digits it lands on offset 94, still short of the next tag at
    // 96.
    header[85 + digits.size()] = char(0xFF);
    if (content.numfet) {
        put(header, 96, "NUMFET ");
        header[103] = content.numfet;
    }
    return header;
}

QByteArray encodeBlock(const BlockSamples &samples)
{
    uchar b[BlockSize] = {};
    for (int k = 0; k < SamplesPerBlock; ++k) {
        // Five bytes per sample, so six samples fill bytes 0 to 29 and leave the last two for the
        // CRC.
        uchar *s = b + 5 * k;
        const int fhr1 = heartRateWord(samples.fhr1[k]);
        const int fhr2 = heartRateWord(samples.fhr2[k]);
        s[0] = uchar(fhr1 & 0xFF);
        s[1] = uchar((fhr1 >> 8) | (samples.fhr1Marks[k] ? 0x80 : 0));
        // The second rate's high byte comes before TOCO and its low byte after it, unlike the
        // first rate, whose two bytes are adjacent.
        s[2] = uchar((fhr2 >> 8) | (samples.fhr2Marks[k] ? 0x80 : 0));
        s[3] = uchar(qBound(0, qRound(samples.toco[k]), 255));
        s[4] = uchar(fhr2 & 0xFF);
    }
    const quint16 crc = crc16Xmodem(b, 0, 30);
    b[30] = uchar(crc & 0xFF);
    b[31] = uchar(crc >> 8);
    return QByteArray(reinterpret_cast<const char *>(b), BlockSize);
}

int recordSampleCount(const RecordDataContent &content)
{
    return qMax(qMax(content.fhr1.size(), content.fhr2.size()),
                qMax(content.toco.size(), qMax(content.fhr1Marks.size(), content.fhr2Marks.size())));
}

QByteArray writeRecordData(const RecordDataContent &content)
{
    const int samples = recordSampleCount(content);
    // Rounds up: 13 samples need 3 blocks, or 96 bytes. With no samples the blob is the header
    // alone.
    const int blocks = (samples + SamplesPerBlock - 1) / SamplesPerBlock;
    QByteArray blob = recordDataHeader(content, blocks * BlockSize);
    blob.reserve(HeaderSize + blocks * BlockSize);
    for (int n = 0; n < blocks; ++n) {
        BlockSamples block;
        for (int k = 0; k < SamplesPerBlock; ++k) {
            const int i = n * SamplesPerBlock + k;
            block.fhr1[k] = valueAt(content.fhr1, i);
            block.fhr2[k] = valueAt(content.fhr2, i);
            block.toco[k] = valueAt(content.toco, i);
            block.fhr1Marks[k] = valueAt(content.fhr1Marks, i);
            block.fhr2Marks[k] = valueAt(content.fhr2Marks, i);
        }
        blob += encodeBlock(block);
    }
    return blob;
}
