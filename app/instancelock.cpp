#include "instancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close(fd);
}

QString InstanceLock::lockPath(const QString &storeKey)
{
    // Beside the store, in its own folder: any two programs on one store
    // meet there, whatever their environment says.
    return storeKey.isEmpty() ? QString() : storeKey + QStringLiteral(".lock");
}

InstanceLock::Result InstanceLock::acquire(const QString &storeKey)
{
    const QString path = lockPath(storeKey);
    if (path.isEmpty())
        return Unavailable;
    // The store's folder may not exist yet (a first start); it is the
    // user's alone, as the store makes it.
    const QString folder = QFileInfo(path).path();
    QDir().mkpath(QFileInfo(folder).path());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    const QByteArray name = QFile::encodeName(path);
    int opened = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A read-only store's folder: a lock file already there still locks.
    if (opened < 0)
        opened = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        return Unavailable;
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(opened);
        return held ? HeldElsewhere : Unavailable;
    }
    if (fd >= 0)
        ::close(fd);
    fd = opened;
    return Acquired;
}
