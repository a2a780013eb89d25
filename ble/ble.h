#pragma once

#include "blemodegate.h"
#include "blescanregistry.h"
#include "bletypes.h"

#include <QByteArray>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>

class BleConfiguration;
class BleDownload;
class BleIdentityExchange;

// The Bluetooth manager. Constructed on the UI thread, then moved to its own
// worker thread, on which all D-Bus traffic and every device link runs. It
// keeps the thread, the mode loop, the D-Bus slots, the signals and the
// accessors the UI polls; the mode lives in its gate, what is known of the
// monitors around in its scan registry, and each mode's work in a procedure
// of its own.
class Ble : public QObject, public BleTypes, protected QDBusContext
{
    Q_OBJECT
public:
    Ble();
    ~Ble() override;

    InitResult init(const QString &adapterPath);
    void startWorker();
    void stopWorker();
    // True once the request stands; false if the manager is stopping or the
    // worker stayed in a mode change for 20 s. A download no run has taken
    // yet that another request replaces ends with DownloadCancelled at once:
    // its dialog waits for a result no run would give.
    bool requestMode(BleMode mode);
    void requestScan() { requestMode(Scan); }
    BleMode currentMode();

    // Download (UI thread): the target and the counters are reset here; the
    // dialog then polls the step, the progress and whether it is known yet.
    // Every call gets exactly one downloadFinished.
    void requestDownload(const Ble::ScanListItem &item);
    DownloadStep downloadStep();
    QString downloadOpName() { return downloadStepName(downloadStep()); }
    double downloadProgress();
    bool isDownloadProgressIndeterminate();

    QVector<ScanListItem> scanList(bool sortByRssi);

    // Configuration mode: a command link to one monitor while its dialog is
    // open. Only the newest label request is kept; one that is replaced, that
    // cannot be sent as typed, or that no run will take gets done(false).
    void requestConfiguration(const ScanListItem &item);
    void requestLabelChange(const QString &label, std::function<void(bool)> done);
    int configLinkState() const;

    void setRssiThresholds(int high, int low);
    void setRetainDevicesInfoLocally(bool retain);
    void loadSettings();
    void saveSettings();

signals:
    void scanListUpdated();
    void downloadFinished(Ble::DownloadResultParam result);
    void recordDownloaded(QByteArray recordData, QByteArray recordHdr, int durationSamples,
                          qlonglong recordStartTickMs, QString deviceLabel, QString deviceSerialId,
                          int *outDbId);
    void bleErrorToast(QString titleKey, QString messageKey);

public slots:
    void runWorkerLoop();
    void onInterfacesAdded(QDBusObjectPath objectPath, QMap<QString, QVariantMap> interfacesAndProperties);
    void onDevicePropertiesChanged(QString interfaceName, QVariantMap changedProperties,
                                   QStringList invalidatedProperties);

private:
    // Worker thread: the only way the worker waits, so queued D-Bus signals
    // keep arriving while it does.
    void waitWithEvents(int ms) { bleWaitWithEvents(ms); }
    void enterMode(BleMode mode);
    void leaveMode(BleMode mode);
    void restartDiscovery();

    bool startDiscovery();
    // Disconnects every monitor BlueZ reports connected: called where the
    // program holds no link, so such a monitor was left connected by a run
    // that ended mid-download and, not advertising, could never be listed.
    void releaseLeftoverMonitorLinks();
    void stopDiscovery();
    bool subscribeDeviceSignals();
    void unsubscribeDeviceSignals();
    void handleDeviceProperties(const QVariantMap &properties);

    QThread workerThread;
    // The thread the object was built on; it goes back there when the worker
    // loop ends, so it is torn down where it lives.
    QThread *homeThread = nullptr;

    BleModeGate gate;
    BleScanRegistry registry;
    // Set by init, before the worker starts; the procedures read it.
    QString adapterPath = QStringLiteral("/org/bluez/hci0");
    // Children, so they move to the worker thread with the manager.
    BleIdentityExchange *identity;
    BleDownload *download;
    BleConfiguration *configuration;

    std::atomic<bool> discoveryActive{false};
};

Q_DECLARE_METATYPE(Ble::DownloadResultParam)
Q_DECLARE_METATYPE(Ble::ScanListItem)
