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

// Output of decodeRecordData. Entries from decodedCount on stay 0.
struct DecodedRecord
{
    int fetusCount = 0;
    int decodedCount = 0;
    QVector<float> fhr1;
    QVector<float> fhr2;
    QVector<float> toco;
    QVector<quint8> fhr1Marks;
    QVector<quint8> fhr2Marks;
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
