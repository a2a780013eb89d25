#include "pagebackground.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Copies a row into the page without reading the page's memory first: the
// page is far larger than the caches, and most of its rows are copies of
// the same row.
void copyRow(QRgb *to, const QRgb *from, int width)
{
#ifdef __SSE2__
    int x = 0;
    for (; x < width && (reinterpret_cast<std::uintptr_t>(to + x) & 15) != 0; ++x)
        to[x] = from[x];
    for (; x + 4 <= width; x += 4)
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + x),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x)));
    for (; x < width; ++x)
        to[x] = from[x];
#else
    std::memcpy(to, from, size_t(width) * sizeof(QRgb));
#endif
}

} // namespace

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

void PageBackground::dots(int x1, int x2, int step, int y, QRgb colour)
{
    if (x2 < x1 || step < 1)
        return;
    dotRuns.append({x1, x2, step, y, colour});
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
    QVector<DotRun> sortedDots = dotRuns;
    std::stable_sort(sortedDots.begin(), sortedDots.end(),
                     [](const DotRun &a, const DotRun &b) { return a.y < b.y; });

    QVector<int> active;   // indices into ops, kept in painting order
    int next = 0;
    int nextDot = 0;
    bool previousHadDots = false;
    // Rows are made here and streamed to the page: a streamed row is no
    // longer in the cache, so the next row is not copied from the page.
    QVector<QRgb> rowBuffer(width);
    QRgb *row = rowBuffer.data();
    uchar *bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    for (int y = 0; y < height; ++y) {
        bool changed = y == 0 || previousHadDots;
        while (next < order.size() && ops[order[next]].y1 <= y) {
            active.append(order[next++]);
            changed = true;
        }
        for (int i = 0; i < active.size();) {
            if (ops[active[i]].y2 < y) {
                active.remove(i);
                changed = true;
            } else {
                ++i;
            }
        }
        while (nextDot < sortedDots.size() && sortedDots[nextDot].y < y)
            ++nextDot;
        const bool hasDots = nextDot < sortedDots.size() && sortedDots[nextDot].y == y;
        changed = changed || hasDots;
        previousHadDots = hasDots;

        QRgb *page = reinterpret_cast<QRgb *>(bits + y * bytesPerLine);
        if (!changed) {
            copyRow(page, row, width);
            continue;
        }
        std::sort(active.begin(), active.end());
        for (int index : active) {
            const Op &op = ops[index];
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
        for (; nextDot < sortedDots.size() && sortedDots[nextDot].y == y; ++nextDot) {
            const DotRun &d = sortedDots[nextDot];
            int x = d.x1;
            if (x < 0)
                x += (-x + d.step - 1) / d.step * d.step;
            for (; x <= d.x2 && x < width; x += d.step)
                row[x] = d.colour;
        }
        copyRow(page, row, width);
    }
#ifdef __SSE2__
    _mm_sfence();   // the streamed rows are in place before anyone paints
#endif
}
