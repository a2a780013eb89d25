/*
 * Turns centimetres into pixels and sample counts into page minutes, letting the samples held
 * limit how far a declared length is followed.
 */
#include "pagegeometry.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

int cmToPx(double cm)
{
    return int(std::floor(cm * double(PageGeometry::PxPerCm) + 0.5));
}

namespace {

qint64 minutesOf(int samples)
{
    // Widened before adding 959, so large counts cannot overflow; 961 samples make 2 minutes.
    return (qint64(std::max(samples, 0)) + PageGeometry::SamplesPerMinute - 1) / PageGeometry::SamplesPerMinute;
}

} // namespace

int pageMinutes(int declaredSamples, int heldSamples)
{
    // 500 minutes declared with 10 held gives 78; with 100 held, 100.
    const qint64 reach = std::max<qint64>(PageGeometry::MaxEmptyGridMinutes, minutesOf(heldSamples));
    return int(qBound<qint64>(1, std::min(minutesOf(declaredSamples), reach), PageGeometry::MaxPageMinutes));
}

bool pageShowsAllOf(int heldSamples)
{
    return heldSamples <= PageGeometry::MaxPageMinutes * PageGeometry::SamplesPerMinute;
}
