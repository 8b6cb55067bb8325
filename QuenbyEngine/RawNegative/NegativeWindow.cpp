// The per-channel log window: measuring it, balancing red and blue to green, reading and
// restoring it, and the positive it gives.

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/RawNegative/RawNegative.h"

namespace {

// Log samples taken on a sparse grid are sorted, and their percentiles set the window of each
// channel; balance then refits red and blue to green's spread, and softPositive maps every pixel
// through the result. balance reads the green window already in force, so it belongs after
// setWindow, and softPositive uses whatever was set last. Linear values below 1 count as 1, so
// samples at or under black have log 0.
double logValue(float linear) { return std::log(std::max(double(linear), 1.0)); }

struct Clipped {
    int64_t x0, y0, x1, y1;
    int64_t w() const { return x1 - x0; }
    int64_t h() const { return y1 - y0; }
};

// A region lying outside the picture can come out empty or with negative sides, so callers test w
// and h before using it. Without a region, a width of 400 gives columns 100 to 300.
Clipped clip(const std::optional<RawNegative::Region>& region, int64_t width, int64_t height) {
    if (!region) return {width / 4, height / 4, (3 * width) / 4, (3 * height) / 4};
    const auto& r = *region;
    return {std::max<int64_t>(r[0], 0), std::max<int64_t>(r[1], 0), std::min(r[2], width), std::min(r[3], height)};
}

// The step applies both ways, so the visited count falls with its square: 4000 x 3000 pixels on a
// budget of 2,000,000 give ceil(2.45) = 3, about 1.33 million samples a channel.
int64_t stepFor(const Clipped& c, double budget) {
    const double area = double(c.w()) * double(c.h());
    return std::max<int64_t>(1, int64_t(std::ceil(std::sqrt(area / budget))));
}

// The sorted log values of one channel over the visited pixels.
std::vector<double> sortedLogs(const RawNegative& neg, const Clipped& c, int64_t step, int channel) {
    std::vector<double> v;
    for (int64_t y = c.y0; y < c.y1; y += step)
        for (int64_t x = c.x0; x < c.x1; x += step) v.push_back(logValue(neg.lin[size_t((y * neg.width + x) * 3 + channel)]));
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

std::vector<double> RawNegative::window() const {
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], gamma[0], gamma[1], gamma[2]};
}

// All values are checked before the first write, so a refused list leaves the old window whole.
// The order of lo and hi is not checked.
void RawNegative::setWindow(std::span<const double> values) {
    if (values.size() != 6 && values.size() != 9) return;
    for (double v : values)
        if (!std::isfinite(v)) return;
    for (int c = 0; c < 3; ++c) lo[size_t(c)] = values[size_t(c)], hi[size_t(c)] = values[size_t(c + 3)];
    gamma = {1, 1, 1};
    if (values.size() == 9 && values[6] > 0 && values[7] > 0 && values[8] > 0) gamma = {values[6], values[7], values[8]};
}

void RawNegative::setWindow(std::optional<Region> region) {
    Clipped c = clip(region, width, height);
    int64_t step = 3;
    if (region) {
        if (c.w() < 16 || c.h() < 16)
            c = clip(std::nullopt, width, height);
        else
            step = stepFor(c, 2'000'000.0);
    }
    for (int ch = 0; ch < 3; ++ch) {
        const std::vector<double> v = sortedLogs(*this, c, step, ch);
        const size_t n = v.size();
        if (n == 0) continue;
        // With 1001 samples these are entries 1 and 999, so a few extreme pixels do not stretch
        // the window. Gamma keeps its value here.
        lo[size_t(ch)] = v[size_t(double(n - 1) * 0.001)] - 0.05;
        hi[size_t(ch)] = v[size_t(double(n - 1) * 0.999)] + 0.05;
    }
}

// Example for a negative: green window 0 to 10 with percentiles 2 and 8 gives s = 0.6 and a = 0.2.
// Red percentiles 3 and 6 then give w = 5, hi = 7 and lo = 2, so red's 6 lands on 0.2 and its 3 on
// 0.8, as green's do.
void RawNegative::balance(std::optional<Region> region) {
    const Clipped c = clip(region, width, height);
    if (c.w() < 16 || c.h() < 16) return;
    const int64_t step = stepFor(c, 500'000.0);
    std::array<double, 3> p10{}, p90{};
    for (int ch = 0; ch < 3; ++ch) {
        const std::vector<double> v = sortedLogs(*this, c, step, ch);
        const size_t n = v.size();
        if (n <= 10) return;
        p10[size_t(ch)] = v[n / 10];
        p90[size_t(ch)] = v[(9 * n) / 10];
    }
    const double u = hi[1] - lo[1];
    const double s = (p90[1] - p10[1]) / u;
    const double a = positiveCapture ? (p10[1] - lo[1]) / u : (hi[1] - p90[1]) / u;
    // A zero green window gives a spread that is not a number; it balances nothing.
    if (!(s > 0.05)) return;
    for (int ch : {0, 2}) {
        const double d = p90[size_t(ch)] - p10[size_t(ch)];
        // A flat red or blue channel has no spread to scale and keeps its window; the other one is
        // still balanced.
        if (!(d > 0.000001)) continue;
        const double w = d / s;
        if (positiveCapture) {
            lo[size_t(ch)] = p10[size_t(ch)] - a * w;
            hi[size_t(ch)] = lo[size_t(ch)] + w;
        } else {
            hi[size_t(ch)] = p90[size_t(ch)] + a * w;
            lo[size_t(ch)] = hi[size_t(ch)] - w;
        }
    }
}

RawNegative::Positive RawNegative::softPositive() const {
    const size_t pixels = size_t(width * height);
    Positive out{std::vector<uint8_t>(pixels * 4, 255), std::vector<uint16_t>(pixels * 4, 65535)};
    // Bands cover separate rows and only read the window and lin, so they need no lock.
    Dispatch::forEachBand(int(std::min<int64_t>(height, std::numeric_limits<int>::max())), 16, [&](int y0, int y1) {
        for (size_t p = size_t(y0) * size_t(width); p < size_t(y1) * size_t(width); ++p)
            for (size_t c = 0; c < 3; ++c) {
                const double q = logValue(lin[p * 3 + c]);
                double t = positiveCapture ? (q - lo[c]) / (hi[c] - lo[c]) : (hi[c] - q) / (hi[c] - lo[c]);
                // A window of no width (only a restored one can be) gives 0 rather than a
                // fraction that is not a number.
                if (!(t > 0))
                    t = 0;
                else if (t > 1)
                    t = 1;
                if (gamma[c] != 1) t = std::pow(t, gamma[c]);
                // t is at most 1 here, so the rounded value cannot pass 65535.
                const uint16_t v = uint16_t(std::floor(t * 65535 + 0.5));
                out.rgba16[p * 4 + c] = v;
                out.rgba[p * 4 + c] = uint8_t(v >> 8);
            }
    });
    return out;
}
