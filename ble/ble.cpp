#include "ble.h"

#include "bleconfiguration.h"
#include "bledownload.h"
#include "bleidentity.h"
#include "bluezbus.h"
#include "brivanebletio.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QElapsedTimer>
#include "syncannotations.h"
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
    : identity(new BleIdentityExchange(gate, registry, adapterPath, this)),
      download(new BleDownload(gate, registry, *identity, adapterPath, this)),
      configuration(new BleConfiguration(gate, *identity, adapterPath, this))
{
    qRegisterMetaType<Ble::DownloadResultParam>("Ble::DownloadResultParam");
    qRegisterMetaType<Ble::DownloadResultParam>("DownloadResultParam");
    qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    // The procedures' signals are the manager's own, emitted on the worker
    // thread as they were; the store's answer comes back through *outDbId
    // before the download goes on, so that hand-over stays direct.
    connect(identity, &BleIdentityExchange::identified, this, &Ble::scanListUpdated, Qt::DirectConnection);
    connect(download, &BleDownload::finished, this, &Ble::downloadFinished, Qt::DirectConnection);
    connect(download, &BleDownload::recordDownloaded, this, &Ble::recordDownloaded, Qt::DirectConnection);
    connect(configuration, &BleConfiguration::labelRefused, this,
            [this] {
                emit bleErrorToast(QStringLiteral("configurationToastTitle"),
                                   QStringLiteral("configurationLabelSetupFailed"));
            },
            Qt::DirectConnection);
    loadSettings();
    homeThread = thread();
    moveToThread(&workerThread);
    connect(&workerThread, &QThread::started, this, &Ble::runWorkerLoop);
}

Ble::~Ble()
{
    stopWorker();
    // The procedures hold references to the gate and the registry, which go
    // before the QObject base would delete its children: they go first. A
    // label request still waiting gets its answer here.
    delete configuration;
    delete download;
    delete identity;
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
    gate.setStopping(false);
    workerThread.start(QThread::InheritPriority);
}

void Ble::stopWorker()
{
    gate.setStopping(true);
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

bool Ble::requestMode(BleMode mode)
{
    // A download request still waiting for its run is answered here when
    // another mode replaces it, under the gate, so no run can take it too.
    bool withdrawn = false;
    const bool set = gate.request(mode, [&] { withdrawn = mode != Download && download->takeTicket(); });
    if (withdrawn) {
        DownloadResultParam result;
        result.code = DownloadCancelled;
        emit downloadFinished(result);
    }
    return set;
}

Ble::BleMode Ble::currentMode()
{
    return gate.active();
}

void Ble::requestDownload(const Ble::ScanListItem &item)
{
    download->prepare(item);
    if (!requestMode(Download) && download->takeTicket()) {
        DownloadResultParam result;
        result.code = DownloadFailed;
        emit downloadFinished(result);
    }
}

Ble::DownloadStep Ble::downloadStep()
{
    return download->step();
}

double Ble::downloadProgress()
{
    return download->progress();
}

bool Ble::isDownloadProgressIndeterminate()
{
    return download->isProgressIndeterminate();
}

void Ble::requestConfiguration(const ScanListItem &item)
{
    configuration->setTarget(item);
    requestMode(Configuration);
}

void Ble::requestLabelChange(const QString &label, std::function<void(bool)> done)
{
    configuration->requestLabelChange(label, std::move(done));
}

int Ble::configLinkState() const
{
    return configuration->linkState();
}

QVector<Ble::ScanListItem> Ble::scanList(bool sortByRssi)
{
    // While discovery pauses for an identity read the list stays as it was
    // when the pause began, instead of blinking empty every few seconds.
    return registry.scanList(sortByRssi, gate.pausedForIdentity(), discoveryActive);
}

void Ble::setRssiThresholds(int high, int low)
{
    registry.setRssiThresholds(high, low);
}

void Ble::setRetainDevicesInfoLocally(bool retain)
{
    registry.setRetainDevicesInfoLocally(retain);
}

void Ble::loadSettings()
{
    registry.loadSettings();
}

void Ble::saveSettings()
{
    registry.saveSettings();
}

void Ble::runWorkerLoop()
{
    gate.clearTransition();
    QElapsedTimer discoveryTimer;
    discoveryTimer.start();

    while (!gate.stopping()) {
        const BleModeGate::Pass pass = gate.beginPass();
        const BleMode requested = pass.requested;
        if (requested != pass.active) {
            leaveMode(pass.active);
            enterMode(requested);
            if (requested == Scan)
                discoveryTimer.restart();
            gate.entered(requested);
        }

        switch (requested) {
        case Scan:
            if (!gate.isRequested(Scan))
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
            identity->retrieveDeviceInfo();
            break;
        case Configuration:
            configuration->process();
            break;
        case Download:
            download->process();
            break;
        default:
            // Idle.
            waitWithEvents(100);
            break;
        }
    }

    stopDiscovery();
    gate.clearTransition();
    // Signals queued before the unsubscription must not run on the UI thread.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    moveToThread(homeThread);
    syncReleased(&workerThread);
    // Only now: the thread's event loop, not yet entered, returns at once.
    workerThread.quit();
}

void Ble::leaveMode(BleMode mode)
{
    if (mode == Scan)
        stopDiscovery();
    else if (mode == InfoRetrieve)
        registry.resumeAfterPause(nowMs());
}

void Ble::enterMode(BleMode mode)
{
    if (mode == Scan) {
        // Scan holds no link of its own, so any monitor still connected was
        // left so by an earlier run (ended mid-download) and does not advertise.
        releaseLeftoverMonitorLinks();
        if (!startDiscovery())
            emit bleErrorToast(QStringLiteral("bleToastTitle"), QStringLiteral("bleInitFailed"));
    } else if (mode == InfoRetrieve) {
        registry.markVisibleBeforePause(nowMs());
    }
}

void Ble::restartDiscovery()
{
    qDebug() << "Restarting discovery";
    stopDiscovery();

    QStringList stalePaths;
    for (const quint64 address : registry.dropStale(nowMs()))
        stalePaths << QStringLiteral("%1/dev_%2").arg(
            adapterPath, BrivaneBleTio::addressToText(address).replace(QLatin1Char(':'), QLatin1Char('_')));
    if (!stalePaths.isEmpty()) {
        if (BluezBus::adapterProxyValid(adapterPath)) {
            for (const QString &path : stalePaths)
                BluezBus::call(adapterPath, BluezBus::adapterInterface, QStringLiteral("RemoveDevice"),
                               {QVariant::fromValue(QDBusObjectPath(path))});
        }
        emit scanListUpdated();
    }

    if (gate.holds(Scan))
        startDiscovery();
}
