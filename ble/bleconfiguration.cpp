/*
 * Runs configuration mode on the worker thread and takes label requests from the UI. process()
 * makes one connection after another to the target; each runs through runConnection, which opens
 * the command exchange and then holds it, polling and writing labels, until the link or the mode
 * ends. The way a connection ended travels back up as an Outcome, and only a refused label is
 * reported to the user. The one waiting label request passes between the threads under the mutex,
 * and whoever takes it out owes its callback an answer.
 */
#include "bleconfiguration.h"

#include "bleidentity.h"
#include "blemodegate.h"
#include "brivanebletio.h"
#include "syncannotations.h"

#include <QElapsedTimer>
#include <QtDebug>

namespace {
constexpr int kPollIntervalMs = 5000;
constexpr int kPollSliceMs = 100;
constexpr int kReconnectPauseMs = 3000;

// Both parts count: the link must have delivered a reply, and its text must be exactly "OK".
bool isOk(const CommandReply &reply)
{
    return reply.status == LinkStatus::Ok && reply.text == QLatin1String("OK");
}
} // namespace

BleConfiguration::BleConfiguration(BleModeGate &gate, BleIdentityExchange &identity, const QString &adapterPath,
                                   QObject *parent)
    : QObject(parent), gate(gate), identity(identity), adapterPath(adapterPath)
{
}

BleConfiguration::~BleConfiguration()
{
    dropPendingLabelRequest();
}

void BleConfiguration::setTarget(const ScanListItem &item)
{
    SyncLocker lock(&mutex);
    target = item;
}

// Takes ownership, so the request is gone once answered; a null request or an empty callback is
// ignored. Callers release the mutex first, so a callback may ask for another label without
// deadlocking on it.
void BleConfiguration::refuse(std::unique_ptr<LabelRequest> request)
{
    if (request && request->done)
        request->done(false);
}

void BleConfiguration::requestLabelChange(const QString &label, std::function<void(bool)> done)
{
    // The label goes into the frame unquoted: a control byte in it would end
    // the command early or smuggle in another one.
    const bool sendable = BrivaneBleTio::canSendText(label);
    if (!sendable)
        qWarning() << "Ble::requestLabelChange: label cannot be sent as typed:" << label;

    // Built even for a label that cannot be sent, so that its callback is answered by the same
    // path at the end.
    std::unique_ptr<LabelRequest> request(new LabelRequest{label, std::move(done)});
    std::unique_ptr<LabelRequest> replaced;
    // Outside Configuration no run would take the request; kept, it would
    // reach whatever device the next run opens. Taken under the gate, so the
    // mode cannot move away between the check and the hand-over.
    const bool taken = sendable && gate.whileRequested(BleTypes::Configuration, [&] {
        SyncLocker lock(&mutex);
        replaced = std::move(pendingLabelRequest);
        pendingLabelRequest = std::move(request);
    });
    // A request that is not accepted also withdraws the older one. If "A" is waiting and "B"
    // contains a control byte, both get done(false) and nothing stays pending.
    if (!taken) {
        SyncLocker lock(&mutex);
        replaced = std::move(pendingLabelRequest);
    }
    refuse(std::move(replaced));
    // Null by now if the request was handed over, so this answers only one that was not.
    refuse(std::move(request));
}

std::unique_ptr<BleConfiguration::LabelRequest> BleConfiguration::takeLabelRequest()
{
    SyncLocker lock(&mutex);
    // The move leaves the member null, so a request can be taken only once.
    return std::move(pendingLabelRequest);
}

void BleConfiguration::dropPendingLabelRequest()
{
    refuse(takeLabelRequest());
}

void BleConfiguration::process()
{
    ScanListItem item;
    {
        SyncLocker lock(&mutex);
        // Copied once per run: a target set while the run lasts takes effect in the next one.
        item = target;
    }
    state = BleTypes::NotConnected;
    while (gate.holds(BleTypes::Configuration)) {
        BrivaneBleTio link;
        // Lets the link give up its own waits when the mode changes, not just the loops here.
        link.setKeepGoing([this] { return gate.holds(BleTypes::Configuration); });
        // Refused labels are told to the user; every other ending is retried.
        if (runConnection(link, item) == Outcome::LabelRefused)
            emit labelRefused();

        // Set before the disconnect, so the dialog reads NotConnected throughout the teardown and
        // the pause.
        state = BleTypes::NotConnected;
        link.disconnectFromDevice();
        QElapsedTimer pause;
        pause.start();
        // Waits in short slices, so a mode change ends the pause within about 100 ms instead of
        // after the full 3 s.
        while (gate.holds(BleTypes::Configuration) && pause.elapsed() < kReconnectPauseMs)
            bleWaitWithEvents(kPollSliceMs);
    }
    // A request the run did not take must not reach the device of a later run.
    dropPendingLabelRequest();
}

std::optional<BleConfiguration::Outcome> BleConfiguration::openExchange(BrivaneBleTio &link)
{
    switch (identity.probe(link, BleTypes::Configuration, false)) {
    case BleIdentityExchange::ProbeOutcome::LinkFailed:
        qDebug() << "Empty command failed";
        qDebug() << "Config state break";
        return Outcome::LinkLost;
    case BleIdentityExchange::ProbeOutcome::ModeLeft:
        qDebug() << "Mode transition";
        qDebug() << "Config state break";
        return Outcome::ModeLeft;
    case BleIdentityExchange::ProbeOutcome::InStep:
        break;
    }

    const CommandReply reply = link.transact(QStringLiteral("CONNECT"));
    if (!isOk(reply)) {
        qDebug().nospace() << "Connect command failed: " << reply.status << "," << reply.text;
        return Outcome::ExchangeRefused;
    }
    // The mode may have changed while the reply to CONNECT was awaited.
    if (!gate.isRequested(BleTypes::Configuration)) {
        qDebug() << "Mode transition break";
        return Outcome::ModeLeft;
    }
    return std::nullopt;
}

BleConfiguration::Outcome BleConfiguration::runConnection(BrivaneBleTio &link, ScanListItem &item)
{
    state = BleTypes::Connecting;
    if (!link.connectToDevice(item.address, adapterPath))
        return Outcome::NotConnected;
    state = BleTypes::Connected;
    if (const std::optional<Outcome> refused = openExchange(link))
        return *refused;
    const Outcome end = holdExchange(link, item);
    // Sent however the exchange ended; the reply is ignored because process() drops the link next.
    link.transact(QStringLiteral("DISCON"));
    return end;
}

BleConfiguration::Outcome BleConfiguration::holdExchange(BrivaneBleTio &link, ScanListItem &item)
{
    QElapsedTimer sincePoll;
    sincePoll.start();
    while (!link.isDisconnected() && gate.holds(BleTypes::Configuration)) {
        // From here the request belongs to this pass: a newer one can no longer replace it, and
        // both paths below answer it.
        const std::unique_ptr<LabelRequest> request = takeLabelRequest();
        if (!request) {
            bleWaitWithEvents(kPollSliceMs);
            // Checked only on passes without a label to write, so a POLL goes out at the first
            // such pass after more than 5 s.
            if (sincePoll.elapsed() > kPollIntervalMs) {
                sincePoll.restart();
                if (!isOk(link.transact(QStringLiteral("POLL"))))
                    return Outcome::LinkLost;
            }
            continue;
        }

        const CommandReply reply = link.transact(QStringLiteral("SETPRM LABEL,") + request->label);
        // A link error counts as a refusal too, since isOk() also checks the status.
        if (!isOk(reply)) {
            if (request->done)
                request->done(false);
            qDebug().nospace() << "Setprm command failed: " << reply.status << "," << reply.text;
            return Outcome::LabelRefused;
        }
        link.transact(QStringLiteral("DISCON"));
        // Read back, so the lists and the settings show what the device now
        // holds.
        const bool ok = identity.read(link, item, BleTypes::Configuration)
            == BleIdentityExchange::Outcome::Identified;
        // False here can also mean that the monitor accepted the label but the read-back failed.
        if (request->done)
            request->done(ok);
        if (!ok)
            return Outcome::LinkLost;
    }
    // The link is checked first, so a link that broke as the mode changed counts as lost.
    return link.isDisconnected() ? Outcome::LinkLost : Outcome::ModeLeft;
}
