#include "ble.h"

#include <QDateTime>
#include <QtDebug>

void Ble::retrieveDeviceInfo(ScanListItem item)
{
    // No link to the device yet: every identity read fails at once, which
    // keeps the device from being tried again for a while.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    qDebug() << "Info retrieve failed" << item.address << ", updating table";
    infoRetrieveFailures[item.address] = t0;
    if (requestedMode == InfoRetrieve)
        requestMode(Scan);
}
