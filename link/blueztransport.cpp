/*
 * Takes one BLE link from the reconnect pause to enabled notifications and back down again. open
 * runs the steps in order, and any failure after the device path is set goes through close, which
 * undoes whatever had been reached. The waits run local event loops, so onPropertiesChanged can be
 * called while open or a write is still in progress; it passes received data, credits and a lost
 * connection to the stream. A non-empty device path marks the link as open, and the characteristic
 * paths found by discovery decide which signals are accepted.
 */
#include "blueztransport.h"

#include "bluezadapter.h"
#include "bluezdevice.h"
#include "bluezgattcharacteristic.h"
#include "bluezobjectmanager.h"
#include "bluezproperties.h"
#include "creditstream.h"
#include "linkwait.h"
#include "reconnectguard.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QtDebug>

namespace {
const char *const kTioService = "0000fefb-0000-1000-8000-00805f9b34fb";
const char *const kTrCharUuid = "00000001-0000-1000-8000-008025000000";
const char *const kRcCharUuid = "00000002-0000-1000-8000-008025000000";
const char *const kRcCreditsCharUuid = "00000003-0000-1000-8000-008025000000";
const char *const kTrCreditsCharUuid = "00000004-0000-1000-8000-008025000000";
const char *const kPropertiesChangedSlot = SLOT(onPropertiesChanged(QString,QVariantMap,QStringList));

constexpr int kConnectAttempts = 3;
constexpr int kConnectWaitMs = 10000;
constexpr int kConnectRetryPauseMs = 500;
constexpr int kServicesResolvedLimitMs = 9999;
constexpr int kServicesPollMs = 50;
constexpr int kWriteWaitMs = 3000;

// A property value that may still be wrapped in a D-Bus argument.
QByteArray toBytes(const QVariant &value)
{
    // A byte array nested in a property map can arrive still marshalled. Only the signature "ay"
    // is extracted; any other one gives an empty array.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        QByteArray bytes;
        const QDBusArgument arg = value.value<QDBusArgument>();
        if (arg.currentSignature() == QLatin1String("ay"))
            arg >> bytes;
        return bytes;
    }
    return value.toByteArray();
}

QString uuidOf(const QVariantMap &properties)
{
    // Lower case, because the UUID constants above are lower case and are compared exactly.
    return properties.value(QStringLiteral("UUID")).toString().toLower();
}
} // namespace

BluezTransport::BluezTransport(CreditStream &stream, LinkWait &wait, ReconnectGuard &reconnectGuard)
    : stream(stream)
    , wait(wait)
    , reconnectGuard(reconnectGuard)
{
}

// Returns false only when keepGoing ends the wait; no pause due counts as success.
bool BluezTransport::waitOutReconnectPause(quint64 device)
{
    const qint64 pause = reconnectGuard.pauseBefore(device);
    if (pause <= 0)
        return true;
    qDebug() << "BrivaneBleTio reconnect pause:" << pause << "ms";
    QElapsedTimer paused;
    paused.start();
    // A wait may return before the whole pause is over, so each round asks only for the rest: with
    // an 800 ms pause and 300 ms gone, the next wait gets 500 ms.
    while (paused.elapsed() < pause) {
        QEventLoop loop;
        if (!LinkWait::waitWhileWanted(loop, int(pause - paused.elapsed()), keepGoing))
            return false;
    }
    return true;
}

bool BluezTransport::open(quint64 addr, const QString &adapterPath)
{
    address = addr;
    if (!waitOutReconnectPause(address))
        return false;   // nothing sent yet: nothing to close

    // Set before anything can fail, because close does nothing while this path is empty.
    device = Bluez::Adapter(adapterPath).devicePath(address);
    // Subscribed before connecting, so a connection lost during the later steps already reaches
    // the stream, where waitForServices looks for it.
    subscribed = Bluez::Properties::subscribeChanges(this, kPropertiesChangedSlot);

    const auto fail = [this]() {
        close();
        return false;
    };

    if (!Bluez::Device(device).isValid()) {
        qWarning() << "BlueZ device interface invalid:" << device;
        return fail();
    }
    if (!connectDevice() || !waitForServices())
        return fail();
    if (!discoverCharacteristics()) {
        qWarning() << "Required TIO GATT characteristics not found on" << device;
        return fail();
    }
    // Transmit credits arrive only through this characteristic; without them the stream's
    // writeBytes would wait until its timeout.
    if (!setNotify(trCreditsChar, true)) {
        qWarning() << "Failed to enable Indicate on trCreditsChar";
        return fail();
    }
    if (!setNotify(rcChar, true)) {
        qWarning() << "Failed to enable Notify on rcChar";
        return fail();
    }
    return true;
}

// Makes up to three attempts. The pause also follows the last one, so three attempts without a
// reply are allowed 3 x (10000 + 500) = 31500 ms of waiting in total.
bool BluezTransport::connectDevice()
{
    const Bluez::Device proxy(device);
    // A device that is already connected is used as it is. connectSent then stays false, and close
    // sends Disconnect only if "Connected" still reads true.
    if (proxy.connected())
        return true;
    for (int attempt = 1; attempt <= kConnectAttempts && wanted(); ++attempt) {
        // Set before the call goes out, so close sends Disconnect even if the wait for the reply
        // is given up.
        connectSent = true;
        QDBusPendingCallWatcher watcher(proxy.startConnect());
        if (!watcher.isFinished()) {
            QEventLoop loop;
            connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
            LinkWait::waitWhileWanted(loop, kConnectWaitMs, keepGoing);
        }
        // Either sign is enough: a successful reply, or "Connected" reading true although the
        // reply was an error or has not come.
        if ((watcher.isFinished() && !watcher.isError()) || proxy.connected())
            return true;
        const QString message = watcher.isFinished() ? watcher.error().message() : QStringLiteral("no reply");
        qWarning() << "Connect attempt" << attempt << "failed:" << message;
        // A connection BlueZ is still making would complete after we gave
        // up, leaving the monitor connected, silent and out of every scan;
        // Disconnect cancels it, and the next attempt starts afresh.
        if (!watcher.isFinished()) {
            proxy.disconnect();
            // This attempt has just been cancelled, so close owes it no Disconnect. After an error
            // reply the flag stays set and close still sends one.
            connectSent = false;
        }
        wait.pauseFor(kConnectRetryPauseMs);
    }
    return false;
}

// Polls "ServicesResolved", since the GATT objects that discovery looks for are complete only once
// it is true. Three things end the polling early: a lost connection, more than 9999 ms elapsed, or
// keepGoing answering false.
bool BluezTransport::waitForServices()
{
    const Bluez::Device proxy(device);
    QElapsedTimer resolving;
    resolving.start();
    while (!proxy.servicesResolved()) {
        if (stream.isDisconnected() || resolving.elapsed() > kServicesResolvedLimitMs || !wanted()) {
            qWarning() << "Services not resolved for" << device;
            return false;
        }
        wait.waitFor(kServicesPollMs);
    }
    // The loop can end on a true reading without having looked at the stream in that round, so a
    // disconnect reported meanwhile is caught here.
    if (stream.isDisconnected()) {
        qWarning() << "Services not resolved for" << device;
        return false;
    }
    return true;
}

void BluezTransport::clearCharacteristics()
{
    trChar.clear();
    rcChar.clear();
    rcCreditsChar.clear();
    trCreditsChar.clear();
}

// Finds the service first and then the characteristics below it. Paths from an earlier discovery
// are dropped at the start, so a failed run does not leave them in use.
bool BluezTransport::discoverCharacteristics()
{
    clearCharacteristics();
    ManagedObjects objects;
    if (!Bluez::ObjectManager().managedObjects(objects))
        return false;

    // The slash limits the match to children of this device. The same is done for the service
    // below, where a bare "service001" would also match "service0012".
    const QString devicePrefix = device + QLatin1Char('/');
    QString servicePath;
    // The map is in path order, so with several matching services under the device the first path
    // wins.
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (!it.key().startsWith(devicePrefix))
            continue;
        const auto service = it.value().constFind(Bluez::gattServiceInterface);
        if (service != it.value().constEnd() && uuidOf(service.value()) == QLatin1String(kTioService)) {
            servicePath = it.key();
            break;
        }
    }
    if (servicePath.isEmpty())
        return false;

    // In path order, so a later object with the same UUID replaces an earlier one.
    const QString servicePrefix = servicePath + QLatin1Char('/');
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (!it.key().startsWith(servicePrefix))
            continue;
        const auto characteristic = it.value().constFind(Bluez::gattCharacteristicInterface);
        if (characteristic == it.value().constEnd())
            continue;
        const QString uuid = uuidOf(characteristic.value());
        if (uuid == QLatin1String(kTrCharUuid))
            trChar = it.key();
        else if (uuid == QLatin1String(kRcCharUuid))
            rcChar = it.key();
        else if (uuid == QLatin1String(kRcCreditsCharUuid))
            rcCreditsChar = it.key();
        else if (uuid == QLatin1String(kTrCreditsCharUuid))
            trCreditsChar = it.key();
    }
    // All four are needed: one data and one credit characteristic for each direction.
    return !trChar.isEmpty() && !rcChar.isEmpty() && !rcCreditsChar.isEmpty() && !trCreditsChar.isEmpty();
}

bool BluezTransport::setNotify(const QString &path, bool enable)
{
    if (path.isEmpty())
        return false;
    const Bluez::GattCharacteristic characteristic(path);
    if (!characteristic.isValid())
        return false;
    return (enable ? characteristic.startNotify() : characteristic.stopNotify()).ok();
}

bool BluezTransport::writeCharacteristic(const QString &path, const QByteArray &value, bool withResponse)
{
    if (path.isEmpty())
        return false;
    using WriteType = Bluez::GattCharacteristic::WriteType;
    // The same limit is given to the bus call and to the local loop. A write still unfinished when
    // the loop ends counts as failed, although the device may yet receive it.
    QDBusPendingCallWatcher watcher(Bluez::GattCharacteristic(path).startWrite(
        value, withResponse ? WriteType::Request : WriteType::Command, kWriteWaitMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        LinkWait::runLoopFor(loop, kWriteWaitMs);
    }
    return watcher.isFinished() && !watcher.isError();
}

// The order matters: the characteristic paths and the device path are used by the calls in here,
// so they are cleared only after the last of them.
void BluezTransport::close()
{
    // Makes a second close a no-op, and also a close after an open that was given up during the
    // reconnect pause; neither records a disconnect.
    if (device.isEmpty())
        return;
    if (!rcChar.isEmpty())
        setNotify(rcChar, false);
    if (!trCreditsChar.isEmpty())
        setNotify(trCreditsChar, false);

    // Unsubscribed before Disconnect, so the "Connected" change caused by our own Disconnect is
    // not reported to the stream as a lost link.
    if (subscribed) {
        Bluez::Properties::unsubscribeChanges(this, kPropertiesChangedSlot);
        subscribed = false;
    }

    // After a Connect of ours, Disconnect is sent even when "Connected" reads
    // false: it also cancels a connection BlueZ has not finished yet.
    const Bluez::Device proxy(device);
    if (proxy.isValid() && (connectSent || proxy.connected()))
        proxy.disconnect();
    connectSent = false;

    clearCharacteristics();
    device.clear();

    // Recorded for failed opens too, once they have got past the pause; waitOutReconnectPause asks
    // the same guard before the next attempt.
    if (address != 0)
        reconnectGuard.recordDisconnect(address);
}

// Signals of every BlueZ object arrive here, so each branch compares the sender's path with this
// link's own. The empty checks keep a closed link, or one before discovery, from matching
// anything.
void BluezTransport::onPropertiesChanged(QString interfaceName, QVariantMap changedProperties,
                                         QStringList invalidatedProperties)
{
    Q_UNUSED(invalidatedProperties)
    // The sender's path is all that tells the characteristics apart; a call
    // that did not come from the bus has none.
    if (!calledFromDBus())
        return;
    const QString path = message().path();
    if (interfaceName == Bluez::deviceInterface) {
        if (!device.isEmpty() && path == device) {
            // The map holds only the properties that changed. "Connected" turning true is ignored,
            // because connectDevice detects success itself.
            const auto it = changedProperties.constFind(QStringLiteral("Connected"));
            if (it != changedProperties.constEnd() && !it.value().toBool())
                stream.markDisconnected();
        }
        return;
    }
    if (interfaceName != Bluez::gattCharacteristicInterface)
        return;
    const auto it = changedProperties.constFind(QStringLiteral("Value"));
    if (it == changedProperties.constEnd())
        return;
    // Data notifications fill the stream's receive buffer, while indications on the other path add
    // transmit credits.
    if (!rcChar.isEmpty() && path == rcChar)
        stream.receiveNotification(toBytes(it.value()));
    else if (!trCreditsChar.isEmpty() && path == trCreditsChar)
        stream.receiveTransmitCredits(toBytes(it.value()));
}
