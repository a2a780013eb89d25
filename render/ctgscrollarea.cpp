#include "ctgscrollarea.h"

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QString ViewStyle = QStringLiteral("background-color: #FAFAFA;");
constexpr int PlaceholderWidth = 1600;
constexpr int PlaceholderHeight = 900;

} // namespace

CtgScrollArea::CtgScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    // The page's background on the viewport only: on the scroll area the
    // rule would reach the scroll bar too, which then paints its handle and
    // its track alike.
    viewport()->setStyleSheet(ViewStyle);
    pixmapLabel = new QLabel(this);
    pixmapLabel->setAlignment(Qt::AlignCenter);
    pixmapLabel->setStyleSheet(ViewStyle);
    setWidget(pixmapLabel);
}

void CtgScrollArea::setImage(const QImage &image)
{
    const bool newImage = image.cacheKey() != storedImage.cacheKey();
    storedImage = image;
    rescale(false);
    // Another record opens at its start, not where the last one was left.
    if (newImage)
        horizontalScrollBar()->setValue(0);
}

// The page only scrolls sideways: a plain wheel turn moves it that way
// rather than being spent on the vertical bar, which is never there.
void CtgScrollArea::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    QScrollBar *bar = horizontalScrollBar();
    if (std::abs(delta.y()) > std::abs(delta.x()) && verticalScrollBar()->maximum() == 0
        && bar->maximum() > 0) {
        QCoreApplication::sendEvent(bar, event);
        return;
    }
    QScrollArea::wheelEvent(event);
}

void CtgScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    rescale(true);
}

void CtgScrollArea::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    if (waitingForShow)
        rescale(true);
}

namespace {

int widthForHeight(const QSize &image, int height)
{
    const int width = int(std::floor(double(image.width()) / image.height() * height + 0.5));
    return std::max(width, 1);
}

bool isPlaceholderSize(const QSize &image)
{
    return image == QSize(PlaceholderWidth, PlaceholderHeight);
}

} // namespace

// A page wider than the viewport brings the horizontal scroll bar, which then
// takes its height from the viewport and the page is scaled again for that.
// On a resize, while the bar's room is still free, such a page is scaled at
// once for the height it leaves. That is also the one settled state when the
// page would fit the width at that height: scaled to the full height it
// needs the bar, scaled for the bar it does not, and the view would go back
// and forth between the two for ever.
CtgScrollArea::Room CtgScrollArea::room() const
{
    const QScrollBar *bar = horizontalScrollBar();
    const QSize size = viewport()->size();
    const bool barRoomFree = horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded
                             && size.height() == maximumViewportSize().height()
                             && !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar);
    return {size, barRoomFree ? bar->sizeHint().height() : 0};
}

// The width carries the image's proportions, rounded to the nearest pixel (a
// fit by Qt would truncate it). Only the placeholder is shrunk to fit the
// width too, and then its height follows; a page scrolls.
QSize CtgScrollArea::scaledSize(const QSize &imageSize, const Room &room)
{
    const int w = room.viewport.width();
    int h = room.viewport.height();
    if (room.barHeight > 0 && !isPlaceholderSize(imageSize) && widthForHeight(imageSize, h) > w)
        h = std::max(h - room.barHeight, 1);
    const int scaledWidth = widthForHeight(imageSize, h);
    if (isPlaceholderSize(imageSize) && scaledWidth > w)
        return imageSize.scaled(w, h, Qt::KeepAspectRatio);
    return QSize(scaledWidth, h);
}

QImage CtgScrollArea::scaledForRoom(const QImage &image, const Room &room)
{
    if (image.isNull() || room.viewport.width() <= 0 || room.viewport.height() <= 0)
        return QImage();
    return image.scaled(scaledSize(image.size(), room), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void CtgScrollArea::setPrescaledImage(const QImage &image, const QImage &scaled)
{
    const bool newImage = image.cacheKey() != storedImage.cacheKey();
    storedImage = image;
    prescaled = scaled;
    rescale(true);
    prescaled = QImage();
    if (newImage)
        horizontalScrollBar()->setValue(0);
}

void CtgScrollArea::rescale(bool forResize)
{
    if (storedImage.isNull()) {
        pixmapLabel->clear();
        pixmapLabel->resize(0, 0);
        shown = Scaling();
        return;
    }
    // A view not yet on screen does not have the size it will be shown at;
    // it is scaled when it is shown.
    waitingForShow = !isVisible();
    if (waitingForShow)
        return;
    Room available = room();
    if (available.viewport.width() <= 0 || available.viewport.height() <= 0)
        return;
    if (!forResize)
        available.barHeight = 0;
    const Scaling wanted{storedImage.cacheKey(), scaledSize(storedImage.size(), available)};
    if (wanted == shown)
        return;
    const QPixmap pixmap = QPixmap::fromImage(
        prescaled.size() == wanted.size
            ? prescaled
            : storedImage.scaled(wanted.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmapLabel->setPixmap(pixmap);
    pixmapLabel->resize(pixmap.size());
    shown = wanted;
}

QImage makePlaceholderImage()
{
    QImage image(PlaceholderWidth, PlaceholderHeight, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#FAFAFA")));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF card(530, 310, 540, 280);
    p.setPen(QPen(QColor(QStringLiteral("#E2E6EA")), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 16, 16, Qt::AbsoluteSize);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QStringLiteral("#EAF7F9")));
    p.drawEllipse(QRectF(764, 344, 72, 72));

    const QPointF pulse[] = {{778, 382}, {790, 382}, {796, 366}, {803, 396},
                             {809, 376}, {814, 382}, {822, 382}};
    p.setPen(QPen(QColor(QStringLiteral("#54BDCE")), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(pulse, int(sizeof(pulse) / sizeof(pulse[0])));

    QFont title(QStringLiteral("Sans"));
    title.setPointSize(16);
    title.setWeight(63);
    p.setFont(title);
    p.setPen(QColor(QStringLiteral("#1F2328")));
    p.drawText(QRectF(560, 432, 480, 36), Qt::AlignCenter, QString::fromUtf8("Нет выбранной записи КТГ"));

    QFont hint(QStringLiteral("Sans"));
    hint.setPointSize(12);
    p.setFont(hint);
    p.setPen(QColor(QStringLiteral("#6E7781")));
    p.drawText(QRectF(560, 474, 480, 64), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromUtf8("Выберите запись в списке слева\nили загрузите новую с устройства"));
    p.end();
    return image;
}
