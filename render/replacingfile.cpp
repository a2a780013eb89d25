#include "replacingfile.h"

#include "interruptcleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ReplacingFile {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Flushes a file or folder to the disk: a full disk or a failing device
// can show up only here.
bool syncPath(const QByteArray &path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

QByteArray tail(QFile &file, qint64 length)
{
    const qint64 size = file.size();
    if (size < length || !file.seek(size - length))
        return QByteArray();
    return file.read(length);
}

// The private folder and the file in it: removed however the write ends,
// an exception (memory running out) or a signal included.
class Temporary
{
public:
    Temporary(const QByteArray &folder, const QByteArray &file, int slot) : folder(folder), file(file), slot(slot) {}
    ~Temporary()
    {
        if (!kept)
            ::unlink(file.constData());
        ::rmdir(folder.constData());
        InterruptCleanup::release(slot);
    }
    void renamed() { kept = true; }

    const QByteArray folder;
    const QByteArray file;

private:
    const int slot;
    bool kept = false;
};

} // namespace

bool write(const QString &targetPath, const Writer &writer, const CompletenessCheck &complete,
           QString *error)
{
    const QFileInfo target(targetPath);
    // A folder only this user can enter, beside the target so the rename
    // stays on one file system; nobody can plant anything inside it.
    QByteArray folderTemplate =
        QFile::encodeName(target.absolutePath() + QStringLiteral("/.%1.XXXXXX").arg(target.fileName()));
    const int slot = InterruptCleanup::makeFolder(folderTemplate);
    if (slot < 0) {
        *error = systemError(errno);
        return false;
    }
    Temporary temporary(folderTemplate, folderTemplate + '/' + QFile::encodeName(target.fileName()), slot);
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());

    bool ok = writer(QFile::decodeName(temporary.file));
    if (!ok) {
        *error = QStringLiteral("the content could not be written");
    } else {
        QFile written(QFile::decodeName(temporary.file));
        if (!written.open(QIODevice::ReadOnly) || written.size() == 0 || !complete(written)) {
            ok = false;
            *error = QStringLiteral("the written file is incomplete (is the disk full?)");
        }
    }
    // Patients' records: readable by this user alone, whatever the umask.
    if (ok && ::chmod(temporary.file.constData(), 0600) != 0) {
        ok = false;
        *error = systemError(errno);
    }
    if (ok && !syncPath(temporary.file, O_RDONLY)) {
        ok = false;
        *error = systemError(errno);
    }
    if (ok && ::rename(temporary.file.constData(), finalName.constData()) != 0) {
        ok = false;
        *error = systemError(errno);
    }
    if (ok) {
        temporary.renamed();
        syncPath(QFile::encodeName(target.absolutePath()), O_RDONLY | O_DIRECTORY);
    }
    return ok;
}

bool writeDevice(const QString &targetPath, const DeviceWriter &writer, const CompletenessCheck &complete,
                 QString *error)
{
    return write(
        targetPath,
        [&writer](const QString &temporaryPath) {
            QFile file(temporaryPath);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            const bool ok = writer(file);
            file.close();
            return ok && file.error() == QFileDevice::NoError;
        },
        complete, error);
}

bool endsAsPng(QFile &written)
{
    // The IEND chunk: zero length, its type and its fixed CRC.
    static const char iend[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
    return tail(written, 12) == QByteArray(iend, 12);
}

bool endsAsPdf(QFile &written)
{
    return tail(written, 32).contains("%%EOF");
}

bool endsWithNewline(QFile &written)
{
    return tail(written, 1) == "\n";
}

bool isWholeEdf(QFile &written)
{
    const auto number = [&written](qint64 offset, int width, bool *ok) {
        return written.seek(offset) ? written.read(width).trimmed().toLongLong(ok) : (*ok = false, 0);
    };
    bool ok = false;
    const qint64 headerBytes = number(184, 8, &ok);
    const qint64 records = ok ? number(236, 8, &ok) : 0;
    const qint64 signalCount = ok ? number(252, 4, &ok) : 0;
    if (!ok || signalCount < 1 || signalCount > 1000 || records < 0 || headerBytes != 256 * (signalCount + 1))
        return false;
    qint64 recordBytes = 0;
    for (qint64 s = 0; s < signalCount; ++s) {
        recordBytes += 2 * number(256 + signalCount * 216 + 8 * s, 8, &ok);
        if (!ok)
            return false;
    }
    return written.size() == headerBytes + records * recordBytes;
}

} // namespace ReplacingFile
