/*
 * Switches BlueZ discovery on and off and turns its D-Bus signals into scan reports. Starting
 * subscribes to the signals before discovery is requested; stopping unsubscribes before it is
 * ended. Both signal slots lead to handleDeviceProperties, which keeps only monitors, lets the
 * registry judge and apply the report while the gate holds Scan, and may hand the device over for
 * an identity read. discoveryActive records the state for the mode loop and the scan list.
 */
#include "ble.h"

#include "bleidentity.h"
#include "bluezbus.h"
#include "brivanebletio.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QElapsedTimer>
#include <QtDebug>


namespace {

const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Qt looks these slots up by signature text at run time. If the declarations in ble.h change,
// these strings must follow, or the connection fails without a compile error.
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

// Leaves *rssi untouched when it returns false, so the caller must go by the result and not by the
// number. A missing property gives an invalid variant and ends in the default case.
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

// Matches anywhere in the name and is case-sensitive: "QVX-740 12" passes, "qvx-740" does not.
bool isMonitorName(const QString &name)
{
    return name.contains(QLatin1String("QVX-740")) || name.contains(QLatin1String("OVELKA"));
}

} // namespace

bool Ble::subscribeDeviceSignals()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const bool added = bus.connect(BluezBus::service, QStringLiteral("/"), objectManagerInterface,
                                   QStringLiteral("InterfacesAdded"), this, interfacesAddedSlot);
    // The empty path subscribes to every BlueZ object, as device paths are not known beforehand;
    // the slot filters by path.
    const bool changed = bus.connect(BluezBus::service, QString(), propertiesInterface,
                                     QStringLiteral("PropertiesChanged"), this, propertiesChangedSlot);
    return added && changed;
}

void Ble::unsubscribeDeviceSignals()
{
    // The arguments must repeat those of subscribeDeviceSignals exactly, or the subscriptions stay
    // in place.
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(BluezBus::service, QStringLiteral("/"), objectManagerInterface,
                   QStringLiteral("InterfacesAdded"), this, interfacesAddedSlot);
    bus.disconnect(BluezBus::service, QString(), propertiesInterface,
                   QStringLiteral("PropertiesChanged"), this, propertiesChangedSlot);
}

void Ble::releaseLeftoverMonitorLinks()
{
    ManagedObjects objects;
    if (!fetchManagedObjects(objects))
        return;
    // The slash keeps other adapters out: without it "/org/bluez/hci1" would also match devices
    // below "/org/bluez/hci10".
    const QString devicePrefix = adapterPath + QLatin1Char('/');
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        const auto device = it.value().constFind(BluezBus::deviceInterface);
        // Objects without a device interface, such as the adapter itself, are skipped before the
        // iterator is dereferenced.
        if (device == it.value().constEnd() || !it.key().startsWith(devicePrefix))
            continue;
        const QString name = textValue(*device, QStringLiteral("Name"));
        // A missing Connected property reads as false, so such a device is left alone.
        if (!device->value(QStringLiteral("Connected")).toBool() || !isMonitorName(name))
            continue;
        qWarning() << "Ble: monitor connected with no link of the program, disconnecting it:"
                   << textValue(*device, QStringLiteral("Address")) << name;
        BluezBus::call(it.key(), BluezBus::deviceInterface, QStringLiteral("Disconnect"));
    }
}

bool Ble::startDiscovery()
{
    if (!BluezBus::adapterProxyValid(adapterPath)) {
        qWarning() << "BlueZ adapter not found at" << adapterPath;
        return false;
    }
    // A failed read also counts as not powered. The write is not checked here; the reply to
    // StartDiscovery decides.
    if (!BluezBus::readProperty(adapterPath, BluezBus::adapterInterface, QStringLiteral("Powered")).toBool())
        BluezBus::writeProperty(adapterPath, BluezBus::adapterInterface, QStringLiteral("Powered"), true);

    // Comes before StartDiscovery, so the first devices found are not missed.
    subscribeDeviceSignals();

    // Limits the search to Low Energy and asks BlueZ to keep reporting repeated advertisements, so
    // devices already seen stay up to date.
    const QVariantMap filter{{QStringLiteral("Transport"), QStringLiteral("le")},
                             {QStringLiteral("DuplicateData"), true}};
    BluezBus::call(adapterPath, BluezBus::adapterInterface, QStringLiteral("SetDiscoveryFilter"), {filter});

    const QDBusMessage reply = BluezBus::call(adapterPath, BluezBus::adapterInterface,
                                              QStringLiteral("StartDiscovery"));
    if (reply.type() != QDBusMessage::ErrorMessage) {
        discoveryActive = true;
        return true;
    }
    // Discovery that is already running serves as well as one started here, so this counts as
    // success. The error is recognized by its name or, failing that, by its text.
    if (reply.errorName() == QLatin1String("org.bluez.Error.InProgress")
        || reply.errorMessage().contains(QLatin1String("InProgress"), Qt::CaseInsensitive)
        || reply.errorMessage().contains(QLatin1String("already in progress"), Qt::CaseInsensitive)) {
        qWarning() << "Discovery already started:" << reply.errorName() << reply.errorMessage();
        discoveryActive = true;
        return true;
    }
    // discoveryActive is not set here; while it is false, the mode loop tries again on each Scan
    // pass, after a 250 ms wait.
    qWarning() << "StartDiscovery failed:" << reply.errorName() << reply.errorMessage();
    return false;
}

void Ble::stopDiscovery()
{
    // Done first because the waits below process events, and new device reports would otherwise
    // keep arriving during the teardown.
    unsubscribeDeviceSignals();
    if (BluezBus::adapterProxyValid(adapterPath)) {
        BluezBus::call(adapterPath, BluezBus::adapterInterface, QStringLiteral("StopDiscovery"));
        QElapsedTimer elapsed;
        elapsed.start();
        // Polls about every 40 ms until BlueZ reports the end of discovery, and gives up after
        // roughly 600 ms. A property that cannot be read counts as false and ends the wait too.
        while (BluezBus::readProperty(adapterPath, BluezBus::adapterInterface, QStringLiteral("Discovering")).toBool()
               && elapsed.elapsed() <= 599)
            waitWithEvents(40);
        waitWithEvents(200);
    }
    // Cleared last, and also when the adapter is gone, so a later Scan pass starts discovery
    // afresh.
    discoveryActive = false;
}

void Ble::onInterfacesAdded(QDBusObjectPath objectPath, QMap<QString, QVariantMap> interfacesAndProperties)
{
    Q_UNUSED(objectPath)
    const auto device = interfacesAndProperties.constFind(BluezBus::deviceInterface);
    // Other kinds of objects are announced through the same signal and are ignored.
    if (device != interfacesAndProperties.constEnd())
        handleDeviceProperties(device.value());
}

void Ble::onDevicePropertiesChanged(QString interfaceName, QVariantMap changedProperties,
                                    QStringList invalidatedProperties)
{
    Q_UNUSED(invalidatedProperties)
    if (interfaceName != BluezBus::deviceInterface)
        return;
    // Only devices of our adapter; this also keeps out the adapter's own changes.
    const QString path = calledFromDBus() ? message().path() : QString();
    // A call that did not come over D-Bus has an empty path and is turned away here too.
    if (!path.startsWith(adapterPath + QLatin1String("/dev_")))
        return;

    // The signal carries only what changed. If just RSSI did, Address and Name are read from the
    // device, as the report cannot be matched to a monitor without them.
    QVariantMap properties = changedProperties;
    for (const QString &key : {QStringLiteral("Address"), QStringLiteral("Name"), QStringLiteral("RSSI")}) {
        if (properties.contains(key))
            continue;
        const QVariant value = BluezBus::readProperty(path, BluezBus::deviceInterface, key);
        // A value that cannot be read stays absent: without a name or an address the report is
        // dropped later, without RSSI it still goes on.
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

    // One time stamp serves both the decision and the update, so they cannot disagree about the
    // report's age.
    const qint64 now = nowMs();
    int rssi = 0;
    const bool hasRssi = rssiValue(properties, &rssi);

    // Decided and, for an identity read, handed over while the gate holds
    // Scan, so the report cannot start a read the user has just replaced.
    bool listChanged = false;
    gate.whileScanReportsWanted([&] {
        const BleScanRegistry::ReportDecision decision =
            BleScanRegistry::decideReport(registry.reportFacts(address, hasRssi, rssi, now));
        // Applied whatever the decision, before the early return for reports that need no identity
        // read.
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
        // The target is set before true is returned, so a read that follows finds it in place.
        identity->setRetrieveTarget(target);
        qDebug() << "Starting retrieve of" << addressText;
        return true;
    });
    // Emitted after the gate call has returned, because listeners may call scanList(), which asks
    // the gate itself. If the gate did not run the report, listChanged is still false.
    if (listChanged)
        emit scanListUpdated();
}
