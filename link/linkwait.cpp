#include "linkwait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
constexpr int kWantedSliceMs = 100;
}

void LinkWait::waitFor(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QEventLoop *outer = current;
    current = &loop;
    runLoopFor(loop, ms);
    current = outer;
}

void LinkWait::pauseFor(int ms)
{
    QElapsedTimer paused;
    paused.start();
    while (paused.elapsed() < ms)
        waitFor(int(ms - paused.elapsed()));
}

bool LinkWait::waitWhileWanted(QEventLoop &loop, int ms, const std::function<bool()> &wanted)
{
    // In slices, so the question is asked while nothing arrives.
    QElapsedTimer waited;
    waited.start();
    while (!wanted || wanted()) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return true;
        QTimer slice;
        slice.setSingleShot(true);
        QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
        slice.start(int(qMin<qint64>(left, kWantedSliceMs)));
        loop.exec();
        if (slice.isActive())
            return true;
    }
    return false;
}

void LinkWait::runLoopFor(QEventLoop &loop, int ms)
{
    // A timer object of our own, not a single-shot call: a wait that ends
    // early must not leave its timer pending in the thread's dispatcher.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

void LinkWait::wake()
{
    if (current)
        current->quit();
}
