// Seeded noise: Gaussian samples from the SplitMix64 generator, the normalised Gaussian kernel,
// and the separable blur that turns white samples into correlated grain. Everything here is
// single precision and sequential, so a seed always gives the same bits.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// Far above any grain correlation a film shows (the measured ones stay below 2), small enough
// to keep the kernel of a mistyped setting cheap.
constexpr float kMaxSigma = 16.0f;

struct Kernel {
    int64_t radius = 0;
    std::vector<float> taps;  // 2 radius + 1, summing to 1
};

std::optional<Kernel> gaussianKernel(float sigma) {
    if (!std::isfinite(sigma) || sigma <= 0) return std::nullopt;
    sigma = std::min(sigma, kMaxSigma);
    Kernel k;
    k.radius = std::max<int64_t>(1, int64_t(std::ceil(3.0f * sigma)));
    const float d = (sigma + sigma) * sigma;
    k.taps.resize(size_t(2 * k.radius + 1));
    float sum = 0;
    for (int64_t i = -k.radius; i <= k.radius; ++i) {
        const float t = std::exp(-float(i * i) / d);
        k.taps[size_t(i + k.radius)] = t;
        sum += t;
    }
    for (float& t : k.taps) t /= sum;
    return k;
}

// The two passes with repeated edges; every output of the second pass is divided by `divisor`.
void separablePass(std::span<float> plane, int64_t w, int64_t h, const Kernel& k, float divisor) {
    const int64_t r = k.radius;
    const size_t taps = k.taps.size();
    std::vector<float> tmp(size_t(w * h));
    std::vector<float> padded(size_t(w + 2 * r));
    for (int64_t y = 0; y < h; ++y) {
        const float* row = plane.data() + y * w;
        for (int64_t x = -r; x < w + r; ++x) padded[size_t(x + r)] = row[std::clamp<int64_t>(x, 0, w - 1)];
        float* dst = tmp.data() + y * w;
        for (int64_t x = 0; x < w; ++x) {
            const float* src = padded.data() + x;
            float sum = 0;
            for (size_t i = 0; i < taps; ++i) sum += k.taps[i] * src[i];
            dst[x] = sum;
        }
    }
    std::vector<float> acc(static_cast<size_t>(w));
    for (int64_t y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (size_t i = 0; i < taps; ++i) {
            const int64_t yy = std::clamp<int64_t>(y + int64_t(i) - r, 0, h - 1);
            const float* src = tmp.data() + yy * w;
            const float tap = k.taps[i];
            for (int64_t x = 0; x < w; ++x) acc[size_t(x)] += tap * src[x];
        }
        float* dst = plane.data() + y * w;
        if (divisor == 1.0f) std::copy(acc.begin(), acc.end(), dst);
        else
            for (int64_t x = 0; x < w; ++x) dst[x] = acc[size_t(x)] / divisor;
    }
}

}  // namespace

float gaussian(SeededRNG& rng, float fullTurn) {
    constexpr uint32_t kBound = 16777217;  // 2^24 + 1
    const uint32_t r1 = rng.next(kBound);
    const float u1 = r1 == 16777216 ? 1.0f : float(r1) * 0x1p-24f * 0.99999988f + 0x1p-23f;
    const uint32_t r2 = rng.next(kBound);
    const float u2 = float(r2) * 0x1p-24f;
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(fullTurn * u2);
}

float gaussian(SeededRNG& rng) { return gaussian(rng, 6.283185f); }

FloatPlane correlatedNoise(int64_t w, int64_t h, float sigma, SeededRNG& rng) {
    if (w <= 0 || h <= 0) return {};
    FloatPlane plane(size_t(w * h));
    for (float& v : plane) v = gaussian(rng);
    const std::optional<Kernel> k = gaussianKernel(sigma);
    if (!k) return plane;
    float squares = 0;
    for (float t : k->taps) squares += t * t;
    separablePass(plane, w, h, *k, squares);
    return plane;
}

void blurGaussianF(std::span<float> plane, int64_t w, int64_t h, float sigma) {
    if (w <= 0 || h <= 0 || plane.size() < size_t(w * h)) return;
    const std::optional<Kernel> k = gaussianKernel(sigma);
    if (k) separablePass(plane, w, h, *k, 1.0f);
}

}  // namespace Inpainter
