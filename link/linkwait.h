#pragma once

#include <functional>

class QEventLoop;

// How a link waits on the Bluetooth worker thread: always inside a local
// event loop, so D-Bus replies and BlueZ's notifications keep arriving
// meanwhile. The receive path wakes the current wait early.
class LinkWait
{
public:
    // Runs the event loop for up to ms milliseconds; wake() ends it early,
    // so waiting for data costs no CPU.
    void waitFor(int ms);
    // Waited out in full: a wake that ends one wait early starts the next.
    void pauseFor(int ms);
    // Waits up to ms on loop in short slices, asking wanted() between them;
    // false as soon as it says no. A slice that ends early (loop quit by
    // the awaited reply) ends the wait with true.
    static bool waitWhileWanted(QEventLoop &loop, int ms, const std::function<bool()> &wanted);
    // Runs loop until it is quit or ms have passed.
    static void runLoopFor(QEventLoop &loop, int ms);
    void wake();

private:
    QEventLoop *current = nullptr;
};
