#pragma once

#include "analysisheader.h"

#include <QColor>
#include <QVector>
#include <QtGlobal>

class QPainter;

// From sample index `sample` on, the trace is drawn in `colour`.
struct TraceColourChange
{
    qint64 sample = 0;
    QColor colour;
};

// Trace colour of an analysis event code; black for codes outside the table.
QColor eventColour(int eventCode);

// One change per event, in list order, at sample 60 x eventTime.
QVector<TraceColourChange> traceColourChanges(const QVector<AnalysisEvent> &events);

// Vertical extent of one chart, in cm.
struct ChartScale
{
    double top = 0;
    double height = 0;
    double min = 0;
    double max = 0;
};

// Draws samples 0 .. count - 1 of a series as lines between consecutive
// non-zero samples (a zero is no signal and leaves a gap), in the colour of
// the last applied change with alpha 127. Consecutive segments of one colour
// go to the painter as one polyline, thinned to the first, highest, lowest
// and last point of each pixel column.
void drawTrace(QPainter &painter, const float *values, int count,
               const QVector<TraceColourChange> &changes, const ChartScale &chart);

// Each run of non-zero mark bytes becomes a pennant and a bar on the line at
// lineY cm. A run still open after the last sample ends at the series' end.
void drawMarks(QPainter &painter, const quint8 *marks, int count, double lineY);
