// Grain strength: how strong the film grain is in a ring around each mark (the target), and
// how much grain-like texture a fill already carries inside it (what is already there).

#include <cmath>
#include <utility>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

// Luma and its 7 x 7 and 25 x 25 means over the film pixels of a window of the picture. The
// masked pixels (dust, a hair) stay out of the means: they would pull every film pixel near
// the mark away from its true tone and pass for strong grain. `clean` marks the pixels whose
// 7 x 7 window is all film and inside the picture, where even a tonal slope leaves the fine
// residual unbiased.
struct LocalMeans {
    InpaintSupport::Window at;
    FloatPlane luma, m3, m12;
    BoolMask clean;
    size_t index(int64_t x, int64_t y) const { return size_t((y - at.y0) * at.width() + (x - at.x0)); }
};

LocalMeans localMeans(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                      const InpaintSupport::Window& at) {
    LocalMeans m{at, {}, {}, {}, {}};
    const int64_t w = at.width(), h = at.height();
    m.luma.resize(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            m.luma[size_t(y * w + x)] = GrainSupport::lumaF(rgba.data() + 4 * ((at.y0 + y) * width + at.x0 + x));
    // The film's luma and its weight (0 on the mask), a row at a time as the box sums read them.
    const auto filmRow = [&](int64_t y, std::span<double> values) {
        for (int64_t x = 0; x < w; ++x) {
            const double film = mask[size_t((at.y0 + y) * width + at.x0 + x)] ? 0.0 : 1.0;
            values[size_t(x)] = double(m.luma[size_t(y * w + x)]) * film;
            values[size_t(w + x)] = film;
        }
    };
    // Sums of single-precision lumas are exact in double, so a uniform film gives its own tone.
    Imaging::BoxSumRows near(w, h, 3, 2, filmRow), wide(w, h, 12, 2, filmRow);
    m.m3.resize(size_t(w * h));
    m.m12.resize(size_t(w * h));
    m.clean.assign(size_t(w * h), 0);
    for (int64_t y = 0; y < h; ++y) {
        const std::span<const double> s3 = near.next(), s12 = wide.next();
        for (int64_t x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x);
            const double n3 = s3[size_t(w + x)], n12 = s12[size_t(w + x)];
            m.m3[i] = n3 > 0 ? float(s3[size_t(x)] / n3) : m.luma[i];
            m.m12[i] = n12 > 0 ? float(s12[size_t(x)] / n12) : m.luma[i];
            const int64_t px = at.x0 + x, py = at.y0 + y;
            const bool inside = px >= 3 && py >= 3 && px + 3 < width && py + 3 < height;
            m.clean[i] = inside && n3 == 49;
        }
    }
    return m;
}

float robustSigma(std::vector<float>& values) {
    const float median = GrainSupport::upperMedian(values);
    for (float& v : values) v = std::fabs(v - median);
    return 1.4826f * GrainSupport::upperMedian(values);
}

float moments(double sum, double squares, int64_t n) {
    const double mean = sum / double(n);
    return float(std::sqrt(std::max(0.0, squares / double(n) - mean * mean)));
}

}  // namespace

namespace {

// Both measures of every mark of `indices`, each only when asked for, from one crop a mark.
GrainSigmas sigmasPerPixel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                           std::span<const PixelIndex> indices, const Slot& slot, bool wantPlain, bool wantFine,
                           const GrainParams& params) {
    if (indices.empty()) return {};
    const Labels labels = labelComponents(indices, slot, width, mask);
    // Each mark's means come from a crop 28 px round it: its ring (16 px) plus the 12 px the
    // wider mean reaches, so no ring pixel sees the crop's clamped edge where the frame has
    // picture. The sums are exact in double, so a crop gives the values the whole frame would,
    // without planes of the whole frame.
    const bool fullFrame = params.fullFrameSigma;
    std::optional<LocalMeans> whole;
    if (fullFrame) whole = localMeans(rgba, width, height, mask, {0, 0, width - 1, height - 1});

    std::vector<float> plainOf(wantPlain ? labels.boxes.size() : 0, 0.0f), fineOf(wantFine ? labels.boxes.size() : 0, 0.0f);
    const auto measure = [&](size_t c) {
        const Box& box = labels.boxes[c];
        const InpaintSupport::Window ring = InpaintSupport::grown(box, 16, width, height);
        std::optional<LocalMeans> crop;
        if (!fullFrame) crop = localMeans(rgba, width, height, mask, InpaintSupport::grown(box, 28, width, height));
        const LocalMeans& m = fullFrame ? *whole : *crop;
        // The ring's film pixels with clean windows; all its film pixels when too few are.
        int64_t n = 0;
        double s3 = 0, q3 = 0, s12 = 0, q12 = 0;
        bool cleanOnly = true;  // the film the measures below were taken on
        const auto eachRingPixel = [&](bool clean, const auto& visit) {
            for (int64_t y = ring.y0; y <= ring.y1; ++y)
                for (int64_t x = ring.x0; x <= ring.x1; ++x) {
                    if (mask[size_t(y * width + x)]) continue;
                    const size_t i = m.index(x, y);
                    if (clean && !m.clean[i]) continue;
                    visit(i);
                }
        };
        for (bool clean : {true, false}) {
            cleanOnly = clean;
            n = 0;
            s3 = q3 = s12 = q12 = 0;
            eachRingPixel(cleanOnly, [&](size_t i) {
                const float d3 = m.luma[i] - m.m3[i];
                const float d12 = m.luma[i] - m.m12[i];
                ++n;
                s3 += d3, q3 += double(d3) * d3;
                s12 += d12, q12 += double(d12) * d12;
            });
            if (n > 16) break;
        }
        const float fine = n > 16 ? moments(s3, q3, n) : 0.0f;
        if (wantPlain && n > 16) plainOf[c] = std::min(2.2f * fine, moments(s12, q12, n));
        if (!wantFine) return;
        fineOf[c] = fine;
        if (n >= 17) {
            // The ring's tones, then in the same buffer its fine residuals near the median tone: one
            // list of the ring at a time (a long mark's ring is most of its crop).
            std::vector<float> values;
            values.reserve(size_t(n));
            eachRingPixel(cleanOnly, [&](size_t i) { values.push_back(m.m3[i]); });
            const float tone = GrainSupport::upperMedian(values);
            values.clear();
            eachRingPixel(cleanOnly, [&](size_t i) {
                if (std::fabs(m.m3[i] - tone) <= 25.0f) values.push_back(m.luma[i] - m.m3[i]);
            });
            if (values.size() >= 17) fineOf[c] = robustSigma(values);
        }
    };
    // Marks side by side, in batches whose crops stay within a budget of pixels in flight; each
    // writes only its own sigmas.
    InpaintSupport::withinBudget(
        labels.boxes.size(),
        [&](size_t c) {
            const InpaintSupport::Window crop = InpaintSupport::grown(labels.boxes[c], 28, width, height);
            return crop.width() * crop.height();
        },
        int64_t(1) << 21, measure);
    GrainSigmas out;
    for (auto [of, into] : {std::pair{&plainOf, &out.plain}, std::pair{&fineOf, &out.fine}}) {
        if (of->empty()) continue;
        into->resize(indices.size());
        for (size_t k = 0; k < indices.size(); ++k) (*into)[k] = (*of)[size_t(labels.componentOf[k])];
    }
    return out;
}

}  // namespace

std::vector<float> grainSigmaPerPixel(std::span<const uint8_t> rgba, int width, int height,
                                      std::span<const uint8_t> mask, std::span<const PixelIndex> indices,
                                      const Slot& slot, bool fineOnly, const GrainParams& params) {
    GrainSigmas both = sigmasPerPixel(rgba, width, height, mask, indices, slot, !fineOnly, fineOnly, params);
    return fineOnly ? std::move(both.fine) : std::move(both.plain);
}

GrainSigmas grainSigmasPerPixel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                                std::span<const PixelIndex> indices, const Slot& slot, const GrainParams& params) {
    return sigmasPerPixel(rgba, width, height, mask, indices, slot, true, true, params);
}

std::vector<float> existingGrainPerComponent(std::span<const uint8_t> out, int width, int height,
                                             std::span<const uint8_t> mask, std::span<const PixelIndex> indices,
                                             const Slot& slot) {
    if (indices.empty()) return {};
    const Labels labels = labelComponents(indices, slot, width, mask);
    std::vector<std::vector<float>> residuals(labels.boxes.size());
    for (size_t k = 0; k < indices.size(); ++k) {
        const int64_t x = indices[k] % width, y = indices[k] / width;
        float sum = 0;
        for (int64_t dy = -3; dy <= 3; ++dy) {
            const int64_t yy = std::clamp<int64_t>(y + dy, 0, height - 1);
            for (int64_t dx = -3; dx <= 3; ++dx) {
                const int64_t xx = std::clamp<int64_t>(x + dx, 0, width - 1);
                sum += GrainSupport::lumaF(out.data() + 4 * (yy * width + xx));
            }
        }
        const float own = GrainSupport::lumaF(out.data() + 4 * int64_t(indices[k]));
        residuals[size_t(labels.componentOf[k])].push_back(own - sum / 49.0f);
    }
    std::vector<float> sigmaOf(labels.boxes.size(), 0.0f);
    for (size_t c = 0; c < residuals.size(); ++c)
        if (residuals[c].size() >= 17) sigmaOf[c] = robustSigma(residuals[c]);
    std::vector<float> result(indices.size());
    for (size_t k = 0; k < indices.size(); ++k) result[k] = sigmaOf[size_t(labels.componentOf[k])];
    return result;
}

}  // namespace Inpainter
