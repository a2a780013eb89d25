#include "ctgdrawer.h"

#include "analysisheader.h"
#include "criteriatable.h"
#include "ctgtrace.h"
#include "pagebackground.h"
#include "pagefooter.h"
#include "pagegeometry.h"
#include "pagememory.h"
#include "pagetext.h"
#include "recorddatafile.h"

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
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

QFont sansPixels(int pixelSize)
{
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

// Every line of the grid and the borders is horizontal or vertical, one
// pixel wide, pixel-centred, with square caps: it covers exactly the pixels
// from one end point to the other, so filling those pixels gives the same
// image as stroking the line.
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

// Lays out everything of the page around the traces: white, bands and grid
// go to a PageBackground in painting order, the scale texts are kept to be
// painted over it; then time labels and borders.
class PagePainter
{
public:
    PagePainter(const QSize &size, int minutes)
        : size(size), minutes(minutes), left(cmToPx(0.5)), right(cmToPx(minutes + 0.5))
    {
    }

    // White everywhere but the FHR charts' rectangle, which their bands
    // cover whole (the image starts uninitialised).
    void whiteAround(int chartsTop, int chartsBottom)
    {
        const QRgb white = qRgb(255, 255, 255);
        background.fill(0, 0, size.width() - 1, chartsTop - 1, white);
        background.fill(0, chartsBottom, size.width() - 1, size.height() - 1, white);
        background.fill(0, chartsTop, left - 1, chartsBottom - 1, white);
        background.fill(right, chartsTop, size.width() - 1, chartsBottom - 1, white);
    }

    void fhrBands(double top)
    {
        const int rates[] = {210, 190, 160, 120, 90, 50};
        const QColor colours[] = {BandPink, BandYellow, BandWhite, BandYellow, BandPink};
        for (int b = 0; b < 5; ++b) {
            const int y1 = cmToPx(top - (rates[b] - 210) / 20.0);
            const int y2 = cmToPx(top - (rates[b + 1] - 210) / 20.0);
            background.fill(left, y1, right - 1, y2 - 1, colours[b].rgb());
        }
    }

    void tocoBackground(double top)
    {
        background.fill(left, cmToPx(top), left + cmToPx(minutes) - 1, cmToPx(top + TocoHeight) - 1,
                        TocoBackground.rgb());
    }

    // The chart's grid columns. All of a chart's vertical lines go first:
    // each column's horizontal lines start on its own vertical line and
    // cover that pixel again, so the result is the one of drawing column by
    // column.
    void grid(const GridChart &chart)
    {
        const ChartScale &s = chart.scale;
        QVector<int> xs;
        for (int j = 0; j < minutes; ++j)
            xs.append(cmToPx(j + 0.5));
        background.columns(xs, cmToPx(s.top), cmToPx(s.top + s.height), GridGrey.rgb());
        if (!(s.max > s.min))
            return;
        for (int j = 0; j < minutes; ++j)
            horizontalLines(j, chart, j % 10 == chart.labelledColumn);
    }

    // White, bands and grid, before any painter begins on the page.
    void writeBackground(QImage &page) const { background.render(page); }

    // Every labelled column carries the same texts at the same heights over
    // the same bands, so only the first column's are painted and the others
    // are copied from it; the copied box stays inside the gap the line
    // leaves around its text, where only the bands lie.
    void scaleTexts(QPainter &p, QImage &page) const
    {
        QHash<QPair<const ScaleLabel *, int>, QPoint> painted;
        for (const PlacedLabel &placed : placedLabels) {
            const auto key = qMakePair(placed.label, placed.topLeft.y());
            const auto first = painted.constFind(key);
            if (first != painted.cend() && copyLabel(page, *first, placed))
                continue;
            p.setPen(placed.colour);
            p.setFont(*placed.font);
            drawPageText(p, placed.topLeft + QPoint(0, placed.ascent), placed.label->text);
            painted.insert(key, placed.topLeft);
        }
    }

    void timeLabel(QPainter &p, int j)
    {
        const QString text = QStringLiteral("%1:%2").arg(j, 2, 10, QLatin1Char('0')).arg(0, 2, 10, QLatin1Char('0'));
        p.setPen(Qt::black);
        p.setFont(timeFont);
        drawPageText(p, QPoint(cmToPx(j + 0.5), cmToPx(0.95) - timeMetrics.descent()), text);
    }

    void borders(QPainter &p, double tocoTop)
    {
        const int top = cmToPx(1);
        const int bottom = cmToPx(tocoTop + TocoHeight);
        p.fillRect(pixelLine(left, top, left, bottom), Black);
        p.fillRect(pixelLine(right, top, right, bottom), Black);
        p.fillRect(pixelLine(left, top, right, top), Black);
    }

private:
    // The same few numbers and captions recur in every labelled column:
    // measured once per page.
    struct ScaleLabel
    {
        QString text;
        int width = 0;
    };

    struct PlacedLabel
    {
        QPoint topLeft;
        const ScaleLabel *label = nullptr;
        const QFont *font = nullptr;
        QColor colour;
        int height = 0;
        int ascent = 0;
    };

    // Two pixels around the text's box take in any antialiased overhang.
    static bool copyLabel(QImage &page, const QPoint &from, const PlacedLabel &to)
    {
        constexpr int Margin = 2;
        const QRect source(from.x() - Margin, from.y() - Margin, to.label->width + 2 * Margin,
                           to.height + 2 * Margin);
        const QRect target = source.translated(to.topLeft - from);
        if (!page.rect().contains(source) || !page.rect().contains(target))
            return false;
        for (int y = 0; y < source.height(); ++y) {
            const QRgb *in = reinterpret_cast<const QRgb *>(page.constScanLine(source.top() + y)) + source.left();
            QRgb *out = reinterpret_cast<QRgb *>(page.scanLine(target.top() + y)) + target.left();
            std::copy(in, in + source.width(), out);
        }
        return true;
    }

    const ScaleLabel &scaleLabel(const QString &text, const QFont &font, const QFontMetrics &fm)
    {
        const QString key = QString::number(font.pixelSize()) + QLatin1Char(' ') + text;
        auto it = scaleLabels.find(key);
        if (it == scaleLabels.end()) {
            ScaleLabel label;
            label.text = text;
            label.width = fm.horizontalAdvance(text);
            it = scaleLabels.insert(key, label);
        }
        return it.value();
    }

    // Column j's lines every half step from the chart's minimum: the base
    // line in black with the caption, the others grey, dotted (one pixel on,
    // two off) between the steps, numbered on the steps; text only in
    // labelled columns, where the line breaks around it. No later part of
    // the grid reaches a text's pixels, so texts can follow the whole grid.
    void horizontalLines(int j, const GridChart &chart, bool labelled)
    {
        const ChartScale &s = chart.scale;
        const double x = j + 0.5;
        for (double t = s.min; t < s.max; t += chart.step / 2) {
            const int y = cmToPx(s.top + s.height - (t - s.min) * s.height / (s.max - s.min));
            const bool base = std::fabs(t - s.min) * 100000 <= std::min(std::fabs(t), std::fabs(s.min));
            const double ratio = t / chart.step;
            if (!base && ratio - std::floor(ratio) >= 0.01) {
                background.dots(cmToPx(x), cmToPx(x + 1), 3, y, GridGrey.rgb());
                continue;
            }
            const QColor &colour = base ? Black : GridGrey;
            if (!labelled) {
                background.line(cmToPx(x), cmToPx(x + 1), y, colour.rgb());
                continue;
            }
            const QFont &font = base ? captionFont : numberFont;
            const QFontMetrics &fm = base ? captionMetrics : numberMetrics;
            const ScaleLabel &label = scaleLabel(base ? chart.caption : QString::number(qRound64(t)), font, fm);
            const int w = label.width;
            background.line(cmToPx(x), cmToPx(x + 0.4) - w / 2, y, colour.rgb());
            background.line(cmToPx(x + 0.6) + w / 2, cmToPx(x + 1), y, colour.rgb());
            const int textTop = int(std::floor(y - fm.height() / 2.0));
            placedLabels.append({QPoint(cmToPx(x + 0.5) - w / 2, textTop), &label, &font, colour, fm.height(), fm.ascent()});
        }
    }

    const QSize size;
    const int minutes;
    const int left;
    const int right;
    const QFont captionFont = sansPixels(15);
    const QFont numberFont = sansPixels(13);
    const QFont timeFont = sansPixels(17);
    const QFontMetrics captionMetrics{captionFont};
    const QFontMetrics numberMetrics{numberFont};
    const QFontMetrics timeMetrics{timeFont};
    PageBackground background;
    QHash<QString, ScaleLabel> scaleLabels;   // node-based: references stay valid
    QVector<PlacedLabel> placedLabels;
};

} // namespace

CtgDrawer::CtgDrawer(const StoredRecord &record)
    : recordData(record.blobs.recordData),
      recordHdr(record.blobs.recordHdr),
      receiveTime(timeFromTick(record.info.receiveTick)),
      recordStartTime(timeFromTick(record.info.recordStartTick)),
      label(record.info.label),
      patient(record.info.patient),
      recordId(record.info.id)
{
}

bool CtgDrawer::draw()
{
    // The line keeps its store item for those who read the log; the page is
    // handed its record and reads no store, so the item is always null.
    qDebug() << "[CtgDrawer::draw] dbId:" << recordId << "dbPtr:" << static_cast<void *>(nullptr)
             << "buffSize:" << recordData.size() << "hdrSize:" << recordHdr.size();
    if (recordData.isEmpty())
        return false;

    const RecordDataFile file(recordData);
    const bool twoFetuses = file.fetusCount() == 2;
    const int declared = file.sampleCount();
    const int held = file.presentSampleCount();
    const int minutes = pageMinutes(declared, held);
    const double tocoTop = twoFetuses ? 17 : 9;
    const bool withTable = !recordHdr.isEmpty();
    const CriteriaColumnWidths columns = withTable ? criteriaColumnWidths() : CriteriaColumnWidths();

    int width = cmToPx(minutes + 1);
    if (withTable)
        width += cmToPx(0.5) + columns.captionWidth + columns.valueWidth;
    width = std::max(width, cmToPx(13.5));
    const int height = cmToPx(8 * (twoFetuses ? 2 : 1) + 4 + 0.5 + 0.5 + 0.75);

    QImage page = newPageImage(width, height);
    if (page.isNull())
        return false;
    PagePainter pagePainter(page.size(), minutes);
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

    pagePainter.writeBackground(page);

    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    pagePainter.scaleTexts(p, page);
    for (int j = 0; j < minutes; j += 10)
        pagePainter.timeLabel(p, j);

    const DecodedRecord decoded = decodeRecordData(file);
    qDebug() << "[CtgDrawer::draw] fetuses:" << decoded.fetusCount << "recLen:" << declared
             << "ctr.len:" << decoded.decodedCount << "hr0.size:" << decoded.fhr1.size();

    // Samples beyond the last column (only a damaged header declares them)
    // would land on the table or off the page.
    const int shown = std::min(declared, minutes * PageGeometry::SamplesPerMinute);
    const auto count = [shown](const auto &series) { return std::min(shown, int(series.size())); };
    const AnalysisHeader header(recordHdr);
    drawTrace(p, decoded.fhr1.constData(), count(decoded.fhr1), traceColourChanges(header.events(0)), fhr1);
    if (twoFetuses)
        drawTrace(p, decoded.fhr2.constData(), count(decoded.fhr2), traceColourChanges(header.events(1)), fhr2);
    drawTrace(p, decoded.toco.constData(), count(decoded.toco), {}, toco);

    // Whole pixels: without antialiasing the raster engine fills them as
    // plain memory.
    p.setRenderHint(QPainter::Antialiasing, false);
    pagePainter.borders(p, tocoTop);
    p.setRenderHint(QPainter::Antialiasing);

    drawMarks(p, decoded.fhr1Marks.constData(), count(decoded.fhr1Marks), fhr1.top);
    if (twoFetuses)
        drawMarks(p, decoded.fhr2Marks.constData(), count(decoded.fhr2Marks), fhr2.top);

    drawPageFooter(p, width, height, file.serialText(), label, recordStartTime, receiveTime,
                   patient.shortText());
    if (withTable)
        drawCriteriaTable(p, cmToPx(minutes + 1), columns.captionWidth, columns.valueWidth, recordHdr);

    p.end();
    // The page's true resolution, so a saved PNG prints at its own scale.
    const int dotsPerMeter = qRound(PageGeometry::PxPerCm * 100);
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    image = page;
    showsWholeRecord = pageShowsAllOf(held);
    return true;
}

QDateTime timeFromTick(qint64 tick)
{
    if (tick < 1)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(tick).toLocalTime();
}
