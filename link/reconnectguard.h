#pragma once

#include <QMap>
#include <QMutex>
#include <QtGlobal>

// The pause a device needs between one link's disconnect and the next
// connection: connected again at once, the monitor does not answer. One
// guard is shared by every link the Bluetooth manager opens; a link made
// without one keeps its own.
class ReconnectGuard
{
public:
    static constexpr qint64 PauseMs = 12000;

    // How long to wait before connecting to address: 0 when it was never
    // disconnected or long enough ago.
    qint64 pauseBefore(quint64 address) const;
    void recordDisconnect(quint64 address);

private:
    mutable QMutex mutex;
    QMap<quint64, qint64> lastDisconnectTimes;   // mutex; ms since the epoch
};
