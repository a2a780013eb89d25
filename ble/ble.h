#pragma once

#include "reconnectguard.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class BrivaneBleTio;
struct XModemResult;

// The Bluetooth manager. Constructed on the UI thread, then moved to its own
// worker thread, on which all D-Bus traffic and every device link runs. The UI
// writes mode requests under stateMutex and polls the locked accessors.
class Ble : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    enum BleMode { Idle = 0, Scan = 1, InfoRetrieve = 2, Download = 3, Configuration = 4 };

    struct ScanListItem
    {
        quint64 address = 0;
        QString name;
        int rssi = -100;
        QString deviceSerialId;
        QString deviceLabel;
        bool identityKnown = false;
        qint64 lastSeenMs = 0;
        bool visibleBeforePause = false;
    };

    // Why a record transfer was refused, when the window can say more than
    // that the download failed.
    enum DownloadFailure { FailureUnexplained = 0, RecordTooLong = 1, NoMemoryForRecord = 2 };

    struct DownloadResultParam
    {
        int code = 2;
        int dbId = 0;
        int failure = FailureUnexplained;
    };

    struct KnownDevice
    {
        QString deviceSerialId;
        QString deviceLabel;
    };

    enum ConfigLinkState { Connected = 0, NotConnected = 1, Connecting = 2 };

    // A label change waiting for the configuration procedure. done gets the
    // outcome once; it may run on either thread, under stateMutex, and after
    // its requester is gone.
    struct LabelRequest
    {
        QString label;
        std::function<void(bool)> done;
    };

    Ble();
    ~Ble() override;

    int init(const QString &adapterPath);
    void startWorker();
    void stopWorker();
    // True once the request stands; false if the manager is stopping or the
    // worker stayed in a mode change for 20 s. A download no run has taken
    // yet that another request replaces ends with result code 3 at once: its
    // dialog waits for a result no run would give.
    bool requestMode(int mode);
    void requestScan() { requestMode(Scan); }
    int currentMode();

    // Download (UI thread): the target and the counters are reset here; the
    // dialog then polls the step, the progress and whether it is known yet.
    // Every call gets exactly one downloadFinished.
    void requestDownload(const Ble::ScanListItem &item);
    QString downloadOpName();
    double downloadProgress();
    bool isDownloadProgressIndeterminate();

    QVector<ScanListItem> scanList(bool sortByRssi);

    // Configuration mode: a command link to one monitor while its dialog is
    // open. Only the newest label request is kept; one that is replaced, that
    // cannot be sent as typed, or that no run will take gets done(false).
    void requestConfiguration(const ScanListItem &item);
    void requestLabelChange(const QString &label, std::function<void(bool)> done);
    int configLinkState() const { return linkState; }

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
    void waitWithEvents(int ms);
    // A procedure's link gives up its long connection waits once this is false.
    bool stillRequested(int mode) const { return requestedMode == mode && !stopRequested; }
    void enterMode(int mode);
    void leaveMode(int mode);
    void restartDiscovery();
    // A mode's target as it stands, taken under stateMutex.
    ScanListItem targetCopy(const ScanListItem &target);

    bool startDiscovery();
    // Disconnects every monitor BlueZ reports connected: called where the
    // program holds no link, so such a monitor was left connected by a run
    // that ended mid-download and, not advertising, could never be listed.
    void releaseLeftoverMonitorLinks();
    void stopDiscovery();
    bool subscribeDeviceSignals();
    void unsubscribeDeviceSignals();
    void handleDeviceProperties(const QVariantMap &properties);
    void storeScanItem(Ble::ScanListItem item);
    bool isKnownDevice(quint64 address);

    // Worker thread: a procedure going back to `mode` on its own, unless the
    // user asked for something else meanwhile.
    void requestModeIfStill(int expected, int mode);

    // Identity exchange over a link, shared by every procedure that connects.
    void retrieveDeviceInfo(ScanListItem item);
    bool probeCommandChannel(BrivaneBleTio &link, int expectedMode, bool drainFirst);
    bool readDeviceIdentity(BrivaneBleTio &link, ScanListItem &item, int expectedMode);

    void processConfigurationState(ScanListItem item);
    void runConfigurationAttempts(ScanListItem &item);
    bool openConfigurationExchange(BrivaneBleTio &link);
    void dropPendingLabelRequest();

    // Download (worker thread).
    void processDownloadState(Ble::ScanListItem item);
    void runDownload(Ble::ScanListItem item);
    // Whether a download request was waiting for a run; it no longer is.
    bool takeDownloadTicket();
    void finishDownload(int code, int dbId, int failure = FailureUnexplained);
    bool readDeviceCounter(BrivaneBleTio &link, const QString &command, quint32 &value);
    qint64 readRecordStartTick(BrivaneBleTio &link);
    void setDownloadOp(const char *op);
    // Logs a transfer refused for its size and says which failure the window
    // can name; announced is the record's own length, 0 when it has none.
    int refusedTransferFailure(const XModemResult &result, const Ble::ScanListItem &item, int announced);
    void onDownloadBlock(const unsigned char *data, int receivedSoFar);

    QThread workerThread;
    // The thread the object was built on; it goes back there when the worker
    // loop ends, so it is torn down where it lives.
    QThread *homeThread = nullptr;

    QMutex stateMutex;
    QMutex scanMutex;
    QMutex knownDevicesMutex;   // always taken last

    int activeMode = Idle;                  // stateMutex; written by the worker only
    std::atomic<int> requestedMode{Idle};   // written under stateMutex, polled without
    bool modeTransitionPending = false;     // stateMutex
    ScanListItem retrieveTarget;            // stateMutex
    ScanListItem configTarget;              // stateMutex
    std::unique_ptr<LabelRequest> pendingLabelRequest;   // stateMutex
    std::atomic<int> linkState{NotConnected};

    ScanListItem downloadTarget;            // stateMutex
    // A download request that no run has taken yet; written under
    // stateMutex, polled without.
    std::atomic<bool> downloadTicket{false};
    QString currentDownloadOp = QStringLiteral("downloadOpModeInit");   // stateMutex
    double progressPercent = 0.0;           // stateMutex
    bool downloadProgressIndeterminate = true;   // stateMutex
    int progressExpectedBytes = 0;          // stateMutex
    int progressReceivedBytes = 0;          // stateMutex

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> discoveryActive{false};
    bool signalsSubscribed = false;         // worker only

    QString adapterPath = QStringLiteral("/org/bluez/hci0");
    // Every link of the manager waits out the pause after any of their
    // disconnects from the same monitor (worker only).
    ReconnectGuard reconnectGuard;
    // Receives both transfers; grows to what a record's announced length
    // needs and keeps that size for the next (worker only).
    QByteArray transferBuffer;

    QMap<quint64, ScanListItem> scanMap;    // scanMutex
    QMap<quint64, KnownDevice> knownDevices;   // knownDevicesMutex
    QMap<quint64, qint64> infoRetrieveFailures;   // worker only

    std::atomic<int> rssiHigh{-80};
    std::atomic<int> rssiLow{-90};
    std::atomic<bool> retainDevicesInfoLocally{true};
};

Q_DECLARE_METATYPE(Ble::DownloadResultParam)
Q_DECLARE_METATYPE(Ble::ScanListItem)
