#pragma once

#include "brivanebletio.h"

#include <functional>

// Outcome of one XMODEM-1K reception.
struct XModemResult
{
    enum Status : int { Complete = 0, Failed = 1, Cancelled = 2 };
    int received = 0;   // bytes stored in the caller's buffer, a multiple of 1024
    int status = Failed;
};

using XModemKeepGoing = std::function<bool()>;
using XModemProgress = std::function<void(const unsigned char *data, int receivedSoFar)>;

// Asks the sender for CRC mode until the first block header (STX) arrives.
ReadResult xModemHandshake(BrivaneBleTio &link);

// Receives one XMODEM-1K/CRC transfer into buf. keepGoing is asked before each
// step; progress is called after each new block is stored.
XModemResult xModem(BrivaneBleTio &link, char *buf, int bufSize,
                    const XModemKeepGoing &keepGoing = {}, const XModemProgress &progress = {});
