#pragma once

#include <QString>
#include <QtGlobal>

// The Bluetooth manager's value types, outside the manager so that its mode
// gate, scan registry and procedures can use them without the manager
// itself. Ble inherits them, so callers name them Ble::Scan,
// Ble::ScanListItem and so on. The integer values are what callers and logs
// have always seen and stay as they are.
struct BleTypes
{
    enum BleMode { Idle = 0, Scan = 1, InfoRetrieve = 2, Download = 3, Configuration = 4 };

    // Ble::init's answer: 0 when the adapter is ready, a negative code for
    // the first check that failed.
    enum InitResult {
        InitOk = 0,
        InitNoSystemBus = -1,
        InitNoBluez = -2,
        InitNoAdapter = -3,
        InitAdapterUnusable = -4,
    };

    // How one download request ended: its record stored and erased from the
    // monitor, the monitor held none, the download failed, or it was
    // replaced or cancelled before it ended.
    enum DownloadResult { DownloadSucceeded = 0, DownloadNoRecord = 1, DownloadFailed = 2, DownloadCancelled = 3 };

    // Why a record transfer was refused, when the window can say more than
    // that the download failed.
    enum DownloadFailure { FailureUnexplained = 0, RecordTooLong = 1, NoMemoryForRecord = 2 };

    // Where a download stands, in order; the dialog names each step.
    enum DownloadStep {
        StepModeInit,
        StepConnect,
        StepProtocolInit,
        StepIdRead,
        StepDataRequest,
        StepTimeRead,
        StepRecordRead,
        StepRecordHdrRead,
        StepDbSave,
        StepDataErase,
        StepDisconnect,
    };

    enum ConfigLinkState { Connected = 0, NotConnected = 1, Connecting = 2 };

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
        DownloadResult code = DownloadFailed;
        int dbId = 0;
        DownloadFailure failure = FailureUnexplained;
    };

    struct KnownDevice
    {
        QString deviceSerialId;
        QString deviceLabel;
    };

    // The key the dialog and the tests know a step by ("downloadOpConnect"...).
    static QString downloadStepName(DownloadStep step);
};
