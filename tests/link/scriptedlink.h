#pragma once

#include "brivanebletio.h"

#include <QByteArray>
#include <QTimer>

#include <functional>

// A link whose GATT transport is a scripted monitor in the same process: the
// host's writes are recorded and answered by a callback, and the device's
// bytes reach the receive path as notifications of at most `payload` bytes,
// one per event-loop pass, only while the device holds receive credits.
class ScriptedLink : public BrivaneBleTio
{
public:
    ScriptedLink()
    {
        delivery.setInterval(0);
        QObject::connect(&delivery, &QTimer::timeout, this, [this]() { deliver(); });
    }

    QByteArray dataWritten;      // bytes the host wrote to the data characteristic
    QByteArray creditsWritten;   // bytes the host wrote to the receive-credit characteristic
    int dataWrites = 0;          // number of data writes (chunks)
    bool failWrites = false;
    bool returnTransmitCredit = true;   // the device hands a credit back after each write
    bool ignoreCredits = false;         // send whether or not the host granted credits
    bool disconnectWhenSent = false;    // report the link lost once everything is delivered
    int payload = 20;
    std::function<void(ScriptedLink &, const QByteArray &)> onHostData;

    void deviceSend(const QByteArray &bytes)
    {
        pending += bytes;
        delivery.start();
    }
    int pendingBytes() const { return pending.size(); }
    void grantTransmitCredits(int n)
    {
        for (; n > 0; n -= 255)
            receiveTransmitCredits(QByteArray(1, char(qMin(n, 255))));
    }

    bool writeCharacteristic(const QString &, const QByteArray &value, bool withResponse) override
    {
        if (failWrites)
            return false;
        if (withResponse) {
            creditsWritten += value;
            delivery.start();
            return true;
        }
        dataWritten += value;
        ++dataWrites;
        if (returnTransmitCredit)
            grantTransmitCredits(1);
        if (onHostData)
            onHostData(*this, value);
        return true;
    }

private:
    void deliver()
    {
        if (pending.isEmpty()) {
            delivery.stop();
            if (disconnectWhenSent)
                markDisconnected();
            return;
        }
        if (!ignoreCredits && receiveCredits() <= 0) {
            delivery.stop();   // restarted by the next credit grant
            return;
        }
        const QByteArray chunk = pending.left(payload);
        pending.remove(0, chunk.size());
        receiveNotification(chunk);
    }

    QTimer delivery;
    QByteArray pending;
};
