#pragma once

#include "bletypes.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <atomic>

class BleIdentityExchange;
class BleModeGate;
class BleScanRegistry;
class BrivaneBleTio;
struct XModemResult;

// Download mode: fetches the one record a monitor holds, hands it over for
// storage and has the monitor erase it only once the store has answered with
// a stored record. Owns what one download needs: its target, the ticket that
// says a request waits for a run, the step and progress the dialog polls,
// and the buffer both transfers land in.
class BleDownload : public QObject
{
    Q_OBJECT
public:
    using ScanListItem = BleTypes::ScanListItem;
    using Result = BleTypes::DownloadResultParam;

    BleDownload(BleModeGate &gate, BleScanRegistry &registry, BleIdentityExchange &identity,
                const QString &adapterPath, QObject *parent = nullptr);

    // UI thread, before the mode is asked for: a new target, counters reset,
    // and a ticket for the run that will take it.
    void prepare(const ScanListItem &item);
    // Whether a request was waiting for a run; it no longer is. Whoever takes
    // the ticket owes the request its one result.
    bool takeTicket();

    BleTypes::DownloadStep step() const;
    double progress() const;
    bool isProgressIndeterminate() const;

    // Worker thread, in Download: runs the waiting request, then holds the
    // mode until another one is asked for, or another download.
    void process();

signals:
    void finished(BleTypes::DownloadResultParam result);
    // Emitted on the worker thread; the receiver stores the record before it
    // returns and writes the stored row's id (0 nothing stored, -1 a
    // demonstration run) into *outDbId.
    void recordDownloaded(QByteArray recordData, QByteArray recordHdr, int durationSamples,
                          qlonglong recordStartTickMs, QString deviceLabel, QString deviceSerialId,
                          int *outDbId);

private:
    Result run(ScanListItem item);
    bool readDeviceCounter(BrivaneBleTio &link, const QString &command, quint32 &value);
    qint64 readRecordStartTick(BrivaneBleTio &link);
    void setStep(BleTypes::DownloadStep step);
    void setProgressComplete();
    void onBlock(const unsigned char *data, int receivedSoFar);
    // Logs a transfer refused for its size and says which failure the window
    // can name; announced is the record's own length, 0 when it has none.
    BleTypes::DownloadFailure refusedTransferFailure(const XModemResult &result, const ScanListItem &item,
                                                     int announced);

    BleModeGate &gate;
    BleScanRegistry &registry;
    BleIdentityExchange &identity;
    const QString &adapterPath;

    mutable QMutex stateMutex;
    ScanListItem target;                       // stateMutex
    // A request that no run has taken yet; written under stateMutex or
    // taken by exchange, polled without.
    std::atomic<bool> ticket{false};
    BleTypes::DownloadStep currentStep = BleTypes::StepModeInit;   // stateMutex
    double progressPercent = 0.0;              // stateMutex
    bool progressIndeterminate = true;         // stateMutex
    int progressExpectedBytes = 0;             // stateMutex
    int progressReceivedBytes = 0;             // stateMutex

    // Receives both transfers; grows to what a record's announced length
    // needs and keeps that size for the next (worker only).
    QByteArray transferBuffer;
};
