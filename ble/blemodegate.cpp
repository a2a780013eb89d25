/*
 * Passes mode requests from other threads to the worker, with one mutex guarding the request, the
 * active mode and the pending flag. beginPass() shows the worker both modes and raises the flag
 * when they differ; until entered() or clearTransition() lowers it, request() keeps waiting. The
 * remaining checks of the request take the same lock, so a test and the change it allows are one
 * step.
 */
#include "blemodegate.h"

#include "syncannotations.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {
// How long a request waits for the worker to finish a mode change before it
// is dropped.
constexpr int kModeRequestTimeoutMs = 20000;
constexpr unsigned long kRequestRetryMs = 50;
} // namespace

bool BleModeGate::request(Mode mode, const std::function<void()> &whenSet)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kModeRequestTimeoutMs) {
        {
            SyncLocker lock(&mutex);
            // Read again on each try, so a stop also ends a wait already under way.
            if (stopRequested && mode != BleTypes::Idle)
                return false;
            if (!transitionPending) {
                requestedMode = mode;
                if (whenSet)
                    whenSet();
                return true;
            }
        }
        // Sleeps with the lock released, because entered() needs it to end the transition awaited
        // here.
        QThread::msleep(kRequestRetryMs);
    }
    return false;
}

BleModeGate::Mode BleModeGate::active() const
{
    SyncLocker lock(&mutex);
    return activeMode;
}

bool BleModeGate::settled() const
{
    SyncLocker lock(&mutex);
    return requestedMode == activeMode;
}

void BleModeGate::requestIfStill(Mode expected, Mode next)
{
    SyncLocker lock(&mutex);
    if (requestedMode == expected)
        requestedMode = next;
}

bool BleModeGate::whileRequested(Mode mode, const std::function<void()> &fn)
{
    SyncLocker lock(&mutex);
    if (requestedMode != mode)
        return false;
    // The mutex is not recursive, so fn would deadlock if it called a gate method that locks.
    fn();
    return true;
}

void BleModeGate::whileScanReportsWanted(const std::function<bool()> &decide)
{
    SyncLocker lock(&mutex);
    if (!(requestedMode == BleTypes::Scan && (transitionPending || activeMode == BleTypes::Scan)))
        return;
    if (decide())
        requestedMode = BleTypes::InfoRetrieve;
}

bool BleModeGate::pausedForIdentity() const
{
    SyncLocker lock(&mutex);
    return activeMode == BleTypes::InfoRetrieve || requestedMode == BleTypes::InfoRetrieve;
}

BleModeGate::Pass BleModeGate::beginPass()
{
    SyncLocker lock(&mutex);
    const Pass pass{Mode(requestedMode.load()), activeMode};
    if (pass.requested != pass.active)
        transitionPending = true;
    return pass;
}

void BleModeGate::entered(Mode mode)
{
    SyncLocker lock(&mutex);
    activeMode = mode;
    transitionPending = false;
}

void BleModeGate::clearTransition()
{
    SyncLocker lock(&mutex);
    transitionPending = false;
}

void bleWaitWithEvents(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may be off by about 5 percent, 100 ms at 2000 ms; shorter waits get
    // millisecond precision.
    timer.setTimerType(ms >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}
