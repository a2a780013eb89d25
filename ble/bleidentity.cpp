// The identity exchange every connection to a monitor starts with, and the
// InfoRetrieve procedure that runs it for a device discovery found unidentified.
#include "ble.h"

#include "brivanebletio.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QtDebug>

namespace {
constexpr int kProbeTries = 3;
constexpr int kProbeDrainMs = 250;
constexpr int kIdentityMinLength = 39;

// Characters 0-3, 5-8, 10-13, 15-18 and 35-38 of the "READI" answer.
QString serialFromIdentity(const QString &identity)
{
    static const int starts[] = {0, 5, 10, 15, 35};
    QStringList groups;
    for (int start : starts)
        groups << identity.mid(start, 4);
    return groups.join(QLatin1Char('-'));
}
} // namespace

bool Ble::probeCommandChannel(BrivaneBleTio &link, int expectedMode, bool drainFirst)
{
    for (int probe = 1;; ++probe) {
        if (drainFirst)
            link.drainInput(kProbeDrainMs);
        const CommandReply reply = link.transact(QString());
        if (reply.status != LinkStatus::Ok)
            return false;
        if (requestedMode != expectedMode)
            return false;
        // "ERR" is the interpreter's answer to an empty command: in step.
        if (reply.text == QLatin1String("ERR") || probe >= kProbeTries)
            return true;
    }
}

bool Ble::readDeviceIdentity(BrivaneBleTio &link, ScanListItem &item, int expectedMode)
{
    CommandReply reply = link.transact(QStringLiteral("READI"));
    if (requestedMode != expectedMode || reply.status != LinkStatus::Ok)
        return false;
    if (reply.text == QLatin1String("ERR") || reply.text.size() < kIdentityMinLength)
        return false;
    const QString serialId = serialFromIdentity(reply.text);

    reply = link.readReply();
    if (requestedMode != expectedMode || reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK"))
        return false;

    reply = link.transact(QStringLiteral("GETPRM LABEL"));
    if (requestedMode != expectedMode || reply.status != LinkStatus::Ok)
        return false;
    QString label;
    if (reply.text == QLatin1String("OK")) {
        reply = link.readReply();
        if (requestedMode != expectedMode)
            return false;
        label = reply.text;
    }

    {
        QMutexLocker lock(&knownDevicesMutex);
        knownDevices.insert(item.address, KnownDevice{serialId, label});
    }
    item.deviceSerialId = serialId;
    item.deviceLabel = label;
    item.identityKnown = true;
    storeScanItem(item);
    if (retainDevicesInfoLocally)
        saveSettings();
    emit scanListUpdated();
    return true;
}

void Ble::retrieveDeviceInfo(ScanListItem item)
{
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    BrivaneBleTio link(reconnectGuard);
    link.setKeepGoing([this] { return stillRequested(InfoRetrieve); });
    bool identified = false;
    if (link.connectToDevice(item.address, adapterPath)) {
        if (probeCommandChannel(link, InfoRetrieve, false))
            identified = readDeviceIdentity(link, item, InfoRetrieve);
    }
    link.disconnectFromDevice();
    if (!identified) {
        qDebug().nospace() << "Info retrieve failed " << item.address << ", updating table";
        infoRetrieveFailures[item.address] = t0;
    }
    requestModeIfStill(InfoRetrieve, Scan);
}
