/*
 * Joins the transport, the credit stream and the command channel into one link and routes the
 * stream's outgoing writes back to the transport. Data goes to one characteristic as commands
 * without a response, and credit grants go to another as requests.
 */
#include "brivanebletio.h"

#include "deviceaddress.h"

#include <QtDebug>

// Members are built in declaration order, so the guard exists before the transport takes its
// reference.
BrivaneBleTio::BrivaneBleTio(QObject *parent)
    : QObject(parent)
    , ownReconnectGuard(std::make_unique<ReconnectGuard>())
    , stream(*this, wait)
    , transport(stream, wait, *ownReconnectGuard)
    , channel(stream)
{
}

BrivaneBleTio::BrivaneBleTio(ReconnectGuard &reconnectGuard, QObject *parent)
    : QObject(parent)
    , stream(*this, wait)
    , transport(stream, wait, reconnectGuard)
    , channel(stream)
{
}

// Closes while the transport and the stream are still alive, since the transport does not close
// itself.
BrivaneBleTio::~BrivaneBleTio()
{
    disconnectFromDevice();
}

bool BrivaneBleTio::connectToDevice(quint64 address, const QString &adapterPath)
{
    // Reset before open, because credits and a disconnect reported while opening must survive into
    // the connection.
    stream.reset();
    if (!transport.open(address, adapterPath))
        return false;
    if (!stream.grantInitialCredits()) {
        qWarning() << "Failed to write initial RX credits";
        disconnectFromDevice();
        return false;
    }
    return true;
}

void BrivaneBleTio::disconnectFromDevice()
{
    // The stream keeps its bytes, credits and flags until the next connection.
    transport.close();
}

bool BrivaneBleTio::writeCharacteristic(const QString &path, const QByteArray &value, bool withResponse)
{
    return transport.writeCharacteristic(path, value, withResponse);
}

bool BrivaneBleTio::writeData(const QByteArray &chunk)
{
    return writeCharacteristic(transport.dataToDevicePath(), chunk, false);
}

bool BrivaneBleTio::writeReceiveCredits(const QByteArray &grant)
{
    return writeCharacteristic(transport.receiveCreditsPath(), grant, true);
}

QString BrivaneBleTio::addressToText(quint64 address)
{
    return DeviceAddress::toText(address);
}

quint64 BrivaneBleTio::addressFromText(const QString &text)
{
    return DeviceAddress::fromText(text);
}
