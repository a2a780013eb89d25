#include "ctgtrace.h"

#include "pagegeometry.h"

#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygon>

#include <cmath>

namespace {

constexpr int TraceAlpha = 127;

QColor withTraceAlpha(QColor colour)
{
    colour.setAlpha(TraceAlpha);
    return colour;
}

// Collects the points of one same-coloured stretch without gaps and hands
// them to the painter in one call. A pixel column holds 16 samples; within
// one only its first and last point and its highest and lowest (in sample
// order) shape the stroke, so the others are left out: the line still
// spans every pixel it spans through all of them, at a quarter of the
// stroking work.
class PolylineRun
{
public:
    explicit PolylineRun(QPainter &painter) : m_painter(painter) { m_points.reserve(4096); }

    void append(double x, double y)
    {
        // Trace points lie right of the page's left margin: truncation is
        // the floor here, without a libm call per sample.
        const int column = int(x);
        if (m_count > 0 && column != m_column)
            closeColumn();
        if (m_count == 0) {
            m_column = column;
            m_first = m_low = m_high = {x, y, 0};
        } else {
            if (y < m_low.y)
                m_low = {x, y, m_count};
            if (y > m_high.y)
                m_high = {x, y, m_count};
        }
        // Field by field: this runs for every sample, and a whole-struct
        // copy through the stack stalls on store forwarding.
        m_last.x = x;
        m_last.y = y;
        m_last.order = m_count;
        ++m_count;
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
        double x = 0;
        double y = 0;
        int order = 0;
    };

    void closeColumn()
    {
        const Ranked &early = m_low.order <= m_high.order ? m_low : m_high;
        const Ranked &late = m_low.order <= m_high.order ? m_high : m_low;
        m_points.append(QPointF(m_first.x, m_first.y));
        if (early.order != m_first.order && early.order != m_last.order)
            m_points.append(QPointF(early.x, early.y));
        if (late.order != m_first.order && late.order != m_last.order && late.order != early.order)
            m_points.append(QPointF(late.x, late.y));
        if (m_last.order != m_first.order)
            m_points.append(QPointF(m_last.x, m_last.y));
        m_count = 0;
    }

    QPainter &m_painter;
    QVector<QPointF> m_points;
    int m_column = 0;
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
    float previous = 0;
    double previousX = 0;
    double previousY = 0;
    for (int i = 0; i < count; ++i) {
        // Changes are consumed strictly in order, at most one per sample: one
        // whose sample has already passed blocks every later one.
        if (nextChange < changes.size() && changes[nextChange].sample == i) {
            const QColor colour = withTraceAlpha(changes[nextChange].colour);
            ++nextChange;
            if (colour != pen.color()) {
                run.flush();
                pen.setColor(colour);
                painter.setPen(pen);
                if (previous != 0)
                    run.append(previousX, previousY);
            }
        }
        const float v = values[i];
        // Pixel-centred like every other line of the page.
        const double x = cmToPxF(0.5 + double(i) / PageGeometry::SamplesPerMinute) + 0.5;
        const double y = cmToPxF(valueToY(v, chart.top, chart.height, chart.min, chart.max)) + 0.5;
        if (v == 0) {
            run.flush();
        } else {
            if (previous == 0)
                run.flush();
            run.append(x, y);
        }
        previous = v;
        previousX = x;
        previousY = y;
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
