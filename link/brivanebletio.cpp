#include "brivanebletio.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

namespace {
const char *const kBluez = "org.bluez";
const char *const kDeviceInterface = "org.bluez.Device1";
const char *const kServiceInterface = "org.bluez.GattService1";
const char *const kCharacteristicInterface = "org.bluez.GattCharacteristic1";
const char *const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char *const kTioService = "0000fefb-0000-1000-8000-00805f9b34fb";
const char *const kTrCharUuid = "00000001-0000-1000-8000-008025000000";
const char *const kRcCharUuid = "00000002-0000-1000-8000-008025000000";
const char *const kRcCreditsCharUuid = "00000003-0000-1000-8000-008025000000";
const char *const kTrCreditsCharUuid = "00000004-0000-1000-8000-008025000000";

constexpr int kConnectAttempts = 3;
constexpr int kConnectWaitMs = 10000;
constexpr int kConnectRetryPauseMs = 500;
constexpr int kServicesResolvedLimitMs = 9999;
constexpr int kServicesPollMs = 50;
constexpr int kWriteWaitMs = 3000;
constexpr qint64 kReconnectPauseMs = 12000;
constexpr int kKeepGoingSliceMs = 100;
constexpr quint8 kInitialReceiveCredits = 128;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A property value that may still be wrapped in a D-Bus argument.
QByteArray toBytes(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        QByteArray bytes;
        const QDBusArgument arg = value.value<QDBusArgument>();
        if (arg.currentSignature() == QLatin1String("ay"))
            arg >> bytes;
        return bytes;
    }
    return value.toByteArray();
}
} // namespace

bool fetchManagedObjects(ManagedObjects &objects)
{
    objects.clear();
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBluez), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return decodeManagedObjects(reply.arguments().constFirst(), objects);
}

bool decodeManagedObjects(const QVariant &argument, ManagedObjects &objects)
{
    objects.clear();
    if (argument.userType() != qMetaTypeId<QDBusArgument>())
        return false;
    const QDBusArgument arg = argument.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a{oa{sa{sv}}}"))
        return false;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        arg.beginMapEntry();
        arg >> path >> interfaces;
        arg.endMapEntry();
        objects.insert(path.path(), interfaces);
    }
    arg.endMap();
    return true;
}

QMap<quint64, qint64> BrivaneBleTio::lastDisconnectTimes;
QMutex BrivaneBleTio::lastDisconnectMutex;

BrivaneBleTio::BrivaneBleTio(QObject *parent)
    : QObject(parent)
{
}

BrivaneBleTio::~BrivaneBleTio()
{
    disconnectFromDevice();
}

QString BrivaneBleTio::addressToText(quint64 address)
{
    QStringList octets;
    for (int shift = 40; shift >= 0; shift -= 8)
        octets << QStringLiteral("%1").arg((address >> shift) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return octets.join(QLatin1Char(':'));
}

quint64 BrivaneBleTio::addressFromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 6)
        return 0;
    quint64 address = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok, 16);
        if (!ok)
            return 0;
        address = (address << 8) | (value & 0xFF);
    }
    return address;
}

void BrivaneBleTio::waitFor(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QEventLoop *outer = waitLoop;
    waitLoop = &loop;
    runLoopFor(loop, ms);
    waitLoop = outer;
}

void BrivaneBleTio::pauseFor(int ms)
{
    // Waited out in full: a signal that ends one wait early starts the next.
    QElapsedTimer paused;
    paused.start();
    while (paused.elapsed() < ms)
        waitFor(int(ms - paused.elapsed()));
}

bool BrivaneBleTio::waitWhileWanted(QEventLoop &loop, int ms)
{
    // The loop is run in slices so the question is asked while nothing
    // arrives; a slice that ends early (the awaited reply) ends the wait.
    QElapsedTimer waited;
    waited.start();
    while (wanted()) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return true;
        QTimer slice;
        slice.setSingleShot(true);
        connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
        slice.start(int(qMin<qint64>(left, kKeepGoingSliceMs)));
        loop.exec();
        if (slice.isActive())
            return true;
    }
    return false;
}

void BrivaneBleTio::runLoopFor(QEventLoop &loop, int ms)
{
    // A timer object of our own, not a single-shot call: a wait that ends
    // early must not leave its timer pending in the thread's dispatcher.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

void BrivaneBleTio::wakeWaiter()
{
    if (waitLoop)
        waitLoop->quit();
}

bool BrivaneBleTio::connectToDevice(quint64 addr, const QString &adapter)
{
    address = addr;
    adapterPath = adapter;
    {
        QMutexLocker lock(&rxRingMutex);
        rxReadIndex = 0;
        rxWriteIndex = 0;
        rxOverflowBytes = 0;
    }
    linkFailed = false;
    disconnected = false;
    {
        QMutexLocker lock(&trCreditsMutex);
        trCredits = 0;
    }
    {
        QMutexLocker lock(&rcCreditsMutex);
        rcCredits = 0;
    }

    qint64 pause = 0;
    {
        QMutexLocker lock(&lastDisconnectMutex);
        const auto it = lastDisconnectTimes.constFind(address);
        if (it != lastDisconnectTimes.constEnd()) {
            const qint64 since = nowMs() - it.value();
            if (since <= kReconnectPauseMs - 1)
                pause = kReconnectPauseMs - since;
        }
    }
    if (pause > 0) {
        qDebug() << "BrivaneBleTio reconnect pause:" << pause << "ms";
        QElapsedTimer paused;
        paused.start();
        while (paused.elapsed() < pause) {
            QEventLoop loop;
            if (!waitWhileWanted(loop, int(pause - paused.elapsed())))
                return false;   // nothing sent yet: nothing to close
        }
    }

    devicePath = QStringLiteral("%1/dev_%2").arg(adapterPath, addressToText(address).replace(QLatin1Char(':'), QLatin1Char('_')));

    QDBusConnection bus = QDBusConnection::systemBus();
    subscribed = bus.connect(QString::fromLatin1(kBluez), QString(), QString::fromLatin1(kPropertiesInterface),
                             QStringLiteral("PropertiesChanged"), this,
                             SLOT(onPropertiesChanged(QString,QVariantMap,QStringList)));

    auto fail = [this]() {
        disconnectFromDevice();
        return false;
    };

    QDBusInterface device(QString::fromLatin1(kBluez), devicePath, QString::fromLatin1(kDeviceInterface), bus);
    if (!device.isValid()) {
        qWarning() << "BlueZ device interface invalid:" << devicePath;
        return fail();
    }

    if (!device.property("Connected").toBool()) {
        bool connected = false;
        for (int attempt = 1; attempt <= kConnectAttempts && !connected && wanted(); ++attempt) {
            connectSent = true;
            QDBusPendingCall call = device.asyncCall(QStringLiteral("Connect"));
            QDBusPendingCallWatcher watcher(call);
            if (!watcher.isFinished()) {
                QEventLoop loop;
                connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
                waitWhileWanted(loop, kConnectWaitMs);
            }
            if ((watcher.isFinished() && !watcher.isError()) || device.property("Connected").toBool()) {
                connected = true;
                break;
            }
            const QString message = watcher.isFinished() ? watcher.error().message()
                                                          : QStringLiteral("no reply");
            qWarning() << "Connect attempt" << attempt << "failed:" << message;
            // A connection BlueZ is still making would complete after we gave
            // up, leaving the monitor connected, silent and out of every scan;
            // Disconnect cancels it, and the next attempt starts afresh.
            if (!watcher.isFinished()) {
                device.call(QStringLiteral("Disconnect"));
                connectSent = false;
            }
            pauseFor(kConnectRetryPauseMs);
        }
        if (!connected)
            return fail();
    }

    QElapsedTimer resolving;
    resolving.start();
    while (!device.property("ServicesResolved").toBool()) {
        if (disconnected || resolving.elapsed() > kServicesResolvedLimitMs || !wanted()) {
            qWarning() << "Services not resolved for" << devicePath;
            return fail();
        }
        waitFor(kServicesPollMs);
    }
    if (disconnected) {
        qWarning() << "Services not resolved for" << devicePath;
        return fail();
    }

    if (!discoverCharacteristics()) {
        qWarning() << "Required TIO GATT characteristics not found on" << devicePath;
        return fail();
    }
    if (!setNotify(trCreditsChar, true)) {
        qWarning() << "Failed to enable Indicate on trCreditsChar";
        return fail();
    }
    if (!setNotify(rcChar, true)) {
        qWarning() << "Failed to enable Notify on rcChar";
        return fail();
    }
    {
        QMutexLocker lock(&rcCreditsMutex);
        rcCredits = kInitialReceiveCredits;
    }
    if (!writeCharacteristic(rcCreditsChar, QByteArray(1, char(kInitialReceiveCredits)), true)) {
        qWarning() << "Failed to write initial RX credits";
        return fail();
    }
    return true;
}

bool BrivaneBleTio::discoverCharacteristics()
{
    trChar.clear();
    rcChar.clear();
    rcCreditsChar.clear();
    trCreditsChar.clear();

    ManagedObjects objects;
    if (!fetchManagedObjects(objects))
        return false;

    const QString devicePrefix = devicePath + QLatin1Char('/');
    QString servicePath;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (!it.key().startsWith(devicePrefix))
            continue;
        const auto service = it.value().constFind(QString::fromLatin1(kServiceInterface));
        if (service != it.value().constEnd()
            && service.value().value(QStringLiteral("UUID")).toString().toLower() == QLatin1String(kTioService)) {
            servicePath = it.key();
            break;
        }
    }
    if (servicePath.isEmpty())
        return false;

    const QString servicePrefix = servicePath + QLatin1Char('/');
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (!it.key().startsWith(servicePrefix))
            continue;
        const auto characteristic = it.value().constFind(QString::fromLatin1(kCharacteristicInterface));
        if (characteristic == it.value().constEnd())
            continue;
        const QString uuid = characteristic.value().value(QStringLiteral("UUID")).toString().toLower();
        if (uuid == QLatin1String(kTrCharUuid))
            trChar = it.key();
        else if (uuid == QLatin1String(kRcCharUuid))
            rcChar = it.key();
        else if (uuid == QLatin1String(kRcCreditsCharUuid))
            rcCreditsChar = it.key();
        else if (uuid == QLatin1String(kTrCreditsCharUuid))
            trCreditsChar = it.key();
    }
    return !trChar.isEmpty() && !rcChar.isEmpty() && !rcCreditsChar.isEmpty() && !trCreditsChar.isEmpty();
}

bool BrivaneBleTio::setNotify(const QString &path, bool enable)
{
    if (path.isEmpty())
        return false;
    QDBusInterface characteristic(QString::fromLatin1(kBluez), path, QString::fromLatin1(kCharacteristicInterface),
                                  QDBusConnection::systemBus());
    if (!characteristic.isValid())
        return false;
    const QDBusMessage reply = characteristic.call(enable ? QStringLiteral("StartNotify") : QStringLiteral("StopNotify"));
    return reply.type() != QDBusMessage::ErrorMessage;
}

bool BrivaneBleTio::writeCharacteristic(const QString &path, const QByteArray &value, bool withResponse)
{
    if (path.isEmpty())
        return false;
    // A plain method call: an interface proxy would introspect the object on every write.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBluez), path,
                                                       QString::fromLatin1(kCharacteristicInterface),
                                                       QStringLiteral("WriteValue"));
    QVariantMap options;
    options.insert(QStringLiteral("type"), withResponse ? QStringLiteral("request") : QStringLiteral("command"));
    call << value << options;
    QDBusPendingCallWatcher watcher(QDBusConnection::systemBus().asyncCall(call, kWriteWaitMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        runLoopFor(loop, kWriteWaitMs);
    }
    return watcher.isFinished() && !watcher.isError();
}

void BrivaneBleTio::disconnectFromDevice()
{
    if (devicePath.isEmpty())
        return;
    if (!rcChar.isEmpty())
        setNotify(rcChar, false);
    if (!trCreditsChar.isEmpty())
        setNotify(trCreditsChar, false);

    QDBusConnection bus = QDBusConnection::systemBus();
    if (subscribed) {
        bus.disconnect(QString::fromLatin1(kBluez), QString(), QString::fromLatin1(kPropertiesInterface),
                       QStringLiteral("PropertiesChanged"), this,
                       SLOT(onPropertiesChanged(QString,QVariantMap,QStringList)));
        subscribed = false;
    }

    // After a Connect of ours, Disconnect is sent even when "Connected" reads
    // false: it also cancels a connection BlueZ has not finished yet.
    QDBusInterface device(QString::fromLatin1(kBluez), devicePath, QString::fromLatin1(kDeviceInterface), bus);
    if (device.isValid() && (connectSent || device.property("Connected").toBool()))
        device.call(QStringLiteral("Disconnect"));
    connectSent = false;

    trChar.clear();
    rcChar.clear();
    rcCreditsChar.clear();
    trCreditsChar.clear();
    devicePath.clear();

    if (address != 0) {
        QMutexLocker lock(&lastDisconnectMutex);
        lastDisconnectTimes[address] = nowMs();
    }
}

void BrivaneBleTio::onPropertiesChanged(QString interfaceName, QVariantMap changedProperties,
                                        QStringList invalidatedProperties)
{
    Q_UNUSED(invalidatedProperties)
    // The sender's path is all that tells the characteristics apart; a call
    // that did not come from the bus has none.
    if (!calledFromDBus())
        return;
    const QString path = message().path();
    if (interfaceName == QLatin1String(kDeviceInterface)) {
        if (!devicePath.isEmpty() && path == devicePath) {
            const auto it = changedProperties.constFind(QStringLiteral("Connected"));
            if (it != changedProperties.constEnd() && !it.value().toBool())
                markDisconnected();
        }
        return;
    }
    if (interfaceName != QLatin1String(kCharacteristicInterface))
        return;
    const auto it = changedProperties.constFind(QStringLiteral("Value"));
    if (it == changedProperties.constEnd())
        return;
    if (!rcChar.isEmpty() && path == rcChar)
        receiveNotification(toBytes(it.value()));
    else if (!trCreditsChar.isEmpty() && path == trCreditsChar)
        receiveTransmitCredits(toBytes(it.value()));
}

void BrivaneBleTio::receiveNotification(const QByteArray &value)
{
    {
        QMutexLocker lock(&rxRingMutex);
        const int used = (rxWriteIndex - rxReadIndex + RingSize) % RingSize;
        const int free = RingSize - 1 - used;
        if (value.size() > free) {
            // Never overwrite unread data: a silently corrupted stream could pass
            // as a record. Refuse the whole notification and fail the link.
            rxOverflowBytes += value.size();
            linkFailed = true;
        } else {
            const uchar *bytes = reinterpret_cast<const uchar *>(value.constData());
            const int first = qMin(value.size(), RingSize - rxWriteIndex);
            memcpy(rxRing + rxWriteIndex, bytes, size_t(first));
            memcpy(rxRing, bytes + first, size_t(value.size() - first));
            rxWriteIndex = (rxWriteIndex + value.size()) % RingSize;
        }
    }
    {
        QMutexLocker lock(&rcCreditsMutex);
        --rcCredits;
    }
    wakeWaiter();
}

void BrivaneBleTio::receiveTransmitCredits(const QByteArray &value)
{
    if (value.isEmpty())
        return;
    {
        QMutexLocker lock(&trCreditsMutex);
        trCredits += quint8(value.at(0));
    }
    wakeWaiter();
}

void BrivaneBleTio::markDisconnected()
{
    disconnected = true;
    wakeWaiter();
}

int BrivaneBleTio::receiveCredits()
{
    QMutexLocker lock(&rcCreditsMutex);
    return rcCredits;
}

int BrivaneBleTio::transmitCredits()
{
    QMutexLocker lock(&trCreditsMutex);
    return trCredits;
}
