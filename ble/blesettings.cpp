/*
 * Moves the thresholds, the retention flag and the known identities between the registry and
 * QSettings. Loading fills a local map and then merges it under knownDevicesMutex; saving copies
 * the map under that mutex and writes from the copy. Either way, other threads needing the
 * identities do not wait for settings access.
 */
#include "blescanregistry.h"

#include "programsettings.h"
#include "syncannotations.h"
#include <QSettings>
#include <QtDebug>

#include <algorithm>

namespace {
// Far more monitors than a ward has; a larger "size" (a damaged or planted
// file) would keep the start busy for minutes reading empty entries.
constexpr int kMaxKnownDevices = 1000;
}

void BleScanRegistry::loadSettings()
{
    QSettings settings(QStringLiteral("Kavrelo"), QStringLiteral("Brivane"));
    rssiHigh = ProgramSettings::rssiHigh.get(settings);
    rssiLow = ProgramSettings::rssiLow.get(settings);
    retainDevicesInfoLocally = ProgramSettings::retainDevicesInfoLocally.get(settings);
    // The thresholds are already in force here; only the stored identities are passed over.
    if (!retainDevicesInfoLocally)
        return;

    QMap<quint64, KnownDevice> loaded;
    const int declared = settings.beginReadArray(QLatin1String(ProgramSettings::KnownDevices::array));
    const int size = std::min(declared, kMaxKnownDevices);
    if (declared > size)
        qWarning() << "Ble::loadSettings: knownDevices declares" << declared << "entries, reading the first"
                   << size;
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const quint64 address = settings.value(QLatin1String(ProgramSettings::KnownDevices::address)).toULongLong();
        // toULongLong() gives 0 for a missing or unreadable number, so a damaged entry is skipped
        // without ending the loop.
        if (address == 0)
            continue;
        loaded.insert(address, KnownDevice{settings.value(QLatin1String(ProgramSettings::KnownDevices::serialId)).toString(),
                                           settings.value(QLatin1String(ProgramSettings::KnownDevices::label)).toString()});
    }
    settings.endArray();

    SyncLocker lock(&knownDevicesMutex);
    // Merges rather than replaces: a stored identity overwrites one with the same address, and
    // other entries already in memory stay.
    for (auto it = loaded.constBegin(); it != loaded.constEnd(); ++it)
        knownDevices.insert(it.key(), it.value());
}

void BleScanRegistry::saveSettings()
{
    QMap<quint64, KnownDevice> devices;
    {
        SyncLocker lock(&knownDevicesMutex);
        // The copy shares its data until either map changes, so the lock is held only briefly.
        devices = knownDevices;
    }
    QSettings settings(QStringLiteral("Kavrelo"), QStringLiteral("Brivane"));
    ProgramSettings::rssiHigh.set(settings, rssiHigh.load());
    ProgramSettings::rssiLow.set(settings, rssiLow.load());
    ProgramSettings::retainDevicesInfoLocally.set(settings, retainDevicesInfoLocally.load());
    settings.beginWriteArray(QLatin1String(ProgramSettings::KnownDevices::array));
    int index = 0;
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        settings.setArrayIndex(index++);
        settings.setValue(QLatin1String(ProgramSettings::KnownDevices::address), it.key());
        settings.setValue(QLatin1String(ProgramSettings::KnownDevices::serialId), it.value().deviceSerialId);
        settings.setValue(QLatin1String(ProgramSettings::KnownDevices::label), it.value().deviceLabel);
    }
    // No size was given to beginWriteArray(), so endArray() records it from the highest index:
    // three devices give 3, and loading then ignores any older entries beyond those.
    settings.endArray();
}
