/*
 * Draws a link's state and animates itself: a repeating timer moves the lit dot while there is no
 * link, and setConnected() stops or restarts that timer. Painting reads the two state fields and
 * changes nothing.
 */
#include "connectionstatusindicator.h"

#include <QPainter>
#include <QTimer>

namespace {
const QColor kIndicatorColor(0x3B, 0x9E, 0xB0);
constexpr int kAnimIntervalMs = 200;
constexpr int kDotCount = 5;
} // namespace

ConnectionStatusIndicator::ConnectionStatusIndicator(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(56, 22);
    animTimer = new QTimer(this);
    connect(animTimer, &QTimer::timeout, this, &ConnectionStatusIndicator::onAnimTick);
    animTimer->start(kAnimIntervalMs);
}

bool ConnectionStatusIndicator::isAnimating() const
{
    return animTimer->isActive();
}

void ConnectionStatusIndicator::setConnected(bool value)
{
    // Callers may repeat a value at each poll. Without this return, every repeated false would
    // restart the timer, and at intervals under 200 ms the dots would never advance.
    if (value == connected)
        return;
    connected = value;
    if (connected)
        animTimer->stop();
    else
        animTimer->start(kAnimIntervalMs);
    update();
}

void ConnectionStatusIndicator::onAnimTick()
{
    animFrame = (animFrame + 1) % kDotCount;
    update();
}

void ConnectionStatusIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    if (connected) {
        painter.fillRect(QRect(QPoint(2, 2), QPoint(w - 3, h - 3)), kIndicatorColor);
        return;
    }
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kDotCount; ++i) {
        QColor dot = kIndicatorColor;
        dot.setAlpha(i == animFrame ? 255 : 65);
        painter.setBrush(dot);
        // The dots start at x 3, 13, 23, 33 and 43; the last ends at 49, inside the width of 56.
        painter.drawEllipse(QRect(10 * i + 3, h / 2 - 3, 6, 6));
    }
}
