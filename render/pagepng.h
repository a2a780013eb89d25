#pragma once

class QImage;
class QIODevice;

// A page image as a PNG file: 8-bit RGB, lossless, with the page's dots per
// metre in its pHYs chunk. Written through libpng with the Up filter and
// zlib level 3, which on CTG pages (large flat areas, thin lines) encodes
// about three times as fast as Qt's writer (adaptive filters, level 6) for
// files about 3 % larger; encoding, not drawing, was most of a page's time.
// False when the device refuses the bytes or the image is null.
bool writePagePng(QIODevice &out, const QImage &page);
