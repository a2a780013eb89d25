#pragma once

#include <QRgb>
#include <QVector>

class QImage;

// The page's opaque, whole-pixel parts (white, bands, grid lines, dots) as a
// list of fills that are written row by row in one pass over the image.
// A 78-minute page is 27 MB: filling it rectangle by rectangle (and a
// vertical line a row at a time) walks that memory many times over, while
// each row here is finished while it is in the cache, and a row that no
// fill starts or ends on is a copy of the one above. Fills apply in the
// order given, dots after all fills, exactly as painting them would.
class PageBackground
{
public:
    // Inclusive pixel bounds.
    void fill(int x1, int y1, int x2, int y2, QRgb colour);
    // Single pixels at each x of xs in every row from y1 to y2.
    void columns(const QVector<int> &xs, int y1, int y2, QRgb colour);
    // A one-pixel row segment, x1 and x2 in either order.
    void line(int x1, int x2, int y, QRgb colour);
    // Single pixels of row y at x1, x1 + step, ... up to x2 (step > 0).
    void dots(int x1, int x2, int step, int y, QRgb colour);

    // Writes everything into an RGB32 image; parts outside it are skipped,
    // and pixels that nothing covers are left undefined.
    void render(QImage &image) const;

private:
    struct Op
    {
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
        QRgb colour = 0;
        int columnSet = -1;   // index into columnSets, or -1 for a fill
    };

    struct DotRun
    {
        int x1 = 0;
        int x2 = 0;
        int step = 1;
        int y = 0;
        QRgb colour = 0;
    };

    QVector<Op> ops;
    QVector<QVector<int>> columnSets;
    QVector<DotRun> dotRuns;
};
