// Scaling for the passes below full resolution: the Lanczos downscale of the picture and the
// bilinear scaling of a pass's map back to full size.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Detection/DetectionDetail.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

namespace {

// The source samples of one output sample and their weights (summing to 1).
struct TapEntry {
    int start = 0;
    std::vector<float> weights;
};

double sinc(double x) {
    if (x == 0) return 1.0;
    const double px = 3.141592653589793 * x;
    return std::sin(px) / px;
}

std::vector<TapEntry> taps(int n, int sourceCount, double a) {
    std::vector<TapEntry> out(static_cast<size_t>(n));
    const double scale = static_cast<double>(sourceCount) / n;
    const double support = a * scale;
    std::vector<double> raw;
    for (int j = 0; j < n; ++j) {
        const double centre = (j + 0.5) * scale;
        const int lo = static_cast<int>(std::max(0.0, std::floor(centre - support)));
        const int hi = static_cast<int>(std::min<double>(sourceCount, std::ceil(centre + support)));
        raw.clear();
        double sum = 0;
        for (int k = lo; k < hi; ++k) {
            const double t = (k + 0.5 - centre) / scale;
            const double weight = std::fabs(t) < a ? sinc(t) * sinc(t / a) : 0.0;
            raw.push_back(weight);
            sum += weight;
        }
        TapEntry& entry = out[static_cast<size_t>(j)];
        if (hi <= lo) continue;
        if (!(sum > 0) || !std::isfinite(sum)) {
            // A tiny order leaves no weight to normalise: take the nearest source sample.
            entry.start = std::clamp(static_cast<int>(std::floor(centre)), 0, sourceCount - 1);
            entry.weights = {1.0f};
            continue;
        }
        entry.start = lo;
        entry.weights.reserve(raw.size());
        for (double w : raw) entry.weights.push_back(static_cast<float>(w / sum));
    }
    return out;
}

double lanczosOrder() {
    const double a = Switches::envDouble("QUENBY_LANCZOS_A").value_or(2.0);
    return std::isfinite(a) && a > 0 ? a : 2.0;
}

}  // namespace

std::vector<uint8_t> DetectionEngine::lanczosDownscaleRGBA(std::span<const uint8_t> rgba, int width, int height, int dw,
                                                           int dh) {
    std::vector<uint8_t> out(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4, 255);
    if (dw <= 0 || dh <= 0) return out;
    const double a = lanczosOrder();
    const auto horizontal = taps(dw, width, a);
    const auto vertical = taps(dh, height, a);

    // Bands of output rows each resample only the source rows their taps reach, so the
    // intermediate never holds the whole dw x height picture; every intermediate value is the
    // same sum as in a full horizontal pass.
    Dispatch::forEachBand(dh, 8, [&](int r0, int r1) {
        int first = height;
        int last = 0;
        for (int r = r0; r < r1; ++r) {
            const TapEntry& e = vertical[static_cast<size_t>(r)];
            if (e.weights.empty()) continue;
            first = std::min(first, e.start);
            last = std::max(last, e.start + static_cast<int>(e.weights.size()));
        }
        std::vector<float> rows;
        if (first < last) {
            rows.resize(static_cast<size_t>(last - first) * dw * 3);
            for (int y = first; y < last; ++y) {
                const uint8_t* src = rgba.data() + static_cast<size_t>(y) * width * 4;
                float* dst = rows.data() + static_cast<size_t>(y - first) * dw * 3;
                for (int i = 0; i < dw; ++i) {
                    const TapEntry& e = horizontal[static_cast<size_t>(i)];
                    float sr = 0, sg = 0, sb = 0;
                    const uint8_t* p = src + static_cast<size_t>(e.start) * 4;
                    for (size_t j = 0; j < e.weights.size(); ++j, p += 4) {
                        sr += e.weights[j] * static_cast<float>(p[0]);
                        sg += e.weights[j] * static_cast<float>(p[1]);
                        sb += e.weights[j] * static_cast<float>(p[2]);
                    }
                    dst[i * 3] = sr;
                    dst[i * 3 + 1] = sg;
                    dst[i * 3 + 2] = sb;
                }
            }
        }
        for (int r = r0; r < r1; ++r) {
            const TapEntry& e = vertical[static_cast<size_t>(r)];
            uint8_t* dst = out.data() + static_cast<size_t>(r) * dw * 4;
            for (int i = 0; i < dw; ++i) {
                for (int c = 0; c < 3; ++c) {
                    float v = 0;
                    for (size_t j = 0; j < e.weights.size(); ++j) {
                        v += e.weights[j] * rows[(static_cast<size_t>(e.start - first + static_cast<int>(j)) * dw + i) * 3 + c];
                    }
                    dst[i * 4 + c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
                }
            }
        }
    });
    return out;
}

std::vector<detail::BilinearTap> detail::bilinearTaps(int src, int dst) {
    std::vector<BilinearTap> out(static_cast<size_t>(dst));
    const double ratio = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        const double s = (i + 0.5) * ratio - 0.5;
        const int lo = std::clamp(static_cast<int>(std::floor(s)), 0, src - 1);
        out[static_cast<size_t>(i)] = {lo, std::min(lo + 1, src - 1), static_cast<float>(std::clamp(s - lo, 0.0, 1.0))};
    }
    return out;
}

FloatPlane DetectionEngine::upscaleProb(std::span<const float> map, int dw, int dh, int width, int height) {
    if (dw == width && dh == height) return FloatPlane(map.begin(), map.end());
    FloatPlane out(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (out.empty()) return out;
    const auto xs = detail::bilinearTaps(dw, width);
    const auto ys = detail::bilinearTaps(dh, height);
    Dispatch::forEachBand(height, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* line = out.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) line[x] = detail::bilinearSample(map, dw, xs[static_cast<size_t>(x)], ys[static_cast<size_t>(y)]);
        }
    });
    return out;
}
