/*
 * Copies four-byte pixels row by row into a QImage that owns its memory, and answers a null image
 * when the input holds no usable pixels.
 */
#include "App/Panels/Bitmap.h"

#include <algorithm>

QImage bgraImage(const uint8_t* bgra, int64_t stride, int64_t w, int64_t h) {
    if (!bgra || w <= 0 || h <= 0) return {};
    QImage image(int(w), int(h), QImage::Format_ARGB32);
    // `stride` counts pixels, hence the times 4 to step in bytes.
    for (int64_t y = 0; y < h; ++y) std::copy_n(bgra + y * stride * 4, size_t(w * 4), image.scanLine(int(y)));
    return image;
}

QImage bitmap(const Thumb& t) {
    // A 100 x 50 thumbnail needs 20000 bytes; a shorter buffer gives a null image rather than a
    // read past its end.
    if (t.bgra.size() < size_t(std::max<int64_t>(0, t.w) * std::max<int64_t>(0, t.h) * 4)) return {};
    return bgraImage(t.bgra.data(), t.w, t.w, t.h);
}
