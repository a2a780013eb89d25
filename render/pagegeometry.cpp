#include "pagegeometry.h"

#include <QtGlobal>

#include <cmath>

int cmToPx(double cm)
{
    return int(std::floor(cm * double(PageGeometry::PxPerCm) + 0.5));
}

double cmToPxF(double cm)
{
    return cm * double(PageGeometry::PxPerCm);
}

double valueToY(double v, double top, double height, double min, double max)
{
    const double clamped = qBound(min, v, max);
    return top + height * (1.0 - (clamped - min) / (max - min));
}

int pageMinutes(int sampleCount)
{
    if (sampleCount <= 0)
        return 1;
    const qint64 minutes = (qint64(sampleCount) + PageGeometry::SamplesPerMinute - 1)
                           / PageGeometry::SamplesPerMinute;
    return int(qBound<qint64>(1, minutes, PageGeometry::MaxPageMinutes));
}
