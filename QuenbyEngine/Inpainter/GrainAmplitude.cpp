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

// The residual sums of one set of ring pixels: luma less its 7 x 7 mean (fine) and less its
// 25 x 25 mean (plain), in raster order.
struct ResidualSums {
    int64_t n = 0;
    double s3 = 0, q3 = 0, s12 = 0, q12 = 0;
    void add(float d3, float d12) {
        ++n;
        s3 += d3, q3 += double(d3) * d3;
        s12 += d12, q12 += double(d12) * d12;
    }
};

// What the measures read of a mark's ring (its box grown by 16): the film pixels' residual sums
// over those whose 7 x 7 window is clean (all film and inside the picture, where even a tonal
// slope leaves the fine residual unbiased) and over all of them, and, when kept, each film
// pixel's 7 x 7 mean and whether it is clean, in raster order. The means leave the masked pixels
// (dust, a hair) out: they would pull every film pixel near the mark away from its true tone and
// pass for strong grain.
struct RingFilm {
    ResidualSums clean, all;
    std::vector<float> m3;
    std::vector<uint8_t> isClean;
    void add(float luma, float m3, float m12, bool clean, bool keep) {
        const float d3 = luma - m3, d12 = luma - m12;
        all.add(d3, d12);
        if (clean) this->clean.add(d3, d12);
        if (!keep) return;
        this->m3.push_back(m3);
        isClean.push_back(clean);
    }
};

// Visits the film pixels of a ring in raster order.
template <typename Visit>
void eachFilmPixel(int width, std::span<const uint8_t> mask, const InpaintSupport::Window& ring, const Visit& visit) {
    for (int64_t y = ring.y0; y <= ring.y1; ++y)
        for (int64_t x = ring.x0; x <= ring.x1; ++x)
            if (!mask[size_t(y * width + x)]) visit(x, y);
}

// The means of a window of the picture (`at`) made a row at a time as the box sums give them,
// handed to `row(y, m3, m12, clean)` for each row y of the window with the window's columns:
// no plane of the window is held. A mean over no film is the pixel's own luma.
template <typename Row>
void localMeanRows(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                   const InpaintSupport::Window& at, int64_t lo, int64_t hi, int64_t rows, const Row& row) {
    const int64_t w = at.width(), h = at.height();
    // The film's luma and its weight (0 on the mask), a row at a time as the box sums read them.
    const auto filmRow = [&](int64_t y, std::span<double> values) {
        for (int64_t x = 0; x < w; ++x) {
            const size_t p = size_t((at.y0 + y) * width + at.x0 + x);
            const double film = mask[p] ? 0.0 : 1.0;
            values[size_t(x)] = double(GrainSupport::lumaF(rgba.data() + 4 * p)) * film;
            values[size_t(w + x)] = film;
        }
    };
    // Sums of single-precision lumas are exact in double, so a uniform film gives its own tone.
    Imaging::BoxSumRows near(w, h, 3, 2, filmRow, lo, hi), wide(w, h, 12, 2, filmRow, lo, hi);
    std::vector<float> m3(static_cast<size_t>(w)), m12(static_cast<size_t>(w));
    std::vector<uint8_t> clean(static_cast<size_t>(w));
    for (int64_t y = 0; y < rows; ++y) {
        const std::span<const double> s3 = near.next(), s12 = wide.next();
        for (int64_t x = lo; x < hi; ++x) {
            const float luma = GrainSupport::lumaF(rgba.data() + 4 * ((at.y0 + y) * width + at.x0 + x));
            const double n3 = s3[size_t(w + x)], n12 = s12[size_t(w + x)];
            m3[size_t(x)] = n3 > 0 ? float(s3[size_t(x)] / n3) : luma;
            m12[size_t(x)] = n12 > 0 ? float(s12[size_t(x)] / n12) : luma;
            const int64_t px = at.x0 + x, py = at.y0 + y;
            const bool inside = px >= 3 && py >= 3 && px + 3 < width && py + 3 < height;
            clean[size_t(x)] = inside && n3 == 49;
        }
        row(y, m3, m12, clean);
    }
}

// A mark's ring from a crop 28 px round its box: the ring plus the 12 px the wider mean reaches,
// so no ring pixel sees the crop's clamped edge where the frame has picture. The sums are exact in
// double, so a crop gives the values the whole frame would.
RingFilm ringFilm(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask, const Box& box,
                  bool keep) {
    const InpaintSupport::Window ring = InpaintSupport::grown(box, 16, width, height);
    const InpaintSupport::Window at = InpaintSupport::grown(box, 28, width, height);
    RingFilm film;
    if (keep) {
        film.m3.reserve(size_t(ring.width() * ring.height()));
        film.isClean.reserve(size_t(ring.width() * ring.height()));
    }
    localMeanRows(rgba, width, height, mask, at, ring.x0 - at.x0, ring.x1 - at.x0 + 1, ring.y1 - at.y0 + 1,
                  [&](int64_t y, std::span<const float> m3, std::span<const float> m12,
                      std::span<const uint8_t> clean) {
                      const int64_t py = at.y0 + y;
                      if (py < ring.y0) return;
                      for (int64_t px = ring.x0; px <= ring.x1; ++px) {
                          const size_t p = size_t(py * width + px), x = size_t(px - at.x0);
                          if (mask[p]) continue;
                          film.add(GrainSupport::lumaF(rgba.data() + 4 * p), m3[x], m12[x], clean[x] != 0, keep);
                      }
                  });
    return film;
}

// The means over the whole frame (the full-frame switch), one plane each, read at each mark's ring.
struct FrameMeans {
    FloatPlane m3, m12;
    BoolMask clean;
};

FrameMeans frameMeans(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask) {
    const size_t w = size_t(width);
    FrameMeans f{FloatPlane(w * size_t(height)), FloatPlane(w * size_t(height)), BoolMask(w * size_t(height))};
    localMeanRows(rgba, width, height, mask, {0, 0, width - 1, height - 1}, 0, width, height,
                  [&](int64_t y, std::span<const float> m3, std::span<const float> m12,
                      std::span<const uint8_t> clean) {
                      std::copy(m3.begin(), m3.end(), f.m3.begin() + ptrdiff_t(size_t(y) * w));
                      std::copy(m12.begin(), m12.end(), f.m12.begin() + ptrdiff_t(size_t(y) * w));
                      std::copy(clean.begin(), clean.end(), f.clean.begin() + ptrdiff_t(size_t(y) * w));
                  });
    return f;
}

RingFilm ringFilm(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                  const FrameMeans& f, const Box& box, bool keep) {
    RingFilm film;
    eachFilmPixel(width, mask, InpaintSupport::grown(box, 16, width, height), [&](int64_t x, int64_t y) {
        const size_t p = size_t(y * width + x);
        film.add(GrainSupport::lumaF(rgba.data() + 4 * p), f.m3[p], f.m12[p], f.clean[p] != 0, keep);
    });
    return film;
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
    std::optional<FrameMeans> whole;
    if (params.fullFrameSigma) whole = frameMeans(rgba, width, height, mask);

    std::vector<float> plainOf(wantPlain ? labels.boxes.size() : 0, 0.0f), fineOf(wantFine ? labels.boxes.size() : 0, 0.0f);
    const auto measure = [&](size_t c) {
        const Box& box = labels.boxes[c];
        // The ring's film pixels with clean windows; all its film pixels when too few are.
        const RingFilm film = whole ? ringFilm(rgba, width, height, mask, *whole, box, wantFine)
                                    : ringFilm(rgba, width, height, mask, box, wantFine);
        const bool cleanOnly = film.clean.n > 16;
        const ResidualSums& sums = cleanOnly ? film.clean : film.all;
        const int64_t n = sums.n;
        const float fine = n > 16 ? moments(sums.s3, sums.q3, n) : 0.0f;
        if (wantPlain && n > 16) plainOf[c] = std::min(2.2f * fine, moments(sums.s12, sums.q12, n));
        if (!wantFine) return;
        fineOf[c] = fine;
        if (n >= 17) {
            // The ring's tones, then in the same buffer its fine residuals near the median tone: one
            // list of the ring at a time (a long mark's ring is most of its crop).
            std::vector<float> values;
            values.reserve(size_t(n));
            for (size_t i = 0; i < film.m3.size(); ++i)
                if (!cleanOnly || film.isClean[i]) values.push_back(film.m3[i]);
            const float tone = GrainSupport::upperMedian(values);
            values.clear();
            size_t i = 0;
            eachFilmPixel(width, mask, InpaintSupport::grown(box, 16, width, height), [&](int64_t x, int64_t y) {
                const float m3 = film.m3[i];
                const bool counted = !cleanOnly || film.isClean[i];
                ++i;
                if (counted && std::fabs(m3 - tone) <= 25.0f)
                    values.push_back(GrainSupport::lumaF(rgba.data() + 4 * (y * width + x)) - m3);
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
