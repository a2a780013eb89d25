/*
 * Reads a two-signal WFDB record, a text header plus a 16-bit sample file, into physical values,
 * and stretches a series to a higher sample rate. readWfdbRecording parses the header lines, loads
 * the interleaved samples, verifies each signal's checksum and then sorts out which signal is the
 * heart rate. A sample of 0 means a missing value throughout, in the conversion and in
 * upsampleSeries alike.
 */
#include "wfdbrecording.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

struct SignalSpec
{
    QString file;
    double gain = 200;   // WFDB's default when the field has no gain
    double baseline = 0;
    int checksum = 0;
    QString description;
};

// Returns false so that callers can report and leave in one statement; a null error pointer just
// drops the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// "file 16 gain(baseline)/units adcres adczero initval checksum blocksize description"
bool parseSignal(const QString &line, SignalSpec &spec)
{
    const QStringList fields = line.simplified().split(QLatin1Char(' '));
    // Format 16 must match exactly, so variants with a suffix are refused.
    if (fields.size() < 2 || fields.at(1) != QLatin1String("16"))
        return false;
    spec.file = fields.at(0);
    const bool hasAdcZero = fields.size() > 4;
    const double adcZero = hasAdcZero ? fields.at(4).toDouble() : 0;
    // The ADC zero serves as the baseline unless the gain field gives one in brackets.
    spec.baseline = adcZero;
    if (fields.size() > 2) {
        // "100(-5)/bpm" is cut to "100(-5)", then yields baseline -5 and gain 100.
        QString gain = fields.at(2).section(QLatin1Char('/'), 0, 0);
        const int open = gain.indexOf(QLatin1Char('('));
        if (open >= 0) {
            spec.baseline = gain.mid(open + 1).section(QLatin1Char(')'), 0, 0).toDouble();
            gain = gain.left(open);
        }
        bool ok = false;
        const double value = gain.toDouble(&ok);
        // A gain that is zero or not a number keeps the default of 200, which also avoids a
        // division by zero later.
        if (ok && value != 0)
            spec.gain = value;
    }
    if (fields.size() > 6)
        spec.checksum = fields.at(6).toInt();
    // The description may contain spaces, so everything from the ninth field on is joined again;
    // with fewer fields it is empty.
    spec.description = fields.mid(8).join(QLatin1Char(' '));
    return true;
}

} // namespace

bool readWfdbRecording(const QString &headerPath, WfdbRecording &out, QString *error)
{
    QFile header(headerPath);
    if (!header.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1").arg(headerPath));
    QStringList lines;
    for (const QByteArray &raw : header.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();   // also drops the CR of CRLF
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    if (lines.isEmpty())
        return fail(error, QStringLiteral("empty header %1").arg(headerPath));
    const QStringList record = lines.first().simplified().split(QLatin1Char(' '));
    // The record line needs a name, the signal count, the frequency and the length, and two signal
    // lines must follow it.
    if (record.size() < 4 || record.at(1).toInt() != 2 || lines.size() < 3)
        return fail(error, QStringLiteral("not a two-signal record: %1").arg(headerPath));
    // The frequency may carry a counter frequency after a slash, which is cut off.
    const double frequency = record.at(2).section(QLatin1Char('/'), 0, 0).toDouble();
    const int frames = record.at(3).toInt();
    if (frequency <= 0 || frames <= 0)
        return fail(error, QStringLiteral("bad frequency or length in %1").arg(headerPath));

    SignalSpec signal[2];
    for (int s = 0; s < 2; ++s) {
        if (!parseSignal(lines.at(1 + s), signal[s]))
            return fail(error, QStringLiteral("unsupported signal line %1 in %2").arg(s + 1).arg(headerPath));
    }
    // The loop below reads the two signals as alternating samples of one file.
    if (signal[0].file != signal[1].file)
        return fail(error, QStringLiteral("signals in separate files: %1").arg(headerPath));
    // FHR first unless the descriptions say otherwise.
    const int fhrIndex = signal[1].description.compare(QLatin1String("FHR"), Qt::CaseInsensitive) == 0 ? 1 : 0;

    QFile dat(QFileInfo(headerPath).absolutePath() + QLatin1Char('/') + signal[0].file);
    if (!dat.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1").arg(dat.fileName()));
    const QByteArray bytes = dat.readAll();
    // A frame is two samples of two bytes. The product is taken in 64 bits, so a huge frame count
    // in the header cannot overflow and slip past this check.
    if (bytes.size() < qint64(frames) * 4)
        return fail(error, QStringLiteral("%1 holds fewer than %2 frames").arg(dat.fileName()).arg(frames));

    QVector<float> values[2];
    quint16 sums[2] = {0, 0};
    for (int s = 0; s < 2; ++s)
        values[s].resize(frames);
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    for (int n = 0; n < frames; ++n) {
        for (int s = 0; s < 2; ++s) {
            // Frame 2 of the second signal starts at byte 4 * 2 + 2 = 10.
            const int at = 4 * n + 2 * s;
            const qint16 raw = qint16(quint16(b[at] | (b[at + 1] << 8)));
            sums[s] = quint16(sums[s] + quint16(raw));
            // A raw 0 stays 0 whatever the baseline is, so that gaps remain recognisable. With
            // gain 100 and baseline 0, a raw 14000 becomes 140.
            values[s][n] = raw == 0 ? 0.0f : float((raw - signal[s].baseline) / signal[s].gain);
        }
    }
    for (int s = 0; s < 2; ++s) {
        // The sums wrap at 16 bits, and the header's value is reduced the same way, so -1 and
        // 65535 count as equal.
        if (sums[s] != quint16(qint16(signal[s].checksum)))
            return fail(error, QStringLiteral("checksum mismatch of signal %1 in %2").arg(s + 1).arg(dat.fileName()));
    }

    // The result is filled in after all the checks, so a failed read leaves the caller's recording
    // untouched.
    out.name = record.at(0);
    out.frequency = frequency;
    out.fhr = values[fhrIndex];
    out.uc = values[1 - fhrIndex];
    return true;
}

// Each sample becomes factor samples, moving in a straight line towards the next: 120 and 124 with
// factor 4 give 120, 121, 122, 123 and then 124 four times. A factor below 1 gives an empty
// series.
QVector<float> upsampleSeries(const QVector<float> &series, int factor)
{
    QVector<float> result;
    if (factor < 1)
        return result;
    result.resize(series.size() * factor);
    float *out = result.data();
    for (int i = 0; i < series.size(); ++i) {
        const float here = series.at(i);
        const float next = i + 1 < series.size() ? series.at(i + 1) : 0.0f;
        // No line is drawn to or from a gap, which would invent falling or rising values. The last
        // sample gets 0 as its neighbour and so is simply repeated.
        const bool interpolate = here != 0.0f && next != 0.0f;
        for (int j = 0; j < factor; ++j)
            *out++ = interpolate ? here + (next - here) * float(j) / float(factor) : here;
    }
    return result;
}
