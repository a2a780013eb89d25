#pragma once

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

    struct DownloadResultParam
    {
        int code = 2;
        int dbId = 0;
    };

    struct KnownDevice
    {
        QString deviceSerialId;
        QString deviceLabel;
    };

    Ble();
    ~Ble() override;

    int init(const QString &adapterPath);
    void startWorker();
    void stopWorker();
    void requestMode(int mode);
    void requestScan() { requestMode(Scan); }
    int currentMode();

    QVector<ScanListItem> scanList(bool sortByRssi);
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

    // The rest of the members (worker loop state, scan map, known devices,
    // thresholds, discovery) belong to the manager's implementation.
};

Q_DECLARE_METATYPE(Ble::DownloadResultParam)
Q_DECLARE_METATYPE(Ble::ScanListItem)
