#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

// A log file for support that never grows past its cap: when the next line
// would pass the cap, "<name>" becomes "<name>.1", older files move up one
// number and the last kept one is dropped. Lines go out whole, one write
// each, so a crash loses nothing already logged. The folder must be the
// user's own (it is closed to others, 0700) and is never followed through a
// link, nor is a file in it. A file that cannot be opened or written is
// skipped without a word: diagnostics never stop the program. Safe to call
// from any thread.
class RotatingLogFile
{
public:
    RotatingLogFile(const QString &path, qint64 cap, int keptFiles);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile &) = delete;
    RotatingLogFile &operator=(const RotatingLogFile &) = delete;

    void append(const QByteArray &line);

private:
    void openFile();
    void rotate();

    const QByteArray m_name;
    int m_dirFd = -1;
    const qint64 m_cap;
    const int m_keptFiles;
    std::mutex m_mutex;
    int m_fd = -1;
    qint64 m_size = 0;
};

namespace DiagnosticsLog {

constexpr qint64 fileCap = 1 << 20;
constexpr int keptFiles = 3;
// A longer line is cut there, saying how much was cut: a huge settings value
// must not fill the file on every start.
constexpr int maxLineBytes = 8192;

// The line as filed: at most maxLineBytes of text (cut on a character
// boundary) and a newline.
QByteArray boundedLine(const QByteArray &text);

// Debug lines (the discovery's per-advertisement lines among them) go to
// the file only when asked for with QT_LOGGING_RULES; info and above always.
bool debugLinesFiled();

// "logs/brivane.log" in the per-user data folder (where records.db is), so
// the rotated files stay together and apart from the store.
QString filePath();

// Every message the program logs also goes to filePath(), with its local
// time and level in front, after the standard error output it already gets.
// Call once the application's name is set.
void start();

} // namespace DiagnosticsLog
