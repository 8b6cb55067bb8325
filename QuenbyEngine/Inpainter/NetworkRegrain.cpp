// The re-grain of network fills: every mark of the fill takes the chroma of the film around it
// when that film's chroma noise is low, then grain whose strength, channel balance, chroma
// noise and spatial correlation are measured on that film, less the grain-like texture the
// fill already has; donor residuals replace the synthetic noise where a donor exists.
//
// Each mark is measured against its own surround, so the work follows the marks' boxes, not
// the box around all of them; the two generators run on from one mark to the next.

#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

using InpaintSupport::format;

namespace {

constexpr uint64_t kSampleSeed = 0x51DEB00B1E550FF5ull;
constexpr uint64_t kFieldSeed = 0x00C044E1A7ED6A1Aull;

// What one mark's grain is made of.
struct MarkGrain {
    PixelList pixels;            // in position order
    std::vector<float> sigma;    // grain sigma per pixel
    std::vector<float> base;     // the ring's grain sigma per pixel
    std::vector<float> deficit;  // 1 unless the deficit step scales the grain
    std::vector<std::optional<Residual>> residuals;
    std::optional<FloatPlane> noise;  // correlated noise per pixel
    std::array<float, 3> shares{1, 1, 1};
    float chroma = 0;
};

// Lowers each pixel's grain sigma to the spread of the film of its own tone (within 20 levels)
// near it, when 12 or more such film pixels lie within the search radius.
void toneMatchedSpread(MarkGrain& m, std::span<const uint8_t> into, std::span<const uint8_t> rgba, int width,
                       int height, std::span<const uint8_t> excluded, const GrainParams& params) {
    std::vector<int64_t> radii{10};
    if (params.straddleWide) radii = {10, 24, 48};
    constexpr size_t kChunk = 1024;
    const size_t count = m.pixels.size();
    Dispatch::concurrentPerform((count + kChunk - 1) / kChunk, [&](size_t chunk) {
        std::vector<float> near;
        for (size_t j = chunk * kChunk; j < std::min(count, (chunk + 1) * kChunk); ++j) {
            const int64_t p = m.pixels[j], x = p % width, y = p / width;
            const float own = GrainSupport::lumaF(into.data() + 4 * p);
            for (int64_t r : radii) {
                near.clear();
                const int64_t t = r >= 10 ? r / 5 : 2;
                for (int64_t yy = std::max<int64_t>(0, y - r); yy <= std::min<int64_t>(height - 1, y + r); yy += t)
                    for (int64_t xx = std::max<int64_t>(0, x - r); xx <= std::min<int64_t>(width - 1, x + r);
                         xx += t) {
                        const int64_t q = yy * width + xx;
                        if (excluded[size_t(q)]) continue;
                        const float v = GrainSupport::lumaF(rgba.data() + 4 * q);
                        if (std::fabs(v - own) < 20.0f) near.push_back(v);
                    }
                if (near.size() >= 12) break;
            }
            if (near.size() < 12) continue;
            double sum = 0, squares = 0;
            for (float v : near) sum += v;
            const double mean = sum / double(near.size());
            for (float v : near) squares += (v - mean) * (v - mean);
            m.sigma[j] = std::min(float(std::sqrt(squares / double(near.size()))), m.base[j]);
        }
    });
}

// Gives the mark the film's chroma (channel = fill luma + film offset).
void replaceChroma(const MarkGrain& m, std::span<uint8_t> into, std::span<const uint8_t> rgba, int width,
                   int height, std::span<const uint8_t> excluded, const GrainParams& params) {
    std::optional<std::vector<ChromaOffset>> offsets;
    if (params.localChroma) offsets = localRingChroma(rgba, width, height, excluded, m.pixels);
    std::optional<std::array<std::optional<ChromaOffset>, 16>> bands;
    ChromaOffset neighbourMean{0, 0, 0};
    if (!offsets) {
        if (params.chromaBands)
            bands = ringChromaByLuma(rgba, width, height, excluded, m.pixels);
        int64_t count = 0;
        const int64_t pixels = int64_t(width) * height;
        for (PixelIndex p : m.pixels) {
            const int64_t x = p % width;
            const int64_t around[4] = {x > 0 ? p - 1 : -1, x + 1 < width ? p + 1 : -1, p - width, p + width};
            for (int64_t q : around) {
                if (q < 0 || q >= pixels || excluded[size_t(q)]) continue;
                const uint8_t* v = rgba.data() + 4 * q;
                const double luma = GrainSupport::lumaF(v);
                for (size_t c = 0; c < 3; ++c) neighbourMean[c] += double(v[c]) - luma;
                ++count;
            }
        }
        if (count == 0 && !bands) return;
        if (count > 0)
            for (double& v : neighbourMean) v /= double(count);
    }
    for (size_t j = 0; j < m.pixels.size(); ++j) {
        uint8_t* v = into.data() + 4 * int64_t(m.pixels[j]);
        const double luma = GrainSupport::lumaF(v);
        ChromaOffset offset = neighbourMean;
        if (offsets) {
            offset = (*offsets)[j];
        } else if (bands) {
            const auto& band = (*bands)[size_t(std::min<int64_t>(15, int64_t(luma) / 16))];
            if (band) offset = *band;
        }
        for (size_t c = 0; c < 3; ++c) v[c] = uint8_t(std::clamp(std::round(luma + offset[c]), 0.0, 255.0));
    }
}

}  // namespace

void regrain(const StageImage& image, std::span<const PixelIndex> indices,
             std::optional<std::span<const uint8_t>> film, const GrainParams& params, const CloneParams& clone) {
    if (indices.empty()) return;
    const std::span<const uint8_t> excluded = film ? *film : image.mask;
    const Slot slot(indices);
    const Labels labels = labelComponents(indices, slot, image.width, image.mask);
    std::vector<MarkGrain> marks(labels.boxes.size());
    for (size_t k = 0; k < indices.size(); ++k) marks[size_t(labels.componentOf[k])].pixels.push_back(indices[k]);
    const bool fineReference = params.deficitFine;

    // Measures and chroma, mark by mark, against the unrepaired picture.
    for (MarkGrain& m : marks) {
        const Slot own(m.pixels);
        m.residuals = transplantResiduals(image.rgba, image.width, image.height, excluded, m.pixels, own, clone);
        m.base = grainSigmaPerPixel(image.rgba, image.width, image.height, excluded, m.pixels, own, false, params);
        m.sigma = m.base;
        toneMatchedSpread(m, image.into, image.rgba, image.width, image.height, excluded, params);
        m.shares = channelNoiseShares(image.rgba, image.width, image.height, excluded, m.pixels);
        m.chroma = chromaNoiseSigma(image.rgba, image.width, image.height, excluded, m.pixels);
        if (m.chroma < 0.3f) replaceChroma(m, image.into, image.rgba, image.width, image.height, excluded, params);
    }

    // Deficits (on the fill as it now stands) and the correlated fields.
    const bool deficits = params.deficit;
    float smallest = 1, largest = 0;
    SeededRNG fieldRng(kFieldSeed);
    const std::optional<float> fixedSigma = params.noiseSigma;
    const bool autoSigma = params.autoSigma;
    for (MarkGrain& m : marks) {
        const Slot own(m.pixels);
        m.deficit.assign(m.pixels.size(), 1.0f);
        if (deficits) {
            const std::vector<float> existing =
                existingGrainPerComponent(image.into, image.width, image.height, image.mask, m.pixels, own);
            const std::vector<float> reference =
                fineReference
                    ? grainSigmaPerPixel(image.rgba, image.width, image.height, excluded, m.pixels, own, true, params)
                    : m.base;
            for (size_t j = 0; j < m.pixels.size(); ++j) {
                if (!(reference[j] > 0)) continue;
                const float ratio = existing[j] / reference[j];
                m.deficit[j] = std::sqrt(std::max(0.0f, 1.0f - ratio * ratio));
                smallest = std::min(smallest, m.deficit[j]);
                largest = std::max(largest, m.deficit[j]);
            }
        }
        std::optional<float> kernel = fixedSigma;
        if (!kernel && autoSigma) {
            if (const auto ring = ringGrainSigma(image.rgba, image.width, image.height, excluded, m.pixels, params)) {
                dlog(format("regrain: ring rho1 %.3f -> grain sigma ", double(ring->rho)) +
                     (ring->sigma ? format("%.2f", double(*ring->sigma)) : std::string("white")) + " (" +
                     std::to_string(m.pixels.size()) + " px)");
                kernel = ring->sigma;
            }
        }
        if (!kernel) continue;
        const auto box = GrainSupport::holeBox(m.pixels, image.width, image.height, 0);
        const int64_t bw = box->width(), bh = box->height();
        if (bw * bh > 8'000'000) {
            dlog("regrain: correlated grain skipped, box " + std::to_string(bw) + "x" + std::to_string(bh) +
                 " too large");
            continue;
        }
        const FloatPlane field = correlatedNoise(bw, bh, *kernel, fieldRng);
        FloatPlane noise(m.pixels.size());
        for (size_t j = 0; j < m.pixels.size(); ++j)
            noise[j] =
                field[size_t((m.pixels[j] / image.width - box->y0) * bw + (m.pixels[j] % image.width - box->x0))];
        m.noise = std::move(noise);
    }
    if (deficits)
        dlog(format("regrain: deficit scale %.2f\u2013%.2f of measured grain (%d px)", double(smallest),
                    double(largest), int(indices.size())));

    // Grain.
    SeededRNG sampleRng(kSampleSeed);
    for (const MarkGrain& m : marks)
        for (size_t j = 0; j < m.pixels.size(); ++j) {
            float noise[3];
            if (m.residuals[j]) {
                const float f = fineReference ? m.deficit[j] : 1.0f;
                for (size_t c = 0; c < 3; ++c) noise[c] = (*m.residuals[j])[c] * f;
            } else {
                const float g = m.noise ? (*m.noise)[j] : gaussian(sampleRng);
                const float a = m.sigma[j] * m.deficit[j] * g;
                for (size_t c = 0; c < 3; ++c) {
                    const float chroma = gaussian(sampleRng);
                    noise[c] = a * m.shares[c] + m.chroma * chroma;
                }
            }
            const size_t base = size_t(m.pixels[j]) * 4;
            float v[3];
            for (size_t c = 0; c < 3; ++c) {
                v[c] = std::clamp(float(image.into[base + c]) + noise[c], 0.0f, 255.0f);
                image.into[base + c] = uint8_t(std::round(v[c]));
            }
            if (!image.out16.empty())
                for (size_t c = 0; c < 3; ++c) image.out16[base + c] = uint16_t(std::round(v[c] * 257.0f));
        }
}

}  // namespace Inpainter
