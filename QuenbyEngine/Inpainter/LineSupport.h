#pragma once

// Small pieces the line-repair sources share: the centred running mean, the upper median and the
// robust spread, bilinear sampling of a picture, and 2-D points. Not part of the `Inpainter`
// interface.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Inpainter/GrainSupport.h"

namespace LineSupport {

// out[i] = the mean of v[max(0, i - r) ..= min(n - 1, i + r)], by one running sum and count.
inline std::vector<double> runMean(std::span<const double> v, int64_t r) {
    const int64_t n = int64_t(v.size());
    std::vector<double> out(static_cast<size_t>(n));
    if (n == 0) return out;
    r = std::max<int64_t>(r, 0);
    double sum = 0;
    int64_t count = 0;
    for (int64_t j = 0; j <= std::min(r, n - 1); ++j) {
        sum += v[size_t(j)];
        ++count;
    }
    for (int64_t i = 0; i < n; ++i) {
        out[size_t(i)] = sum / double(count);
        if (i + 1 + r < n) {
            sum += v[size_t(i + 1 + r)];
            ++count;
        }
        if (i - r >= 0) {
            sum -= v[size_t(i - r)];
            --count;
        }
    }
    return out;
}

// The element at index count / 2 of the ascending order; reorders `values`. Not for an empty list.
inline double upperMedian(std::vector<double>& values) { return GrainSupport::upperMedian(values); }

// 1.4826 x the median absolute deviation from the median (upper medians); not for an empty list.
inline double spread(std::vector<double> values) {
    const double m = upperMedian(values);
    for (double& v : values) v = std::fabs(v - m);
    return 1.4826 * upperMedian(values);
}

// The engine's "rounded": half away from zero.
inline int64_t rnd(double v) { return int64_t(std::round(v)); }

struct Vec {
    double x = 0;
    double y = 0;
    Vec operator+(Vec o) const { return {x + o.x, y + o.y}; }
    Vec operator-(Vec o) const { return {x - o.x, y - o.y}; }
    Vec operator*(double k) const { return {x * k, y * k}; }
    double dot(Vec o) const { return x * o.x + y * o.y; }
    double length() const { return std::sqrt(x * x + y * y); }
};

// v / max(|v|, 1e-6).
inline Vec unit(Vec v) { return v * (1.0 / std::max(v.length(), 0.000001)); }

// Bilinear samples of an 8-bit RGBA picture, coordinates clamped into it. Width and height at
// least 2.
struct Sampler {
    const uint8_t* rgba;
    int64_t width;
    int64_t height;

    // Channel 0..2 at (x, y).
    double sample(double x, double y, int channel) const {
        const Cell k = cell(x, y);
        return mix(k, channel);
    }
    // R, G and B at (x, y).
    void rgb(double x, double y, double out[3]) const {
        const Cell k = cell(x, y);
        for (int c = 0; c < 3; ++c) out[c] = mix(k, c);
    }
    // 0.299 R + 0.587 G + 0.114 B of the bilinear samples.
    double lum(double x, double y) const {
        double v[3];
        rgb(x, y, v);
        return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
    }
    double lum(Vec p) const { return lum(p.x, p.y); }

private:
    struct Cell {
        const uint8_t* p;  // the top-left sample of the 2 x 2 cell
        double fx, fy;     // reach 1 on the last column and row
    };
    Cell cell(double x, double y) const {
        x = std::clamp(x, 0.0, double(width - 1));
        y = std::clamp(y, 0.0, double(height - 1));
        const int64_t x0 = std::min(width - 2, int64_t(std::floor(x)));
        const int64_t y0 = std::min(height - 2, int64_t(std::floor(y)));
        return {rgba + 4 * (y0 * width + x0), x - double(x0), y - double(y0)};
    }
    double mix(const Cell& k, int c) const {
        const uint8_t* below = k.p + 4 * width;
        return (1 - k.fy) * ((1 - k.fx) * k.p[c] + k.fx * k.p[4 + c]) +
               k.fy * ((1 - k.fx) * below[c] + k.fx * below[4 + c]);
    }
};

}  // namespace LineSupport
