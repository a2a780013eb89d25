#pragma once

// Records for download tests: an analysis header, and a simulated monitor
// holding a record (syntheticRecordData makes the record data).

#include "recordfixtures.h"
#include "simulator.h"

#include <QByteArray>
#include <QVariantMap>

namespace BrivaneTest {

// An analysis header of whole 1024-byte blocks with a recognisable pattern.
inline QByteArray downloadRecordHdr(int seed = 1)
{
    QByteArray hdr(5120, 0);
    for (int i = 0; i < hdr.size(); ++i)
        hdr[i] = char(((i * 31 + seed * 7) ^ (i >> 8)) & 0xFF);
    return hdr;
}

// A monitor that holds the given record; eraseDelayMs short to keep tests quick.
inline QVariantMap downloadMonitorProps(const QString &address, const QString &serial, const QString &label,
                                        const QByteArray &recordData, const QByteArray &recordHdr)
{
    QVariantMap props = Simulator::monitorProps(address, QStringLiteral("QVX-740"), -55, serial, label);
    props.insert(QStringLiteral("recordData"), recordData);
    props.insert(QStringLiteral("recordHdr"), recordHdr);
    props.insert(QStringLiteral("eraseDelayMs"), 50);
    return props;
}

} // namespace BrivaneTest
