// The colour of the film beside a hole: how the grain strength divides between the channels,
// how strong the red-minus-blue chroma noise is, and the film's chroma offsets around the hole,
// blurred to every hole pixel or averaged per band of tone.

#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// Film pixel pairs (6 and 7 columns left of up to about 600 hole pixels), in visiting order.
template <typename Body>
int64_t forEachPair(std::span<const PixelIndex> indices, int width, std::span<const uint8_t> mask, Body body) {
    // Up to 599 pixels are all visited; 600 give a stride of 2 and 300 visits, 1000 a stride of 3
    // and 334.
    const size_t stride = indices.size() >= 300 ? indices.size() / 300 : 1;
    int64_t pairs = 0;
    for (size_t k = 0; k < indices.size() && pairs < 600; k += stride) {
        const int64_t p = indices[k], x = p % width;
        // Needs x of at least 7, so that p - 7 is still on the same row; at x = 7 it lands on
        // column 0.
        if (x - 6 < 1) continue;
        const int64_t a = p - 6, b = p - 7;
        // Both pixels must be film, so inside a wide hole only the pixels near a left edge yield a
        // pair. The returned count covers accepted pairs alone, and callers use it to judge
        // whether the sample is large enough.
        if (mask[size_t(a)] || mask[size_t(b)]) continue;
        body(a, b);
        ++pairs;
    }
    return pairs;
}

std::optional<InpaintSupport::Window> chromaBox(std::span<const PixelIndex> indices, int width, int height) {
    const auto box = GrainSupport::holeBox(indices, width, height, 24);
    // The cap bounds the work of both callers, which pass the empty result on as their own.
    if (!box || box->width() * box->height() > 8'000'000) return std::nullopt;
    return box;
}

}  // namespace

// Takes the root mean square difference of neighbouring film pixels per channel and divides it by
// the mean of the three. Values of 2, 4 and 6 give shares of 0.5, 1 and 1.5.
std::array<float, 3> channelNoiseShares(std::span<const uint8_t> rgba, int width, int, std::span<const uint8_t> mask,
                                        std::span<const PixelIndex> indices) {
    double sums[3] = {0, 0, 0};
    const int64_t pairs = forEachPair(indices, width, mask, [&](int64_t a, int64_t b) {
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgba[size_t(4 * a + c)]) - double(rgba[size_t(4 * b + c)]);
            sums[c] += d * d;
        }
    });
    if (pairs < 64) return {1, 1, 1};
    double s[3];
    for (int c = 0; c < 3; ++c) s[c] = std::sqrt(sums[c] / double(pairs));
    const double mean = (s[0] + s[1] + s[2]) / 3;
    // Film that is almost perfectly flat has no usable ratio, and this also keeps the division
    // below away from zero.
    if (mean <= 0.001) return {1, 1, 1};
    std::array<float, 3> shares;
    // Each share is clamped on its own, so after clamping the three need not average 1.
    for (int c = 0; c < 3; ++c) shares[size_t(c)] = float(std::clamp(s[c] / mean, 0.5, 2.0));
    return shares;
}

float chromaNoiseSigma(std::span<const uint8_t> rgba, int width, int, std::span<const uint8_t> mask,
                       std::span<const PixelIndex> indices) {
    double sum = 0;
    const int64_t pairs = forEachPair(indices, width, mask, [&](int64_t a, int64_t b) {
        // A brightness step that moves red and blue equally cancels out. With red and blue at 100
        // and 80 in one pixel and 103 and 79 in the other, d is 20 - 24 = -4.
        const double d = (double(rgba[size_t(4 * a)]) - double(rgba[size_t(4 * a + 2)])) -
                         (double(rgba[size_t(4 * b)]) - double(rgba[size_t(4 * b + 2)]));
        sum += d * d;
    });
    if (pairs < 32) return 0;
    // d combines four samples; if their noise is independent and equally strong, its deviation is
    // twice that of one sample, hence the half.
    return float(0.5 * std::sqrt(sum / double(pairs)));
}

// Returns one offset per entry of `indices`, in the same order, or nothing at all.
std::optional<std::vector<ChromaOffset>> localRingChroma(std::span<const uint8_t> rgba, int width, int height,
                                                         std::span<const uint8_t> mask,
                                                         std::span<const PixelIndex> indices) {
    const auto box = chromaBox(indices, width, height);
    if (!box) return std::nullopt;
    const int64_t bw = box->width(), bh = box->height();
    const size_t cells = size_t(bw * bh);
    FloatPlane planes[4];  // R - Y, G - Y, B - Y, weight
    for (FloatPlane& plane : planes) plane.assign(cells, 0.0f);
    for (int64_t y = 0; y < bh; ++y)
        for (int64_t x = 0; x < bw; ++x) {
            const int64_t p = (box->y0 + y) * width + box->x0 + x;
            // Masked pixels keep 0 in the weight plane as well as in the offsets, so they add
            // nothing to either side of the later division.
            if (mask[size_t(p)]) continue;
            const uint8_t* v = rgba.data() + 4 * p;
            const float luma = GrainSupport::lumaF(v);
            const size_t i = size_t(y * bw + x);
            for (int c = 0; c < 3; ++c) planes[c][i] = float(v[c]) - luma;
            planes[3][i] = 1.0f;
        }
    // The weight plane gets the same blur as the offsets, so their quotient is an average over
    // film pixels only, however many masked ones lie nearby.
    for (FloatPlane& plane : planes) Imaging::blurGaussianF(plane, bw, bh, 8.0f);
    std::vector<ChromaOffset> out;
    out.reserve(indices.size());
    for (PixelIndex p : indices) {
        const size_t i = size_t((p / width - box->y0) * bw + (p % width - box->x0));
        const float weight = planes[3][i];
        // A single hole pixel with too little film in reach gives up the whole result, so callers
        // never get a partly filled list.
        if (!(weight > 0.001f)) return std::nullopt;
        out.push_back({double(planes[0][i] / weight), double(planes[1][i] / weight), double(planes[2][i] / weight)});
    }
    return out;
}

std::optional<std::array<std::optional<ChromaOffset>, 16>> ringChromaByLuma(std::span<const uint8_t> rgba,
                                                                             int width, int height,
                                                                             std::span<const uint8_t> mask,
                                                                             std::span<const PixelIndex> indices) {
    const auto box = chromaBox(indices, width, height);
    if (!box) return std::nullopt;
    std::array<ChromaOffset, 16> sums{};
    std::array<int64_t, 16> counts{};
    int64_t total = 0;
    for (int64_t y = box->y0; y <= box->y1; ++y)
        for (int64_t x = box->x0; x <= box->x1; ++x) {
            const int64_t p = y * width + x;
            if (mask[size_t(p)]) continue;
            const uint8_t* v = rgba.data() + 4 * p;
            const double luma = double(GrainSupport::lumaF(v));
            // Each bin spans 16 levels of luma, so 200 falls into bin 12; the minimum keeps the
            // index inside the array.
            const size_t bin = size_t(std::min<int64_t>(15, int64_t(luma) / 16));
            for (int c = 0; c < 3; ++c) sums[bin][size_t(c)] += double(v[c]) - luma;
            ++counts[bin];
            ++total;
        }
    if (total < 200) return std::nullopt;
    std::array<std::optional<ChromaOffset>, 16> bins;
    for (size_t b = 0; b < 16; ++b) {
        // Bins with fewer than 40 pixels stay empty here and are filled from others below. The
        // total of 200 does not guarantee a full bin: 13 pixels in each of the 16 make 208 and
        // leave all empty.
        if (counts[b] < 40) continue;
        const double n = double(counts[b]);
        bins[b] = ChromaOffset{sums[b][0] / n, sums[b][1] / n, sums[b][2] / n};
    }
    // The search reads the array it is filling, from dark to bright. An empty bin 0 takes the
    // first measured bin above it, and a later empty bin finds its lower neighbour already set. If
    // no bin was measured, all stay empty, so a caller has to test the entries even when an array
    // comes back.
    for (int64_t t = 0; t < 16; ++t) {
        if (bins[size_t(t)]) continue;
        for (int64_t d = 1; d <= 15; ++d) {
            if (t - d >= 0 && bins[size_t(t - d)]) {
                bins[size_t(t)] = bins[size_t(t - d)];
                break;
            }
            if (t + d < 16 && bins[size_t(t + d)]) {
                bins[size_t(t)] = bins[size_t(t + d)];
                break;
            }
        }
    }
    return bins;
}

}  // namespace Inpainter
