#pragma once

#include "bletypes.h"
#include "programsettings.h"

#include <QMap>
#include <QMutex>
#include <QVector>

#include <atomic>

// What the manager knows of the monitors around it: the scan map (the ones
// heard recently), the identities learned from them, the identity reads that
// failed, and the thresholds and setting that decide what a report does. The
// worker writes it; the UI thread reads the list and changes the settings.
class BleScanRegistry
{
public:
    using ScanListItem = BleTypes::ScanListItem;
    using KnownDevice = BleTypes::KnownDevice;

    // A listed device not heard for longer than this leaves the list.
    static constexpr qint64 kStaleAfterMs = 20000;

    // What one discovery report of a monitor does.
    enum class ReportAction {
        Ignore,
        AddListed,      // a known monitor heard strongly enough enters the list
        UpdateListed,   // a listed one heard above the stay threshold: RSSI and time
        TouchListed,    // a listed one reported without RSSI: its time only
        Identify,       // read its identity (discovery pauses for it)
    };
    // Everything a report's decision depends on.
    struct ReportFacts
    {
        qint64 nowMs = 0;
        bool hasRssi = false;
        int rssi = 0;
        bool known = false;            // its identity is in the known devices
        bool listed = false;           // it is in the scan map
        qint64 lastSeenMs = 0;         // when listed
        bool failedBefore = false;     // an identity read of it failed
        qint64 failedAtMs = 0;         // when that read began
        bool retainDevicesInfoLocally = ProgramSettings::retainDevicesInfoLocally.defaultValue();
        int rssiHigh = ProgramSettings::rssiHigh.defaultValue();
        int rssiLow = ProgramSettings::rssiLow.defaultValue();
    };
    struct ReportDecision
    {
        ReportAction action = ReportAction::Ignore;
        // Taken as unidentified (unknown, or known but not heard for long
        // while identities are not kept): it is logged as such.
        bool unidentified = false;
        // A stale known entry heard strongly: its time is renewed, so the
        // identity read that follows is not tried again for every report.
        bool renewLastSeen = false;
    };
    static ReportDecision decideReport(const ReportFacts &facts);

    // The facts of a report of address as the registry stands (worker thread).
    ReportFacts reportFacts(quint64 address, bool hasRssi, int rssi, qint64 nowMs) const;
    // Carries out a decision for the report of a monitor named name; true when
    // the list changed. Identify changes nothing but the renewal.
    bool applyReport(const ReportDecision &decision, quint64 address, const QString &name, int rssi,
                     qint64 nowMs);

    // Lists item as heard now, with its identity when it is known.
    void storeScanItem(ScanListItem item);
    // The listed items heard within kStaleAfterMs, in address order, or
    // strongest first; none while discovery is off, and while it is paused
    // for an identity read, also the ones listed when the pause began.
    QVector<ScanListItem> scanList(bool sortByRssi, bool paused, bool discoveryActive) const;
    // Removes the items not heard within kStaleAfterMs; their addresses.
    QVector<quint64> dropStale(qint64 nowMs);
    // Discovery pauses for an identity read: marks what is listed now.
    void markVisibleBeforePause(qint64 nowMs);
    // The pause is over: what was listed before it gets a head start, so the
    // next discovery restart does not drop it.
    void resumeAfterPause(qint64 nowMs);

    // An identity read from a device; kept in the settings when so set.
    void rememberIdentity(quint64 address, const KnownDevice &identity);
    // An identity read of address that began at startedMs failed.
    void recordRetrieveFailure(quint64 address, qint64 startedMs);

    void setRssiThresholds(int high, int low);
    void setRetainDevicesInfoLocally(bool retain);
    bool retainsDevicesInfo() const { return retainDevicesInfoLocally; }

    // The application's settings store (blesettings.cpp).
    void loadSettings();
    void saveSettings();

private:
    bool isKnownDevice(quint64 address) const;

    mutable QMutex scanMutex;
    mutable QMutex knownDevicesMutex;   // always taken last

    QMap<quint64, ScanListItem> scanMap;           // scanMutex
    QMap<quint64, KnownDevice> knownDevices;       // knownDevicesMutex
    QMap<quint64, qint64> infoRetrieveFailures;    // worker only

    std::atomic<int> rssiHigh{ProgramSettings::rssiHigh.defaultValue()};
    std::atomic<int> rssiLow{ProgramSettings::rssiLow.defaultValue()};
    std::atomic<bool> retainDevicesInfoLocally{ProgramSettings::retainDevicesInfoLocally.defaultValue()};
};
