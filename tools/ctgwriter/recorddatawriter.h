#pragma once

#include "recorddatafile.h"

#include <QByteArray>
#include <QVector>

// What goes into one record data blob. Series may differ in length; the
// blob holds as many whole blocks as the longest needs, missing samples 0.
struct RecordDataContent
{
    QByteArray magic = "CTG.QVX.BIN.1";
    QByteArray serial = "QVX70000000000000000";   // 20 characters, padded with '0'
    QByteArray counter = "1";                        // 1 to 9 decimal digits
    char numfet = 0;          // 0: no "NUMFET " tag; otherwise the byte written after it
    QVector<float> fhr1;      // bpm
    QVector<float> fhr2;      // bpm, written only beside numfet '2' but encoded whenever given
    QVector<float> toco;      // 0..255
    QVector<quint8> fhr1Marks;
    QVector<quint8> fhr2Marks;
};

// The 256-byte tagged header declaring dataLength bytes of data (at most
// 0xFFFFFF; larger values are cut to 24 bits as the field is).
QByteArray recordDataHeader(const RecordDataContent &content, int dataLength);

// One 32-byte block: six samples and the little-endian CRC of bytes 0..29.
// Heart rates are rounded to tenths and clamped to 15 bits, TOCO to 0..255.
QByteArray encodeBlock(const BlockSamples &samples);

// Header plus the blocks of all samples.
QByteArray writeRecordData(const RecordDataContent &content);

// Number of samples in content: the longest of its series.
int recordSampleCount(const RecordDataContent &content);
