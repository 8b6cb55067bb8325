// Quarter turns of RGBA buffers, for thumbnails, the navigator and what export and overwrite write.

#include "App/App/App.h"

namespace {

template <typename Sample>
App::Cut<Sample> turned(std::vector<Sample> src, int64_t w, int64_t h, int64_t degrees) {
    // The two lowest bits of the quarter count: -90 is three quarters, 450 one.
    const int64_t q = (degrees / 90) & 3;
    if (q == 0 || src.empty() || w < 1 || h < 1 || src.size() / 4 / size_t(w) < size_t(h)) return {std::move(src), w, h};
    std::vector<Sample> out(size_t(w * h * 4));
    const int64_t outW = q == 2 ? w : h, outH = q == 2 ? h : w;
    Dispatch::forEachBand(int(h), 64, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 0; x < w; ++x) {
                int64_t to;
                if (q == 1) to = x * h + (h - 1 - y);
                else if (q == 2) to = (h - 1 - y) * w + (w - 1 - x);
                else to = (w - 1 - x) * h + y;
                const Sample* s = &src[size_t(4 * (y * w + x))];
                Sample* d = &out[size_t(4 * to)];
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
            }
    });
    return {std::move(out), outW, outH};
}

}  // namespace

App::Cut<uint8_t> App::turn(std::vector<uint8_t> buf, int64_t w, int64_t h, int64_t degrees) {
    return turned(std::move(buf), w, h, degrees);
}
App::Cut<uint16_t> App::turn(std::vector<uint16_t> buf, int64_t w, int64_t h, int64_t degrees) {
    return turned(std::move(buf), w, h, degrees);
}
