#include "ble.h"

#include "bluezadapter.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include "syncannotations.h"
#include <QTimer>
#include <QtDebug>

#include <cstdlib>

namespace {
// A blocking BlueZ call uses the bus library's default timeout (25 s); the
// worker may be inside one when the stop comes, so after the first 5 s the
// wait goes on a little past that before the process is ended instead.
constexpr unsigned long StopWaitMs = 5000;
constexpr unsigned long StopGraceMs = 30000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

Ble::Ble()
{
    qRegisterMetaType<Ble::DownloadResultParam>("Ble::DownloadResultParam");
    qRegisterMetaType<Ble::DownloadResultParam>("DownloadResultParam");
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    transferBuffer.resize(400000);
    loadSettings();
    homeThread = thread();
    moveToThread(&workerThread);
    connect(&workerThread, &QThread::started, this, &Ble::runWorkerLoop);
}

Ble::~Ble()
{
    stopWorker();
    dropPendingLabelRequest();
}

void Ble::startWorker()
{
    if (workerThread.isRunning())
        return;
    // The loop hands the object back to its home thread when it ends; a new
    // run moves it out again. A thread that was started and has finished is
    // waited for so its last events are gone before the move.
    workerThread.wait();
    syncAcquired(&workerThread);
    if (thread() != &workerThread)
        moveToThread(&workerThread);
    stopRequested = false;
    workerThread.start(QThread::InheritPriority);
}

void Ble::stopWorker()
{
    stopRequested = true;
    requestMode(Idle);
    if (!workerThread.isRunning())
        return;
    // The worker ends its own thread once runWorkerLoop has returned. Asking
    // the thread to quit while the loop still runs would make every event
    // loop on it return at once, and each wait of the worker would spin
    // until its time limit instead of sleeping.
    if (workerThread.wait(StopWaitMs)) {
        syncAcquired(&workerThread);
        return;
    }
    qWarning() << "Ble::stopWorker: worker thread still running after" << StopWaitMs << "ms, waiting";
    if (workerThread.wait(StopGraceMs)) {
        syncAcquired(&workerThread);
        return;
    }
    // Destroying the object under a running worker would corrupt memory; a
    // worker stuck this long is not coming back.
    qCritical() << "Ble::stopWorker: worker thread did not end, ending the process";
    std::_Exit(1);
}

bool Ble::requestMode(int mode)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20000) {
        {
            SyncLocker lock(&stateMutex);
            if (stopRequested && mode != Idle)
                return false;
            if (!modeTransitionPending) {
                requestedMode = mode;
                const bool withdrawn = mode != Download && downloadTicket.exchange(false);
                lock.unlock();
                if (withdrawn)
                    finishDownload(3, 0);
                return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

void Ble::requestModeIfStill(int expected, int mode)
{
    SyncLocker lock(&stateMutex);
    if (requestedMode == expected)
        requestedMode = mode;
}

int Ble::currentMode()
{
    SyncLocker lock(&stateMutex);
    return activeMode;
}

void Ble::waitWithEvents(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(ms >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

void Ble::runWorkerLoop()
{
    {
        SyncLocker lock(&stateMutex);
        modeTransitionPending = false;
    }
    QElapsedTimer discoveryTimer;
    discoveryTimer.start();

    while (!stopRequested) {
        int requested;
        int active;
        {
            SyncLocker lock(&stateMutex);
            requested = requestedMode;
            active = activeMode;
            if (requested != active)
                modeTransitionPending = true;
        }
        if (requested != active) {
            leaveMode(active);
            enterMode(requested);
            if (requested == Scan)
                discoveryTimer.restart();
            SyncLocker lock(&stateMutex);
            activeMode = requested;
            modeTransitionPending = false;
        }

        switch (requested) {
        case Scan:
            if (requestedMode != Scan)
                break;
            if (!discoveryActive) {
                startDiscovery();
                discoveryTimer.restart();
            } else if (discoveryTimer.elapsed() > 11999) {
                restartDiscovery();
                discoveryTimer.restart();
            }
            waitWithEvents(250);
            break;
        case InfoRetrieve:
            retrieveDeviceInfo(targetCopy(retrieveTarget));
            break;
        case Configuration:
            processConfigurationState(targetCopy(configTarget));
            break;
        case Download:
            processDownloadState(targetCopy(downloadTarget));
            break;
        default:
            // Idle.
            waitWithEvents(100);
            break;
        }
    }

    stopDiscovery();
    {
        SyncLocker lock(&stateMutex);
        modeTransitionPending = false;
    }
    // Signals queued before the unsubscription must not run on the UI thread.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    moveToThread(homeThread);
    syncReleased(&workerThread);
    // Only now: the thread's event loop, not yet entered, returns at once.
    workerThread.quit();
}

Ble::ScanListItem Ble::targetCopy(const ScanListItem &target)
{
    SyncLocker lock(&stateMutex);
    return target;
}

void Ble::leaveMode(int mode)
{
    if (mode == Scan) {
        stopDiscovery();
    } else if (mode == InfoRetrieve) {
        // Discovery was paused for the identity read: what was listed before
        // gets a head start so the next restart does not drop it.
        const qint64 now = nowMs();
        SyncLocker lock(&scanMutex);
        for (ScanListItem &item : scanMap) {
            if (item.visibleBeforePause)
                item.lastSeenMs = now + 5000;
            item.visibleBeforePause = false;
        }
    }
}

void Ble::enterMode(int mode)
{
    if (mode == Scan) {
        // Scan holds no link of its own, so any monitor still connected was
        // left so by an earlier run (ended mid-download) and does not advertise.
        releaseLeftoverMonitorLinks();
        if (!startDiscovery())
            emit bleErrorToast(QStringLiteral("bleToastTitle"), QStringLiteral("bleInitFailed"));
    } else if (mode == InfoRetrieve) {
        const qint64 now = nowMs();
        SyncLocker lock(&scanMutex);
        for (ScanListItem &item : scanMap)
            item.visibleBeforePause = now - item.lastSeenMs < 20000;
    }
}

void Ble::restartDiscovery()
{
    qDebug() << "Restarting discovery";
    stopDiscovery();

    const Bluez::Adapter adapter(adapterPath);
    QStringList stalePaths;
    {
        const qint64 now = nowMs();
        SyncLocker lock(&scanMutex);
        for (auto it = scanMap.begin(); it != scanMap.end();) {
            if (now - it->lastSeenMs > 20000) {
                stalePaths << adapter.devicePath(it.key());
                it = scanMap.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!stalePaths.isEmpty()) {
        if (adapter.isValid()) {
            for (const QString &path : stalePaths)
                adapter.removeDevice(path);
        }
        emit scanListUpdated();
    }

    if (requestedMode == Scan && !stopRequested)
        startDiscovery();
}
