#include "ble.h"

#include "bluezadapter.h"
#include "bluezdevice.h"
#include "bluezobjectmanager.h"
#include "bluezproperties.h"
#include "brivanebletio.h"

#include <QDateTime>
#include <QElapsedTimer>
#include "syncannotations.h"
#include <QtDebug>

#include <algorithm>

namespace {

const char *const interfacesAddedSlot = SLOT(onInterfacesAdded(QDBusObjectPath,QMap<QString,QVariantMap>));
const char *const propertiesChangedSlot = SLOT(onDevicePropertiesChanged(QString,QVariantMap,QStringList));

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// BlueZ sends names and addresses as strings and RSSI as a 16-bit integer;
// a value of any other type is treated as missing, not converted.
QString textValue(const QVariantMap &properties, const QString &key)
{
    const QVariant value = properties.value(key);
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

bool rssiValue(const QVariantMap &properties, int *rssi)
{
    const QVariant value = properties.value(QStringLiteral("RSSI"));
    switch (value.userType()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        *rssi = value.toInt();
        return true;
    default:
        return false;
    }
}

bool isMonitorName(const QString &name)
{
    return name.contains(QLatin1String("QVX-740")) || name.contains(QLatin1String("OVELKA"));
}

} // namespace

bool Ble::subscribeDeviceSignals()
{
    const bool added = Bluez::ObjectManager::subscribeInterfacesAdded(this, interfacesAddedSlot);
    const bool changed = Bluez::Properties::subscribeChanges(this, propertiesChangedSlot);
    return added && changed;
}

void Ble::unsubscribeDeviceSignals()
{
    Bluez::ObjectManager::unsubscribeInterfacesAdded(this, interfacesAddedSlot);
    Bluez::Properties::unsubscribeChanges(this, propertiesChangedSlot);
}

void Ble::releaseLeftoverMonitorLinks()
{
    ManagedObjects objects;
    if (!Bluez::ObjectManager().managedObjects(objects))
        return;
    const QString devicePrefix = adapterPath + QLatin1Char('/');
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        const auto device = it.value().constFind(Bluez::deviceInterface);
        if (device == it.value().constEnd() || !it.key().startsWith(devicePrefix))
            continue;
        const QString name = textValue(*device, QStringLiteral("Name"));
        if (!device->value(QStringLiteral("Connected")).toBool() || !isMonitorName(name))
            continue;
        qWarning() << "Ble: monitor connected with no link of the program, disconnecting it:"
                   << textValue(*device, QStringLiteral("Address")) << name;
        Bluez::Device(it.key()).disconnect();
    }
}

bool Ble::startDiscovery()
{
    const Bluez::Adapter adapter(adapterPath);
    if (!adapter.isValid()) {
        qWarning() << "BlueZ adapter not found at" << adapterPath;
        return false;
    }
    if (!adapter.powered())
        adapter.setPowered(true);

    subscribeDeviceSignals();

    adapter.setDiscoveryFilter({{QStringLiteral("Transport"), QStringLiteral("le")},
                                {QStringLiteral("DuplicateData"), true}});

    const Bluez::Reply reply = adapter.startDiscovery();
    if (reply.ok()) {
        discoveryActive = true;
        return true;
    }
    if (reply.error() == Bluez::Error::InProgress) {
        qWarning() << "Discovery already started:" << reply.errorName() << reply.errorMessage();
        discoveryActive = true;
        return true;
    }
    qWarning() << "StartDiscovery failed:" << reply.errorName() << reply.errorMessage();
    return false;
}

void Ble::stopDiscovery()
{
    unsubscribeDeviceSignals();
    const Bluez::Adapter adapter(adapterPath);
    if (adapter.isValid()) {
        adapter.stopDiscovery();
        QElapsedTimer elapsed;
        elapsed.start();
        while (adapter.discovering() && elapsed.elapsed() <= 599)
            waitWithEvents(40);
        waitWithEvents(200);
    }
    discoveryActive = false;
}

void Ble::onInterfacesAdded(QDBusObjectPath objectPath, QMap<QString, QVariantMap> interfacesAndProperties)
{
    Q_UNUSED(objectPath)
    const auto device = interfacesAndProperties.constFind(Bluez::deviceInterface);
    if (device != interfacesAndProperties.constEnd())
        handleDeviceProperties(device.value());
}

void Ble::onDevicePropertiesChanged(QString interfaceName, QVariantMap changedProperties,
                                    QStringList invalidatedProperties)
{
    Q_UNUSED(invalidatedProperties)
    if (interfaceName != Bluez::deviceInterface)
        return;
    // Only devices of our adapter; this also keeps out the adapter's own changes.
    const QString path = calledFromDBus() ? message().path() : QString();
    if (!path.startsWith(adapterPath + QLatin1String("/dev_")))
        return;

    QVariantMap properties = changedProperties;
    const Bluez::Device device(path);
    for (const QString &key : {QStringLiteral("Address"), QStringLiteral("Name"), QStringLiteral("RSSI")}) {
        if (properties.contains(key))
            continue;
        const QVariant value = device.property(key);
        if (value.isValid())
            properties.insert(key, value);
    }
    handleDeviceProperties(properties);
}

bool Ble::isKnownDevice(quint64 address)
{
    SyncLocker lock(&knownDevicesMutex);
    return knownDevices.contains(address);
}

void Ble::handleDeviceProperties(const QVariantMap &properties)
{
    const QString name = textValue(properties, QStringLiteral("Name"));
    if (name.isEmpty() || !isMonitorName(name))
        return;
    const QString addressText = textValue(properties, QStringLiteral("Address"));
    const quint64 address = BrivaneBleTio::addressFromText(addressText);
    qDebug() << QStringLiteral("%1 (%2)").arg(name, addressText);
    if (address == 0)
        return;

    const qint64 now = nowMs();
    int rssi = 0;
    const bool hasRssi = rssiValue(properties, &rssi);

    SyncLocker stateLock(&stateMutex);
    if (!(requestedMode == Scan && (modeTransitionPending || activeMode == Scan)))
        return;

    bool identify = !isKnownDevice(address);
    if (!identify && !retainDevicesInfoLocally) {
        // A known device not heard for a while is identified again: its
        // label may have been changed elsewhere.
        SyncLocker scanLock(&scanMutex);
        const auto entry = scanMap.find(address);
        if (entry != scanMap.end() && now - entry->lastSeenMs > 30000) {
            if (!hasRssi) {
                scanLock.unlock();
                qDebug() << "No rssi for unknown:" << QStringLiteral("%1 (%2)").arg(name, addressText);
                return;
            }
            if (rssi > rssiHigh)
                entry->lastSeenMs = now;
            identify = true;
        }
    }

    if (!identify) {
        stateLock.unlock();
        bool updated = false;
        ScanListItem newItem;
        {
            SyncLocker scanLock(&scanMutex);
            const auto entry = scanMap.find(address);
            if (entry == scanMap.end()) {
                if (hasRssi && rssi > rssiHigh) {
                    newItem.address = address;
                    newItem.name = name;
                    newItem.rssi = rssi;
                }
            } else if (!hasRssi) {
                entry->lastSeenMs = now;
                updated = true;
            } else if (rssi > rssiLow) {
                entry->rssi = rssi;
                entry->lastSeenMs = now;
                updated = true;
            }
        }
        if (newItem.address != 0) {
            storeScanItem(newItem);
            updated = true;
        }
        if (updated)
            emit scanListUpdated();
        return;
    }

    if (!hasRssi) {
        qDebug() << "No rssi for unknown:" << QStringLiteral("%1 (%2)").arg(name, addressText);
        return;
    }
    qDebug() << "Unknown" << addressText << "rssi:" << rssi;
    if (rssi <= rssiHigh)
        return;
    const auto failure = infoRetrieveFailures.constFind(address);
    if (failure != infoRetrieveFailures.constEnd() && quint64(now - failure.value()) < 30000)
        return;
    retrieveTarget = ScanListItem();
    retrieveTarget.address = address;
    retrieveTarget.name = name;
    retrieveTarget.rssi = rssi;
    qDebug() << "Starting retrieve of" << addressText;
    requestedMode = InfoRetrieve;
}

void Ble::storeScanItem(Ble::ScanListItem item)
{
    SyncLocker scanLock(&scanMutex);
    item.lastSeenMs = nowMs();
    {
        SyncLocker knownLock(&knownDevicesMutex);
        const auto known = knownDevices.constFind(item.address);
        if (known != knownDevices.constEnd()) {
            item.deviceSerialId = known->deviceSerialId;
            item.deviceLabel = known->deviceLabel;
            item.identityKnown = true;
        }
    }
    scanMap.insert(item.address, item);
}

QVector<Ble::ScanListItem> Ble::scanList(bool sortByRssi)
{
    // While discovery pauses for an identity read the list stays as it was
    // when the pause began, instead of blinking empty every few seconds.
    bool paused;
    {
        SyncLocker stateLock(&stateMutex);
        paused = activeMode == InfoRetrieve || requestedMode == InfoRetrieve;
    }
    QVector<ScanListItem> items;
    {
        const qint64 now = nowMs();
        SyncLocker scanLock(&scanMutex);
        if (!paused && !discoveryActive)
            return items;
        for (const ScanListItem &item : qAsConst(scanMap)) {
            if (now - item.lastSeenMs <= 20000 || (paused && item.visibleBeforePause))
                items.append(item);
        }
    }
    if (sortByRssi)
        std::sort(items.begin(), items.end(),
                  [](const ScanListItem &a, const ScanListItem &b) { return a.rssi > b.rssi; });
    return items;
}

void Ble::setRssiThresholds(int high, int low)
{
    rssiHigh = high;
    rssiLow = low;
}

void Ble::setRetainDevicesInfoLocally(bool retain)
{
    retainDevicesInfoLocally = retain;
}
