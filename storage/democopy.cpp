#include "democopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DemoCopy {

namespace {

const char workingCopyName[] = "brivane_demo_session.db";

QString privateDirectoryPath()
{
    return QDir::tempPath() + QStringLiteral("/brivane-%1").arg(::geteuid());
}

// Creates the directory if missing and accepts it only when it is a real
// directory (not a link), owned by us and closed to everybody else.
bool ensurePrivateDirectory(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat before;
    if (::lstat(path.constData(), &before) != 0)
        return false;
    if (!S_ISDIR(before.st_mode) || before.st_uid != ::geteuid() || (before.st_mode & 077) != 0)
        return false;
    // The name must still lead to the directory just checked.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened;
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == before.st_dev
                      && opened.st_ino == before.st_ino;
    ::close(fd);
    return same;
}

bool removeIfPresent(const QByteArray &path)
{
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies into a file that must not exist yet and is never a link; the copy
// is readable and writable by the owner only from its first byte.
bool copyExclusively(const QString &source, const QByteArray &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    QByteArray chunk;
    while (ok && !in.atEnd()) {
        chunk = in.read(1 << 16);
        ok = !chunk.isEmpty() && writeAll(fd, chunk.constData(), chunk.size());
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

} // namespace

QString findSource()
{
    const QString installed =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("brivane/demo.db"));
    if (!installed.isEmpty())
        return installed;
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/demo.db");
    if (QFileInfo(besideProgram).isFile())
        return besideProgram;
    // Installed under a prefix whose data folder the desktop does not list
    // (BRIVANE_DATA_FROM_BIN comes with the install layout, desktop/).
    const QString underPrefix = QCoreApplication::applicationDirPath()
                                + QStringLiteral("/" BRIVANE_DATA_FROM_BIN "/brivane/demo.db");
    if (QFileInfo(underPrefix).isFile())
        return underPrefix;
    return QString();
}

QString workingCopyPath()
{
    return privateDirectoryPath() + QLatin1Char('/') + QLatin1String(workingCopyName);
}

bool replaceWorkingCopy(const QString &source, const QString &copyPath)
{
    // The framework gives an empty temporary folder when TMPDIR names a
    // missing one; the copy never falls back to the file system's root.
    if (QDir::tempPath().isEmpty())
        return false;
    if (!ensurePrivateDirectory(QFileInfo(copyPath).path()))
        return false;
    const QByteArray copy = QFile::encodeName(copyPath);
    // A leftover journal would be rolled back into the fresh copy, so it goes
    // with the other side files.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        if (!removeIfPresent(copy + suffix))
            return false;
    }
    return copyExclusively(source, copy);
}

} // namespace DemoCopy
