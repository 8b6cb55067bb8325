// The grain of diffusion fills: the last stage of the diffusion fill. Every filled pixel gets
// a donor residual where one exists, otherwise seeded noise: one luma field scaled by the
// film's grain strength and shared out over R, G and B, plus chroma noise on R and B. The luma
// field is smoothed over the hole when the film's grain is correlated, or, for large marks,
// replaced by a correlated or band-passed field matching the ring's measured correlation.

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::format;

namespace {

constexpr uint64_t kChannelSeed = 0x5c0ffee0d15ea5e0ull;
constexpr uint64_t kShapeSeed = 0x5ca1ed6a1a00ull;
constexpr float kFullTurn = 6.2831855f;  // 2 pi as a float
constexpr float kFineAllowance = 2.2f;  // the plain grain measure's own factor for correlated grain

// body(i) for every i < count, in blocks side by side when there are many: for work on each
// value alone.
template <typename Body>
void eachValue(size_t count, double nanosEach, const Body& body) {
    constexpr size_t kBlock = size_t(1) << 15;
    Dispatch::concurrentPerform((count + kBlock - 1) / kBlock, Dispatch::Cost::each(count, nanosEach), [&](size_t b) {
        for (size_t i = b * kBlock, end = std::min(count, i + kBlock); i < end; ++i) body(i);
    });
}

// (v - mean) / max(spread, floor) over the whole plane, population spread; the sums in order.
void standardise(std::span<float> values, double floor) {
    if (values.empty()) return;
    double sum = 0, squares = 0;
    for (float v : values) sum += v;
    const double mean = sum / double(values.size());
    for (float v : values) squares += (v - mean) * (v - mean);
    const double spread = std::max(std::sqrt(squares / double(values.size())), floor);
    eachValue(values.size(), 2, [&](size_t i) { values[i] = float((values[i] - mean) / spread); });
}

// The field a large mark's luma grain takes: band-passed (shape 2) or plainly correlated.
FloatPlane shapedField(int64_t bw, int64_t bh, float sigma, int64_t shape, SeededRNG& rng) {
    if (shape != 2) return correlatedNoise(bw, bh, sigma, rng);
    FloatPlane wide = correlatedNoise(bw, bh, sigma + 0.15f, rng);
    // In place, so a mark holds one plane of its box.
    Imaging::subtractGaussianF(wide, bw, bh, (sigma + 0.15f) + 0.45f);
    standardise(wide, 0.0001);
    return wide;
}

}  // namespace

void diffusionGrain(const StageImage& image, const DiffusionSmooth& smooth) {
    const std::span<const PixelIndex> indices = smooth.indices;
    const size_t count = indices.size();
    if (count == 0) return;

    // 1. Measures, on the film the caller's film map leaves (earlier repairs count as none).
    const std::span<const uint8_t> excluded = smooth.film ? *smooth.film : image.mask;
    const GrainParams& grain = smooth.params.grain;
    // The measures label the marks as the fill did (labelling reads only the mask's size).
    const std::optional<Labels> own =
        excluded.size() == image.mask.size()
            ? std::nullopt
            : std::optional<Labels>(labelComponents(indices, smooth.slot, image.width, excluded));
    const Labels& labels = own ? *own : smooth.labels;
    std::vector<float> sigma;
    {
        // The plain measure takes the edges and stripes of the picture in the ring for grain (a
        // mark beside a stripe got noise of 60 levels); the tone-matched robust measure sees
        // only the grain, and with the plain measure's own allowance for correlated grain it
        // bounds it.
        GrainSigmas both = grainSigmasPerPixel(image.rgba, image.width, image.height, excluded, indices, labels, grain);
        sigma = std::move(both.plain);
        const std::vector<float>& fine = both.fine;
        for (size_t k = 0; k < sigma.size(); ++k)
            if (fine[k] > 0) sigma[k] = std::min(sigma[k], kFineAllowance * fine[k]);
    }
    SeededRNG rng(kChannelSeed);
    const auto residuals = transplantResiduals(
        image.rgba, image.width, image.height, excluded, indices, labels,
        donorOffsets(image.rgba, image.width, image.height, excluded, labels.boxes, 0, false, smooth.params.clone));
    const double corr = grainCorrelation(image.rgba, image.width, image.height, excluded, indices);
    const int passes = corr > 0.9 ? 0 : corr > 0.75 ? 1 : 2;
    const std::array<float, 3> shares = channelNoiseShares(image.rgba, image.width, image.height, excluded, indices);
    const int64_t donated = std::count_if(residuals.begin(), residuals.end(), [](const auto& r) { return r.has_value(); });
    dlog(format("diffusiongrain: %d px, donor residual on %d, grain corr %.2f -> %d smoothing passes", int(count),
                int(donated), corr, passes));

    // 3. Channel noise, one generator across the three channels.
    const std::span<const int32_t> holeNeighbour = smooth.holeOf;
    FloatPlane noise[3], raw;
    FloatPlane next(count);
    for (int ch = 0; ch < 3; ++ch) {
        FloatPlane& v = noise[ch];
        v.resize(count);
        gaussians(v, rng, kFullTurn);
        if (ch == 0) raw = v;
        for (int pass = 0; pass < passes; ++pass) {
            eachValue(count, 4, [&](size_t k) {
                float sum = v[k];
                int n = 1;
                for (size_t j = 0; j < 4; ++j) {
                    const int32_t q = holeNeighbour[4 * k + j];
                    if (q >= 0) sum += v[size_t(q)], ++n;
                }
                next[k] = sum / float(n);
            });
            standardise(next, 0.001);
            v.swap(next);
        }
    }

    // 4. Shaped luma grain of large marks.
    const int64_t shape = grain.shape;
    if (shape != 0) {
        std::vector<PixelList> members(smooth.labels.boxes.size());
        std::vector<std::vector<int32_t>> positions(members.size());
        for (size_t k = 0; k < count; ++k) {
            const size_t c = size_t(smooth.labels.componentOf[k]);
            members[c].push_back(indices[k]);
            positions[c].push_back(int32_t(k));
        }
        // Each mark writes only its own pixels' noise, from its own generator: the marks are
        // measured side by side (within a budget of box pixels), their log lines kept in order.
        std::vector<std::string> notes(members.size());
        auto shapeOne = [&](size_t c) {
            if (members[c].size() < 400) return;
            const auto ring = ringGrainSigma(image.rgba, image.width, image.height, excluded, members[c], grain);
            if (!ring) return;
            const std::string head =
                "grainshape: comp " + std::to_string(c) + " " + std::to_string(members[c].size()) + " px ring rho1 ";
            if (!ring->sigma) {
                if (corr > 0.9 || !grain.whiteRing) return;
                for (int32_t k : positions[c]) noise[0][size_t(k)] = raw[size_t(k)];
                notes[c] = head + format("%.3f", double(ring->rho)) + " is white -> unsmoothed grain (passes rule said " +
                           std::to_string(passes) + ")";
                return;
            }
            const Box& box = smooth.labels.boxes[c];
            const int64_t bw = box.width(), bh = box.height();
            if (bw * bh > 8'000'000) return;
            SeededRNG markRng(uint64_t(c) + kShapeSeed);
            const FloatPlane field = shapedField(bw, bh, *ring->sigma, shape, markRng);
            for (int32_t k : positions[c]) {
                const int64_t p = indices[size_t(k)];
                const int64_t at = (p / image.width - box.y0) * bw + (p % image.width - box.x0);
                if (at >= 0 && at < int64_t(field.size())) noise[0][size_t(k)] = field[size_t(at)];
            }
            notes[c] = head + format("%.3f -> sigma %.2f", double(ring->rho), double(*ring->sigma));
        };
        // The process's rho table is built here, before any mark reads it from a worker.
        if (std::any_of(members.begin(), members.end(), [](const PixelList& m) { return m.size() >= 400; }))
            (void)grainRhoTable(grain.robustRho);
        InpaintSupport::withinBudget(
            members.size(),
            [&](size_t c) {
                const Box& b = smooth.labels.boxes[c];
                return members[c].size() < 400 ? int64_t(0) : b.width() * b.height();
            },
            int64_t(3) << 21, shapeOne);
        for (const std::string& line : notes)
            if (!line.empty()) dlog(line);
    }

    // 5, 6. Chroma sigma, then grain and write-out.
    const float chroma = chromaNoiseSigma(image.rgba, image.width, image.height, excluded, indices);
    eachValue(count, 20, [&](size_t k) {
        float grain[3];
        if (residuals[k]) {
            for (size_t c = 0; c < 3; ++c) grain[c] = (*residuals[k])[c];
        } else {
            const float luma = noise[0][k] * sigma[k];
            grain[0] = noise[1][k] * chroma + shares[0] * luma;
            grain[1] = shares[1] * luma;
            grain[2] = noise[2][k] * chroma + shares[2] * luma;
        }
        const size_t base = size_t(indices[k]) * 4;
        for (size_t c = 0; c < 3; ++c) {
            const float v = std::max(0.0f, std::min(255.0f, smooth.fill[3 * k + c] + grain[c]));
            image.into[base + c] = uint8_t(std::round(v));
            if (!image.out16.empty()) image.out16[base + c] = uint16_t(std::round(v * 257.0f));
        }
    });
}

}  // namespace Inpainter
