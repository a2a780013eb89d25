#include "pagetext.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QStaticText>

namespace {

struct LineKey
{
    QFont font;
    QString text;
    bool operator==(const LineKey &other) const { return text == other.text && font == other.font; }
};

uint qHash(const LineKey &key, uint seed)
{
    return ::qHash(key.font, seed) ^ ::qHash(key.text, seed);
}

struct LaidOutLine
{
    QStaticText text;
    int ascent = 0;
};

// A page has under a hundred distinct lines; the bound only keeps a long
// run of pages with ever new labels from growing the cache without end.
constexpr int MaxLines = 1024;

} // namespace

void drawPageText(QPainter &painter, const QPoint &baseline, const QString &text)
{
    thread_local QHash<LineKey, LaidOutLine> lines;
    const QFont &font = painter.font();
    const LineKey key{font, text};
    auto it = lines.constFind(key);
    if (it == lines.cend()) {
        if (lines.size() >= MaxLines)
            lines.clear();
        LaidOutLine line;
        line.text = QStaticText(text);
        line.text.setTextFormat(Qt::PlainText);
        line.text.prepare(QTransform(), font);
        line.ascent = QFontMetrics(font).ascent();
        it = lines.insert(key, line);
    }
    painter.drawStaticText(QPoint(baseline.x(), baseline.y() - it->ascent), it->text);
}
