#include "pageprint.h"

#include "ctgdrawer.h"
#include "paperprint.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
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

bool writePagePdf(const QString &path, const QString &documentName, const CtgDrawer &drawer, bool paperScale)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    if (paperScale)
        printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    printer.setDocName(documentName);
    return paperScale ? printPaperScale(printer, drawer) : printPageImage(printer, drawer.image);
}
