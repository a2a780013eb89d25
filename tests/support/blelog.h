#pragma once

// Collects every log line of the process (the manager logs from its worker
// thread), so a test can wait for the manager to have handled a report.
// Install it after the test framework has installed its own handler (in
// initTestCase); lines are passed on to that handler.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <mutex>

namespace BleLog {

struct State
{
    std::mutex mutex;   // a standard mutex, so a sanitizer build sees the locking
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

inline State &state()
{
    static State s;
    return s;
}

inline void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().lines.append(text);
    }
    if (state().previous)
        state().previous(type, context, text);
}

inline void install()
{
    state().previous = qInstallMessageHandler(&handler);
}

inline int count(const QString &fragment)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    int n = 0;
    for (const QString &line : qAsConst(state().lines))
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

inline bool contains(const QString &fragment)
{
    return count(fragment) > 0;
}

inline bool contains(const QRegularExpression &pattern)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    for (const QString &line : qAsConst(state().lines)) {
        if (pattern.match(line).hasMatch())
            return true;
    }
    return false;
}

} // namespace BleLog
