#pragma once

// Records for download tests: a valid record data blob of a given length, an
// analysis header, and a simulated monitor holding them.

#include "recorddatawriter.h"
#include "simulator.h"

#include <QByteArray>
#include <QVariantMap>

#include <cmath>

namespace BrivaneTest {

// A recording of the given length at 16 samples a second, one or two fetuses;
// the counter makes records of the same length differ.
inline QByteArray downloadRecordData(int seconds, int fetuses = 1, int counter = 1,
                                     const QByteArray &serial = "QVX70000000000000000")
{
    RecordDataContent content;
    content.serial = serial;
    content.counter = QByteArray::number(counter);
    content.numfet = fetuses == 2 ? '2' : '1';
    const int samples = seconds * 16;
    content.fhr1.resize(samples);
    content.toco.resize(samples);
    if (fetuses == 2)
        content.fhr2.resize(samples);
    for (int i = 0; i < samples; ++i) {
        const double t = i / 16.0 + counter;
        content.fhr1[i] = float(140 + 8 * std::sin(t / 20));
        if (fetuses == 2)
            content.fhr2[i] = float(125 + 6 * std::cos(t / 25));
        content.toco[i] = float(20 + 40 * std::pow(std::sin(t / 90), 8));
    }
    return writeRecordData(content);
}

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
