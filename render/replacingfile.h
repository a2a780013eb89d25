#pragma once

#include <QString>

#include <functional>

class QFile;
class QIODevice;

// Every file the tool writes goes through here. The content is written to a
// file in a private folder made inside the output folder, checked complete
// and flushed to the disk, and only then renamed over the target name. The
// rename replaces whatever sits at that name (a planted link included)
// instead of writing through it, and a write that fails half-way (a full
// disk) leaves the earlier file exactly as it was.
namespace ReplacingFile {

// Writes the content into the file at the path it is given (which does not
// exist yet); false on any failure.
using Writer = std::function<bool(const QString &temporaryPath)>;
// Reads the finished file back: true when it ends as a whole file of its
// format ends.
using CompletenessCheck = std::function<bool(QFile &written)>;

// False, with the reason in *error, when the file could not be written
// whole; the target is then untouched and no temporary is left behind.
bool write(const QString &targetPath, const Writer &writer, const CompletenessCheck &complete,
           QString *error);

// The same for content written to a device: the file is opened and closed
// here, and a write or flush the device reports as failed fails the whole.
using DeviceWriter = std::function<bool(QIODevice &out)>;
bool writeDevice(const QString &targetPath, const DeviceWriter &writer, const CompletenessCheck &complete,
                 QString *error);

// Completeness of the formats the tool writes.
bool endsAsPng(QFile &written);
bool endsAsPdf(QFile &written);
bool endsWithNewline(QFile &written);
// An EDF(+) file is whole when its size is what its header says: the header
// plus its count of data records of the size its signals give.
bool isWholeEdf(QFile &written);

} // namespace ReplacingFile
