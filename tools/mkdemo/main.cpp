// Writes the demonstration database (the records table with a handful of
// real CTG recordings in the monitor's formats) or, with --monitor-blobs,
// the record files the monitor simulator serves.

#include "analysisheaderwriter.h"
#include "recorddatawriter.h"
#include "recorddb.h"
#include "traceanalysis.h"
#include "wfdbrecording.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

namespace {

// 16 samples a second times 60. Record starts and lengths are given in minutes and become sample
// indexes through this factor, so it only fits series that are already upsampled.
constexpr int SamplesPerMinute = 960;
constexpr int UpsampleFactor = 4;   // 4 Hz recordings to 16 samples a second
// The most a monitor holds: data length 399104 bytes, 12472 blocks.
constexpr int MaxSamples = 74832;

// The records refer to a monitor by pointer and do not own it, so a Monitor has to outlive every
// DemoRecord that names it.
struct Monitor
{
    QByteArray serial;   // 20 characters as stored in the record file
    QString label;
};

// The serial must stay at 20 characters. The text is given as UTF-8 bytes and decoded at start-up
// because the label is not plain ASCII.
const Monitor DeliveryRoom{"QVX74021A3F000172291", QString::fromUtf8("Родзал №1")};
const Monitor Ward{"QVX74022B1C400310458", QStringLiteral("Ward 2, bed B")};
const Monitor Unlabelled{"QVX7399007D201027713", QString()};

struct DemoRecord
{
    // Not owned. Points at one of the constants above or at a local of the calling function.
    const Monitor *monitor;
    QString fetus1;        // recording name
    QString fetus2;        // second recording for a two-fetus record, else empty
    // Has to lie inside the first recording, because buildRecord takes what remains after this
    // minute as the upper limit of the record's length.
    int firstMinute;       // where in the recordings the record starts
    int minutes;           // record length; cut to what the monitor holds
    QByteArray counter;    // the monitor's record counter
    // Without it recordStartTick is stored as 0 and the receive time is derived from the record
    // before.
    QDateTime start;       // invalid: the monitor did not know its clock
    // Minutes from the end of the record to its receipt by the program; added to the duration to
    // get receiveTick.
    int downloadDelayMinutes;
};

// Days are days of December 2026. UTC keeps the stored ticks the same whatever time zone the tool
// runs in.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), Qt::UTC);
}

// One stream for the whole run, created on first use. Messages end with Qt::endl, which also
// flushes, so they are out before the process returns its exit code.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Keeps recordings by name after they are read and upsampled. Upsampling happens before the
// insert, so a name asked for twice is not upsampled twice.
class RecordingCache
{
public:
    explicit RecordingCache(const QString &dir) : m_dir(dir) {}

    // The recording upsampled to 16 Hz, or false with a message.
    bool get(const QString &name, WfdbRecording &out)
    {
        // A failed read is not remembered and leaves out untouched; asking for the same name again
        // would try the file again.
        if (!m_loaded.contains(name)) {
            WfdbRecording recording;
            QString error;
            if (!readWfdbRecording(m_dir + QLatin1Char('/') + name + QStringLiteral(".hea"), recording, &error)) {
                err() << "brivane-mkdemo: " << error << Qt::endl;
                return false;
            }
            // Both series and the frequency are scaled by the same factor, so a 4 Hz recording is
            // stored as a consistent 16 Hz one.
            recording.fhr = upsampleSeries(recording.fhr, UpsampleFactor);
            recording.uc = upsampleSeries(recording.uc, UpsampleFactor);
            recording.frequency *= UpsampleFactor;
            m_loaded.insert(name, recording);
        }
        out = m_loaded.value(name);
        return true;
    }

private:
    QString m_dir;
    QHash<QString, WfdbRecording> m_loaded;
};

// Returns exactly count samples. mid() stops at the end of the series and resize() fills the rest
// with zeros, which the trace format reads as no signal. This matters for a second fetus or a
// contraction series shorter than the first heart rate trace.
QVector<float> slice(const QVector<float> &series, int first, int count)
{
    QVector<float> part = series.mid(first, count);
    part.resize(count);   // a shorter recording ends in signal loss
    return part;
}

struct Blobs
{
    QByteArray recordData;
    QByteArray recordHdr;
    int durationSeconds = 0;
};

// Cuts one stretch out of the recordings, analyses each fetus on that stretch alone and encodes
// both results. Start time, download delay and label are not used here; the caller deals with
// them. On failure out keeps its former contents, since it is filled only at the end.
bool buildRecord(const DemoRecord &r, RecordingCache &cache, Blobs &out)
{
    WfdbRecording first;
    if (!cache.get(r.fetus1, first))
        return false;
    const int begin = r.firstMinute * SamplesPerMinute;
    // Three limits apply: the requested minutes, the monitor's capacity and what the first
    // recording still holds. A request of 90 minutes is 86400 samples and is cut to 74832.
    int count = qMin(MaxSamples, r.minutes * SamplesPerMinute);
    // Rounded down to whole blocks of six samples (74832 samples in 12472 blocks). With 1000
    // samples left the record gets 996.
    count = qMin(count, first.fhr.size() - begin) / 6 * 6;

    RecordDataContent content;
    content.serial = r.monitor->serial;
    content.counter = r.counter;
    content.fhr1 = slice(first.fhr, begin, count);
    content.toco = slice(first.uc, begin, count);
    AnalysisHeaderContent analysis;
    // The monitor's analysis of one fetus, and its movement marks on the trace.
    const auto analyseFetus = [&](int fetus, const QVector<float> &fhr, QVector<quint8> &marks) {
        // The analysis sees only the cut-out samples, so its epochs and movement positions count
        // from the start of the record and not from the start of the recording.
        const TraceAnalysis a = analyseTrace(fhr);
        analysis.criteria[fetus] = a.criteria;
        analysis.overallResult[fetus] = a.overallResult;
        analysis.events[fetus] = a.events;
        // Sizes the marks to the trace before any is set. Movement samples are epoch starts inside
        // a trace of count samples, so they index within it.
        marks.fill(0, count);
        for (int s : a.movementSamples)
            marks[s] = 1;
    };
    analyseFetus(0, content.fhr1, content.fhr1Marks);

    if (r.fetus2.isEmpty()) {
        // A character digit, not the number 1. It has to agree with analysedFetusCount in the
        // header.
        content.numfet = '1';
        analysis.analysedFetusCount = 1;
    } else {
        WfdbRecording second;
        if (!cache.get(r.fetus2, second))
            return false;
        content.numfet = '2';
        // The second fetus uses the first one's start and count, so the two traces stay aligned
        // sample for sample; if its recording is shorter, the tail is signal loss.
        content.fhr2 = slice(second.fhr, begin, count);
        analysis.analysedFetusCount = 2;
        analyseFetus(1, content.fhr2, content.fhr2Marks);
    }
    out.recordData = writeRecordData(content);
    out.recordHdr = writeAnalysisHeader(analysis);
    // Whole seconds at 16 samples each. The full 74832 samples give 4677 seconds; a remainder
    // below 16 samples is dropped.
    out.durationSeconds = count / 16;
    return true;
}

// Puts a dash before every fourth character except at the start: QVX74021A3F000172291 becomes
// QVX7-4021-A3F0-0017-2291.
QString serialText(const QByteArray &serial)
{
    QString text;
    for (int i = 0; i < serial.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            text += QLatin1Char('-');
        text += QLatin1Char(serial.at(i));
    }
    return text;
}

// Builds the database under a temporary name and moves it to path at the end, so a failure while
// building leaves an existing database as it was. Returns the process exit code.
int writeDatabase(const QString &path, RecordingCache &cache)
{
    // The order matters: a record without a start time is placed after the one listed before it.
    const QList<DemoRecord> records = {
        {&DeliveryRoom, QStringLiteral("1031"), QString(), 2, 6, "35", at(7, 8, 12), 9},
        {&DeliveryRoom, QStringLiteral("1020"), QStringLiteral("1046"), 0, 70, "36", at(7, 13, 40), 12},
        {&Ward, QStringLiteral("1032"), QString(), 0, 90, "112", at(8, 9, 5), 21},
        {&Ward, QStringLiteral("1025"), QString(), 0, 45, "113", QDateTime(), 7},
        {&Unlabelled, QStringLiteral("1047"), QString(), 0, 78, "8", at(9, 2, 30), 35},
        {&DeliveryRoom, QStringLiteral("1017"), QString(), 15, 75, "37", at(10, 10, 55), 4},
        {&Ward, QStringLiteral("1011"), QString(), 20, 40, "114", at(11, 16, 20), 15},
    };

    const QString temporary = path + QStringLiteral(".part");
    // A file left by an interrupted run already has the table, and creating it again would fail.
    QFile::remove(temporary);
    int inserted = 0;
    {
        // The inner scope ends the lives of the connection handle and its queries before
        // removeDatabase is called below; Qt warns about a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mkdemo"));
        db.setDatabaseName(temporary);
        if (!db.open()) {
            err() << "brivane-mkdemo: cannot create " << temporary << ": " << db.lastError().text() << Qt::endl;
            return 1;
        }
        QSqlQuery create(db);
        // The same page size as a store the program creates itself.
        create.exec(QStringLiteral("PRAGMA page_size=65536"));
        // The index is tried only after the table succeeds, so lastError() belongs to the
        // statement that failed.
        if (!create.exec(QString::fromLatin1(RecordDb::createTableStatement))
            || !create.exec(QString::fromLatin1(RecordDb::createListIndexStatement))) {
            err() << "brivane-mkdemo: " << create.lastError().text() << Qt::endl;
            return 1;
        }
        // One transaction for all rows: the file gets the complete set or none, and SQLite syncs
        // to disk once instead of once per insert.
        db.transaction();
        // Receipt time of the latest record. This first value would count only if the list began
        // with a record that has no start time.
        QDateTime previousEnd = at(6, 23, 0);
        for (const DemoRecord &r : records) {
            Blobs blobs;
            if (!buildRecord(r, cache, blobs))
                return 1;
            // Without its own start time a record still sits in the sequence
            // of downloads: it was received after the previous one.
            const QDateTime started = r.start.isValid() ? r.start : previousEnd.addSecs(3 * 3600);
            // For counter 113 the start is taken as three hours after 112 was received. If 112 has
            // the full 4677 seconds, it starts at 9:05, ends at 10:22:57 and arrives at 10:43:57,
            // so 113 counts from 13:43:57.
            const QDateTime received = started.addSecs(blobs.durationSeconds + 60 * r.downloadDelayMinutes);
            previousEnd = received;

            QJsonObject aux;
            aux.insert(QStringLiteral("deviceId"), serialText(r.monitor->serial));
            aux.insert(QStringLiteral("duration"), blobs.durationSeconds);
            aux.insert(QStringLiteral("label"), r.monitor->label);

            QSqlQuery insert(db);
            insert.prepare(QStringLiteral(
                "INSERT INTO records (recordData, recordHdr, recordStartTick, receiveTick, sent, auxInfoJson) "
                "VALUES (:recordData, :recordHdr, :recordStartTick, :receiveTick, :sent, :auxInfoJson)"));
            // Byte arrays are bound as blobs, while the JSON below is turned into a string first
            // so that SQLite stores it as text.
            insert.bindValue(QStringLiteral(":recordData"), blobs.recordData);
            insert.bindValue(QStringLiteral(":recordHdr"), blobs.recordHdr);
            // The estimated start is not written. Zero keeps the start unknown, and only
            // receiveTick carries the estimate.
            insert.bindValue(QStringLiteral(":recordStartTick"), r.start.isValid() ? r.start.toMSecsSinceEpoch() : qint64(0));
            insert.bindValue(QStringLiteral(":receiveTick"), received.toMSecsSinceEpoch());
            insert.bindValue(QStringLiteral(":sent"), 0);
            insert.bindValue(QStringLiteral(":auxInfoJson"),
                             QString::fromUtf8(QJsonDocument(aux).toJson(QJsonDocument::Compact)));
            if (!insert.exec()) {
                err() << "brivane-mkdemo: " << insert.lastError().text() << Qt::endl;
                return 1;
            }
            ++inserted;
        }
        if (!db.commit()) {
            err() << "brivane-mkdemo: " << db.lastError().text() << Qt::endl;
            return 1;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("mkdemo"));
    // Replace the old file only once the new one is complete.
    QFile::remove(path);
    // QFile::rename does not overwrite an existing file, which is why the old one is removed
    // first.
    if (!QFile::rename(temporary, path)) {
        err() << "brivane-mkdemo: cannot write " << path << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "brivane-mkdemo: " << inserted << " records in " << path << Qt::endl;
    return 0;
}

// QSaveFile writes beside the target and replaces it in commit(). After a failed open or a short
// write commit() is not reached, so a previous file of that name survives.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        err() << "brivane-mkdemo: cannot write " << path << Qt::endl;
        return false;
    }
    return true;
}

// Writes a .rec and .hdr pair for each simulated monitor. It stops at the first failure, and pairs
// already written stay in the folder.
int writeMonitorBlobs(const QString &dir, RecordingCache &cache)
{
    // Both monitors must stay in scope as long as the list below, whose records point at them.
    const Monitor first{"QVX75102E4A100440917", QStringLiteral("Sim 1")};
    const Monitor second{"QVX75103F00200451122", QString::fromUtf8("Сим 2")};
    struct Output
    {
        QString name;
        DemoRecord record;
    };
    const QList<Output> outputs = {
        {QStringLiteral("monitor1"), {&first, QStringLiteral("1046"), QString(), 30, 20, "41", QDateTime(), 0}},
        {QStringLiteral("monitor2"), {&second, QStringLiteral("1017"), QStringLiteral("1025"), 5, 15, "7", QDateTime(), 0}},
    };
    // mkpath also succeeds when the folder already exists, so the tool can be run again over its
    // own output.
    if (!QDir().mkpath(dir)) {
        err() << "brivane-mkdemo: cannot create " << dir << Qt::endl;
        return 1;
    }
    for (const Output &o : outputs) {
        Blobs blobs;
        if (!buildRecord(o.record, cache, blobs))
            return 1;
        if (!writeFile(dir + QLatin1Char('/') + o.name + QStringLiteral(".rec"), blobs.recordData)
            || !writeFile(dir + QLatin1Char('/') + o.name + QStringLiteral(".hdr"), blobs.recordHdr))
            return 1;
    }
    QTextStream(stdout) << "brivane-mkdemo: monitor record files in " << dir << Qt::endl;
    return 0;
}

} // namespace

// Exit codes: 0 when everything was written, 1 when reading or writing failed, 2 for a wrong
// combination of options.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the demonstration database or the simulator's record files."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder of the WFDB recordings."),
                                        QStringLiteral("dir"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Demonstration database to write."),
                                       QStringLiteral("file"));
    const QCommandLineOption blobsOption(QStringLiteral("monitor-blobs"),
                                         QStringLiteral("Write monitor1/monitor2 .rec and .hdr into this folder."),
                                         QStringLiteral("dir"));
    parser.addOptions({dataOption, outOption, blobsOption});
    parser.process(app);
    // The two output options compare equal when both or neither are given, so this accepts exactly
    // one of them.
    if (!parser.isSet(dataOption) || parser.isSet(outOption) == parser.isSet(blobsOption)) {
        err() << "brivane-mkdemo: give --data and one of --out or --monitor-blobs" << Qt::endl;
        return 2;
    }
    RecordingCache cache(parser.value(dataOption));
    if (parser.isSet(blobsOption))
        return writeMonitorBlobs(parser.value(blobsOption), cache);
    return writeDatabase(parser.value(outOption), cache);
}
