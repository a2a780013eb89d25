#include "pageprint.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

bool printPageImage(QPrinter &printer, const QImage &page)
{
    if (page.isNull())
        return false;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRect paintable = printer.pageLayout().paintRectPixels(printer.resolution());
    const QSize target = page.size().scaled(paintable.size(), Qt::KeepAspectRatio);
    // The painter's origin already sits on the paintable area unless the
    // printer paints the full page.
    const QPoint origin = printer.fullPage() ? paintable.topLeft() : QPoint(0, 0);
    // The printer (or PDF) receives the unscaled image with its placement;
    // scaling it to a 1200 dpi raster first would cost a few hundred MB.
    // Lossless: JPEG would blur the one-pixel grid and traces.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.drawImage(QRect(origin, target), page);
    return painter.end();
}
