/*
 * Writes one record to a file named after its id and format. CSV and EDF+ are made straight from
 * the record's data, while PNG and PDF need the page drawn first. Each format hands ReplacingFile
 * a function that writes the content and a check of the finished file, and the result goes into an
 * Outcome. write() is the entry for callers: it wraps writeOrThrow() and turns running out of
 * memory into an ordinary failed Outcome.
 */
#include "recordwriter.h"

#include "ctgdrawer.h"
#include "edfexport.h"
#include "pagegeometry.h"
#include "pagepng.h"
#include "pageprint.h"
#include "recordcsv.h"
#include "recorddatafile.h"
#include "recorddb.h"
#include "replacingfile.h"
#include "singlelinetext.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <new>

namespace RecordWriter {

namespace {

const char *suffix(Format format)
{
    switch (format) {
    case Format::Png:
        return "png";
    case Format::Pdf:
        return "pdf";
    case Format::Csv:
        return "csv";
    // Leaves the switch for the return below, so the function ends in a return whatever the value.
    case Format::Edf:
        break;
    }
    return "edf";
}

// The PDF writer stamps the moment it ran; the record's own receive time
// (or start) goes in its place, so the same record gives the same file in
// every run, serial or not. Same length: no offset of the file moves.
bool stampCreationDate(const QString &path, const RecordInfo &info)
{
    const qint64 tick = info.receiveTick > 0 ? info.receiveTick : info.recordStartTick;
    // With neither time set there is nothing to put in, and the writer's own stamp stays; that
    // counts as success.
    if (tick < 1)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray head = file.read(4096);
    static const QByteArray key("/CreationDate (D:");
    const int at = head.indexOf(key);
    // Always 14 digits in UTC, to agree with the Z that follows in the file: tick 1700000000000
    // gives 20231114221320.
    const QByteArray stamp = QDateTime::fromMSecsSinceEpoch(tick, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    // Finding "Z)" right behind the 14 places proves that the stamp covers the old digits and
    // nothing else.
    if (at < 0 || head.mid(at + key.size() + stamp.size(), 2) != "Z)")
        return true;   // another layout: left as written
    // The flush brings a failed write into the result; left to the destructor, it would go
    // unnoticed.
    return file.seek(at + key.size()) && file.write(stamp) == stamp.size() && file.flush();
}

bool writePdf(const QString &temporaryPath, bool paperScale, qint64 id, const RecordInfo &info, const CtgDrawer &drawer)
{
    // The date is stamped only after the PDF is written, and still in the temporary file.
    return writePagePdf(temporaryPath, QStringLiteral("record-%1").arg(id), drawer, paperScale)
           && stampCreationDate(temporaryPath, info);
}

Outcome writeOrThrow(Format format, bool paperScale, qint64 id, const RecordInfo &info, const RecordBlobs &blobs,
                     const QString &outputDir)
{
    Outcome outcome;
    outcome.path = QDir(outputDir).filePath(fileName(id, format));
    // Worked out before any writing, so a failed write reports it too.
    outcome.warning = lengthWarning(id, blobs, format);
    QString error;
    if (format == Format::Csv) {
        outcome.written = ReplacingFile::writeDevice(
            outcome.path, [&blobs, &info](QIODevice &file) { return writeRecordCsv(file, blobs.recordData, info.patient); },
            ReplacingFile::endsWithNewline, &error);
    } else if (format == Format::Edf) {
        QString edfError;
        outcome.written = ReplacingFile::write(
            outcome.path,
            [&](const QString &temporaryPath) { return writeEdfRecord(temporaryPath, info, blobs, &edfError); },
            ReplacingFile::isWholeEdf, &error);
        // A reason given by the EDF writer itself replaces the one from ReplacingFile.
        if (!edfError.isEmpty())
            error = edfError;
    } else {
        // The page from the record just read.
        StoredRecord record{info, blobs};
        // The id passed in also names the file, so the page is made to carry the same one.
        record.info.id = id;
        CtgDrawer drawer(record);
        // Returns before ReplacingFile is called, so a record without a page leaves an earlier
        // file of that name alone.
        if (!drawer.draw()) {
            outcome.error = QStringLiteral("record %1 holds no CTG data to draw").arg(id);
            return outcome;
        }
        if (format == Format::Png) {
            outcome.written = ReplacingFile::writeDevice(
                outcome.path, [&drawer](QIODevice &file) { return writePagePng(file, drawer.image); },
                ReplacingFile::endsAsPng, &error);
        } else {
            outcome.written = ReplacingFile::write(
                outcome.path,
                [&](const QString &temporaryPath) { return writePdf(temporaryPath, paperScale, id, info, drawer); },
                ReplacingFile::endsAsPdf, &error);
        }
    }
    if (!outcome.written)
        outcome.error = QStringLiteral("cannot write %1: %2; an earlier file of that name is left as it was")
                            .arg(outcome.path, error);
    return outcome;
}

} // namespace

QString fileName(qint64 id, Format format)
{
    return fileNameText(QStringLiteral("record-%1.%2").arg(id).arg(QLatin1String(suffix(format))));
}

QString lengthWarning(qint64 id, const RecordBlobs &blobs, Format format)
{
    const RecordDataFile file(blobs.recordData);
    QStringList said;
    if (file.presentSampleCount() < file.sampleCount())
        said << QStringLiteral("record %1 declares %2 samples but holds the bytes of only %3; the "
                               "CSV and EDF+ stop there, the page shows the missing part as empty")
                    .arg(id).arg(file.sampleCount()).arg(file.presentSampleCount());
    // Judged by the samples present, not by those declared. Both warnings can apply to one record;
    // they are then joined by "; " behind a single "warning: ".
    if ((format == Format::Png || format == Format::Pdf) && !pageShowsAllOf(file.presentSampleCount()))
        said << QStringLiteral("record %1 holds %2 minutes; its page shows the first %3 (the widest page), "
                               "the CSV and EDF+ hold all of it")
                    .arg(id)
                    .arg(file.presentSampleCount() / double(PageGeometry::SamplesPerMinute), 0, 'f', 1)
                    .arg(PageGeometry::MaxPageMinutes);
    return said.isEmpty() ? QString() : QStringLiteral("warning: ") + said.join(QStringLiteral("; "));
}

Outcome write(Format format, bool paperScale, qint64 id, const RecordInfo &info, const RecordBlobs &blobs,
              const QString &outputDir)
{
    // Memory running out on a worker thread ends this record only; the
    // file being written has been removed on the way out.
    try {
        return writeOrThrow(format, paperScale, id, info, blobs, outputDir);
    } catch (const std::bad_alloc &) {
        // By now the unwinding has released the page and buffers, which leaves room for these
        // short strings. The Outcome is a new one, so it carries no length warning.
        Outcome outcome;
        outcome.path = QDir(outputDir).filePath(fileName(id, format));
        outcome.error = QStringLiteral("out of memory writing %1; nothing of it was left").arg(outcome.path);
        return outcome;
    }
}

} // namespace RecordWriter
