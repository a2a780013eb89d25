#include "diagnosticslog.h"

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
    : m_path(QFile::encodeName(path)), m_cap(cap), m_keptFiles(keptFiles)
{
    openFile();
}

RotatingLogFile::~RotatingLogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RotatingLogFile::openFile()
{
    // Owner-only: device labels and record names appear in the lines.
    m_fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info;
    m_size = m_fd >= 0 && ::fstat(m_fd, &info) == 0 ? qint64(info.st_size) : 0;
}

void RotatingLogFile::rotate()
{
    if (m_fd >= 0)
        ::close(m_fd);
    for (int n = m_keptFiles - 1; n >= 1; --n)
        ::rename((m_path + '.' + QByteArray::number(n)).constData(),
                 (m_path + '.' + QByteArray::number(n + 1)).constData());
    if (m_keptFiles >= 1)
        ::rename(m_path.constData(), (m_path + ".1").constData());
    else
        ::unlink(m_path.constData());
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

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The file goes first: a fatal message's standard handler ends the
    // process. Whatever the framework logs from inside here is not filed.
    if (!t_inHandler) {
        t_inHandler = true;
        g_file->append(timeStamp() + levelName(type) + ' '
                       + qFormatLogMessage(type, context, message).toUtf8() + '\n');
        t_inHandler = false;
    }
    g_previous(type, context, message);
}

} // namespace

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
    QDir().mkpath(QFileInfo(path).path());
    // Lives until the process ends: messages come until the very last moment.
    g_file = new RotatingLogFile(path, fileCap, keptFiles);
    g_previous = qInstallMessageHandler(handleMessage);
}

} // namespace DiagnosticsLog
