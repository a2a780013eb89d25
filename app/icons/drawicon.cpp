// Draws the application icon: a heart-rate trace over a faint chart grid on a
// rounded teal tile, at any square size (the artwork is laid out on 256 px).
//   brivane_draw_icon <output.png> [size]
// The build draws the desktop's icon sizes with it; the 256 px drawing is
// also app/icons/brivaneIcon256.png, the window icon compiled into the
// program, redrawn by hand when the artwork changes.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int pixels = argc == 3 ? std::atoi(argv[2]) : 256;
    if (argc < 2 || argc > 3 || pixels < 16 || pixels > 1024) {
        std::fprintf(stderr, "usage: %s <output.png> [size 16..1024]\n", argv[0]);
        return 2;
    }

    const int size = 256;
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / double(size), pixels / double(size));

    const QRectF tile(8, 8, size - 16, size - 16);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(0x54, 0xBD, 0xCE));
    fill.setColorAt(1, QColor(0x3B, 0x9E, 0xB0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, 48, 48);

    // The chart paper: a few faint lines, clipped to the tile.
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 48, 48);
    painter.setClipPath(tileShape);
    painter.setPen(QPen(QColor(255, 255, 255, 46), 2));
    for (int x = 48; x < size; x += 40)
        painter.drawLine(QPointF(x, 0), QPointF(x, size));
    for (int y = 48; y < size; y += 40)
        painter.drawLine(QPointF(0, y), QPointF(size, y));
    painter.setClipping(false);

    // One beat: baseline, a small rise, the sharp spike and its dip, a slow wave.
    QPainterPath trace;
    trace.moveTo(28, 140);
    trace.lineTo(70, 140);
    trace.quadTo(80, 122, 90, 140);
    trace.lineTo(104, 140);
    trace.lineTo(120, 58);
    trace.lineTo(140, 198);
    trace.lineTo(154, 140);
    trace.lineTo(168, 140);
    trace.cubicTo(180, 112, 198, 112, 208, 140);
    trace.lineTo(228, 140);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x1E, 0x6F, 0x7E, 110), 22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.translate(0, 4);
    painter.drawPath(trace);
    painter.translate(0, -4);
    painter.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(trace);
    painter.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
