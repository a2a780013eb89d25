#include "ble.h"

#include "bleidentity.h"
#include "bluezadapter.h"
#include "bluezdevice.h"
#include "bluezobjectmanager.h"
#include "bluezproperties.h"
#include "brivanebletio.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QtDebug>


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

    // Decided and, for an identity read, handed over while the gate holds
    // Scan, so the report cannot start a read the user has just replaced.
    bool listChanged = false;
    gate.whileScanReportsWanted([&] {
        const BleScanRegistry::ReportDecision decision =
            BleScanRegistry::decideReport(registry.reportFacts(address, hasRssi, rssi, now));
        listChanged = registry.applyReport(decision, address, name, rssi, now);
        if (decision.unidentified && !hasRssi)
            qDebug() << "No rssi for unknown:" << QStringLiteral("%1 (%2)").arg(name, addressText);
        else if (decision.unidentified)
            qDebug() << "Unknown" << addressText << "rssi:" << rssi;
        if (decision.action != BleScanRegistry::ReportAction::Identify)
            return false;
        ScanListItem target;
        target.address = address;
        target.name = name;
        target.rssi = rssi;
        identity->setRetrieveTarget(target);
        qDebug() << "Starting retrieve of" << addressText;
        return true;
    });
    if (listChanged)
        emit scanListUpdated();
}
