#include <algorithm>
#include <cmath>

#include "App/Contribution/Corrections.h"

namespace {

struct Span {
    int64_t first = 0;
    std::vector<double> weights;  // of source indices first, first + 1, ...
};

// The source indices output index i covers along one axis, with the covered fraction of each.
std::vector<Span> spans(int64_t source, int64_t output) {
    std::vector<Span> out(static_cast<size_t>(output));
    const double ratio = double(source) / double(output);
    for (int64_t i = 0; i < output; ++i) {
        const double a = double(i) * ratio, b = a + ratio;
        Span& s = out[size_t(i)];
        s.first = int64_t(std::floor(a));
        for (int64_t j = s.first; double(j) < b && j < source; ++j) {
            const double weight = std::min(double(j + 1), b) - std::max(double(j), a);
            s.weights.push_back(weight > 0 ? weight : 0);
        }
    }
    return out;
}

}  // namespace

std::vector<uint8_t> Corrections::boxDownscale(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t dw,
                                               int64_t dh) {
    if (w < 1 || h < 1 || dw < 1 || dh < 1 || rgba.size() / 4 / size_t(w) < size_t(h)) return {};
    const auto xs = spans(w, dw), ys = spans(h, dh);
    std::vector<uint8_t> out(size_t(dw) * size_t(dh) * 4, 255);
    for (int64_t y = 0; y < dh; ++y) {
        const Span& sy = ys[size_t(y)];
        for (int64_t x = 0; x < dw; ++x) {
            const Span& sx = xs[size_t(x)];
            double sum[3] = {0, 0, 0}, total = 0;
            for (size_t jy = 0; jy < sy.weights.size(); ++jy) {
                const uint8_t* row = rgba.data() + (size_t(sy.first + int64_t(jy)) * size_t(w)) * 4;
                for (size_t jx = 0; jx < sx.weights.size(); ++jx) {
                    const double weight = sy.weights[jy] * sx.weights[jx];
                    if (weight <= 0) continue;
                    const uint8_t* p = row + size_t(sx.first + int64_t(jx)) * 4;
                    for (int c = 0; c < 3; ++c) sum[c] += weight * p[c];
                    total += weight;
                }
            }
            uint8_t* o = out.data() + (size_t(y) * size_t(dw) + size_t(x)) * 4;
            for (int c = 0; c < 3; ++c)
                o[c] = total > 0 ? uint8_t(std::min(255.0, std::round(sum[c] / total))) : 0;
        }
    }
    return out;
}
