#include "ctgtrace.h"

#include "pagegeometry.h"

#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace {

constexpr int TraceAlpha = 127;

QColor withTraceAlpha(QColor colour)
{
    colour.setAlpha(TraceAlpha);
    return colour;
}

// Pixel-centred like every other line of the page.
double sampleX(int sample)
{
    return cmToPxF(0.5 + double(sample) / PageGeometry::SamplesPerMinute) + 0.5;
}

// Pixel y of value v: the same arithmetic for every caller, so a point's
// position never depends on which loop computed it.
double sampleY(float v, const ChartScale &chart)
{
    return cmToPxF(valueToY(v, chart.top, chart.height, chart.min, chart.max)) + 0.5;
}

// Collects the points of one same-coloured stretch without gaps and hands
// them to the painter in one call. A pixel column holds 16 samples; within
// one only its first and last point and its highest and lowest (in sample
// order) shape the stroke, so the others are left out: the line still
// spans every pixel it spans through all of them, at a quarter of the
// stroking work. Only the points handed on need their x.
class PolylineRun
{
public:
    explicit PolylineRun(QPainter &painter) : m_painter(painter) { m_points.reserve(4096); }

    // Appends samples from .. to - 1 of a stretch the caller knows holds no
    // zero; stretches come in increasing order. This is where a page spends its trace time outside the painter:
    // a column's samples go through a loop that keeps its extremes in
    // registers, and the column's end is looked at once per column.
    void append(const float *values, int from, int to, const ChartScale &chart)
    {
        int i = from;
        while (i < to) {
            if (m_count > 0 && i >= m_columnEnd)
                closeColumn();
            if (m_count == 0) {
                openColumn(i, sampleY(values[i], chart));
                ++i;
            }
            const int stop = std::min(to, m_columnEnd);
            if (i >= stop)
                continue;
            Ranked low = m_low;
            Ranked high = m_high;
            double y = 0;
            for (int k = i; k < stop; ++k) {
                y = sampleY(values[k], chart);
                if (y < low.y)
                    low = {k, y};
                if (y > high.y)
                    high = {k, y};
            }
            m_low = low;
            m_high = high;
            m_last = {stop - 1, y};
            m_count += stop - i;
            i = stop;
        }
    }

    void flush()
    {
        if (m_count > 0)
            closeColumn();
        if (m_points.size() >= 2)
            m_painter.drawPolyline(m_points.constData(), m_points.size());
        m_points.clear();
    }

private:
    struct Ranked
    {
        int sample = 0;
        double y = 0;
    };

    // The first sample right of the pixel column the given one lies in.
    // x grows with the sample, so the column ends where x first reaches
    // the next whole pixel: estimated, then settled with sampleX itself.
    static int columnEnd(int sample)
    {
        const int column = int(sampleX(sample));   // right of the margin: truncation is the floor
        const double next = (double(column + 1) - 0.5) / double(PageGeometry::PxPerCm) - 0.5;
        int end = std::max(sample + 1, int(std::ceil(next * PageGeometry::SamplesPerMinute)));
        while (end - 1 > sample && int(sampleX(end - 1)) > column)
            --end;
        while (int(sampleX(end)) <= column)
            ++end;
        return end;
    }

    void openColumn(int sample, double y)
    {
        m_columnEnd = columnEnd(sample);
        m_first = m_low = m_high = m_last = {sample, y};
        m_count = 1;
    }

    void point(const Ranked &r) { m_points.append(QPointF(sampleX(r.sample), r.y)); }

    void closeColumn()
    {
        const Ranked &early = m_low.sample <= m_high.sample ? m_low : m_high;
        const Ranked &late = m_low.sample <= m_high.sample ? m_high : m_low;
        point(m_first);
        if (early.sample != m_first.sample && early.sample != m_last.sample)
            point(early);
        if (late.sample != m_first.sample && late.sample != m_last.sample && late.sample != early.sample)
            point(late);
        if (m_last.sample != m_first.sample)
            point(m_last);
        m_count = 0;
    }

    QPainter &m_painter;
    QVector<QPointF> m_points;
    int m_columnEnd = 0;
    int m_count = 0;
    Ranked m_first, m_low, m_high, m_last;
};

} // namespace

QColor eventColour(int eventCode)
{
    switch (eventCode) {
    case -255:
        return QColor(0, 0, 255);
    case -254:
        return QColor(128, 0, 0);
    case -253:
    case -247:
        return QColor(255, 0, 0);
    case -252:
    case -248:
        return QColor(192, 192, 192);
    case -250:
        return QColor(0, 127, 0);
    case -249:
        return QColor(0, 0, 128);
    default:   // -251 and every code the table does not know
        return QColor(0, 0, 0);
    }
}

QVector<TraceColourChange> traceColourChanges(const QVector<AnalysisEvent> &events)
{
    QVector<TraceColourChange> changes;
    changes.reserve(events.size());
    for (const AnalysisEvent &event : events)
        changes.append({60 * qint64(event.eventTime), eventColour(event.eventCode)});
    return changes;
}

void drawTrace(QPainter &painter, const float *values, int count,
               const QVector<TraceColourChange> &changes, const ChartScale &chart)
{
    painter.save();
    QPen pen(withTraceAlpha(Qt::black), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    PolylineRun run(painter);
    int nextChange = 0;
    // Changes are consumed strictly in order, at most one per sample: one
    // whose sample has already passed (or lies beyond the series) blocks
    // every later one, so only the sample of the next live one matters.
    const auto changeSample = [&](int from) {
        const qint64 at = nextChange < changes.size() ? changes[nextChange].sample : count;
        return at >= from && at < count ? int(at) : count;
    };
    int nextChangeAt = changeSample(0);
    int i = 0;
    while (i < count) {
        if (i == nextChangeAt) {
            const QColor colour = withTraceAlpha(changes[nextChange].colour);
            ++nextChange;
            nextChangeAt = changeSample(i + 1);
            if (colour != pen.color()) {
                run.flush();
                pen.setColor(colour);
                painter.setPen(pen);
                if (i > 0 && values[i - 1] != 0)
                    run.append(values, i - 1, i, chart);
            }
        }
        if (values[i] == 0) {
            run.flush();
            ++i;
            continue;
        }
        // A stretch without zeros up to the next change: the run goes on
        // from the sample before (flushed already if that was a gap).
        const int limit = std::max(i + 1, nextChangeAt);
        int end = i + 1;
        while (end < limit && values[end] != 0)
            ++end;
        run.append(values, i, end, chart);
        i = end;
    }
    run.flush();
    painter.restore();
}

void drawMarks(QPainter &painter, const quint8 *marks, int count, double lineY)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const auto drawRun = [&](int first, int end) {
        const double s = 0.5 + double(first) / PageGeometry::SamplesPerMinute;
        const double e = 0.5 + double(end) / PageGeometry::SamplesPerMinute;
        const QPolygon pennant({QPoint(cmToPx(s), cmToPx(lineY - 0.1)),
                                QPoint(cmToPx(s + 0.1), cmToPx(lineY - 0.1)),
                                QPoint(cmToPx(s + 0.05), cmToPx(lineY + 0.4)),
                                QPoint(cmToPx(s), cmToPx(lineY + 0.4))});
        painter.drawPolygon(pennant);
        const QRect bar(QPoint(cmToPx(s), cmToPx(lineY - 0.1)),
                        QPoint(cmToPx(e) - 1, cmToPx(lineY - 0.05) - 1));
        if (bar.width() > 0 && bar.height() > 0)
            painter.fillRect(bar, Qt::black);
    };
    int runStart = -1;
    for (int i = 0; i < count; ++i) {
        if (marks[i] != 0 && runStart < 0) {
            runStart = i;
        } else if (marks[i] == 0 && runStart >= 0) {
            drawRun(runStart, i);
            runStart = -1;
        }
    }
    if (runStart >= 0)
        drawRun(runStart, count);
    painter.restore();
}
