#include "pagememory.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr size_t HugePage = size_t(2) << 20;

struct PageBuffer
{
    void *data = nullptr;
    size_t size = 0;
};

QMutex spareMutex;
PageBuffer spare;   // guarded by spareMutex

PageBuffer freshBuffer(size_t size)
{
    const size_t rounded = (size + HugePage - 1) / HugePage * HugePage;
    void *data = nullptr;
    if (posix_memalign(&data, HugePage, rounded) != 0)
        return {};
#ifdef MADV_HUGEPAGE
    // Advice only: without huge pages the memory is just slower to touch.
    madvise(data, rounded, MADV_HUGEPAGE);
#endif
    return {data, rounded};
}

PageBuffer takeBuffer(size_t size)
{
    PageBuffer unfit;
    {
        QMutexLocker lock(&spareMutex);
        if (spare.data && spare.size >= size) {
            const PageBuffer kept = spare;
            spare = {};
            return kept;
        }
        unfit = spare;   // too small for this page: give it back
        spare = {};
    }
    std::free(unfit.data);
    return freshBuffer(size);
}

// Runs on whichever thread drops the image's last reference.
void releaseBuffer(void *info)
{
    auto *buffer = static_cast<PageBuffer *>(info);
    PageBuffer dropped = *buffer;
    delete buffer;
    {
        QMutexLocker lock(&spareMutex);
        if (dropped.size > spare.size)
            std::swap(dropped, spare);
    }
    std::free(dropped.data);
}

} // namespace

QImage newPageImage(int width, int height)
{
    if (width <= 0 || height <= 0 || width > (INT32_MAX / 4))
        return QImage();
    const size_t bytesPerLine = size_t(width) * 4;
    const PageBuffer buffer = takeBuffer(bytesPerLine * size_t(height));
    if (!buffer.data)
        return QImage();
    auto *info = new PageBuffer(buffer);
    QImage image(static_cast<uchar *>(buffer.data), width, height, qsizetype(bytesPerLine), QImage::Format_RGB32,
                 releaseBuffer, info);
    if (image.isNull())
        releaseBuffer(info);   // Qt refused the size and will not release it
    return image;
}
