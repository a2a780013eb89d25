#pragma once

#include <QString>
#include <QVector>

// A two-signal CTG recording in WFDB form: a text header NAME.hea and
// interleaved 16-bit little-endian samples in NAME.dat ("format 16").
// Values are physical units; a raw 0 (signal loss) reads as 0.
struct WfdbRecording
{
    QString name;
    double frequency = 0;   // samples per second of each signal
    QVector<float> fhr;     // bpm
    QVector<float> uc;      // relative units
};

// Reads the recording whose header is headerPath (its .dat named in the
// header, beside it). Checks the sample count and each signal's checksum.
// On failure returns false and says why in *error.
bool readWfdbRecording(const QString &headerPath, WfdbRecording &out, QString *error = nullptr);

// Raises the rate by factor: linear between two non-zero neighbours,
// otherwise each sample repeated, so signal-loss gaps stay zeros.
QVector<float> upsampleSeries(const QVector<float> &series, int factor);
