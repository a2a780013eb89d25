#pragma once

#include "brivanebletio.h"

#include <QByteArray>

#include <functional>

// Outcome of one XMODEM-1K reception.
struct XModemResult
{
    // TooLong: a new block would not fit the capacity the transfer was given;
    // NoMemory: the buffer for that capacity could not be had.
    enum Status : int { Complete = 0, Failed = 1, Cancelled = 2, TooLong = 3, NoMemory = 4 };
    int received = 0;   // bytes stored in the caller's buffer, a multiple of 1024
    int status = Failed;
};

using XModemKeepGoing = std::function<bool()>;
using XModemProgress = std::function<void(const unsigned char *data, int receivedSoFar)>;
// Told the data of the first block (1024 bytes), says how many bytes the
// whole transfer may hold: a file that announces its own length is received
// into exactly what that length needs, and a longer transfer fails.
using XModemCapacity = std::function<int(const unsigned char *firstBlock)>;

// The receiving side of XMODEM-1K/CRC over a link's byte stream; one object
// per transfer, reading each block into a buffer of its own.
class XModemReceiver
{
public:
    static constexpr int BlockSize = 1029;   // STX, number, complement, 1024 data bytes, CRC

    explicit XModemReceiver(CreditStream &stream);

    // Receives one transfer into buf from its start. The transfer may hold
    // buf's size, or, with capacity, what capacity says once the first block
    // is in (buf is resized to it). keepGoing is asked before each step;
    // progress is called after each new block is stored.
    XModemResult receive(QByteArray &buf, const XModemKeepGoing &keepGoing = {}, const XModemProgress &progress = {},
                         const XModemCapacity &capacity = {});
    // Asks the sender for CRC mode until the first block header (STX) arrives.
    ReadResult xModemHandshake();

private:
    void sendControl(unsigned char byte);
    void nak(int &errors);

    CreditStream &stream;
    unsigned char block[BlockSize] = {};
};

// One transfer over the link, as XModemReceiver::receive.
XModemResult xModem(BrivaneBleTio &link, QByteArray &buf, const XModemKeepGoing &keepGoing = {},
                    const XModemProgress &progress = {}, const XModemCapacity &capacity = {});
