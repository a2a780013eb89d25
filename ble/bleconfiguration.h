#pragma once

#include "bletypes.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class BleIdentityExchange;
class BleModeGate;
class BrivaneBleTio;

// Configuration mode: a command link held open to one monitor while its
// dialog is on screen, kept alive with "POLL", over which a new label is
// written and the identity read back. A broken link is reopened after a pause
// for as long as the mode is asked for.
class BleConfiguration : public QObject
{
    Q_OBJECT
public:
    using ScanListItem = BleTypes::ScanListItem;

    // How one connection of the procedure ended.
    enum class Outcome {
        NotConnected,      // the link did not come up
        ExchangeRefused,   // the monitor did not open its command exchange
        LinkLost,          // the link broke, a poll or the read-back failed
        LabelRefused,      // the monitor refused a label
        ModeLeft,          // another mode was asked for, or the manager stops
    };

    BleConfiguration(BleModeGate &gate, BleIdentityExchange &identity, const QString &adapterPath,
                     QObject *parent = nullptr);
    ~BleConfiguration() override;

    // Any thread, before the mode is asked for.
    void setTarget(const ScanListItem &item);
    // Only the newest label request is kept; one that is replaced, that
    // cannot be sent as typed, or that no run will take gets done(false).
    // done gets the outcome once; it may run on either thread and after its
    // requester is gone.
    void requestLabelChange(const QString &label, std::function<void(bool)> done);
    BleTypes::ConfigLinkState linkState() const { return BleTypes::ConfigLinkState(state.load()); }

    // Worker thread, in Configuration: connections to the target until
    // another mode is asked for.
    void process();

signals:
    void labelRefused();

private:
    struct LabelRequest
    {
        QString label;
        std::function<void(bool)> done;
    };

    Outcome runConnection(BrivaneBleTio &link, ScanListItem &item);
    // Nothing once the command exchange is open, else how it ended.
    std::optional<Outcome> openExchange(BrivaneBleTio &link);
    // Keeps the open exchange alive and writes the labels asked for.
    Outcome holdExchange(BrivaneBleTio &link, ScanListItem &item);
    std::unique_ptr<LabelRequest> takeLabelRequest();
    void dropPendingLabelRequest();
    static void refuse(std::unique_ptr<LabelRequest> request);

    BleModeGate &gate;
    BleIdentityExchange &identity;
    const QString &adapterPath;

    QMutex mutex;
    ScanListItem target;                                  // mutex
    std::unique_ptr<LabelRequest> pendingLabelRequest;   // mutex
    std::atomic<int> state{BleTypes::NotConnected};
};
