#pragma once

// Small record fixtures and window look-ups shared by the window tests.

#include "recorddatawriter.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <cmath>

// A synthetic recording of the given length at 16 samples per second:
// a gently varying heart rate per fetus and slow contractions.
inline QByteArray syntheticRecordData(int seconds, int fetuses = 1)
{
    RecordDataContent content;
    content.numfet = fetuses == 2 ? '2' : '1';
    const int samples = seconds * 16;
    content.fhr1.resize(samples);
    content.toco.resize(samples);
    if (fetuses == 2)
        content.fhr2.resize(samples);
    for (int i = 0; i < samples; ++i) {
        const double t = i / 16.0;
        content.fhr1[i] = float(140 + 8 * std::sin(t / 20));
        if (fetuses == 2)
            content.fhr2[i] = float(125 + 6 * std::cos(t / 25));
        content.toco[i] = float(20 + 40 * std::pow(std::sin(t / 90), 8));
    }
    return writeRecordData(content);
}

inline qint64 localMs(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch();
}

template <typename T>
T *named(const QWidget &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

inline int itemId(const QTreeWidgetItem *item)
{
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}
