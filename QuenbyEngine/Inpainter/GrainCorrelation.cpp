// How strongly neighbouring grain values of the film are correlated, and which blur sigma of
// the seeded noise reproduces that: the lag correlation of the high-pass residual, its
// calibration table on simulated noise, the ring measure around a hole, and the coarser ratio
// of lag-1 to lag-2 steps the diffusion grain uses.

#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

using InpaintSupport::format;

namespace {

// The limits on the counted residuals: 3 x their root mean square, and the outliers' limit,
// with `robust` the upper median of their sizes (from a sample of some 50,000) x 4.4478 where
// that is smaller, else the same. None when 200 or fewer count or they are all 0 (nothing to
// correlate, and nothing is structure).
struct ResidualLimits {
    float threshold = 0;
    float outlier = 0;
    int64_t measured = 0;
};

std::optional<ResidualLimits> residualLimits(std::span<const float> residual, std::span<const uint8_t> counted,
                                             bool robust) {
    const size_t n = residual.size();
    double squares = 0;
    int64_t measured = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!counted[i]) continue;
        squares += double(residual[i]) * double(residual[i]);
        ++measured;
    }
    if (measured <= 200) return std::nullopt;
    const float threshold = 3.0f * float(std::sqrt(squares / double(measured)));
    if (!(threshold > 0)) return std::nullopt;
    float d = threshold;
    if (robust) {
        const int64_t stride = measured < 50000 ? 1 : measured / 50000;
        std::vector<float> sample;
        sample.reserve(size_t(measured / stride + 1));
        int64_t seen = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!counted[i]) continue;
            if (seen++ % stride == 0) sample.push_back(std::fabs(residual[i]));
        }
        d = GrainSupport::upperMedian(sample) * 4.4477997f;
        if (!(d > 0 && d < threshold)) d = threshold;
    }
    return ResidualLimits{threshold, d, measured};
}

// Clears `use` around clusters of outliers (more than 3 in the 5 x 5 window around one) over
// the 7 x 7 window; answers how many pixels it cleared. What is cleared is the union of the
// windows, so it is found as box counts and a dilation, each in bands of rows side by side.
int64_t dropStructure(BoolMask& use, const BoolMask& outlier, int64_t w, int64_t h) {
    const size_t n = size_t(w * h);
    const auto eachBand = [&](double nanosEach, const auto& body) {
        Dispatch::forEachBand(int(h), 64, Dispatch::Cost::each(n, nanosEach), [&](int y0, int y1) {
            for (int64_t y = y0; y < y1; ++y) body(y);
        });
    };
    // Whether any of the row's cells within `r` columns of x is set, or how many are.
    const auto along = [&](const uint8_t* row, int64_t x, int64_t r, bool any) {
        int count = 0;
        for (int64_t xx = std::max<int64_t>(x - r, 0); xx <= std::min(x + r, w - 1); ++xx) count += row[xx] != 0;
        return any ? int(count > 0) : count;
    };
    std::vector<uint8_t> rows(n), centres(n);
    eachBand(6, [&](int64_t y) {
        for (int64_t x = 0; x < w; ++x) rows[size_t(y * w + x)] = uint8_t(along(outlier.data() + y * w, x, 2, false));
    });
    // An outlier with more than 3 outliers in its 5 x 5 window (clipped to the plane) centres one.
    eachBand(6, [&](int64_t y) {
        for (int64_t x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x);
            int count = 0;
            for (int64_t yy = std::max<int64_t>(y - 2, 0); yy <= std::min(y + 2, h - 1); ++yy)
                count += rows[size_t(yy * w + x)];
            centres[i] = outlier[i] && count > 3;
        }
    });
    eachBand(8, [&](int64_t y) {
        for (int64_t x = 0; x < w; ++x) rows[size_t(y * w + x)] = uint8_t(along(centres.data() + y * w, x, 3, true));
    });
    const std::vector<std::pair<int, int>> bands = Dispatch::bands(int(h), 64);
    std::vector<int64_t> cleared(bands.size(), 0);
    Dispatch::concurrentPerform(bands.size(), Dispatch::Cost::each(n, 8), [&](size_t b) {
        for (int64_t y = bands[b].first; y < bands[b].second; ++y)
            for (int64_t x = 0; x < w; ++x) {
                uint8_t& u = use[size_t(y * w + x)];
                if (!u) continue;
                bool near = false;
                for (int64_t yy = std::max<int64_t>(y - 3, 0); yy <= std::min(y + 3, h - 1) && !near; ++yy)
                    near = rows[size_t(yy * w + x)] != 0;
                if (near) u = 0, ++cleared[b];
            }
    });
    int64_t total = 0;
    for (int64_t c : cleared) total += c;
    return total;
}

// `lag1Rho` at lags `lag` and `also` at once: everything but the last sums is the same for both,
// so each answer is the bits `lag1Rho` gives at its lag alone.
std::array<float, 2> lagRhos(std::span<const float> values, int64_t w, int64_t h, BoolMask use, int64_t lag,
                             int64_t also, bool note, bool robust) {
    if (w <= 0 || h <= 0 || values.size() < size_t(w * h) || use.size() < size_t(w * h)) return {0, 0};
    const size_t n = size_t(w * h);
    // The planes' pixels are made in bands of rows side by side; the sums over them stay in order.
    const auto eachPixel = [&](double nanosEach, const auto& body) {
        Dispatch::forEachBand(int(h), 64, Dispatch::Cost::each(n, nanosEach), [&](int y0, int y1) {
            for (size_t i = size_t(y0) * size_t(w), end = size_t(y1) * size_t(w); i < end; ++i) body(i);
        });
    };
    FloatPlane weight(n), value(n);
    eachPixel(2, [&](size_t i) {
        weight[i] = use[i] ? 1.0f : 0.0f;
        value[i] = use[i] ? values[i] : 0.0f;
    });
    Imaging::blurGaussianF(weight, w, h, 2.5f);
    Imaging::blurGaussianF(value, w, h, 2.5f);

    // The residual takes the blurred values' room (a cell reads only its own value), and only it
    // is read from here on: the blurred weights go before the outlier planes come.
    FloatPlane residual = std::move(value);
    BoolMask counted(n, 0);
    eachPixel(3, [&](size_t i) {
        if (!use[i] || !(weight[i] > 0.001f)) {
            residual[i] = 0.0f;
            return;
        }
        residual[i] = values[i] - residual[i] / weight[i];
        counted[i] = 1;
    });
    FloatPlane().swap(weight);
    const std::optional<ResidualLimits> limits = residualLimits(residual, counted, robust);
    if (!limits) return {0, 0};
    float threshold = limits->threshold;

    if (robust) {
        const float d = limits->outlier;
        BoolMask outlier(n, 0);
        eachPixel(1, [&](size_t i) { outlier[i] = use[i] && std::fabs(residual[i]) >= d; });
        const int64_t cleared = dropStructure(use, outlier, w, h);
        if (cleared > 0 && note)
            dlog("regrain: " + std::to_string(cleared) + " of " + std::to_string(limits->measured) +
                 " ring px sit on structure and are left out of the grain measure");
        threshold = d;
    }

    auto fits = [&](size_t i) { return use[i] && std::fabs(residual[i]) < threshold; };
    double numerator[2] = {0, 0}, denominator = 0;
    const int64_t lags[2] = {lag, also};
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x);
            if (!fits(i)) continue;
            const double r = residual[i];
            denominator += r * r;
            for (size_t k = 0; k < 2; ++k) {
                const int64_t d = lags[k];
                if (x + d < w && fits(i + size_t(d))) numerator[k] += r * residual[i + size_t(d)];
                if (y + d < h && fits(i + size_t(d * w))) numerator[k] += r * residual[i + size_t(d * w)];
            }
        }
    if (!(denominator > 0)) return {0, 0};
    return {float(numerator[0] / (2 * denominator)), float(numerator[1] / (2 * denominator))};
}

}  // namespace

float lag1Rho(std::span<const float> values, int64_t w, int64_t h, BoolMask use, int64_t lag, bool note, bool robust) {
    return lagRhos(values, w, h, std::move(use), lag, lag, note, robust)[0];
}

namespace {

std::array<RhoRow, 31> rhoRows(bool robust) {
    constexpr int64_t side = 256;
    const BoolMask all(size_t(side * side), 1);
    const auto row = [&](size_t i) {
        const float sigma = float(i) * 0.05f;
        SeededRNG rng(0xACF00000ull + i);
        FloatPlane plane;
        if (sigma > 0) {
            plane = correlatedNoise(side, side, sigma, rng);
        } else {
            plane.resize(size_t(side * side));
            for (float& v : plane) v = gaussian(rng);
        }
        return RhoRow{lag1Rho(plane, side, side, all, 1, false, robust), sigma};
    };
    // Each row has its own seed, so the rows are made side by side, as blocks on the global
    // queue with their loops on their own threads alone, while the first reader's thread only
    // waits: a reader inside a parallel loop can never be handed a loop of its own
    // initialisation and wait on it.
    std::array<RhoRow, 31> rows;
    std::array<std::exception_ptr, 31> failed;
    Dispatch::Group group;
    for (size_t i = 0; i < rows.size(); ++i)
        group.async(Dispatch::global(), [&, i] {
            try {
                Dispatch::onThisThreadAlone([&] { rows[i] = row(i); });
            } catch (...) {
                failed[i] = std::current_exception();
            }
        });
    group.wait();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    return rows;
}

}  // namespace

const std::array<RhoRow, 31>& grainRhoTable(bool robust) {
    // One table for each way of measuring, each made at its first use and kept for the process.
    if (robust) {
        static const std::array<RhoRow, 31> withRobustStep = rhoRows(true);
        return withRobustStep;
    }
    static const std::array<RhoRow, 31> plain = rhoRows(false);
    return plain;
}

namespace {

// `lagRhos` (lags 1 and 2, noted) over the ring of a mark's box, made at the ring's pixels only: a
// long hair's box is millions of pixels, its ring a few per cent of them, and every step reads
// only pixels within a few of the ring. `flags` holds the box's ring (1) and is reused for the
// outliers and the structure the robust step finds. The blurs are `blurGaussianF`'s sums taken
// where they are read: the row sums on each row's span of the columns the ring has within the
// blur's reach above and below, then the column sums at the ring's pixels, each tap added in order
// onto 0 as the blur adds them. Every other step keeps the dense one's raster order, so the answers
// are its bits.
std::array<float, 2> ringRhos(std::span<const uint8_t> rgba, int width, const InpaintSupport::Window& box,
                              std::vector<uint8_t>& flags, bool robust) {
    constexpr uint8_t kUse = 1, kOutlier = 2, kCentre = 4;
    const int64_t w = box.width(), h = box.height();
    const auto lumaAt = [&](int64_t x, int64_t y) {
        return GrainSupport::lumaF(rgba.data() + 4 * ((box.y0 + y) * width + box.x0 + x));
    };
    // The ring's pixels in raster order, each row's from `first[y]`, and each row's columns.
    std::vector<int64_t> at;
    std::vector<size_t> first(size_t(h) + 1);
    std::vector<int64_t> lo(size_t(h), w), hi(size_t(h), 0);
    for (int64_t y = 0; y < h; ++y) {
        first[size_t(y)] = at.size();
        const uint8_t* row = flags.data() + y * w;
        for (int64_t x = 0; x < w; ++x)
            if (row[x]) {
                at.push_back(y * w + x);
                lo[size_t(y)] = std::min(lo[size_t(y)], x), hi[size_t(y)] = x + 1;
            }
    }
    first[size_t(h)] = at.size();
    const std::vector<float> taps = Imaging::gaussianTapsF(2.5f);
    const int64_t r = int64_t(taps.size() / 2);

    // The row sums of the weights (1 on the ring) and the ring's lumas, on each row's span: the
    // columns of the ring in the rows within r of it.
    std::vector<int64_t> spanLo(static_cast<size_t>(h)), spanHi(static_cast<size_t>(h));
    std::vector<size_t> spanAt(size_t(h) + 1, 0);
    for (int64_t y = 0; y < h; ++y) {
        int64_t a = w, b = 0;
        for (int64_t yy = std::max<int64_t>(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
            a = std::min(a, lo[size_t(yy)]), b = std::max(b, hi[size_t(yy)]);
        spanLo[size_t(y)] = a, spanHi[size_t(y)] = std::max(a, b);
        spanAt[size_t(y) + 1] = spanAt[size_t(y)] + size_t(spanHi[size_t(y)] - a);
    }
    FloatPlane rowWeight(spanAt[size_t(h)]), rowValue(spanAt[size_t(h)]);
    Dispatch::forEachBand(int(h), 64, Dispatch::Cost::each(rowWeight.size(), 2.0 * double(taps.size())),
                          [&](int y0, int y1) {
                              // A row's weights and lumas on its span and r either side, the edge
                              // columns repeated as the blur repeats them; the sums start at 0.
                              std::vector<float> weights, values;
                              for (int64_t y = y0; y < y1; ++y) {
                                  const int64_t a = spanLo[size_t(y)], b = spanHi[size_t(y)];
                                  if (a >= b) continue;
                                  const uint8_t* row = flags.data() + y * w;
                                  weights.resize(size_t(b - a + 2 * r)), values.resize(weights.size());
                                  for (int64_t x = a - r; x < b + r; ++x) {
                                      const int64_t xx = std::clamp<int64_t>(x, 0, w - 1);
                                      const bool on = row[xx] != 0;
                                      weights[size_t(x - a + r)] = on ? 1.0f : 0.0f;
                                      values[size_t(x - a + r)] = on ? lumaAt(xx, y) : 0.0f;
                                  }
                                  float* intoWeight = rowWeight.data() + spanAt[size_t(y)];
                                  float* intoValue = rowValue.data() + spanAt[size_t(y)];
                                  for (size_t i = 0; i < taps.size(); ++i) {
                                      Lanes::addScaled(intoWeight, weights.data() + i, taps[i], b - a);
                                      Lanes::addScaled(intoValue, values.data() + i, taps[i], b - a);
                                  }
                              }
                          });
    // The residual of each ring pixel: its luma less the weighted mean (0 where too little weight,
    // which leaves it uncounted).
    const size_t n = at.size();
    FloatPlane residual(n, 0.0f);
    std::vector<uint8_t> counted(n, 0);
    Dispatch::concurrentPerform((n + 4095) / 4096, Dispatch::Cost::each(n, 4.0 * double(taps.size())), [&](size_t b) {
        for (size_t j = b * 4096, end = std::min(n, j + 4096); j < end; ++j) {
            const int64_t y = at[j] / w, x = at[j] % w;
            float weight = 0, value = 0;
            for (int64_t i = 0; i <= 2 * r; ++i) {
                const int64_t yy = std::clamp<int64_t>(y + i - r, 0, h - 1);
                const size_t k = spanAt[size_t(yy)] + size_t(x - spanLo[size_t(yy)]);
                weight += taps[size_t(i)] * rowWeight[k];
                value += taps[size_t(i)] * rowValue[k];
            }
            if (!(weight > 0.001f)) continue;
            residual[j] = lumaAt(x, y) - value / weight;
            counted[j] = 1;
        }
    });
    FloatPlane().swap(rowWeight), FloatPlane().swap(rowValue);

    const std::optional<ResidualLimits> limits = residualLimits(residual, counted, robust);
    if (!limits) return {0, 0};
    float threshold = limits->threshold;

    if (robust) {
        const float d = limits->outlier;
        // Structure: the 7 x 7 windows (cut by the box) round the outliers with more than 3
        // outliers in their 5 x 5 window leave the measure.
        std::vector<int64_t> outliers;
        for (size_t j = 0; j < n; ++j)
            if (std::fabs(residual[j]) >= d) flags[size_t(at[j])] |= kOutlier, outliers.push_back(at[j]);
        const auto around = [&](int64_t p, int64_t reach, const auto& body) {
            const int64_t y = p / w, x = p % w;
            for (int64_t yy = std::max<int64_t>(y - reach, 0); yy <= std::min(y + reach, h - 1); ++yy)
                for (int64_t xx = std::max<int64_t>(x - reach, 0); xx <= std::min(x + reach, w - 1); ++xx)
                    body(yy * w + xx);
        };
        for (int64_t p : outliers) {
            int count = 0;
            around(p, 2, [&](int64_t q) { count += (flags[size_t(q)] & kOutlier) != 0; });
            if (count > 3) flags[size_t(p)] |= kCentre;
        }
        int64_t cleared = 0;
        for (int64_t p : outliers) {
            if (!(flags[size_t(p)] & kCentre)) continue;
            around(p, 3, [&](int64_t q) {
                if (flags[size_t(q)] & kUse) flags[size_t(q)] &= uint8_t(~kUse), ++cleared;
            });
        }
        if (cleared > 0)
            dlog("regrain: " + std::to_string(cleared) + " of " + std::to_string(limits->measured) +
                 " ring px sit on structure and are left out of the grain measure");
        threshold = d;
    }

    // The ring pixel at p that fits, or none: the right neighbours follow in the list, the ones
    // below are found in their row's.
    const auto fitting = [&](int64_t p, size_t from, size_t to) -> const float* {
        if (!(flags[size_t(p)] & kUse)) return nullptr;
        const auto it = std::lower_bound(at.begin() + std::ptrdiff_t(from), at.begin() + std::ptrdiff_t(to), p);
        const float& v = residual[size_t(it - at.begin())];
        return std::fabs(v) < threshold ? &v : nullptr;
    };
    double numerator[2] = {0, 0}, denominator = 0;
    const int64_t lags[2] = {1, 2};
    for (size_t j = 0; j < n; ++j) {
        const int64_t p = at[j], y = p / w, x = p % w;
        if (!(flags[size_t(p)] & kUse) || !(std::fabs(residual[j]) < threshold)) continue;
        const double v = residual[j];
        denominator += v * v;
        for (size_t k = 0; k < 2; ++k) {
            const int64_t d = lags[k];
            if (x + d < w)
                if (const float* q = fitting(p + d, j + 1, first[size_t(y) + 1])) numerator[k] += v * double(*q);
            if (y + d < h)
                if (const float* q = fitting(p + d * w, first[size_t(y + d)], first[size_t(y + d) + 1]))
                    numerator[k] += v * double(*q);
        }
    }
    if (!(denominator > 0)) return {0, 0};
    return {float(numerator[0] / (2 * denominator)), float(numerator[1] / (2 * denominator))};
}

}  // namespace

std::optional<RingGrain> ringGrainSigma(std::span<const uint8_t> rgba, int width, int height,
                                        std::span<const uint8_t> mask, std::span<const PixelIndex> indices,
                                        const GrainParams& params) {
    const auto box = GrainSupport::holeBox(indices, width, height, 12);
    if (!box) return std::nullopt;
    const int64_t bw = box->width(), bh = box->height();
    if (bw * bh > 4'000'000) return std::nullopt;

    // The ring: the film within city-block distance 12 of a mask pixel of the crop, the union of
    // each mask run's diamond, laid row by row from the runs of the 25 rows round each.
    const size_t cells = size_t(bw * bh);
    std::vector<std::vector<std::pair<int64_t, int64_t>>> runs(static_cast<size_t>(bh));
    Dispatch::forEachBand(int(bh), 64, Dispatch::Cost::each(cells, 1), [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* row = mask.data() + (box->y0 + y) * width + box->x0;
            for (int64_t x = 0; x < bw;) {
                if (!row[x]) {
                    ++x;
                    continue;
                }
                const int64_t a = x;
                while (x < bw && row[x]) ++x;
                runs[size_t(y)].push_back({a, x});
            }
        }
    });
    std::vector<uint8_t> ring(cells, 0);
    std::vector<int64_t> rowCount(static_cast<size_t>(bh), 0);
    Dispatch::forEachBand(int(bh), 64, Dispatch::Cost::each(cells, 1), [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* row = ring.data() + y * bw;
            for (int64_t yy = std::max<int64_t>(0, y - 12); yy <= std::min(bh - 1, y + 12); ++yy) {
                const int64_t reach = 12 - std::abs(yy - y);
                for (const auto& [a, b] : runs[size_t(yy)]) {
                    const int64_t from = std::max<int64_t>(0, a - reach), to = std::min(bw, b + reach);
                    std::fill(row + from, row + to, uint8_t(1));
                }
            }
            for (const auto& [a, b] : runs[size_t(y)]) std::fill(row + a, row + b, uint8_t(0));
            for (int64_t x = 0; x < bw; ++x) rowCount[size_t(y)] += row[x];
        }
    });
    int64_t ringCount = 0;
    for (int64_t n : rowCount) ringCount += n;
    if (ringCount < 400) return std::nullopt;

    // Both lags from one residual: the blurs and the structure test are the same for either.
    const auto [rho1, rho2] = ringRhos(rgba, width, *box, ring, params.robustRho);
    dlog(format("regrain: ring rho2 %.3f", double(rho2)));

    const auto& table = grainRhoTable(params.robustRho);
    RingGrain result{std::nullopt, rho1};
    if (rho1 > table[0].rho + 0.03f) {
        size_t best = 0;
        for (size_t i = 1; i < table.size(); ++i)
            if (std::fabs(table[i].rho - rho1) < std::fabs(table[best].rho - rho1)) best = i;
        if (table[best].sigma > 0) result.sigma = table[best].sigma;
    }
    return result;
}

double grainCorrelation(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                        std::span<const PixelIndex> indices) {
    const auto hole = GrainSupport::holeBox(indices, width, height, 32);
    if (!hole) return 1;
    const int64_t x0 = std::max<int64_t>(2, hole->x0), x1 = std::min<int64_t>(width - 3, hole->x1);
    const int64_t y0 = std::max<int64_t>(2, hole->y0), y1 = std::min<int64_t>(height - 3, hole->y1);
    if (x1 <= x0 || y1 <= y0) return 1;
    const int64_t step =
        std::max<int64_t>(1, int64_t(std::sqrt(double((x1 - x0 + 1) * (y1 - y0 + 1)) / 20000.0)));
    auto luma = [&](int64_t p) { return Inpainter::luma(rgba, p); };
    double sq1 = 0, abs1 = 0, sq2 = 0, abs2 = 0;
    int64_t samples = 0;
    auto add = [&](int64_t p, int64_t along) {
        const double c = luma(p);
        const double d1[2] = {c - luma(p - along), luma(p + along) - c};
        const double d2[2] = {c - luma(p - 2 * along), luma(p + 2 * along) - c};
        for (int j = 0; j < 2; ++j) {
            sq1 += d1[j] * d1[j], abs1 += std::fabs(d1[j]);
            sq2 += d2[j] * d2[j], abs2 += std::fabs(d2[j]);
        }
        samples += 2;
    };
    auto film = [&](int64_t p) { return !mask[size_t(p)]; };
    for (int64_t y = y0; y <= y1; y += step)
        for (int64_t x = x0; x <= x1; x += step) {
            const int64_t p = y * width + x;
            if (film(p - 2) && film(p - 1) && film(p) && film(p + 1) && film(p + 2)) add(p, 1);
            if (film(p - 2 * width) && film(p - width) && film(p) && film(p + width) && film(p + 2 * width))
                add(p, width);
        }
    if (samples < 64) return 1;
    const double n = double(samples);
    const double spread1 = std::sqrt(std::max(0.0, sq1 / n - (abs1 / n) * (abs1 / n)));
    const double spread2 = std::sqrt(std::max(0.0, sq2 / n - (abs2 / n) * (abs2 / n)));
    if (spread2 <= 0.001) return 1;
    return std::min(1.0, spread1 / spread2);
}

}  // namespace Inpainter
