#include "ctgscrollarea.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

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
    setStyleSheet(ViewStyle);
    pixmapLabel = new QLabel(this);
    pixmapLabel->setAlignment(Qt::AlignCenter);
    pixmapLabel->setStyleSheet(ViewStyle);
    setWidget(pixmapLabel);
}

void CtgScrollArea::setImage(const QImage &image)
{
    storedImage = image;
    rescale();
}

void CtgScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    rescale();
}

void CtgScrollArea::rescale()
{
    if (storedImage.isNull()) {
        pixmapLabel->clear();
        pixmapLabel->resize(0, 0);
        return;
    }
    const int w = viewport()->width();
    const int h = viewport()->height();
    if (w <= 0 || h <= 0)
        return;
    int scaledWidth = int(std::floor(double(storedImage.width()) / storedImage.height() * h + 0.5));
    scaledWidth = std::max(scaledWidth, 1);
    // The width already carries the image's proportions, rounded to the
    // nearest pixel (a fit by Qt would truncate it). Only the placeholder is
    // shrunk to fit the width too, and then its height follows; a page scrolls.
    Qt::AspectRatioMode mode = Qt::IgnoreAspectRatio;
    if (storedImage.size() == QSize(PlaceholderWidth, PlaceholderHeight) && scaledWidth > w) {
        scaledWidth = w;
        mode = Qt::KeepAspectRatio;
    }
    const QPixmap pixmap = QPixmap::fromImage(
        storedImage.scaled(scaledWidth, h, mode, Qt::SmoothTransformation));
    pixmapLabel->setPixmap(pixmap);
    pixmapLabel->resize(pixmap.size());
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
