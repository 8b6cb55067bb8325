// Scaling for the passes below full resolution: the Lanczos downscale of the picture and the
// bilinear scaling of a pass's map back to full size.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/Lanes.h"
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

// std::round then a clamp to 0..255, branch-free: c - trunc(c) is exact for 0 <= c <= 255.
uint8_t roundedByte(float v) {
    const float c = std::min(std::max(v, 0.0f), 255.0f);
    const int whole = static_cast<int>(c);
    return static_cast<uint8_t>(whole + (c - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// Bytes to floats, sixteen at a time.
void toFloats(const uint8_t* src, float* dst, size_t n) {
    typedef uint8_t Bytes __attribute__((vector_size(16)));
    typedef float Floats __attribute__((vector_size(64)));
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        Bytes b;
        std::memcpy(&b, src + k, sizeof b);
        const Floats f = __builtin_convertvector(b, Floats);
        std::memcpy(dst + k, &f, sizeof f);
    }
    for (; k < n; ++k) dst[k] = static_cast<float>(src[k]);
}

}  // namespace

std::vector<uint8_t> DetectionEngine::lanczosDownscaleRGBA(std::span<const uint8_t> rgba, int width, int height, int dw,
                                                           int dh, double a) {
    std::vector<uint8_t> out(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4, 255);
    if (dw <= 0 || dh <= 0) return out;
    const auto horizontal = taps(dw, width, a);
    const auto vertical = taps(dh, height, a);

    // Bands of output rows each resample only the source rows their taps reach, so the
    // intermediate never holds the whole dw x height picture; every intermediate value is the
    // same sum as in a full horizontal pass. Both passes add each output's taps in tap order;
    // the loops run across channels and columns so that they vectorise without changing that.
    Dispatch::forEachBand(dh, 8, [&](int r0, int r1) {
        int first = height;
        int last = 0;
        for (int r = r0; r < r1; ++r) {
            const TapEntry& e = vertical[static_cast<size_t>(r)];
            if (e.weights.empty()) continue;
            first = std::min(first, e.start);
            last = std::max(last, e.start + static_cast<int>(e.weights.size()));
        }
        const size_t stride = static_cast<size_t>(dw) * 3;
        std::vector<float> rows;
        if (first < last) {
            rows.resize(static_cast<size_t>(last - first) * stride);
            std::vector<float> source(static_cast<size_t>(width) * 4);
            for (int y = first; y < last; ++y) {
                toFloats(rgba.data() + static_cast<size_t>(y) * width * 4, source.data(), source.size());
                float* dst = rows.data() + static_cast<size_t>(y - first) * stride;
                for (int i = 0; i < dw; ++i) {
                    const TapEntry& e = horizontal[static_cast<size_t>(i)];
                    float acc[4] = {0, 0, 0, 0};
                    const float* p = source.data() + static_cast<size_t>(e.start) * 4;
                    for (size_t j = 0; j < e.weights.size(); ++j, p += 4) {
                        const float wt = e.weights[j];
                        for (int c = 0; c < 4; ++c) acc[c] += wt * p[c];
                    }
                    for (int c = 0; c < 3; ++c) dst[i * 3 + c] = acc[c];
                }
            }
        }
        std::vector<float> acc(stride);
        for (int r = r0; r < r1; ++r) {
            const TapEntry& e = vertical[static_cast<size_t>(r)];
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (size_t j = 0; j < e.weights.size(); ++j) {
                Lanes::addScaled(acc.data(), rows.data() + static_cast<size_t>(e.start - first + static_cast<int>(j)) * stride,
                                 e.weights[j], static_cast<int64_t>(stride));
            }
            uint8_t* dst = out.data() + static_cast<size_t>(r) * dw * 4;
            for (int i = 0; i < dw; ++i) {
                for (int c = 0; c < 3; ++c) dst[i * 4 + c] = roundedByte(acc[static_cast<size_t>(i) * 3 + c]);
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

detail::BilinearRows::BilinearRows(std::span<const float> map, int mapWidth, const std::vector<BilinearTap>& xs,
                                   const std::vector<BilinearTap>& ys)
    : map_(map), mapWidth_(mapWidth), xs_(xs), ys_(ys), out_(xs.size()) {
    cached_[0].resize(xs.size());
    cached_[1].resize(xs.size());
}

const float* detail::BilinearRows::across(int sourceRow, int keep) {
    for (int slot = 0; slot < 2; ++slot) {
        if (cachedRow_[slot] == sourceRow) return cached_[slot].data();
    }
    const int slot = cachedRow_[0] == keep ? 1 : 0;
    const float* m = map_.data() + static_cast<size_t>(sourceRow) * mapWidth_;
    float* dst = cached_[slot].data();
    for (size_t x = 0; x < xs_.size(); ++x) {
        const BilinearTap& t = xs_[x];
        dst[x] = m[t.lo] + t.frac * (m[t.hi] - m[t.lo]);
    }
    cachedRow_[slot] = sourceRow;
    return dst;
}

const float* detail::BilinearRows::row(int y) {
    const BilinearTap& t = ys_[static_cast<size_t>(y)];
    const float* top = across(t.lo, t.hi);
    const float* bottom = across(t.hi, t.lo);
    Lanes::lerp(out_.data(), top, bottom, t.frac, static_cast<int64_t>(out_.size()));
    return out_.data();
}

FloatPlane DetectionEngine::upscaleProb(std::span<const float> map, int dw, int dh, int width, int height) {
    if (dw == width && dh == height) return FloatPlane(map.begin(), map.end());
    FloatPlane out(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (out.empty()) return out;
    const auto xs = detail::bilinearTaps(dw, width);
    const auto ys = detail::bilinearTaps(dh, height);
    Dispatch::forEachBand(height, 16, [&](int y0, int y1) {
        detail::BilinearRows rows(map, dw, xs, ys);
        for (int y = y0; y < y1; ++y) std::copy_n(rows.row(y), width, out.data() + static_cast<size_t>(y) * width);
    });
    return out;
}
