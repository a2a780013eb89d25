#pragma once

#include <QDate>
#include <QTime>
#include <QtGlobal>

// Local calendar day and time of moments given in milliseconds since the
// epoch, exactly as QDateTime gives them in local time. QDateTime asks the
// C library to reread the time zone on every conversion; a clock reads it
// once, when it is made, so a list of a thousand times costs one reread.
class LocalClock
{
public:
    LocalClock();

    struct DayTime
    {
        QDate date;
        QTime time;
    };
    DayTime at(qint64 msecsSinceEpoch) const;
};
