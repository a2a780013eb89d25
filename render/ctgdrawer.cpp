#include "ctgdrawer.h"

#include "analysisheader.h"
#include "criteriatable.h"
#include "ctgtrace.h"
#include "pagefooter.h"
#include "pagegeometry.h"
#include "recorddatafile.h"
#include "recorddb.h"

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

const QColor BandPink(255, 227, 227);
const QColor BandYellow(255, 255, 204);
const QColor BandWhite(255, 255, 255);
const QColor TocoBackground(230, 230, 230);
const QColor GridGrey(172, 172, 172);
const QColor Black(0, 0, 0);

const ChartScale FhrScale{0, 8, 50, 210};
constexpr double FhrStep = 20;
constexpr double TocoHeight = 4;
constexpr double TocoStep = 25;

QDateTime timeFromTick(qint64 tick)
{
    if (tick < 1)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(tick).toLocalTime();
}

QFont sansPixels(int pixelSize)
{
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

// Every line of the grid and the borders is horizontal or vertical, one
// pixel wide, pixel-centred, with square caps: it covers exactly the pixels
// from one end point to the other. Filling those pixels (without
// antialiasing, which the raster engine then does as plain memory fills)
// gives the same image as stroking the line, at a fraction of the cost.
QRect pixelLine(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2), std::max(y1, y2)));
}

// One chart of the grid: a column per minute, lines every half step.
struct GridChart
{
    ChartScale scale;
    double step = 0;
    QString caption;
    int labelledColumn = 0;   // j mod 10 of the columns that carry text
};

// Paints everything of the page around the traces: white, bands, grid,
// scale texts, time labels and borders.
class PagePainter
{
public:
    // pixels: the page's memory, taken before the painter began on it.
    PagePainter(QPainter &painter, const QSize &size, uchar *pixels, int bytesPerLine, int minutes)
        : p(painter), size(size), pixels(pixels), bytesPerLine(bytesPerLine), minutes(minutes),
          left(cmToPx(0.5)), right(cmToPx(minutes + 0.5))
    {
    }

    // White everywhere but the FHR charts' rectangle, which their bands
    // cover whole (the image starts uninitialised).
    void whiteAround(int chartsTop, int chartsBottom)
    {
        p.fillRect(QRect(0, 0, size.width(), chartsTop), Qt::white);
        p.fillRect(QRect(0, chartsBottom, size.width(), size.height() - chartsBottom), Qt::white);
        p.fillRect(QRect(0, chartsTop, left, chartsBottom - chartsTop), Qt::white);
        p.fillRect(QRect(right, chartsTop, size.width() - right, chartsBottom - chartsTop), Qt::white);
    }

    void fhrBands(double top)
    {
        const int rates[] = {210, 190, 160, 120, 90, 50};
        const QColor colours[] = {BandPink, BandYellow, BandWhite, BandYellow, BandPink};
        for (int b = 0; b < 5; ++b) {
            const int y1 = cmToPx(top - (rates[b] - 210) / 20.0);
            const int y2 = cmToPx(top - (rates[b + 1] - 210) / 20.0);
            p.fillRect(left, y1, right - left, y2 - y1, colours[b]);
        }
    }

    void tocoBackground(double top)
    {
        const int y = cmToPx(top);
        p.fillRect(left, y, cmToPx(minutes), cmToPx(top + TocoHeight) - y, TocoBackground);
    }

    // The chart's grid columns. All of a chart's vertical lines go first:
    // each column's horizontal lines start on its own vertical line and
    // cover that pixel again, so the result is the one of drawing column by
    // column, while the vertical lines are written row by row instead of
    // down the page a pixel at a time.
    void grid(const GridChart &chart)
    {
        const ChartScale &s = chart.scale;
        for (int y = cmToPx(s.top); y <= cmToPx(s.top + s.height); ++y) {
            QRgb *row = scanLine(y);
            for (int j = 0; j < minutes; ++j)
                row[cmToPx(j + 0.5)] = GridGrey.rgb();
        }
        if (!(s.max > s.min))
            return;
        for (int j = 0; j < minutes; ++j)
            horizontalLines(j, chart, j % 10 == chart.labelledColumn);
    }

    // Dotted lines, one pixel on and two off from their first pixel, are
    // collected and set at the grid's end: nothing else of the grid touches
    // their pixels but lines of the same grey.
    void dottedLines()
    {
        const QRgb grey = GridGrey.rgb();
        for (const QPoint &dot : dots)
            scanLine(dot.y())[dot.x()] = grey;
        dots.clear();
    }

    void timeLabel(int j)
    {
        const QString text = QStringLiteral("%1:%2").arg(j, 2, 10, QLatin1Char('0')).arg(0, 2, 10, QLatin1Char('0'));
        p.setPen(Qt::black);
        p.setFont(timeFont);
        p.drawText(QPoint(cmToPx(j + 0.5), cmToPx(0.95) - timeMetrics.descent()), text);
    }

    void borders(double tocoTop)
    {
        const int top = cmToPx(1);
        const int bottom = cmToPx(tocoTop + TocoHeight);
        p.fillRect(pixelLine(left, top, left, bottom), Black);
        p.fillRect(pixelLine(right, top, right, bottom), Black);
        p.fillRect(pixelLine(left, top, right, top), Black);
    }

private:
    // The raster engine paints straight into the page's memory, so single
    // pixels set here and its own painting stay in order.
    QRgb *scanLine(int y) { return reinterpret_cast<QRgb *>(pixels + qsizetype(y) * bytesPerLine); }

    // The same few numbers and captions recur in every labelled column:
    // laid out once per page.
    struct ScaleLabel
    {
        QStaticText text;
        int width = 0;
    };

    const ScaleLabel &scaleLabel(const QString &text, const QFont &font, const QFontMetrics &fm)
    {
        const QString key = QString::number(font.pixelSize()) + QLatin1Char(' ') + text;
        auto it = scaleLabels.find(key);
        if (it == scaleLabels.end()) {
            ScaleLabel label;
            label.text = QStaticText(text);
            label.text.setTextFormat(Qt::PlainText);
            label.text.prepare(QTransform(), font);
            label.width = fm.horizontalAdvance(text);
            it = scaleLabels.insert(key, label);
        }
        return it.value();
    }

    // Column j's lines every half step from the chart's minimum: the base
    // line in black with the caption, the others grey, dotted between the
    // steps, numbered on the steps; text only in labelled columns, where
    // the line breaks around it.
    void horizontalLines(int j, const GridChart &chart, bool labelled)
    {
        const ChartScale &s = chart.scale;
        const double x = j + 0.5;
        for (double t = s.min; t < s.max; t += chart.step / 2) {
            const int y = cmToPx(s.top + s.height - (t - s.min) * s.height / (s.max - s.min));
            const bool base = std::fabs(t - s.min) * 100000 <= std::min(std::fabs(t), std::fabs(s.min));
            const double ratio = t / chart.step;
            if (!base && ratio - std::floor(ratio) >= 0.01) {
                for (int dot = cmToPx(x); dot <= cmToPx(x + 1); dot += 3)
                    dots.append(QPoint(dot, y));
                continue;
            }
            const QColor &colour = base ? Black : GridGrey;
            if (!labelled) {
                p.fillRect(pixelLine(cmToPx(x), y, cmToPx(x + 1), y), colour);
                continue;
            }
            const QFont &font = base ? captionFont : numberFont;
            const QFontMetrics &fm = base ? captionMetrics : numberMetrics;
            const ScaleLabel &label = scaleLabel(base ? chart.caption : QString::number(qRound64(t)), font, fm);
            const int w = label.width;
            p.fillRect(pixelLine(cmToPx(x), y, cmToPx(x + 0.4) - w / 2, y), colour);
            p.fillRect(pixelLine(cmToPx(x + 0.6) + w / 2, y, cmToPx(x + 1), y), colour);
            p.setPen(colour);
            p.setFont(font);
            const int textTop = int(std::floor(y - fm.height() / 2.0));
            p.drawStaticText(QPoint(cmToPx(x + 0.5) - w / 2, textTop), label.text);
        }
    }

    QPainter &p;
    const QSize size;
    uchar *const pixels;
    const int bytesPerLine;
    const int minutes;
    const int left;
    const int right;
    const QFont captionFont = sansPixels(15);
    const QFont numberFont = sansPixels(13);
    const QFont timeFont = sansPixels(17);
    const QFontMetrics captionMetrics{captionFont};
    const QFontMetrics numberMetrics{numberFont};
    const QFontMetrics timeMetrics{timeFont};
    QVector<QPoint> dots;
    QHash<QString, ScaleLabel> scaleLabels;
};

} // namespace

CtgDrawer::CtgDrawer(int recordId, RecordDb *db) : recordId(recordId), db(db)
{
}

void CtgDrawer::load()
{
    const RecordBlobs blobs = db->getRecordData(recordId);
    recordData = blobs.recordData;
    recordHdr = blobs.recordHdr;
    const RecordInfo info = db->getRecordInfo(recordId);
    label = info.label;
    receiveTime = timeFromTick(info.receiveTick);
    recordStartTime = timeFromTick(info.recordStartTick);
}

bool CtgDrawer::draw()
{
    qDebug() << "[CtgDrawer::draw] dbId:" << recordId << "dbPtr:" << static_cast<void *>(db)
             << "buffSize:" << recordData.size() << "hdrSize:" << recordHdr.size();
    if (recordData.isEmpty() && recordId != 0 && db)
        load();
    if (recordData.isEmpty())
        return false;

    const RecordDataFile file(recordData);
    const bool twoFetuses = file.fetusCount() == 2;
    const int declared = file.sampleCount();
    const int minutes = pageMinutes(declared);
    const double tocoTop = twoFetuses ? 17 : 9;
    const bool withTable = !recordHdr.isEmpty();
    const CriteriaColumnWidths columns = withTable ? criteriaColumnWidths() : CriteriaColumnWidths();

    int width = cmToPx(minutes + 1);
    if (withTable)
        width += cmToPx(0.5) + columns.captionWidth + columns.valueWidth;
    width = std::max(width, cmToPx(13.5));
    const int height = cmToPx(8 * (twoFetuses ? 2 : 1) + 4 + 0.5 + 0.5 + 0.75);

    QImage page(width, height, QImage::Format_RGB32);
    if (page.isNull())
        return false;
    uchar *pixels = page.bits();
    QPainter p(&page);
    PagePainter pagePainter(p, page.size(), pixels, page.bytesPerLine(), minutes);
    // Bands, grid and borders are whole pixels and go without antialiasing;
    // the traces, marks and text need it.
    pagePainter.whiteAround(cmToPx(1), cmToPx(tocoTop));
    const ChartScale fhr1{1, FhrScale.height, FhrScale.min, FhrScale.max};
    const ChartScale fhr2{9, FhrScale.height, FhrScale.min, FhrScale.max};
    const ChartScale toco{tocoTop, TocoHeight, 0, 100};
    pagePainter.fhrBands(fhr1.top);
    if (twoFetuses)
        pagePainter.fhrBands(fhr2.top);
    pagePainter.tocoBackground(tocoTop);

    pagePainter.grid({fhr1, FhrStep, QString::fromUtf8("ЧСП1"), 0});
    if (twoFetuses)
        pagePainter.grid({fhr2, FhrStep, QString::fromUtf8("ЧСП2"), 0});
    pagePainter.grid({toco, TocoStep, QString::fromUtf8("МА"), 5});
    pagePainter.dottedLines();
    for (int j = 0; j < minutes; j += 10)
        pagePainter.timeLabel(j);

    const DecodedRecord decoded = decodeRecordData(file);
    qDebug() << "[CtgDrawer::draw] fetuses:" << decoded.fetusCount << "recLen:" << declared
             << "ctr.len:" << decoded.decodedCount << "hr0.size:" << decoded.fhr1.size();

    // Samples beyond the last column (only a damaged header declares them)
    // would land on the table or off the page.
    const int shown = std::min(declared, minutes * PageGeometry::SamplesPerMinute);
    const auto count = [shown](const auto &series) { return std::min(shown, int(series.size())); };
    const AnalysisHeader header(recordHdr);
    p.setRenderHint(QPainter::Antialiasing);
    drawTrace(p, decoded.fhr1.constData(), count(decoded.fhr1), traceColourChanges(header.events(0)), fhr1);
    if (twoFetuses)
        drawTrace(p, decoded.fhr2.constData(), count(decoded.fhr2), traceColourChanges(header.events(1)), fhr2);
    drawTrace(p, decoded.toco.constData(), count(decoded.toco), {}, toco);

    p.setRenderHint(QPainter::Antialiasing, false);
    pagePainter.borders(tocoTop);
    p.setRenderHint(QPainter::Antialiasing);

    drawMarks(p, decoded.fhr1Marks.constData(), count(decoded.fhr1Marks), fhr1.top);
    if (twoFetuses)
        drawMarks(p, decoded.fhr2Marks.constData(), count(decoded.fhr2Marks), fhr2.top);

    drawPageFooter(p, width, height, file.serialText(), label, recordStartTime, receiveTime);
    if (withTable)
        drawCriteriaTable(p, cmToPx(minutes + 1), columns.captionWidth, columns.valueWidth, recordHdr);

    p.end();
    image = page;
    return true;
}
