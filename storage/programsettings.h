#pragma once

#include "settingvalue.h"

// Every key of the settings store, with its type and default, in one place
// (organisation "Kavrelo", application "Brivane").
namespace ProgramSettings {

// Demonstration mode at the next start ("--demo" is never stored).
inline constexpr SettingValue<bool> demoMode{"app/demoMode", false};

// Records received longer ago than the retention are purged at start-up.
inline constexpr SettingValue<bool> deleteOldRecords{"db/deleteOldRecords", true};
inline constexpr SettingValue<int> retentionDays{"db/retentionDays", 365};

// Discovery thresholds, dBm.
inline constexpr SettingValue<int> rssiHigh{"ble/rssiHigh", -80};
inline constexpr SettingValue<int> rssiLow{"ble/rssiLow", -90};

// Two defaults, on purpose: with the key absent the Bluetooth manager
// remembers devices (a label read once need not be read again at every
// start), while the settings dialog offers the choice unticked, so OK
// without touching it stores false and from then on the user's answer holds
// for both.
inline constexpr SettingValue<bool> retainDevicesInfoLocally{"ble/retainDevicesInfoLocally", true};
inline constexpr bool retainDevicesInfoLocallyInDialog = false;

// The devices the manager remembers: an array in the settings framework's
// convention (a "size" entry, numbered groups from 1), rewritten whole by
// the manager's save; each entry has the three keys below.
namespace KnownDevices {
inline constexpr char array[] = "knownDevices";
inline constexpr char address[] = "addr";
inline constexpr char serialId[] = "id";
inline constexpr char label[] = "deviceLabel";
} // namespace KnownDevices

} // namespace ProgramSettings
