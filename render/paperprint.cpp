#include "paperprint.h"

#include "ctgdrawer.h"
#include "pagefooter.h"
#include "pagegeometry.h"
#include "recorddatafile.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace {

// Left of the grid on every sheet, as on the page.
const int LeftMargin = cmToPx(0.5);

int gridX(int minute)
{
    return cmToPx(minute + 0.5);
}

QString minuteText(int minute)
{
    return QStringLiteral("%1:00").arg(minute, 2, 10, QLatin1Char('0'));
}

// Page pixels per printer pixel, so that a centimetre stays one.
double printerPixelsPerPagePixel(const QPrinter &printer)
{
    return printer.resolution() / 2.54 / double(PageGeometry::PxPerCm);
}

QSizeF availablePageSize(const QPrinter &printer)
{
    const QRect paintable = printer.pageLayout().paintRectPixels(printer.resolution());
    const double scale = printerPixelsPerPagePixel(printer);
    return QSizeF(paintable.width() / scale, paintable.height() / scale);
}

} // namespace

QVector<PaperSheet> paperSheets(int pageWidth, int minutes, double availableWidth)
{
    if (pageWidth <= availableWidth)
        return {{0, minutes, 0, pageWidth, 0}};
    // A sheet's minutes with the grid line that closes the last of them.
    const int perSheet = std::max(
        1, int(std::floor((availableWidth - LeftMargin - 1) / double(PageGeometry::PxPerCm))));
    const int tail = pageWidth - gridX(minutes);   // the closing border and beyond
    QVector<PaperSheet> sheets;
    for (int first = 0; first < minutes; first += perSheet) {
        const int end = std::min(minutes, first + perSheet);
        PaperSheet sheet{first, end, first == 0 ? 0 : gridX(first), gridX(end) + 1,
                         first == 0 ? 0 : LeftMargin};
        sheets.append(sheet);
    }
    PaperSheet &last = sheets.last();
    const int lastWidth = last.targetLeft + (gridX(last.endMinute) - last.sourceLeft) + tail;
    if (lastWidth <= availableWidth) {
        last.sourceRight = pageWidth;
    } else {
        const int from = gridX(minutes) + 1;
        sheets.append({minutes, minutes, from, pageWidth, LeftMargin});
    }
    return sheets;
}

bool printPaperScale(QPrinter &printer, const CtgDrawer &drawer)
{
    const QImage &page = drawer.image;
    if (page.isNull())
        return false;
    const RecordDataFile file(drawer.recordData);
    const int minutes = pageMinutes(file.sampleCount(), file.presentSampleCount());
    const double chartsBottom = file.fetusCount() == 2 ? 21 : 13;
    // The page without its footer strip, every sheet gets a footer of its
    // own; under the grid the TOCO caption that hangs below the charts stays.
    const int gridEnd = gridX(minutes) + 1;
    const int gridHeight = std::min(page.height(), cmToPx(chartsBottom + 0.2));
    const int tableHeight = std::min(page.height(), cmToPx(chartsBottom) + 1);

    printer.setPageOrientation(QPageLayout::Landscape);
    if (availablePageSize(printer).height() < page.height())
        printer.setPageOrientation(QPageLayout::Portrait);
    const QSizeF available = availablePageSize(printer);
    const QVector<PaperSheet> sheets = paperSheets(page.width(), minutes, available.width());

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRect paintable = printer.pageLayout().paintRectPixels(printer.resolution());
    // The painter's origin already sits on the paintable area unless the
    // printer paints the full page.
    const QPoint origin = printer.fullPage() ? paintable.topLeft() : QPoint(0, 0);
    const double scale = printerPixelsPerPagePixel(printer);
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    const int availableWidth = int(std::floor(available.width()));

    for (int i = 0; i < sheets.size(); ++i) {
        const PaperSheet &sheet = sheets.at(i);
        if (i > 0 && !printer.newPage()) {
            painter.end();
            return false;
        }
        painter.resetTransform();
        painter.translate(origin);
        painter.scale(scale, scale);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::LosslessImageRendering);
        const auto drawPart = [&](int from, int to, int height) {
            if (to > from)
                painter.drawImage(QRect(sheet.targetLeft + from - sheet.sourceLeft, 0, to - from, height),
                                  page, QRect(from, 0, to - from, height));
        };
        drawPart(sheet.sourceLeft, std::min(sheet.sourceRight, gridEnd), gridHeight);
        drawPart(std::max(sheet.sourceLeft, gridEnd), sheet.sourceRight, tableHeight);
        const int width = sheet.sourceRight - sheet.sourceLeft;
        // Under the sheet's own part of the page, at least as wide as the
        // narrowest page, which is made to hold the footer.
        const int footerRight = std::min(availableWidth, std::max(sheet.targetLeft + width, cmToPx(13.5)));
        drawPageFooter(painter, footerRight, page.height(), file.serialText(), drawer.label,
                       drawer.recordStartTime, drawer.receiveTime, drawer.patient.shortText());
        if (sheets.size() > 1) {
            QString text = QStringLiteral("Лист %1 из %2").arg(i + 1).arg(sheets.size());
            if (sheet.endMinute > sheet.firstMinute)
                text += QStringLiteral(", %1–%2").arg(minuteText(sheet.firstMinute),
                                                     minuteText(sheet.endMinute));
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPoint(LeftMargin, page.height() - cmToPx(0.05) - metrics.descent()), text);
        }
    }
    return painter.end();
}
