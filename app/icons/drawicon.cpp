// Draws the application icon: a heart-rate trace over a faint chart grid on a
// rounded teal tile, at any square size (the artwork is laid out on 256 px),
// or as a scalable SVG of the same artwork.
//   brivane_draw_icon <output.png> [size]
//   brivane_draw_icon <output.svg>
// The build draws the desktop's icon sizes and the scalable icon with it; the
// 256 px drawing is also app/icons/brivaneIcon256.png, the window icon
// compiled into the program, redrawn by hand when the artwork changes.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

// The artwork, on a 256 px square: one description for both outputs.
constexpr int Size = 256;
const QRectF Tile(8, 8, Size - 16, Size - 16);
constexpr double Radius = 48;
const QColor TileTop(0x54, 0xBD, 0xCE);
const QColor TileBottom(0x3B, 0x9E, 0xB0);
const QColor Grid(255, 255, 255, 46);
constexpr double GridWidth = 2;
const QColor Shadow(0x1E, 0x6F, 0x7E, 110);
constexpr double ShadowWidth = 22;
constexpr double ShadowDrop = 4;
constexpr double TraceWidth = 14;

// One beat: baseline, a small rise, the sharp spike and its dip, a slow wave.
QPainterPath beat()
{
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
    return trace;
}

QVector<double> gridPositions()
{
    QVector<double> at;
    for (int v = 48; v < Size; v += 40)
        at.append(v);
    return at;
}

bool drawPng(const QString &path, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / double(Size), pixels / double(Size));

    QLinearGradient fill(Tile.topLeft(), Tile.bottomLeft());
    fill.setColorAt(0, TileTop);
    fill.setColorAt(1, TileBottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(Tile, Radius, Radius);

    // The chart paper: a few faint lines, clipped to the tile.
    QPainterPath tileShape;
    tileShape.addRoundedRect(Tile, Radius, Radius);
    painter.setClipPath(tileShape);
    painter.setPen(QPen(Grid, GridWidth));
    for (const double v : gridPositions()) {
        painter.drawLine(QPointF(v, 0), QPointF(v, Size));
        painter.drawLine(QPointF(0, v), QPointF(Size, v));
    }
    painter.setClipping(false);

    const QPainterPath trace = beat();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Shadow, ShadowWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.translate(0, ShadowDrop);
    painter.drawPath(trace);
    painter.translate(0, -ShadowDrop);
    painter.setPen(QPen(Qt::white, TraceWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(trace);
    painter.end();
    return image.save(path, "PNG");
}

QString colour(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

QString opacity(const QColor &c)
{
    return QString::number(c.alphaF(), 'f', 3);
}

// The path in SVG path syntax; QPainterPath keeps quadratic curves as cubic
// ones, which SVG draws alike.
QString svgPath(const QPainterPath &path)
{
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            d += QStringLiteral("M%1 %2 ").arg(e.x).arg(e.y);
        } else if (e.isLineTo()) {
            d += QStringLiteral("L%1 %2 ").arg(e.x).arg(e.y);
        } else if (e.isCurveTo()) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            d += QStringLiteral("C%1 %2 %3 %4 %5 %6 ").arg(e.x).arg(e.y).arg(c2.x).arg(c2.y).arg(end.x).arg(end.y);
            i += 2;
        }
    }
    return d.trimmed();
}

bool drawSvg(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream svg(&file);
    svg.setCodec("UTF-8");
    const QString tile = QStringLiteral("x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" ry=\"%5\"")
                             .arg(Tile.x()).arg(Tile.y()).arg(Tile.width()).arg(Tile.height()).arg(Radius);
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Size << "\" height=\"" << Size
        << "\" viewBox=\"0 0 " << Size << ' ' << Size << "\">\n"
        << "  <defs>\n"
        << "    <linearGradient id=\"tile\" x1=\"0\" y1=\"" << Tile.top() << "\" x2=\"0\" y2=\"" << Tile.bottom()
        << "\" gradientUnits=\"userSpaceOnUse\">\n"
        << "      <stop offset=\"0\" stop-color=\"" << colour(TileTop) << "\"/>\n"
        << "      <stop offset=\"1\" stop-color=\"" << colour(TileBottom) << "\"/>\n"
        << "    </linearGradient>\n"
        << "    <clipPath id=\"paper\"><rect " << tile << "/></clipPath>\n"
        << "  </defs>\n"
        << "  <rect " << tile << " fill=\"url(#tile)\"/>\n"
        << "  <g clip-path=\"url(#paper)\" stroke=\"" << colour(Grid) << "\" stroke-opacity=\"" << opacity(Grid)
        << "\" stroke-width=\"" << GridWidth << "\">\n";
    for (const double v : gridPositions()) {
        svg << "    <line x1=\"" << v << "\" y1=\"0\" x2=\"" << v << "\" y2=\"" << Size << "\"/>\n"
            << "    <line x1=\"0\" y1=\"" << v << "\" x2=\"" << Size << "\" y2=\"" << v << "\"/>\n";
    }
    const QString trace = svgPath(beat());
    svg << "  </g>\n"
        << "  <g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n"
        << "    <path transform=\"translate(0 " << ShadowDrop << ")\" d=\"" << trace << "\" stroke=\""
        << colour(Shadow) << "\" stroke-opacity=\"" << opacity(Shadow) << "\" stroke-width=\"" << ShadowWidth
        << "\"/>\n"
        << "    <path d=\"" << trace << "\" stroke=\"#ffffff\" stroke-width=\"" << TraceWidth << "\"/>\n"
        << "  </g>\n"
        << "</svg>\n";
    svg.flush();
    return file.error() == QFile::NoError;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString path = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool svg = path.endsWith(QLatin1String(".svg"));
    const int pixels = argc == 3 ? std::atoi(argv[2]) : 256;
    if (argc < 2 || argc > 3 || (svg && argc == 3) || pixels < 16 || pixels > 1024) {
        std::fprintf(stderr, "usage: %s <output.png> [size 16..1024] | %s <output.svg>\n", argv[0], argv[0]);
        return 2;
    }
    return (svg ? drawSvg(path) : drawPng(path, pixels)) ? 0 : 1;
}
