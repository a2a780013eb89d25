#pragma once

// A synthetic recording shared by the window, download and benchmark code.

#include "recorddatawriter.h"

#include <QByteArray>

#include <cmath>

namespace BrivaneTest {

// A recording of the given length at 16 samples a second, one or two
// fetuses: a gently varying heart rate per fetus and slow contractions. The
// record counter also shifts the traces, so records of the same length and
// serial differ in their samples too.
inline QByteArray syntheticRecordData(int seconds, int fetuses = 1, int counter = 1,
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
        const double t = i / 16.0 + (counter - 1);
        content.fhr1[i] = float(140 + 8 * std::sin(t / 20));
        if (fetuses == 2)
            content.fhr2[i] = float(125 + 6 * std::cos(t / 25));
        content.toco[i] = float(20 + 40 * std::pow(std::sin(t / 90), 8));
    }
    return writeRecordData(content);
}

} // namespace BrivaneTest
