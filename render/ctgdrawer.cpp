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
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

const QColor BandPink(255, 227, 227);
const QColor BandYellow(255, 255, 204);
const QColor BandWhite(255, 255, 255);
const QColor TocoBackground(230, 230, 230);
const QColor GridGrey(172, 172, 172);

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

// Lines go through pixel centres: a 1-pixel line between integer end points
// covers exactly one row or column of pixels.
void drawPixelLine(QPainter &painter, double x1, double y1, double x2, double y2)
{
    painter.drawLine(QPointF(x1 + 0.5, y1 + 0.5), QPointF(x2 + 0.5, y2 + 0.5));
}

QPen linePen(const QColor &colour)
{
    return QPen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Paints everything of one page but the traces' data source.
class PagePainter
{
public:
    PagePainter(QPainter &painter, int minutes) : p(painter), minutes(minutes)
    {
        gridPen = linePen(GridGrey);
        dottedPen = gridPen;
        dottedPen.setDashPattern({1, 2});
        blackPen = linePen(Qt::black);
    }

    void fhrBands(double top)
    {
        const int rates[] = {210, 190, 160, 120, 90, 50};
        const QColor colours[] = {BandPink, BandYellow, BandWhite, BandYellow, BandPink};
        const int left = cmToPx(0.5);
        const int width = cmToPx(minutes + 0.5) - left;
        for (int b = 0; b < 5; ++b) {
            const int y1 = cmToPx(top - (rates[b] - 210) / 20.0);
            const int y2 = cmToPx(top - (rates[b + 1] - 210) / 20.0);
            p.fillRect(left, y1, width, y2 - y1, colours[b]);
        }
    }

    void tocoBackground(double top)
    {
        const int y = cmToPx(top);
        p.fillRect(cmToPx(0.5), y, cmToPx(minutes), cmToPx(top + TocoHeight) - y, TocoBackground);
    }

    void gridColumn(int j, const ChartScale &chart, double step, const QString &caption,
                    bool labelled)
    {
        const double x = j + 0.5;
        p.setPen(gridPen);
        drawPixelLine(p, cmToPx(x), cmToPx(chart.top), cmToPx(x), cmToPx(chart.top + chart.height));
        if (!(chart.max > chart.min))
            return;
        for (double t = chart.min; t < chart.max; t += step / 2) {
            const int y = cmToPx(chart.top + chart.height
                                 - (t - chart.min) * chart.height / (chart.max - chart.min));
            const bool base = std::fabs(t - chart.min) * 100000
                              <= std::min(std::fabs(t), std::fabs(chart.min));
            const double ratio = t / step;
            const bool dotted = !base && ratio - std::floor(ratio) >= 0.01;
            if (dotted) {
                p.setPen(dottedPen);
                drawPixelLine(p, cmToPx(x), y, cmToPx(x + 1), y);
                continue;
            }
            p.setPen(base ? blackPen : gridPen);
            if (!labelled) {
                drawPixelLine(p, cmToPx(x), y, cmToPx(x + 1), y);
                continue;
            }
            const QString text = base ? caption : QString::number(qRound64(t));
            const QFont &font = base ? captionFont : numberFont;
            const QFontMetrics &fm = base ? captionMetrics : numberMetrics;
            const int w = fm.horizontalAdvance(text);
            const int h = fm.height();
            drawPixelLine(p, cmToPx(x), y, cmToPx(x + 0.4) - w / 2, y);
            drawPixelLine(p, cmToPx(x + 0.6) + w / 2, y, cmToPx(x + 1), y);
            p.setFont(font);
            const int textTop = int(std::floor(y - h / 2.0));
            p.drawText(QPoint(cmToPx(x + 0.5) - w / 2, textTop + fm.ascent()), text);
        }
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
        p.setPen(blackPen);
        const int top = cmToPx(1);
        const int bottom = cmToPx(tocoTop + TocoHeight);
        const int left = cmToPx(0.5);
        const int right = cmToPx(minutes + 0.5);
        drawPixelLine(p, left, top, left, bottom);
        drawPixelLine(p, right, top, right, bottom);
        drawPixelLine(p, left, top, right, top);
    }

private:
    QPainter &p;
    const int minutes;
    QPen gridPen, dottedPen, blackPen;
    const QFont captionFont = sansPixels(15);
    const QFont numberFont = sansPixels(13);
    const QFont timeFont = sansPixels(17);
    const QFontMetrics captionMetrics{captionFont};
    const QFontMetrics numberMetrics{numberFont};
    const QFontMetrics timeMetrics{timeFont};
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
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);

    PagePainter pagePainter(p, minutes);
    ChartScale fhr1 = FhrScale;
    fhr1.top = 1;
    ChartScale fhr2 = FhrScale;
    fhr2.top = 9;
    const ChartScale toco{tocoTop, TocoHeight, 0, 100};
    pagePainter.fhrBands(fhr1.top);
    if (twoFetuses)
        pagePainter.fhrBands(fhr2.top);
    pagePainter.tocoBackground(tocoTop);

    const QString fhr1Caption = QString::fromUtf8("ЧСП1");
    const QString fhr2Caption = QString::fromUtf8("ЧСП2");
    const QString tocoCaption = QString::fromUtf8("МА");
    for (int j = 0; j < minutes; ++j) {
        pagePainter.gridColumn(j, fhr1, FhrStep, fhr1Caption, j % 10 == 0);
        if (twoFetuses)
            pagePainter.gridColumn(j, fhr2, FhrStep, fhr2Caption, j % 10 == 0);
        pagePainter.gridColumn(j, toco, TocoStep, tocoCaption, j % 10 == 5);
        if (j % 10 == 0)
            pagePainter.timeLabel(j);
    }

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

    pagePainter.borders(tocoTop);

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
