#include "diagnosticslog.h"

#include "privatedirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RotatingLogFile::RotatingLogFile(const QString &path, qint64 cap, int keptFiles)
    : m_name(QFile::encodeName(QFileInfo(path).fileName())), m_cap(cap), m_keptFiles(keptFiles)
{
    // The folder is opened once, never through a link, and must be ours
    // alone; every file is then reached through it, so a link planted at
    // the folder's or a file's name is never written through.
    m_dirFd = openPrivateDirectory(QFileInfo(path).path(), true);
    openFile();
}

RotatingLogFile::~RotatingLogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

void RotatingLogFile::openFile()
{
    m_fd = -1;
    m_size = 0;
    if (m_dirFd < 0)
        return;
    // Owner-only: device labels and record names appear in the lines.
    m_fd = ::openat(m_dirFd, m_name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info;
    // Only a regular file of ours is written (not a pipe or device put there).
    if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = m_fd >= 0 ? qint64(info.st_size) : 0;
}

void RotatingLogFile::rotate()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_dirFd < 0)
        return;
    for (int n = m_keptFiles - 1; n >= 1; --n)
        ::renameat(m_dirFd, (m_name + '.' + QByteArray::number(n)).constData(), m_dirFd,
                   (m_name + '.' + QByteArray::number(n + 1)).constData());
    if (m_keptFiles >= 1)
        ::renameat(m_dirFd, m_name.constData(), m_dirFd, (m_name + ".1").constData());
    else
        ::unlinkat(m_dirFd, m_name.constData(), 0);
    openFile();
}

void RotatingLogFile::append(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_size > 0 && m_size + line.size() > m_cap)
        rotate();
    if (m_fd < 0)
        return;
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    m_size += done;
}

namespace DiagnosticsLog {

namespace {

RotatingLogFile *g_file = nullptr;
QtMessageHandler g_previous = nullptr;
thread_local bool t_inHandler = false;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

// "2026-12-16 12:03:04.567 +0100 " in local time.
QByteArray timeStamp()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    ::localtime_r(&now.tv_sec, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld %s ", date, now.tv_nsec / 1000000, zone);
    return QByteArray(out);
}

bool g_debugFiled = false;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The file goes first: a fatal message's standard handler ends the
    // process. Whatever the framework logs from inside here is not filed.
    if (!t_inHandler && (type != QtDebugMsg || g_debugFiled)) {
        t_inHandler = true;
        g_file->append(boundedLine(timeStamp() + levelName(type) + ' '
                                   + qFormatLogMessage(type, context, message).toUtf8()));
        t_inHandler = false;
    }
    g_previous(type, context, message);
}

} // namespace

QByteArray boundedLine(const QByteArray &text)
{
    if (text.size() <= maxLineBytes)
        return text + '\n';
    QByteArray cut = text.left(maxLineBytes);
    // Not inside a UTF-8 sequence.
    while (!cut.isEmpty() && (uchar(cut.at(cut.size() - 1)) & 0xc0) == 0x80)
        cut.chop(1);
    if (!cut.isEmpty() && (uchar(cut.at(cut.size() - 1)) & 0xc0) == 0xc0)
        cut.chop(1);
    return cut + " ... [" + QByteArray::number(text.size() - cut.size()) + " bytes cut]\n";
}

bool debugLinesFiled()
{
    return qEnvironmentVariableIsSet("QT_LOGGING_RULES");
}

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs/brivane.log");
}

void start()
{
    if (g_file)
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        return;
    const QString path = filePath();
    QDir().mkpath(folder);
    g_debugFiled = debugLinesFiled();
    // Lives until the process ends: messages come until the very last moment.
    g_file = new RotatingLogFile(path, fileCap, keptFiles);
    g_previous = qInstallMessageHandler(handleMessage);
}

} // namespace DiagnosticsLog
