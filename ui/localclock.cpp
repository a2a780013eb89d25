#include "localclock.h"

#include <QDateTime>

#include <ctime>

namespace {
// QDateTime converts moments from the epoch up to the end of 2037 with the C
// library's localtime_r; moments outside that span follow its own rules.
constexpr qint64 kLastDirectMsecs = Q_INT64_C(2145916799999);
} // namespace

LocalClock::LocalClock()
{
    tzset();
}

LocalClock::DayTime LocalClock::at(qint64 msecsSinceEpoch) const
{
    if (msecsSinceEpoch >= 0 && msecsSinceEpoch <= kLastDirectMsecs) {
        const time_t seconds = time_t(msecsSinceEpoch / 1000);
        tm local;
        if (localtime_r(&seconds, &local)) {
            return {QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                    QTime(local.tm_hour, local.tm_min, local.tm_sec, int(msecsSinceEpoch % 1000))};
        }
    }
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    return {when.date(), when.time()};
}
