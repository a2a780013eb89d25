#include "pagegeometry.h"

#include <QtGlobal>

#include <cmath>

int cmToPx(double cm)
{
    return int(std::floor(cm * double(PageGeometry::PxPerCm) + 0.5));
}

int pageMinutes(int sampleCount)
{
    if (sampleCount <= 0)
        return 1;
    const qint64 minutes = (qint64(sampleCount) + PageGeometry::SamplesPerMinute - 1)
                           / PageGeometry::SamplesPerMinute;
    return int(qBound<qint64>(1, minutes, PageGeometry::MaxPageMinutes));
}
