// The vectorscope: counting chroma into the grid, and drawing the graticule and the density.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "App/Viewer/Scope.h"

namespace Scope {

// Returns one count per cell, row after row, from RGBA bytes whose alpha is ignored. Input shorter
// than one pixel still gives a full-sized grid of zeros, which render accepts.
std::vector<float> bins(std::span<const uint8_t> rgba, int64_t stride) {
    std::vector<float> out(size_t(grid * grid), 0.0f);
    if (rgba.size() < 4) return out;
    // A stride of zero or less would never advance the loop, so it becomes 1.
    const int64_t step = std::max<int64_t>(1, stride);
    const int64_t pixels = int64_t(rgba.size() / 4);
    for (int64_t i = 0; i < pixels; i += step) {
        const float r = float(rgba[size_t(4 * i)]) / 255, g = float(rgba[size_t(4 * i + 1)]) / 255,
                    b = float(rgba[size_t(4 * i + 2)]) / 255;
        // Red points right, and green and blue lie 120 degrees to either side, with 0.8660254
        // being the sine of 60 degrees. Equal channels cancel, so every gray lands in cell 80, 80.
        // Pure green gives x = 40 and y = 10.7, up and to the left, because rows count downward.
        // render inverts this mapping, so the two must change together.
        const float x = ((r - (g + b) * 0.5f) * 0.5f + 0.5f) * 160;
        const float y = (0.5f - (g - b) * 0.8660254f * 0.5f) * 160;
        const int column = int(x), row = int(y);
        if (column >= 0 && column < grid && row >= 0 && row < grid) out[size_t(row * grid + column)] += 1;
    }
    return out;
}

// Whole division keeps at least 200000 samples of a large image: a million pixels give a stride of
// 5, and anything under 400000 is read in full.
int64_t strideFor(int64_t pixels) { return pixels >= 200000 ? pixels / 200000 : 1; }

// The hue is in turns. A hue of 1 wraps to sector 0 and gives red again. The calls in render all
// pass 0 up to, but not including, 1.
std::tuple<double, double, double> hsv(double h, double s, double v) {
    const double scaled = h * 6;
    const auto i = int64_t(scaled);
    int64_t sector = i % 6;
    if (sector < 0) sector = 5;
    const double f = scaled - double(i);
    // p is the lowest channel, q falls across the sector and t rises across it.
    const double p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - s * (1 - f)) * v;
    switch (sector) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        default: return {v, p, q};
    }
}

namespace {

class Canvas {
public:
    Canvas(int side, std::array<uint8_t, 3> background) : side_(side), bgra_(size_t(side * side * 4), 255) {
        // The background arrives as red, green, blue and is stored as blue, green, red. The fourth
        // byte keeps the 255 it was filled with, so the picture stays opaque.
        for (size_t i = 0; i < bgra_.size(); i += 4) bgra_[i] = background[2], bgra_[i + 1] = background[1], bgra_[i + 2] = background[0];
    }
    // Returns null outside the picture, which lets the drawing code run past the edges freely as
    // long as it tests the pointer.
    uint8_t* at(double x, double y) {
        const auto c = int64_t(x), r = int64_t(y);
        if (c < 0 || r < 0 || c >= side_ || r >= side_) return nullptr;
        return bgra_.data() + (r * side_ + c) * 4;
    }
    // Toward white by `a`, with 1 - a in double precision.
    void whiten(double x, double y, double a) {
        if (uint8_t* p = at(x, y))
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(double(p[c]) * (1 - a) + 255 * a);
    }
    void set(double x, double y, std::tuple<double, double, double> rgb) {
        if (uint8_t* p = at(x, y)) {
            const auto [r, g, b] = rgb;
            p[0] = uint8_t(b * 255), p[1] = uint8_t(g * 255), p[2] = uint8_t(r * 255);
        }
    }
    // Moves the pixels out without copying them, so the canvas is spent afterwards. The && makes
    // the caller say so with std::move.
    Thumb done() && {
        Thumb t;
        t.w = t.h = side_;
        t.bgra = std::move(bgra_);
        return t;
    }

private:
    int side_;
    std::vector<uint8_t> bgra_;
};

}  // namespace

// Paints in layers, each over the last: wedge, axes, skin line, rim, markers, then density. If
// counts holds fewer than grid * grid values, only the graticule is drawn.
Thumb render(std::span<const float> counts, int side, bool zoom, std::array<uint8_t, 3> background) {
    side = std::max(1, side);
    Canvas canvas(side, background);
    // d is the center and e the radius of the rim. The margin of 12 leaves room for the markers,
    // which reach 5 beyond the rim. A side of 200 gives 100 and 88, and below 24 the radius is
    // negative.
    const double d = side * 0.5, e = d - 12;
    constexpr double pi = std::numbers::pi;

    // The skin-tone wedge, 8 degrees either side of 24.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Rows grow downward, so dy is flipped to make angles run counterclockwise.
            const double dx = x - d, dy = d - y;
            if (std::sqrt(dx * dx + dy * dy) <= e && std::abs(std::atan2(dy, dx) - 0.41887902047863906) < 0.13962634015954636)
                canvas.whiten(x, y, 0.07);
        }
    // Dashed hue axes: red-cyan, yellow-blue, green-magenta.
    if (e >= 0)
        for (int k = 0; k < 3; ++k) {
            const double theta = k * pi / 3;
            for (double t = -e; t <= e; t += 0.5) {
                // Counts lengths of 3 from the start of the axis and skips every second one. With
                // a radius of 88 it draws from -88 to -85 and then leaves a gap up to -82.
                if (int64_t((e + t) / 3) % 2 == 1) continue;
                // Steps of half a pixel leave no holes, but a pixel hit twice is whitened twice,
                // so a different step would also change how bright the axes look.
                canvas.whiten(d + std::cos(theta) * t, d - std::sin(theta) * t, 0.18);
            }
        }
    // The skin-tone line.
    for (double f = 0; f <= e; f += 0.5)
        if (uint8_t* p = canvas.at(d + f * 0.9135454576426009, d - f * 0.40673664307580015))
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(double(p[c]) * 0.55 + 114.75);
    // The hue rim, three pixels thick, in quarter degrees.
    for (int i = 0; i < 1440; ++i) {
        const double theta = i * 0.25 * pi / 180;
        const auto rgb = hsv(i * 0.25 / 360, 0.65, 0.62);
        for (double rho : {e - 1, e, e + 1}) canvas.set(d + std::cos(theta) * rho, d - std::sin(theta) * rho, rgb);
    }
    // Markers where the pure colours fall at 1x.
    for (int j = 0; j < 6; ++j) {
        const double theta = j * pi / 3, cx = d + e * std::cos(theta), cy = d - e * std::sin(theta);
        const auto rgb = hsv(j / 6.0, 0.7, 0.7);
        for (auto row = int64_t(cy - 5); row <= int64_t(cy + 5); ++row)
            for (auto col = int64_t(cx - 5); col <= int64_t(cx + 5); ++col)
                if ((col - cx) * (col - cx) + (row - cy) * (row - cy) <= 25) canvas.set(double(col), double(row), rgb);
    }
    // The density, on a logarithmic alpha so that one sample already shows.
    if (counts.size() >= size_t(grid * grid)) {
        float largest = 0;
        for (float q : counts) largest = std::max(largest, q);
        // A floor of 1 keeps log(peak + 1) above zero, so the division below is sound even for an
        // empty grid.
        const double peak = largest <= 1 ? 1.0 : double(largest);
        // Zoom doubles the divisor, so the rim then stands for half the full chroma and everything
        // appears twice as far from the center.
        const double K = zoom ? e * 2 : e;
        for (int l = 0; l < side; ++l)
            for (int m = 0; m < side; ++m) {
                const double dx = m - d, dy = d - l;
                if (std::sqrt(dx * dx + dy * dy) > e) continue;
                const double u = dx / K, w = dy / K;
                // The inverse of the mapping in bins, using the same 160: the center reads cell
                // 80, 80, where the grays were counted.
                const auto column = int64_t((u * 0.5 + 0.5) * 160), row = int64_t((0.5 - w * 0.5) * 160);
                if (column < 0 || column >= grid || row < 0 || row >= grid) continue;
                const double q = counts[size_t(row * grid + column)];
                if (!(q > 0)) continue;
                // With a peak of 100, a single sample gets 0.25 + 0.75 * 0.693 / 4.615, about
                // 0.36, and the peak itself gets 1.
                const double alpha = std::min(0.25 + 0.75 * std::log(q + 1) / std::log(peak + 1), 1.0);
                // atan2 gives -180 to 180 degrees; adding 360 before the remainder brings the hue
                // into 0 up to 360.
                const double hue = std::fmod(std::atan2(w, u) * 180 / pi + 360, 360) / 360;
                // The color deepens quickly, reaching its full 0.6 at a third of the full chroma,
                // and stays near white around the center.
                const double saturation = std::min(3 * std::sqrt(u * u + w * w), 1.0) * 0.6;
                const auto [r, g, b] = hsv(hue, saturation, 1);
                if (uint8_t* p = canvas.at(m, l)) {
                    const double colour[3] = {b, g, r};
                    for (int c = 0; c < 3; ++c) p[c] = uint8_t(colour[c] * 255 * alpha + p[c] * (1 - alpha));
                }
            }
    }
    return std::move(canvas).done();
}

}  // namespace Scope
