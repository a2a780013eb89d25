/*
 * Writes one CTG record as an EDF+ file through EDFlib: heart rate and TOCO as 16 Hz signals, with
 * gaps, marks, analysis events, the label and an unknown start as annotations. The record is
 * decoded and its annotations gathered first, because their number decides how many annotation
 * signals the header asks for. Then the file is opened, the header set, the samples written second
 * by second, the annotations added and the file closed, in that order. Opening and closing take
 * one mutex shared by all exports.
 */
#include "edfexport.h"

#include "analysisheader.h"
#include "ctgtrace.h"
#include "recorddatafile.h"
#include "storedrecord.h"
#include "singlelinetext.h"

#include <QDateTime>
#include <QHash>
#include <QVector>

#include <edflib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr int SamplesPerSecond = 16;
constexpr long long AnnotationUnitsPerSample = 625;   // 100 us units: 1/16 s
// Stands for a sample the record does not hold, which keeps it apart from a held zero: that one
// goes out as 0.
constexpr int Gap = -1;                               // the digital minimum
constexpr int MaxAnnotationSignals = 64;

// EDFlib keeps its open files in a global table.
std::mutex edflibMutex;

// Times stay in samples at 16 per second until the writing loop turns them into EDFlib's units.
struct Annotation
{
    long long onset = 0;      // in samples
    long long duration = -1;  // in samples, -1: none
    QByteArray text;
};

// The run-length stretches of samples for which held(i) is false.
template <typename Predicate>
void addRuns(QVector<Annotation> &out, int count, const QByteArray &text, Predicate inRun)
{
    // -1 while outside a run. The loop goes one step past the last sample, where nothing is in a
    // run, so a run that reaches the end is closed as well; inRun is not asked about that index.
    int start = -1;
    for (int i = 0; i <= count; ++i) {
        const bool in = i < count && inRun(i);
        if (in && start < 0) {
            start = i;
        } else if (!in && start >= 0) {
            // i is the first sample after the run: samples 16 to 23 give onset 16 and duration 8,
            // half a second.
            out.append({start, i - start, text});
            start = -1;
        }
    }
}

QString colourName(int eventCode)
{
    const QColor colour = eventColour(eventCode);
    // Both qRgb and QColor::rgb() carry alpha 255, so the keys match. A colour added to
    // eventColour needs its name here too, or it is reported as black.
    static const QHash<QRgb, QString> names{
        {qRgb(0, 0, 255), QStringLiteral("blue")},   {qRgb(128, 0, 0), QStringLiteral("dark red")},
        {qRgb(255, 0, 0), QStringLiteral("red")},    {qRgb(192, 192, 192), QStringLiteral("grey")},
        {qRgb(0, 127, 0), QStringLiteral("green")},  {qRgb(0, 0, 128), QStringLiteral("navy")},
        {qRgb(0, 0, 0), QStringLiteral("black")}};
    return names.value(colour.rgb(), QStringLiteral("black"));
}

// EDFlib keeps the first 40 bytes of an annotation's UTF-8 text; cut at a
// character, never inside one.
QByteArray annotationText(const QString &text)
{
    QByteArray utf8;
    for (int i = 0; i < text.size(); ++i) {
        // A surrogate pair is taken as one character. After "Label: " (7 bytes) 33 bytes are left:
        // 16 Cyrillic letters of two bytes bring the text to 39, and a 17th would make 41, so the
        // loop stops there.
        const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray next = text.mid(i, length).toUtf8();
        if (utf8.size() + next.size() > 40)
            break;
        utf8 += next;
        i += length - 1;
    }
    return utf8;
}

QDateTime localTime(qint64 tick)
{
    return tick < 1 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(tick).toLocalTime();
}

// The EDF start date has a two-digit year, read as 1985 to 2084; a time outside that span, or an
// invalid one, cannot be the file's start.
bool inEdfRange(const QDateTime &time)
{
    return time.isValid() && time.date().year() >= 1985 && time.date().year() <= 2084;
}

QChar transliterated(QChar c, QString &out)
{
    // Indexed by the distance from the first letter of the alphabet block, so the order must stay.
    // The hard and soft signs map to nothing.
    static const char *const lower[] = {"a", "b", "v", "g", "d", "e", "zh", "z", "i", "y", "k",
                                        "l", "m", "n", "o", "p", "r", "s", "t", "u", "f", "kh",
                                        "ts", "ch", "sh", "shch", "", "y", "", "e", "yu", "ya"};
    const ushort u = c.unicode();
    if (u >= 0x0430 && u <= 0x044F) {
        out += QLatin1String(lower[u - 0x0430]);
    } else if (u >= 0x0410 && u <= 0x042F) {
        // Only the first letter is raised: U+0429 is entry 25, "shch", and becomes "Shch". The
        // empty entries have no first letter to raise.
        QString word = QLatin1String(lower[u - 0x0410]);
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
        out += word;
    } else if (u == 0x0451) {
        out += QLatin1Char('e');
    } else if (u == 0x0401) {
        out += QLatin1Char('E');
    } else if (u == 0x2116) {   // numero sign
        out += QLatin1String("No");
    } else {
        out += QLatin1Char('?');
    }
    return c;
}

// The patient of a record for the header's patient field: the hospital
// number as the code and the name; what was not entered stays unknown ("X").
struct EdfPatient
{
    QByteArray code;
    QByteArray name;
};

EdfPatient patientOf(const RecordInfo &info)
{
    return {edfHeaderText(singleLineText(info.patient.hospitalNumber).trimmed()),
            edfHeaderText(singleLineText(info.patient.name).trimmed())};
}

// Subfields of the EDF+ identification fields are separated by blanks.
QByteArray subfield(const QString &text)
{
    // Converted before the blanks are replaced, since the conversion itself turns tabs and line
    // breaks into blanks, which would split the field.
    QByteArray field = edfHeaderText(text.trimmed());
    field.replace(' ', '_');
    return field.isEmpty() ? QByteArray("X") : field;
}

// Closes the file on every early return. The destructor takes the mutex, which is not recursive,
// so it must not run while the same thread holds it.
struct EdfFile
{
    int handle = -1;
    ~EdfFile()
    {
        if (handle >= 0) {
            std::lock_guard<std::mutex> lock(edflibMutex);
            edfclose_file(handle);
        }
    }
};

} // namespace

QByteArray edfHeaderText(const QString &text)
{
    // White space is tested before the control category, because tabs and line breaks are control
    // characters too and would otherwise vanish and join two words.
    QString ascii;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            ascii += c;
        else if (c.isSpace())
            ascii += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            transliterated(c, ascii);
    }
    return ascii.toLatin1();
}

// error must point to a string; it is set only when the result is false.
bool writeEdfRecord(const QString &path, const RecordInfo &info, const RecordBlobs &blobs, QString *error)
{
    const RecordDataFile file(blobs.recordData);
    const DecodedRecord decoded = decodeRecordData(file);
    const bool twoFetuses = decoded.fetusCount == 2;
    const int samples = file.presentSampleCount();
    // Rounded up to whole seconds: 33 samples take 3. An empty record still gets one second of
    // gaps, which also keeps the division by seconds below valid.
    const int seconds = std::max(1, (samples + SamplesPerSecond - 1) / SamplesPerSecond);

    QVector<Annotation> annotations;
    addRuns(annotations, samples, QByteArray("No data"), [&](int i) { return !decoded.holds(i); });
    addRuns(annotations, std::min(samples, int(decoded.fhr1Marks.size())), QByteArray("Mark FHR1"),
            [&](int i) { return decoded.fhr1Marks[i] != 0; });
    if (twoFetuses)
        addRuns(annotations, std::min(samples, int(decoded.fhr2Marks.size())), QByteArray("Mark FHR2"),
                [&](int i) { return decoded.fhr2Marks[i] != 0; });
    const AnalysisHeader header(blobs.recordHdr);
    for (int fetus = 0; fetus < (twoFetuses ? 2 : 1); ++fetus) {
        for (const AnalysisEvent &event : header.events(fetus)) {
            // Widened before the result is checked against the series: event time 3 is sample 180,
            // 11.25 s into the file. Events outside the samples are left out.
            const qint64 at = 60 * qint64(event.eventTime);
            if (at < 0 || at >= samples)
                continue;
            const QString text = QStringLiteral("FHR%1 event %2 (%3)")
                                     .arg(fetus + 1).arg(event.eventCode).arg(colourName(event.eventCode));
            annotations.append({at, -1, text.toUtf8()});
        }
    }

    // EDFlib leaves the recording field's additional text what the date and
    // the device id leave of 66 characters (15 beside a full id): a start
    // taken from the receive time is said there first, then the label as far
    // as it fits; both are said in full in annotations at 0.
    QDateTime start = localTime(info.recordStartTick);
    QString startMark;
    if (!inEdfRange(start)) {
        start = localTime(info.receiveTick);
        if (inEdfRange(start)) {
            startMark = QStringLiteral("start=received");
            annotations.prepend({0, -1, QByteArray("Start unknown: time received")});
        } else {
            start = QDateTime(QDate(1985, 1, 1), QTime(0, 0));
            startMark = QStringLiteral("start=unknown");
            annotations.prepend({0, -1, QByteArray("Start unknown")});
        }
    }
    const QString label = info.label.trimmed();
    if (!label.isEmpty())
        annotations.prepend({0, -1, annotationText(QStringLiteral("Label: ") + singleLineText(label))});

    // One annotation signal holds one annotation per data record.
    const int annotationSignals = int((annotations.size() + seconds - 1) / seconds) + 1;
    // With 130 annotations in 60 seconds the sum gives 3 + 1 = 4 signals, and with none it still
    // gives one. Checked before the file is opened, so a refusal creates nothing. Annotations
    // added after this point would not be counted.
    if (annotationSignals > MaxAnnotationSignals) {
        *error = QStringLiteral("the record holds more annotations than EDF+ can carry in its length");
        return false;
    }

    const QByteArray pathBytes = path.toLocal8Bit();
    const int signalCount = twoFetuses ? 3 : 2;
    EdfFile edf;
    {
        std::lock_guard<std::mutex> lock(edflibMutex);
        edf.handle = edfopen_file_writeonly(pathBytes.constData(), EDFLIB_FILETYPE_EDFPLUS, signalCount);
    }
    if (edf.handle < 0) {
        *error = QStringLiteral("EDFlib cannot create the file (error %1)").arg(edf.handle);
        return false;
    }
    const int h = edf.handle;
    bool ok = true;
    // Remembers a failure. The argument is evaluated first, so later setters are still called
    // after one has failed.
    const auto set = [&ok](int result) { ok = ok && result == 0; };
    const QByteArray fhrLabels[2] = {"FHR1", "FHR2"};
    for (int s = 0; s < signalCount; ++s) {
        // TOCO is the last signal. The limits fix the scale: heart rate runs from -1 to 32767 for
        // -0.1 to 3276.7 bpm, 0.1 bpm a step, and TOCO is one to one.
        const bool toco = s == signalCount - 1;
        set(edf_set_samplefrequency(h, s, SamplesPerSecond));
        set(edf_set_label(h, s, toco ? "TOCO" : fhrLabels[s].constData()));
        set(edf_set_physical_dimension(h, s, toco ? "" : "bpm"));
        set(edf_set_digital_minimum(h, s, Gap));
        set(edf_set_digital_maximum(h, s, toco ? 255 : 32767));
        set(edf_set_physical_minimum(h, s, toco ? -1.0 : -0.1));
        set(edf_set_physical_maximum(h, s, toco ? 255.0 : 3276.7));
        set(edf_set_transducer(h, s, toco ? "CTG monitor TOCO" : "CTG monitor Doppler"));
    }
    set(edf_set_startdatetime(h, start.date().year(), start.date().month(), start.date().day(),
                              start.time().hour(), start.time().minute(), start.time().second()));
    set(edf_set_subsecond_starttime(h, start.time().msec() * 10000));
    const EdfPatient patient = patientOf(info);
    if (!patient.code.isEmpty())
        set(edf_set_patientcode(h, patient.code.constData()));
    if (!patient.name.isEmpty())
        set(edf_set_patientname(h, patient.name.constData()));
    set(edf_set_equipment(h, subfield(info.deviceId).constData()));
    const QString additional = (startMark + QLatin1Char(' ') + label).trimmed();
    if (!additional.isEmpty())
        set(edf_set_recording_additional(h, edfHeaderText(additional).constData()));
    set(edf_set_number_of_annotation_signals(h, annotationSignals));
    // EDFlib accepts header settings only before the first samples are written, so they are judged
    // here.
    if (!ok) {
        *error = QStringLiteral("EDFlib refused the header");
        return false;
    }

    const auto digital = [&](const QVector<float> &series, int i, bool heartRate) {
        if (!decoded.holds(i))
            return Gap;
        // Heart rate is rounded to tenths, 140.25 becoming 1403, to match the signal's scale; for
        // TOCO the cast drops a fraction.
        return heartRate ? int(std::lround(double(series[i]) * 10.0)) : int(series[i]);
    };
    QVector<int> buffer(SamplesPerSecond);
    for (int second = 0; second < seconds && ok; ++second) {
        // EDFlib expects one second of each signal in turn, in signal order, so the two loops
        // cannot be swapped.
        for (int s = 0; s < signalCount && ok; ++s) {
            const bool toco = s == signalCount - 1;
            const QVector<float> &series = toco ? decoded.toco : s == 0 ? decoded.fhr1 : decoded.fhr2;
            for (int k = 0; k < SamplesPerSecond; ++k) {
                const int i = second * SamplesPerSecond + k;
                // Fills the last second when the samples end inside it.
                buffer[k] = i < samples ? digital(series, i, !toco) : Gap;
            }
            ok = edfwrite_digital_samples(h, buffer.data()) == 0;
        }
    }
    // EDFlib takes annotations until the file is closed. A duration of -1 is passed on unscaled,
    // as it means none.
    for (const Annotation &a : qAsConst(annotations)) {
        if (!ok)
            break;
        ok = edfwrite_annotation_utf8(h, a.onset * AnnotationUnitsPerSample,
                                      a.duration < 0 ? -1 : a.duration * AnnotationUnitsPerSample,
                                      a.text.constData()) == 0;
    }
    int closed = -1;
    {
        std::lock_guard<std::mutex> lock(edflibMutex);
        // Closed here rather than by the destructor because the result counts: closing still
        // writes to the file. The handle is reset whatever the result, so it is not closed twice.
        closed = edfclose_file(h);
        edf.handle = -1;
    }
    if (!ok || closed != 0) {
        *error = QStringLiteral("the EDF+ file could not be written whole (is the disk full?)");
        return false;
    }
    return true;
}
