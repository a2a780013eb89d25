#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR)
// over data[from] .. data[to - 1]; 0 when from >= to.
quint16 crc16Xmodem(const uchar *data, int from, int to);

// The six samples of one 32-byte block.
struct BlockSamples
{
    float fhr1[6] = {};
    float fhr2[6] = {};
    float toco[6] = {};
    quint8 fhr1Marks[6] = {};
    quint8 fhr2Marks[6] = {};
};

// Output of decodeRecordData. A sample is held when it lies below
// decodedCount and outside every lost block; entries of samples not held
// are 0.
struct DecodedRecord
{
    int fetusCount = 0;
    // The end of the last decoded block, in samples.
    int decodedCount = 0;
    // First sample index of every block that failed its check but kept its
    // place (the next intact block sat a whole number of blocks further),
    // ascending, all below decodedCount.
    QVector<int> lostBlocks;
    QVector<float> fhr1;
    QVector<float> fhr2;
    QVector<float> toco;
    QVector<quint8> fhr1Marks;
    QVector<quint8> fhr2Marks;

    // Whether sample i came from an intact block.
    bool holds(int sample) const;
};

// Non-owning, read-only view over a record data blob: a 256-byte tagged
// header followed by CRC-protected 32-byte sample blocks. Every accessor
// answers from the bytes present and never reads past the end.
class RecordDataFile
{
public:
    explicit RecordDataFile(const QByteArray &blob);
    RecordDataFile(const char *data, int size);

    bool hasTag(int offset, const char *tag) const;
    bool isValid() const;
    int dataLength() const;
    int sampleCount() const;
    // The declared samples whose blocks' bytes are present in the blob:
    // every file written from a record (CSV, EDF+) stops here, so a header
    // declaring 16 MB over a few blocks writes those blocks, not 54 hours of
    // nothing. A sample inside this bound may still not be held (a damaged
    // block).
    int presentSampleCount() const;
    int fetusCount() const;
    QString serialText() const;
    bool decodeBlock(int offset, int fetusCount, BlockSamples &out) const;

    const uchar *data() const { return m_data; }
    int size() const { return m_size; }

private:
    int byteAt(int offset) const { return m_data[offset]; }

    const uchar *m_data = nullptr;
    int m_size = 0;
};

DecodedRecord decodeRecordData(const RecordDataFile &file);
