// Seeded noise: Gaussian samples from the SplitMix64 generator, and correlated grain from them
// through the single-precision Gaussian blur (Imaging's `blurGaussianF`). Everything here is
// single precision and sequential, so a seed always gives the same bits.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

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
    const float squares = Imaging::gaussianTapSquares(sigma);
    if (squares == 0) return plane;
    Imaging::blurGaussianF(plane, w, h, sigma, squares);
    return plane;
}

}  // namespace Inpainter
