#pragma once

#include <QString>

struct RecordBlobs;
struct RecordInfo;

// Writes one record as one file of the chosen format into a folder. Touches
// no shared state and no output stream, so several run at once on worker
// threads; what the caller shows comes back in the Outcome.
namespace RecordWriter {

enum class Format { Png, Pdf, Csv, Edf };

struct Outcome
{
    bool written = false;
    QString path;      // the file written (or meant to be)
    QString error;     // why not, when not written
    QString warning;   // said even when written
};

// The file name of a record: record-<ID>.<format>.
QString fileName(qint64 id, Format format);

Outcome write(Format format, bool paperScale, qint64 id, const RecordInfo &info, const RecordBlobs &blobs,
              const QString &outputDir);

// A warning for a record that declares more than it holds, or holds more
// than a page (PNG, PDF) shows; empty otherwise.
QString lengthWarning(qint64 id, const RecordBlobs &blobs, Format format);

} // namespace RecordWriter
