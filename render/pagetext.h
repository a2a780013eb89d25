#pragma once

#include <QPoint>
#include <QString>

class QPainter;

// A line of text of a page, drawn with the painter's font and pen with its
// baseline starting at `baseline`, as QPainter::drawText(QPoint, QString)
// draws it. Pages repeat the same few dozen texts (scale numbers, table
// captions, values), and laying a line out costs more than drawing it, so
// laid-out lines are kept per thread and reused by every later page.
void drawPageText(QPainter &painter, const QPoint &baseline, const QString &text);
