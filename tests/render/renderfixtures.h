#pragma once

// Record fixtures and pixel probes shared by the page tests.

#include "analysisheaderwriter.h"
#include "recorddatawriter.h"

#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QRect>
#include <QString>

namespace RenderFixtures {

// Text widths, and so every text position the tests probe, depend on the
// font that answers "Sans"; scripts/setup.sh installs DejaVu for it.
inline QString sansFontProblem()
{
    const QString family = QFontInfo(QFont(QStringLiteral("Sans"))).family();
    if (family == QLatin1String("DejaVu Sans"))
        return QString();
    return QStringLiteral("fontconfig answers \"Sans\" with \"%1\", the page tests assume "
                          "\"DejaVu Sans\": install fonts-dejavu-core (scripts/setup.sh)")
        .arg(family);
}

// A one- or two-fetus record with every heart rate at fhr and TOCO at toco
// over the given number of samples.
inline RecordDataContent steadyRecord(int samples, float fhr, float toco = 0, bool twoFetuses = false)
{
    RecordDataContent content;
    content.numfet = twoFetuses ? '2' : '1';
    content.fhr1 = QVector<float>(samples, fhr);
    content.toco = QVector<float>(samples, toco);
    if (twoFetuses)
        content.fhr2 = QVector<float>(samples, fhr);
    return content;
}

inline bool nearColour(QRgb pixel, const QColor &expected, int tolerance = 0)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance
           && qAbs(qGreen(pixel) - expected.green()) <= tolerance
           && qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// Whether any pixel of area is darker than the background by more than 30
// in some channel: text or line ink (grey 172 on the TOCO grey is 58).
inline bool hasInk(const QImage &image, const QRect &area, const QColor &background)
{
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (background.red() - qRed(p) > 30 || background.green() - qGreen(p) > 30
                || background.blue() - qBlue(p) > 30)
                return true;
        }
    }
    return false;
}

// Rightmost column holding ink in area, -1 if none.
inline int rightmostInk(const QImage &image, const QRect &area, const QColor &background)
{
    const QRect clipped = area & image.rect();
    for (int x = clipped.right(); x >= clipped.left(); --x) {
        if (hasInk(image, QRect(x, clipped.top(), 1, clipped.height()), background))
            return x;
    }
    return -1;
}

} // namespace RenderFixtures
