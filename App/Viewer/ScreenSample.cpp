// The screen-size sample of the part of the picture in view, for the quick tone preview.

#include <algorithm>

#include "App/Viewer/Tone.h"
#include "Platform/Dispatch/Dispatch.h"

namespace Tone {

// The part of the picture in view, reduced to its size on screen (never enlarged): each output
// pixel averages the 2 x 2 source pixels at its centre when reducing by 2 or more, else takes
// the nearest.
Sample sampleArea(std::span<const uint8_t> picture, int64_t w, int64_t h, Tiles::Rect r, int64_t outW, int64_t outH) {
    Sample s;
    if (w <= 0 || h <= 0 || picture.size() < size_t(w * h * 4)) return s;
    r.x0 = std::clamp<int64_t>(r.x0, 0, w - 1), r.x1 = std::clamp<int64_t>(r.x1, r.x0, w - 1);
    r.y0 = std::clamp<int64_t>(r.y0, 0, h - 1), r.y1 = std::clamp<int64_t>(r.y1, r.y0, h - 1);
    const int64_t rw = r.x1 - r.x0 + 1, rh = r.y1 - r.y0 + 1;
    const int64_t W = std::clamp<int64_t>(outW, 1, rw), H = std::clamp<int64_t>(outH, 1, rh);
    for (int64_t c = 0; c < W; ++c) s.columns.push_back(r.x0 + (2 * c + 1) * rw / (2 * W));
    for (int64_t k = 0; k < H; ++k) s.rows.push_back(r.y0 + (2 * k + 1) * rh / (2 * H));
    s.rgba.resize(size_t(W * H * 4));
    const bool average = rw >= 2 * W && rh >= 2 * H;
    Dispatch::forEachBand(int(H), 32, [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k) {
            const int64_t y = s.rows[size_t(k)], y2 = std::min(y + 1, h - 1);
            uint8_t* o = s.rgba.data() + int64_t(k) * W * 4;
            for (int64_t c = 0; c < W; ++c, o += 4) {
                const int64_t x = s.columns[size_t(c)];
                const uint8_t* a = picture.data() + (y * w + x) * 4;
                if (!average) {
                    std::copy_n(a, 4, o);
                    continue;
                }
                const int64_t x2 = std::min(x + 1, w - 1);
                const uint8_t *b = picture.data() + (y * w + x2) * 4, *c2 = picture.data() + (y2 * w + x) * 4,
                              *d = picture.data() + (y2 * w + x2) * 4;
                for (int ch = 0; ch < 3; ++ch) o[ch] = uint8_t((a[ch] + b[ch] + c2[ch] + d[ch] + 2) >> 2);
                o[3] = 255;
            }
        }
    });
    return s;
}

}  // namespace Tone
