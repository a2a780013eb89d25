#pragma once

#include <QImage>

// A blank RGB32 image for a CTG page. A long page is tens of megabytes:
// fresh memory costs a page fault per 4 KiB on the first write, more than
// painting the page's grid, so the memory of the last released page is
// kept for the next one (one buffer at most), and fresh memory is asked
// for in huge pages. The pixels are uninitialised. Null if the size is
// empty or the memory cannot be had.
QImage newPageImage(int width, int height);
