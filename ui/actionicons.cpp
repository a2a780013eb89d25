/*
 * Draws small icons in code on transparent 32 by 32 pixmaps. Most are a list of rectangles and
 * lines in pixel coordinates, which one helper strokes with a shared white pen; the clear icon
 * paints itself because it needs a filled disc. A QPixmap needs a running GUI application.
 */
#include "actionicons.h"

#include <QLineF>
#include <QPainter>
#include <QPixmap>
#include <QRectF>

#include <initializer_list>

namespace {
// Shapes are given by their two corner or end points.
struct Shape
{
    enum Kind { Rect, Line } kind;
    QPointF from;
    QPointF to;
};

QIcon paintIcon(std::initializer_list<Shape> shapes)
{
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined contents until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // No fill, so overlapping outlines stay visible whatever their order.
    painter.setBrush(Qt::NoBrush);
    for (const Shape &shape : shapes) {
        if (shape.kind == Shape::Rect)
            painter.drawRect(QRectF(shape.from, shape.to));
        else
            painter.drawLine(QLineF(shape.from, shape.to));
    }
    // Painting has to end before the pixmap is handed on.
    painter.end();
    return QIcon(pixmap);
}

Shape rect(qreal x1, qreal y1, qreal x2, qreal y2)
{
    return {Shape::Rect, {x1, y1}, {x2, y2}};
}

Shape line(qreal x1, qreal y1, qreal x2, qreal y2)
{
    return {Shape::Line, {x1, y1}, {x2, y2}};
}
} // namespace

QIcon makeSaveIcon()
{
    return paintIcon({rect(5, 5, 26, 26), rect(9, 5, 20, 12), rect(9, 17, 22, 26)});
}

QIcon makePrintIcon()
{
    return paintIcon({rect(9, 5, 22, 11), rect(4, 12, 27, 22), rect(9, 19, 22, 26)});
}

QIcon makeDownloadIcon()
{
    // The three lines meet at (16, 11), the end of the stem.
    return paintIcon({rect(6, 5, 25, 26), line(16, 22, 16, 11), line(16, 11, 12, 15),
                      line(16, 11, 20, 15)});
}

QIcon makeDeviceConfigIcon()
{
    return paintIcon({line(6, 9, 18, 9), line(6, 16, 18, 16), line(6, 23, 18, 23),
                      line(22, 10, 26, 14), line(24, 8, 28, 12)});
}

QIcon makeClearIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x6E, 0x77, 0x81));
    // The disc comes first so that the cross lies on top.
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QLineF(11, 11, 21, 21));
    painter.drawLine(QLineF(21, 11, 11, 21));
    painter.end();
    return QIcon(pixmap);
}
