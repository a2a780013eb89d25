#pragma once

#include "bletypes.h"

#include <QMutex>

#include <atomic>
#include <functional>

// The manager's mode, and all its procedures see of it: what was asked for,
// what the worker is in, whether it is between the two, and whether the
// manager is stopping. Requests come from any thread; only the worker moves
// the active mode, and only between passes of its loop.
class BleModeGate
{
public:
    using Mode = BleTypes::BleMode;

    // Any thread. Sets the request as soon as no transition is under way,
    // trying for up to kModeRequestTimeoutMs; false when the manager is
    // stopping (for any mode but Idle) or the worker stayed in a transition
    // that long. whenSet runs under the gate's lock as the request is set, so
    // state that goes with the mode changes with it; it must not call the gate.
    bool request(Mode mode, const std::function<void()> &whenSet = {});
    // The mode the worker is in (its entry work done).
    Mode active() const;
    // Whether mode is still the one asked for: its procedure goes on.
    bool isRequested(Mode mode) const { return requestedMode == mode; }
    // The same, and the manager is not stopping: a link gives up its long
    // waits once this is false.
    bool holds(Mode mode) const { return isRequested(mode) && !stopRequested; }
    // Whether nothing else has been asked for since the worker entered its
    // current mode.
    bool settled() const;
    // Worker thread: a procedure going back to next on its own, unless the
    // user asked for something else meanwhile.
    void requestIfStill(Mode expected, Mode next);
    // Runs fn under the gate's lock if mode is asked for, so what fn leaves
    // for that mode's run cannot outlive the request unseen. Whether it ran.
    bool whileRequested(Mode mode, const std::function<void()> &fn);
    // Discovery reports count while Scan is asked for and the worker is in it
    // or entering it. Runs decide under the lock then; its true answer asks
    // for InfoRetrieve in the same step.
    void whileScanReportsWanted(const std::function<bool()> &decide);
    // Discovery is paused for an identity read, asked for or running.
    bool pausedForIdentity() const;

    void setStopping(bool stopping) { stopRequested = stopping; }
    bool stopping() const { return stopRequested; }

    // Worker thread, once per pass of its loop: the mode asked for and the
    // one it is in; a transition is pending from here while they differ.
    struct Pass
    {
        Mode requested;
        Mode active;
    };
    Pass beginPass();
    // The worker has done the entry work of mode: it is now the active one.
    void entered(Mode mode);
    // The worker's loop starts or ends: no transition can be under way.
    void clearTransition();

private:
    mutable QMutex mutex;
    Mode activeMode = BleTypes::Idle;             // mutex; written by the worker only
    std::atomic<int> requestedMode{BleTypes::Idle};   // written under mutex, polled without
    bool transitionPending = false;               // mutex
    std::atomic<bool> stopRequested{false};
};

// Worker thread: the only way the worker waits, so queued D-Bus signals keep
// arriving while it does.
void bleWaitWithEvents(int ms);
