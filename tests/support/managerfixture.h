#pragma once

// The simulated BlueZ and monitors on a private bus with the Bluetooth
// manager on it, for the tests that drive the manager end to end. A test
// class derives from it (after QObject) and keeps its test bodies as they
// are: simulator, ble and added are its members, listed() and addr() its
// look-ups. The fixture knows the manager only by its public calls.

#include "ble.h"
#include "blelog.h"
#include "brivanebletio.h"
#include "simulator.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace BrivaneTest {

class ManagerFixture
{
public:
    // A device address as the manager keeps it.
    static quint64 addr(const QString &text) { return BrivaneBleTio::addressFromText(text); }

protected:
    // In initTestCase: every log line collected (after the test framework's
    // own handler is in place) and the simulator up; errorString() says why not.
    bool startSimulator(const QStringList &options = {})
    {
        BleLog::install();
        return simulator.start(options);
    }
    QString errorString() const { return simulator.errorString(); }

    // In cleanup: the manager gone first (it may be connected to one of
    // them), then the devices the test added (listed in added).
    void resetManagerAndDevices()
    {
        ble.reset();
        removeAddedDevices();
    }
    // For tests that keep one manager through the suite.
    void removeAddedDevices()
    {
        for (const QString &address : qAsConst(added))
            simulator.removeDevice(address);
        added.clear();
    }

    // The manager's scan-list entry for the device; empty when not listed.
    Ble::ScanListItem listed(const QString &address) const
    {
        for (const Ble::ScanListItem &item : ble->scanList(false)) {
            if (item.address == addr(address))
                return item;
        }
        return {};
    }

    Simulator simulator;
    std::unique_ptr<Ble> ble;
    QStringList added;   // addresses the next reset removes
};

} // namespace BrivaneTest
