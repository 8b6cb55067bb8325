// The Tone panel's histogram: overlapping red, green and blue bars on a square-root scale, with
// quarter lines and the two clipping markers.

#include <algorithm>
#include <cmath>

#include "App/Viewer/Scope.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace Scope {

// Paints a histogram into an opaque BGRA picture in layers: background, channel bars, quarter
// lines, clipping markers. The order matters, because the lines and unlit markers brighten
// whatever is already there. Both sides are raised to at least 12 pixels, which keeps the markers,
// in rows 3 to 11, inside the buffer.
Thumb histogramBGRA(const Adjustments::Histogram& hist, int w, int h, std::array<uint8_t, 3> background) {
    w = std::max(12, w);
    h = std::max(12, h);
    Thumb t;
    t.w = w;
    t.h = h;
    t.bgra.resize(size_t(w) * size_t(h) * 4);
    const uint8_t bg[3] = {background[2], background[1], background[0]};  // B, G, R
    for (size_t i = 0; i < t.bgra.size(); i += 4) t.bgra[i] = bg[0], t.bgra[i + 1] = bg[1], t.bgra[i + 2] = bg[2], t.bgra[i + 3] = 255;

    // Starting the peak at 1 avoids a division by zero on an empty histogram. It comes from luma,
    // so a channel's bin can exceed it; the bar height is capped for that.
    int64_t peak = 1, total = 0;
    for (int64_t v : hist.luma) peak = std::max(peak, v), total += v;
    total = std::max<int64_t>(total, 1);

    // Bar colours as B, G, R fractions.
    const double bars[3][3] = {{0.16, 0.16, 1.0}, {0.16, 1.0, 0.16}, {1.0, 0.36, 0.24}};
    const std::array<int64_t, 256>* channels[3] = {&hist.r, &hist.g, &hist.b};
    for (int x = 0; x < w; ++x) {
        // Spreads bins 0 to 255 over the columns and blends neighbours: at a width of 511, column
        // 3 falls on 1.5 and takes half each of bins 1 and 2.
        const double pos = double(x) / double(w - 1) * 255;
        const int i0 = int(pos);
        const double f = pos - i0;
        const int i1 = std::min(i0 + 1, 255);
        double top[3];
        for (int c = 0; c < 3; ++c) {
            const auto v = int64_t(double((*channels[c])[size_t(i0)]) * (1 - f) + double((*channels[c])[size_t(i1)]) * f);
            // The square root lifts small counts: a bin at a hundredth of the peak still gets a
            // tenth of the height.
            const double s = std::min(std::sqrt(double(v) / double(peak)), 1.0);
            top[c] = (1 - s) * h;
        }
        for (int y = 0; y < h; ++y) {
            double sum[3] = {0, 0, 0};  // B, G, R
            for (int c = 0; c < 3; ++c)
                if (y >= top[c])
                    for (int k = 0; k < 3; ++k) sum[k] += bars[c][k];
            if (sum[0] + sum[1] + sum[2] <= 0) continue;
            uint8_t* p = t.bgra.data() + (size_t(y) * w + x) * 4;
            // Overlapping bars add up, each component capped at 1, so red over green gives B, G, R
            // of 0.32, 1, 1, a yellow. The result is 85% bar and 15% background.
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(std::min(std::min(sum[k], 1.0) * 255 * 0.85 + bg[k] * 0.15, 255.0));
        }
    }
    for (int i = 1; i <= 3; ++i) {
        const int x = w * i / 4;
        for (int y = 0; y < h; ++y) {
            uint8_t* p = t.bgra.data() + (size_t(y) * w + x) * 4;
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::min(p[k] + 26, 255));
        }
    }
    // The fullest channel's share of the samples in the end bin. A marker lights above 0.001: with
    // 1,000,000 samples, at more than 1,000.
    const double low = double(std::max({hist.r[0], hist.g[0], hist.b[0]})) / double(total);
    const double high = double(std::max({hist.r[255], hist.g[255], hist.b[255]})) / double(total);
    const auto marker = [&](int x0, bool lit, const uint8_t bgrLit[3]) {
        for (int y = 3; y <= 11; ++y)
            for (int x = x0; x < x0 + 9; ++x) {
                uint8_t* p = t.bgra.data() + (size_t(y) * w + x) * 4;
                for (int k = 0; k < 3; ++k) p[k] = lit ? bgrLit[k] : uint8_t(std::min(p[k] + 46, 255));
            }
    };
    const uint8_t shadowLit[3] = {255, 153, 89}, highlightLit[3] = {89, 89, 255};
    marker(3, low > 0.001, shadowLit);
    marker(w - 12, high > 0.001, highlightLit);
    return t;
}

}  // namespace Scope
