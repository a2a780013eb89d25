#include "democopy.h"

#include "privatedirectory.h"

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

// The per-user runtime directory, when the system provides one that is
// really this user's own: a real directory (not a link), owned by us and
// closed to everybody else. Nobody else can create anything in it, so no
// other local user can take the demonstration's folder name first.
QString privateRuntimeDirectory()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !runtime.startsWith('/'))
        return QString();
    struct stat st;
    if (::lstat(runtime.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        return QString();
    return QFile::decodeName(runtime);
}

QString privateDirectoryPath()
{
    const QString runtime = privateRuntimeDirectory();
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/brivane");
    return QDir::tempPath() + QStringLiteral("/brivane-%1").arg(::geteuid());
}

bool removeIfPresent(int dirFd, const QByteArray &name)
{
    return ::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT;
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

// Copies into a file of the folder that must not exist yet and is never a
// link; the copy is readable and writable by the owner only from its first
// byte.
bool copyExclusively(const QString &source, int dirFd, const QByteArray &name)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
        ::unlinkat(dirFd, name.constData(), 0);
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
    if (privateRuntimeDirectory().isEmpty() && QDir::tempPath().isEmpty())
        return false;
    const QFileInfo copy(copyPath);
    const int dirFd = openPrivateDirectory(copy.path());
    if (dirFd < 0)
        return false;
    const QByteArray name = QFile::encodeName(copy.fileName());
    // A leftover journal would be rolled back into the fresh copy, so it goes
    // with the other side files.
    bool ok = true;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        ok = ok && removeIfPresent(dirFd, name + suffix);
    ok = ok && copyExclusively(source, dirFd, name);
    ::close(dirFd);
    return ok;
}

} // namespace DemoCopy
