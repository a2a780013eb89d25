/*
 * A repeating timer advances one offset and requests a repaint; painting derives the chunk's place
 * from that offset alone.
 */
#include "marqueeprogressbar.h"

#include <QColor>
#include <QPainter>
#include <QTimer>

namespace {
constexpr int kHeight = 8;
constexpr int kTickMs = 25;
constexpr int kStep = 5;
constexpr int kChunkWidth = 85;
// The chunk leaves the right edge completely, then a short gap before it re-enters.
constexpr int kWrapExtra = 90;
} // namespace

MarqueeProgressBar::MarqueeProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    animTimer = new QTimer(this);
    connect(animTimer, &QTimer::timeout, this, &MarqueeProgressBar::onAnimTick);
    animTimer->start(kTickMs);
}

void MarqueeProgressBar::onAnimTick()
{
    // At width 300, offset 385 puts the chunk just past the right edge; the next step, 390, wraps
    // to 0.
    offset = (offset + kStep) % (width() + kWrapExtra);
    update();
}

void MarqueeProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QStringLiteral("#DCDCDC")));
    // QRect's corners are inclusive, hence each -1: offset 0 spans -85 to -1, wholly hidden.
    painter.fillRect(QRect(QPoint(offset - kChunkWidth, 0), QPoint(offset - 1, height() - 1)),
                     QColor(QStringLiteral("#3B9EB0")));
}
