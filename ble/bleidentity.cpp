/*
 * Brings a monitor's command channel into step, reads its serial and label, and enters the device
 * in the scan registry. A probe comes before the read on the same connected link, and both ask the
 * gate again after an exchange, so a mode change ends the work early. BleDownload::run uses the
 * pair on its own link, while retrieveDeviceInfo opens one for the target set beforehand and asks
 * for Scan afterwards.
 */
#include "bleidentity.h"

#include "blemodegate.h"
#include "blescanregistry.h"
#include "brivanebletio.h"
#include "syncannotations.h"

#include <QDateTime>
#include <QStringList>
#include <QtDebug>

namespace {
constexpr int kProbeTries = 3;
constexpr int kProbeDrainMs = 250;
// The last serial group takes four characters from 35 on, so the answer must reach character 38:
// 35 + 4 = 39. On a shorter one mid() would give a short or empty group without any error.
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

BleIdentityExchange::BleIdentityExchange(BleModeGate &gate, BleScanRegistry &registry, const QString &adapterPath,
                                         QObject *parent)
    : QObject(parent), gate(gate), registry(registry), adapterPath(adapterPath)
{
}

BleIdentityExchange::ProbeOutcome BleIdentityExchange::probe(BrivaneBleTio &link, Mode mode, bool drainFirst)
{
    // Ends by the third pass at the latest: that reply counts as InStep whatever its text, so
    // InStep does not prove that "ERR" was seen.
    for (int probe = 1;; ++probe) {
        if (drainFirst)
            link.drainInput(kProbeDrainMs);
        const CommandReply reply = link.transact(QString());
        if (reply.status != LinkStatus::Ok)
            return ProbeOutcome::LinkFailed;
        if (!gate.isRequested(mode))
            return ProbeOutcome::ModeLeft;
        // "ERR" is the interpreter's answer to an empty command: in step.
        if (reply.text == QLatin1String("ERR") || probe >= kProbeTries)
            return ProbeOutcome::InStep;
    }
}

BleIdentityExchange::Outcome BleIdentityExchange::read(BrivaneBleTio &link, ScanListItem &item, Mode mode)
{
    CommandReply reply = link.transact(QStringLiteral("READI"));
    // Asked before the status is looked at, so an exchange cut short by a mode change is reported
    // as ModeLeft, not as a failed identity.
    if (!gate.isRequested(mode))
        return Outcome::ModeLeft;
    if (reply.status != LinkStatus::Ok || reply.text == QLatin1String("ERR")
        || reply.text.size() < kIdentityMinLength)
        return Outcome::NotIdentified;
    const QString serialId = serialFromIdentity(reply.text);

    reply = link.readReply();
    if (!gate.isRequested(mode))
        return Outcome::ModeLeft;
    if (reply.status != LinkStatus::Ok || reply.text != QLatin1String("OK"))
        return Outcome::NotIdentified;

    reply = link.transact(QStringLiteral("GETPRM LABEL"));
    if (!gate.isRequested(mode))
        return Outcome::ModeLeft;
    if (reply.status != LinkStatus::Ok)
        return Outcome::NotIdentified;
    // Stays empty when the first reply is not "OK"; the device still counts as identified, by its
    // serial.
    QString label;
    if (reply.text == QLatin1String("OK")) {
        reply = link.readReply();
        if (!gate.isRequested(mode))
            return Outcome::ModeLeft;
        label = reply.text;
    }

    registry.rememberIdentity(item.address, BleTypes::KnownDevice{serialId, label});
    item.deviceSerialId = serialId;
    item.deviceLabel = label;
    item.identityKnown = true;
    registry.storeScanItem(item);
    emit identified();
    return Outcome::Identified;
}

void BleIdentityExchange::setRetrieveTarget(const ScanListItem &item)
{
    SyncLocker lock(&targetMutex);
    retrieveTarget = item;
}

void BleIdentityExchange::retrieveDeviceInfo()
{
    ScanListItem item;
    {
        SyncLocker lock(&targetMutex);
        item = retrieveTarget;
    }
    // Taken before connecting, so a failure is recorded with the time the attempt began, not the
    // time it ended.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    BrivaneBleTio link;
    link.setKeepGoing([this] { return gate.holds(BleTypes::InfoRetrieve); });
    bool identified = false;
    if (link.connectToDevice(item.address, adapterPath)) {
        if (probe(link, BleTypes::InfoRetrieve, false) == ProbeOutcome::InStep)
            identified = read(link, item, BleTypes::InfoRetrieve) == Outcome::Identified;
    }
    link.disconnectFromDevice();
    if (!identified) {
        qDebug().nospace() << "Info retrieve failed " << item.address << ", updating table";
        registry.recordRetrieveFailure(item.address, t0);
    }
    gate.requestIfStill(BleTypes::InfoRetrieve, BleTypes::Scan);
}
