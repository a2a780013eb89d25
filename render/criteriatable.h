#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>
#include <QVector>

class AnalysisHeader;
class QPainter;

// Mark drawn beside a criterion value for a status of the analysis header.
struct CriterionMark
{
    QString text;     // empty: nothing is drawn
    QColor colour;
};

CriterionMark criterionStatusMark(int status);

// One row of a fetus's section of the criteria table.
struct CriteriaRow
{
    QString caption;
    QString value;
    int status = 0;
    int stepsBelowPrevious = 1;   // the final verdict sits two steps down
};

// The fourteen rows shown for fetus index `fetus` (0-based).
QVector<CriteriaRow> criteriaRows(const AnalysisHeader &header, int fetus);

struct CriteriaColumnWidths
{
    int captionWidth = 0;
    int valueWidth = 0;
};

// Column widths in the table font; the page grows by both (plus 0.5 cm)
// whenever the record has an analysis header.
CriteriaColumnWidths criteriaColumnWidths();

QFont criteriaTableFont();

// Tenths of x ("36.0", "-0.5"); "---" when not finite or |x| >= 1000000.
QString formatTenths(float x);

// n in decimal; "---" outside -999999..999999.
QString formatCount(int n);

// Draws one section per analysed fetus from the top of that fetus's FHR
// chart, with its left edge at x. Nothing when recordHdr is empty.
void drawCriteriaTable(QPainter &painter, int x, int captionWidth, int valueWidth,
                       const QByteArray &recordHdr);
