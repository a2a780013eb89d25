#pragma once

#include "bletypes.h"

#include <QMutex>
#include <QObject>

class BleModeGate;
class BleScanRegistry;
class BrivaneBleTio;

// The identity exchange every connection to a monitor starts with (a probe
// of the command channel, then the serial and the label), and the
// InfoRetrieve procedure that runs it for a device discovery found
// unidentified.
class BleIdentityExchange : public QObject
{
    Q_OBJECT
public:
    using ScanListItem = BleTypes::ScanListItem;
    using Mode = BleTypes::BleMode;

    enum class ProbeOutcome { InStep, LinkFailed, ModeLeft };
    enum class Outcome { Identified, NotIdentified, ModeLeft };

    BleIdentityExchange(BleModeGate &gate, BleScanRegistry &registry, const QString &adapterPath,
                        QObject *parent = nullptr);

    // Sends empty commands until the interpreter answers one with "ERR" (in
    // step), or three went through; drainFirst drops what is left in the
    // input before each. Gives up once mode is no longer asked for.
    ProbeOutcome probe(BrivaneBleTio &link, Mode mode, bool drainFirst);
    // Reads the serial and the label into item, remembers them and lists item.
    Outcome read(BrivaneBleTio &link, ScanListItem &item, Mode mode);

    // Any thread, under the mode gate's lock: the device InfoRetrieve reads.
    void setRetrieveTarget(const ScanListItem &item);
    // Worker thread, in InfoRetrieve: one identity read from the target, then
    // back to Scan unless something else was asked for meanwhile.
    void retrieveDeviceInfo();

signals:
    // A device's identity was read and listed.
    void identified();

private:
    BleModeGate &gate;
    BleScanRegistry &registry;
    const QString &adapterPath;

    QMutex targetMutex;
    ScanListItem retrieveTarget;   // targetMutex
};
