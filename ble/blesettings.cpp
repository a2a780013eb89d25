#include "blescanregistry.h"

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
    rssiHigh = settings.value(QStringLiteral("ble/rssiHigh"), -80).toInt();
    rssiLow = settings.value(QStringLiteral("ble/rssiLow"), -90).toInt();
    retainDevicesInfoLocally = settings.value(QStringLiteral("ble/retainDevicesInfoLocally"), true).toBool();
    if (!retainDevicesInfoLocally)
        return;

    QMap<quint64, KnownDevice> loaded;
    const int declared = settings.beginReadArray(QStringLiteral("knownDevices"));
    const int size = std::min(declared, kMaxKnownDevices);
    if (declared > size)
        qWarning() << "Ble::loadSettings: knownDevices declares" << declared << "entries, reading the first"
                   << size;
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const quint64 address = settings.value(QStringLiteral("addr")).toULongLong();
        if (address == 0)
            continue;
        loaded.insert(address, KnownDevice{settings.value(QStringLiteral("id")).toString(),
                                           settings.value(QStringLiteral("deviceLabel")).toString()});
    }
    settings.endArray();

    SyncLocker lock(&knownDevicesMutex);
    for (auto it = loaded.constBegin(); it != loaded.constEnd(); ++it)
        knownDevices.insert(it.key(), it.value());
}

void BleScanRegistry::saveSettings()
{
    QMap<quint64, KnownDevice> devices;
    {
        SyncLocker lock(&knownDevicesMutex);
        devices = knownDevices;
    }
    QSettings settings(QStringLiteral("Kavrelo"), QStringLiteral("Brivane"));
    settings.setValue(QStringLiteral("ble/rssiHigh"), rssiHigh.load());
    settings.setValue(QStringLiteral("ble/rssiLow"), rssiLow.load());
    settings.setValue(QStringLiteral("ble/retainDevicesInfoLocally"), retainDevicesInfoLocally.load());
    settings.beginWriteArray(QStringLiteral("knownDevices"));
    int index = 0;
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        settings.setArrayIndex(index++);
        settings.setValue(QStringLiteral("addr"), it.key());
        settings.setValue(QStringLiteral("id"), it.value().deviceSerialId);
        settings.setValue(QStringLiteral("deviceLabel"), it.value().deviceLabel);
    }
    settings.endArray();
}
