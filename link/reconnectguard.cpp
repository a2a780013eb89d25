/*
 * Remembers each address's latest disconnect under a mutex and works out how much of its pause is
 * left.
 */
#include "reconnectguard.h"

#include <QDateTime>
#include <QMutexLocker>

qint64 ReconnectGuard::pauseBefore(quint64 address) const
{
    QMutexLocker lock(&mutex);
    const auto it = lastDisconnectTimes.constFind(address);
    if (it == lastDisconnectTimes.constEnd())
        return 0;
    const qint64 since = QDateTime::currentMSecsSinceEpoch() - it.value();
    // 5000 ms after the disconnect 7000 remain; from 12000 ms on, 0.
    return since <= PauseMs - 1 ? PauseMs - since : 0;
}

void ReconnectGuard::recordDisconnect(quint64 address)
{
    QMutexLocker lock(&mutex);
    lastDisconnectTimes[address] = QDateTime::currentMSecsSinceEpoch();
}
