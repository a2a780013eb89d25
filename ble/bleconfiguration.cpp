// Configuration mode: a command link held open to one monitor while its
// dialog is on screen, kept alive with "POLL", over which a new label is
// written and the identity read back. A broken link is reopened after a pause
// for as long as the mode is asked for.
#include "ble.h"

#include "brivanebletio.h"
#include "syncannotations.h"

#include <QElapsedTimer>
#include <QtDebug>

namespace {
constexpr int kProbeTries = 3;
constexpr int kPollIntervalMs = 5000;
constexpr int kPollSliceMs = 100;
constexpr int kReconnectPauseMs = 3000;

bool isOk(const CommandReply &reply)
{
    return reply.status == LinkStatus::Ok && reply.text == QLatin1String("OK");
}
} // namespace

void Ble::requestConfiguration(const ScanListItem &item)
{
    {
        SyncLocker lock(&stateMutex);
        configTarget = item;
    }
    requestMode(Configuration);
}

void Ble::requestLabelChange(const QString &label, std::function<void(bool)> done)
{
    // The label goes into the frame unquoted: a control byte in it would end
    // the command early or smuggle in another one.
    const bool sendable = BrivaneBleTio::canSendText(label);
    if (!sendable)
        qWarning() << "Ble::requestLabelChange: label cannot be sent as typed:" << label;

    SyncLocker lock(&stateMutex);
    if (pendingLabelRequest) {
        if (pendingLabelRequest->done)
            pendingLabelRequest->done(false);
        pendingLabelRequest.reset();
    }
    // Outside Configuration no run would take the request; kept, it would
    // reach whatever device the next run opens.
    if (!sendable || requestedMode != Configuration) {
        if (done)
            done(false);
        return;
    }
    pendingLabelRequest.reset(new LabelRequest{label, std::move(done)});
}

void Ble::dropPendingLabelRequest()
{
    std::unique_ptr<LabelRequest> request;
    {
        SyncLocker lock(&stateMutex);
        request = std::move(pendingLabelRequest);
    }
    if (request && request->done)
        request->done(false);
}

void Ble::processConfigurationState(ScanListItem item)
{
    runConfigurationAttempts(item);
    // A request the run did not take must not reach the device of a later run.
    dropPendingLabelRequest();
}

bool Ble::openConfigurationExchange(BrivaneBleTio &link)
{
    for (int probe = 1;; ++probe) {
        const CommandReply reply = link.transact(QString());
        if (reply.status != LinkStatus::Ok) {
            qDebug() << "Empty command failed";
            qDebug() << "Config state break";
            return false;
        }
        if (reply.text == QLatin1String("ERR")) {
            if (requestedMode == Configuration)
                break;
            qDebug() << "Config state break";
            return false;
        }
        if (requestedMode != Configuration) {
            qDebug() << "Mode transition";
            qDebug() << "Config state break";
            return false;
        }
        if (probe >= kProbeTries)
            break;
    }

    const CommandReply reply = link.transact(QStringLiteral("CONNECT"));
    if (!isOk(reply)) {
        qDebug().nospace() << "Connect command failed: " << reply.status << "," << reply.text;
        return false;
    }
    if (requestedMode != Configuration) {
        qDebug() << "Mode transition break";
        return false;
    }
    return true;
}

void Ble::runConfigurationAttempts(ScanListItem &item)
{
    linkState = NotConnected;
    while (requestedMode == Configuration && !stopRequested) {
        BrivaneBleTio link(reconnectGuard);
        link.setKeepGoing([this] { return stillRequested(Configuration); });
        linkState = Connecting;
        if (link.connectToDevice(item.address, adapterPath)) {
            linkState = Connected;
            if (openConfigurationExchange(link)) {
                QElapsedTimer sincePoll;
                sincePoll.start();
                while (!link.isDisconnected() && requestedMode == Configuration && !stopRequested) {
                    std::unique_ptr<LabelRequest> request;
                    {
                        SyncLocker lock(&stateMutex);
                        request = std::move(pendingLabelRequest);
                    }
                    if (!request) {
                        waitWithEvents(kPollSliceMs);
                        if (sincePoll.elapsed() > kPollIntervalMs) {
                            sincePoll.restart();
                            if (!isOk(link.transact(QStringLiteral("POLL"))))
                                break;
                        }
                        continue;
                    }

                    const CommandReply reply = link.transact(QStringLiteral("SETPRM LABEL,") + request->label);
                    if (isOk(reply)) {
                        link.transact(QStringLiteral("DISCON"));
                        // Read back, so the lists and the settings show what
                        // the device now holds.
                        const bool ok = readDeviceIdentity(link, item, Configuration);
                        if (request->done)
                            request->done(ok);
                        if (!ok)
                            break;
                        continue;
                    }
                    if (request->done)
                        request->done(false);
                    qDebug().nospace() << "Setprm command failed: " << reply.status << "," << reply.text;
                    emit bleErrorToast(QStringLiteral("configurationToastTitle"),
                                       QStringLiteral("configurationLabelSetupFailed"));
                    break;
                }
                link.transact(QStringLiteral("DISCON"));
            }
        }

        linkState = NotConnected;
        link.disconnectFromDevice();
        QElapsedTimer pause;
        pause.start();
        while (requestedMode == Configuration && !stopRequested && pause.elapsed() < kReconnectPauseMs)
            waitWithEvents(kPollSliceMs);
    }
}
