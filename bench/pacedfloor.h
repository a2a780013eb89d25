#pragma once

// What the simulator's pacing charges for an XModem-1K transfer: a block's
// 1029 bytes leave as notifications of `payload` bytes at fixed connection
// events, `perInterval` of them an event, and the acknowledgement comes back
// before the next event, so each block costs a whole number of intervals.
struct PacedLink
{
    int payload = 20;
    int perInterval = 6;
    double intervalMs = 7.5;

    static constexpr int kBlockOnWire = 1029;

    int eventsPerBlock() const
    {
        const int notifications = (kBlockOnWire + payload - 1) / payload;
        return (notifications + perInterval - 1) / perInterval;
    }

    double blocksSeconds(int blocks) const { return blocks * eventsPerBlock() * intervalMs / 1000.0; }

    // The whole receiving call: the receiver's 250 ms quiet wait before its
    // first 'C', the blocks, the event that carries EOT and the 3 s quiet wait
    // after it.
    double xModemCallSeconds(int blocks) const { return 0.25 + blocksSeconds(blocks) + intervalMs / 1000.0 + 3.0; }
};
