#include "instancelock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>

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
    // The framework checks the directory is ours and closed to others.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    const QByteArray hash = QCryptographicHash::hash(storeKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    return runtime + QStringLiteral("/brivane-%1.lock").arg(QString::fromLatin1(hash.left(16)));
}

InstanceLock::Result InstanceLock::acquire(const QString &storeKey)
{
    const QString path = lockPath(storeKey);
    if (path.isEmpty())
        return Unavailable;
    const int opened = ::open(QFile::encodeName(path).constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
