/*
 * Encodes a page image as an 8-bit RGB PNG and streams it to a QIODevice. writePagePng brings the
 * image to RGB32 and hands its raw rows to encode, which drives libpng; libpng passes the
 * compressed bytes to writeBytes. A failed write travels back by libpng's error jump and ends as a
 * false result, by which time part of the file may already be on the device.
 */
#include "pagepng.h"

#include <QIODevice>
#include <QImage>

#include <png.h>

namespace {

constexpr int ZlibLevel = 3;

struct Sink
{
    QIODevice *device = nullptr;
    bool failed = false;
};

void writeBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
    if (sink->device->write(reinterpret_cast<const char *>(data), qint64(length)) != qint64(length)) {
        sink->failed = true;
        // Does not return: it jumps to the setjmp in encode, so a short write ends the encoding at
        // once.
        png_error(png, "write failed");
    }
}

// Given to libpng because a null flush function would make it use its default, which treats the io
// pointer as a FILE.
void flushNothing(png_structp)
{
}

// Kept free of C++ objects with destructors: libpng reports errors by
// jumping out of here.
bool encode(Sink &sink, const uchar *bits, qsizetype bytesPerLine, int width, int height, int dotsPerMeterX,
            int dotsPerMeterY)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // Reached a second time, with a nonzero result, when a later libpng call fails; both structs
    // are then freed here.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, writeBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dotsPerMeterX > 0 && dotsPerMeterY > 0)
        png_set_pHYs(png, info, png_uint_32(dotsPerMeterX), png_uint_32(dotsPerMeterY), PNG_RESOLUTION_METER);
    // Each row is stored as its difference from the one above, so a repeated row becomes zeros and
    // packs well even at a low compression level.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, ZlibLevel);
    png_write_info(png, info);
    // RGB32 is B, G, R, unused in memory on this little-endian machine.
    png_set_bgr(png);
    // Drops the fourth byte of each pixel: rows go in at 4 bytes per pixel and are stored at 3.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(bits + y * bytesPerLine));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool writePagePng(QIODevice &out, const QImage &page)
{
    if (page.isNull())
        return false;
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 rows are written as B, G, R, unused");
    // Held in a local so that the pixels, converted or shared, outlive the encode call that reads
    // them through a bare pointer.
    const QImage rgb = page.format() == QImage::Format_RGB32 ? page : page.convertToFormat(QImage::Format_RGB32);
    Sink sink{&out, false};
    return encode(sink, rgb.constBits(), rgb.bytesPerLine(), rgb.width(), rgb.height(), rgb.dotsPerMeterX(),
                  rgb.dotsPerMeterY())
           && !sink.failed;
}
