// Seeded noise: Gaussian samples from the SplitMix64 generator, and correlated grain from them
// through the single-precision Gaussian blur (Imaging's `blurGaussianF`). Everything here is
// single precision, and the samples are drawn as one sequence however they are computed, so a
// seed always gives the same bits.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

constexpr uint32_t kBound = 16777217;  // 2^24 + 1
constexpr float kTurn = 6.283185f;

}  // namespace

float gaussian(SeededRNG& rng, float fullTurn) {
    const uint32_t r1 = rng.next(kBound);
    const float u1 = r1 == 16777216 ? 1.0f : float(r1) * 0x1p-24f * 0.99999988f + 0x1p-23f;
    const uint32_t r2 = rng.next(kBound);
    const float u2 = float(r2) * 0x1p-24f;
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(fullTurn * u2);
}

float gaussian(SeededRNG& rng) { return gaussian(rng, kTurn); }

void gaussians(std::span<float> out, SeededRNG& rng, float fullTurn) {
    constexpr size_t kChunk = size_t(1) << 14, kLeast = size_t(1) << 15;
    constexpr double kNanosEach = 25;  // a sample's logarithm, root and cosine
    if (out.size() < kLeast) {
        for (float& v : out) v = gaussian(rng, fullTurn);
        return;
    }
    // The generator's state at each chunk's first sample: the bounded draws alone (two a sample,
    // as `gaussian` takes them), which cost a fraction of the sample's arithmetic. A draw the bound
    // rejects takes another, so a chunk's state can only be found by running the draws before it.
    const size_t chunks = (out.size() + kChunk - 1) / kChunk;
    std::vector<uint64_t> starts(chunks);
    for (size_t c = 0; c < chunks; ++c) {
        starts[c] = rng.state;
        for (size_t i = c * kChunk, end = std::min(out.size(), i + kChunk); i < end; ++i) {
            (void)rng.next(kBound);
            (void)rng.next(kBound);
        }
    }
    Dispatch::concurrentPerform(chunks, Dispatch::Cost::each(out.size(), kNanosEach), [&](size_t c) {
        SeededRNG chunkRng(starts[c]);
        for (size_t i = c * kChunk, end = std::min(out.size(), i + kChunk); i < end; ++i)
            out[i] = gaussian(chunkRng, fullTurn);
    });
}

FloatPlane correlatedNoise(int64_t w, int64_t h, float sigma, SeededRNG& rng) {
    if (w <= 0 || h <= 0) return {};
    FloatPlane plane(size_t(w * h));
    gaussians(plane, rng, kTurn);
    const float squares = Imaging::gaussianTapSquares(sigma);
    if (squares == 0) return plane;
    Imaging::blurGaussianF(plane, w, h, sigma, squares);
    return plane;
}

}  // namespace Inpainter
