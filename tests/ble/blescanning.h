#pragma once

// Brings a manager up on the simulated BlueZ the way start-up does and waits
// until the worker reports Scan and, when asked, BlueZ is discovering.

#include "ble.h"

#include <QElapsedTimer>
#include <QtTest>

#include <functional>
#include <memory>

inline bool startScanningManager(std::unique_ptr<Ble> &ble, int deadlineMs,
                                 const std::function<bool()> &discovering = {})
{
    ble.reset(new Ble);
    if (ble->init(QString()) != 0)
        return false;
    ble->startWorker();
    ble->requestScan();
    const auto scanning = [&] {
        return ble->currentMode() == Ble::Scan && (!discovering || discovering());
    };
    QElapsedTimer elapsed;
    elapsed.start();
    while (!scanning() && elapsed.elapsed() < deadlineMs)
        QTest::qWait(20);
    return ble->currentMode() == Ble::Scan;
}
