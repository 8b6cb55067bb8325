// The one downscaler of thumbnails and the quarter turns of pixel buffers.

#include <algorithm>

#include "App/Viewer/Thumbs.h"

namespace Thumbs {

// The size check divides the buffer length by 4 rather than multiplying the pixel count, which
// leaves more room before an overflow.
Thumb thumb(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t maxSide) {
    Thumb t;
    if (w <= 0 || h <= 0 || maxSide <= 0 || rgba.size() / 4 < uint64_t(w) * uint64_t(h)) {
        t.w = t.h = 1;
        t.bgra = {0, 0, 0, 255};
        return t;
    }
    // The quotient in double precision, truncated: 4000 x 1000 at 480 gives 479 x 119.
    const double s = double(std::max(w, h)) / double(maxSide);
    // At least one pixel a side: 4000 x 10 at 256 has s = 15.625, and 10 / 15.625 = 0.64 would
    // truncate to 0.
    const int64_t tw = std::max<int64_t>(1, int64_t(double(w) / s));
    const int64_t th = std::max<int64_t>(1, int64_t(double(h) / s));
    t.w = tw;
    t.h = th;
    // Filling with 255 sets the alpha, which the loop below does not write.
    t.bgra.assign(size_t(tw * th * 4), 255);
    // A block 15 wide is sampled every 3 pixels (5 samples), one 7 wide at every pixel.
    const auto step = [](int64_t span) { return span >= 4 ? span / 4 : int64_t(1); };
    for (int64_t g = 0; g < th; ++g) {
        // The block is at least one row high, and likewise one column wide, so `n` cannot be 0
        // even when enlarging.
        const int64_t y0 = g * h / th, y1 = std::max(y0 + 1, (g + 1) * h / th), ys = step(y1 - y0);
        for (int64_t u = 0; u < tw; ++u) {
            const int64_t x0 = u * w / tw, x1 = std::max(x0 + 1, (u + 1) * w / tw), xs = step(x1 - x0);
            int64_t r = 0, gr = 0, b = 0, n = 0;
            for (int64_t y = y0; y < y1; y += ys)
                for (int64_t x = x0; x < x1; x += xs) {
                    const uint8_t* p = rgba.data() + (y * w + x) * 4;
                    r += p[0], gr += p[1], b += p[2], ++n;
                }
            uint8_t* o = t.bgra.data() + (g * tw + u) * 4;
            o[0] = uint8_t(b / n), o[1] = uint8_t(gr / n), o[2] = uint8_t(r / n);
        }
    }
    return t;
}

namespace {

template <typename T>
Turned<T> turned(std::vector<T> buf, int64_t w, int64_t h, int64_t degrees) {
    const int q = int((degrees / 90) & 3);  // the two lowest bits: -90 gives 3, 450 gives 1
    const bool fits = w > 0 && h > 0 && buf.size() / 4 >= uint64_t(w) * uint64_t(h);
    if (q == 0 || buf.empty() || !fits) return {std::move(buf), w, h};
    std::vector<T> out(size_t(w * h * 4));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The target pixel's index. For a 3 x 2 picture the top left pixel goes to 1 (top
            // right of 2 x 3) at q = 1, to 5 at q = 2 and to 4 (bottom left) at q = 3.
            const int64_t d = q == 1 ? x * h + (h - 1 - y) : q == 2 ? (h - 1 - y) * w + (w - 1 - x) : (w - 1 - x) * h + y;
            std::copy_n(buf.data() + (y * w + x) * 4, 4, out.data() + d * 4);
        }
    // A half turn keeps the sides; the quarter turns swap them.
    if (q == 2) return {std::move(out), w, h};
    return {std::move(out), h, w};
}

}  // namespace

Turned<uint8_t> turn(std::vector<uint8_t> buf, int64_t w, int64_t h, int64_t degrees) {
    return turned(std::move(buf), w, h, degrees);
}

Turned<uint16_t> turn(std::vector<uint16_t> buf, int64_t w, int64_t h, int64_t degrees) {
    return turned(std::move(buf), w, h, degrees);
}

// Gives whole quarter turns from 0 to 270, so the cache's single turn byte holds them without
// loss.
int64_t exifTurn(int64_t orientation) {
    switch (orientation) {
        case 3: return 180;
        case 6: return 90;
        case 8: return 270;
        default: return 0;
    }
}

}  // namespace Thumbs
