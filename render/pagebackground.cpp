#include "pagebackground.h"

#include <QImage>

#include <algorithm>

void PageBackground::fill(int x1, int y1, int x2, int y2, QRgb colour)
{
    if (x2 < x1 || y2 < y1)
        return;
    ops.append({x1, y1, x2, y2, colour, -1});
}

void PageBackground::columns(const QVector<int> &xs, int y1, int y2, QRgb colour)
{
    if (y2 < y1 || xs.isEmpty())
        return;
    columnSets.append(xs);
    ops.append({0, y1, 0, y2, colour, int(columnSets.size()) - 1});
}

void PageBackground::line(int x1, int x2, int y, QRgb colour)
{
    fill(std::min(x1, x2), y, std::max(x1, x2), y, colour);
}

void PageBackground::dot(int x, int y, QRgb colour)
{
    dots.append({x, y, x, y, colour, -1});
}

void PageBackground::render(QImage &image) const
{
    const int width = image.width();
    const int height = image.height();
    // Operations by first row, so each row only looks at those that reach it.
    QVector<int> order(ops.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return ops[a].y1 < ops[b].y1; });
    QVector<Op> sortedDots = dots;
    std::stable_sort(sortedDots.begin(), sortedDots.end(), [](const Op &a, const Op &b) { return a.y1 < b.y1; });

    QVector<int> active;   // indices into ops, kept in painting order
    int next = 0;
    int nextDot = 0;
    uchar *bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    for (int y = 0; y < height; ++y) {
        bool added = false;
        while (next < order.size() && ops[order[next]].y1 <= y) {
            active.append(order[next++]);
            added = true;
        }
        if (added)
            std::sort(active.begin(), active.end());
        QRgb *row = reinterpret_cast<QRgb *>(bits + y * bytesPerLine);
        for (int i = 0; i < active.size();) {
            const Op &op = ops[active[i]];
            if (op.y2 < y) {
                active.remove(i);
                continue;
            }
            ++i;
            if (op.columnSet >= 0) {
                for (int x : columnSets[op.columnSet]) {
                    if (x >= 0 && x < width)
                        row[x] = op.colour;
                }
            } else {
                const int x1 = std::max(op.x1, 0);
                const int x2 = std::min(op.x2, width - 1);
                if (x1 <= x2)
                    std::fill(row + x1, row + x2 + 1, op.colour);
            }
        }
        while (nextDot < sortedDots.size() && sortedDots[nextDot].y1 <= y) {
            const Op &d = sortedDots[nextDot++];
            if (d.y1 == y && d.x1 >= 0 && d.x1 < width)
                row[d.x1] = d.colour;
        }
    }
}
