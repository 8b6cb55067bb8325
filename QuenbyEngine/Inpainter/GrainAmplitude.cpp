// Grain strength: how strong the film grain is in a ring around each mark (the target), and
// how much grain-like texture a fill already carries inside it (what is already there).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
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

// What the measures read of a mark's ring (its box grown by 16): the film pixels' residual sums,
// in raster order, over those whose 7 x 7 window is clean (all film and inside the picture, where
// even a tonal slope leaves the fine residual unbiased) and over all of them, and, when kept, each
// cell of the ring's box with its 7 x 7 mean and kind (kMasked, kFilm, kClean), in raster order.
// The means leave the masked pixels (dust, a hair) out: they would pull every film pixel near the
// mark away from its true tone and pass for strong grain.
//
// A kept cell is one word, 4 bytes of a long mark's ring where a mean, a residual and a kind took
// 9: a mean is never below 0, so its sign bit says a film cell's window is not clean, and a masked
// cell is all ones. The fine residual is the cell's luma less its mean, made again from the picture.
struct RingFilm {
    static constexpr uint8_t kMasked = 0, kFilm = 1, kClean = 2;
    static constexpr uint32_t kMaskedCell = ~uint32_t(0), kNotClean = uint32_t(1) << 31;
    ResidualSums clean, all;
    std::vector<uint32_t> cells;
    int64_t x0 = 0, y0 = 0, cols = 0;  // the ring's first pixel and width, for the lumas
    void add(float d3, float d12, bool clean) {
        all.add(d3, d12);
        if (clean) this->clean.add(d3, d12);
    }
    static uint32_t cell(float m3, uint8_t is) {
        if (is == kMasked) return kMaskedCell;
        uint32_t bits;
        std::memcpy(&bits, &m3, sizeof bits);
        return is == kClean ? bits : bits | kNotClean;
    }
    static uint8_t kindOf(uint32_t c) { return c == kMaskedCell ? kMasked : (c & kNotClean) ? kFilm : kClean; }
    static float meanOf(uint32_t c) {
        const uint32_t bits = c & ~kNotClean;
        float m3;
        std::memcpy(&m3, &bits, sizeof m3);
        return m3;
    }
    void keep(size_t at, float m3, uint8_t is) { cells[at] = cell(m3, is); }
};

// One row of a window's lumas and means as `localMeanRows` hands it on, in the window's columns.
struct MeanRow {
    const float *luma, *m3, *m12;
    const uint8_t* clean;
};

// How `localMeanRows` cuts a window: into strips of columns side by side when it is large (the
// strips cost a few rows and columns each in sums made twice), and the rows into bands of about
// `bandCells` cells. Every band is a wait on its slowest strip, which under load is most of a
// band's time; a ring whose lists are kept (9 bytes a cell of the window) takes bands 8 times
// as large, whose buffers (4 bytes a cell of two bands) are small beside its lists.
struct MeanBands {
    static constexpr int64_t kStripCols = 128, kMaxStrips = 16, kLeastCells = int64_t(1) << 18,
                             kBandCells = int64_t(1) << 16, kKeptBandCells = int64_t(1) << 19;
    int64_t strips = 1, rows = 1;
    MeanBands(int64_t cols, int64_t height, int64_t bandCells) {
        if (cols * height < kLeastCells) return;
        strips = std::clamp<int64_t>(cols / kStripCols, 1, kMaxStrips);
        if (strips > 1) rows = std::max<int64_t>(16, bandCells / cols);
    }
};

// The means of a window of the picture (`at`) made a row at a time as the box sums give them, in
// columns lo <= x < hi of rows y < rows: no plane of the window is held. A mean over no film is the
// pixel's own luma. The columns go in the strips of `MeanBands`, each summing its own columns and
// the 12 either side its windows reach: strip(y, x0, x1, means) gets a strip's rows in order, on any
// thread, and done(y0, y1) follows each band of rows once every strip has made it, in order and
// on one thread at a time, beside the strips making the band after it. Sums of single-precision
// lumas are exact in double, so a strip's means are the whole window's, and a uniform film gives
// its own tone.
template <typename Strip, typename Done>
void localMeanRows(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                   const InpaintSupport::Window& at, int64_t lo, int64_t hi, int64_t rows, int64_t bandCells,
                   const Strip& strip, const Done& done) {
    constexpr int64_t kReach = 12;
    constexpr double kCellNanos = 15;  // one cell's lumas, sums and means, measured on a long mark's crop
    const int64_t w = at.width(), h = at.height();
    if (rows < 1 || hi <= lo) return;
    const MeanBands cut(hi - lo, rows, bandCells);
    struct Sums {
        int64_t x0, x1, a, sw;  // columns x0 .. x1 - 1, summed from the columns a .. a + sw - 1
        Imaging::BoxSumRows near, wide;
        std::vector<float> luma, m3, m12;  // one row, in the window's columns
        std::vector<uint8_t> clean;
    };
    std::vector<Sums> sums;
    sums.reserve(size_t(cut.strips));
    for (int64_t s = 0; s < cut.strips; ++s) {
        const int64_t x0 = lo + s * (hi - lo) / cut.strips, x1 = lo + (s + 1) * (hi - lo) / cut.strips;
        const int64_t a = std::max<int64_t>(0, x0 - kReach), sw = std::min(w, x1 + kReach) - a;
        // The film's luma and its weight (0 on the mask), a row at a time as the box sums read them.
        const auto filmRow = [&, a, sw](int64_t y, std::span<double> values) {
            for (int64_t x = 0; x < sw; ++x) {
                const size_t p = size_t((at.y0 + y) * width + at.x0 + a + x);
                const double film = mask[p] ? 0.0 : 1.0;
                values[size_t(x)] = double(GrainSupport::lumaF(rgba.data() + 4 * p)) * film;
                values[size_t(sw + x)] = film;
            }
        };
        const size_t n = size_t(w);
        sums.push_back({x0, x1, a, sw, Imaging::BoxSumRows(sw, h, 3, 2, filmRow, x0 - a, x1 - a),
                        Imaging::BoxSumRows(sw, h, kReach, 2, filmRow, x0 - a, x1 - a), std::vector<float>(n),
                        std::vector<float>(n), std::vector<float>(n), std::vector<uint8_t>(n)});
    }
    const auto make = [&](Sums& s, int64_t y0, int64_t y1) {
        const size_t sw = size_t(s.sw);
        for (int64_t y = y0; y < y1; ++y) {
            const std::span<const double> s3 = s.near.next(), s12 = s.wide.next();
            for (int64_t x = s.x0; x < s.x1; ++x) {
                const size_t i = size_t(x - s.a), o = size_t(x);
                const float luma = GrainSupport::lumaF(rgba.data() + 4 * ((at.y0 + y) * width + at.x0 + x));
                const double n3 = s3[sw + i], n12 = s12[sw + i];
                s.luma[o] = luma;
                s.m3[o] = n3 > 0 ? float(s3[i] / n3) : luma;
                s.m12[o] = n12 > 0 ? float(s12[i] / n12) : luma;
                const int64_t px = at.x0 + x, py = at.y0 + y;
                const bool inside = px >= 3 && py >= 3 && px + 3 < width && py + 3 < height;
                s.clean[o] = inside && n3 == 49;
            }
            strip(y, s.x0, s.x1, MeanRow{s.luma.data(), s.m3.data(), s.m12.data(), s.clean.data()});
        }
    };
    const int64_t bands = (rows + cut.rows - 1) / cut.rows;
    for (int64_t b = 0; b <= bands; ++b) {
        const int64_t y0 = b * cut.rows, y1 = std::min(rows, y0 + cut.rows);
        const size_t making = b < bands ? size_t(cut.strips) : 0, handing = b > 0 ? 1 : 0;
        const double nanos = double(making ? (y1 - y0) * (hi - lo) : 0) * kCellNanos;
        Dispatch::concurrentPerform(making + handing, Dispatch::Cost{nanos}, [&](size_t i) {
            if (i < handing) done(y0 - cut.rows, std::min(rows, y0));
            else make(sums[i - handing], y0, y1);
        });
    }
}

// A mark's ring from a crop 28 px round its box: the ring plus the 12 px the wider mean reaches,
// so no ring pixel sees the crop's clamped edge where the frame has picture. The sums are exact in
// double, so a crop gives the values the whole frame would.
RingFilm ringFilm(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask, const Box& box,
                  bool keep) {
    const InpaintSupport::Window ring = InpaintSupport::grown(box, 16, width, height);
    const InpaintSupport::Window at = InpaintSupport::grown(box, 28, width, height);
    const int64_t lo = ring.x0 - at.x0, hi = ring.x1 - at.x0 + 1, rows = ring.y1 - at.y0 + 1;
    RingFilm film;
    const size_t rw = size_t(ring.width());
    film.x0 = ring.x0, film.y0 = ring.y0, film.cols = ring.width();
    if (keep) {
        // A long mark's list is megabytes: its pages are mapped in parallel.
        film.cells = Dispatch::freshVector(rw * size_t(ring.height()), RingFilm::kMaskedCell);
    }
    // The strips write the kept lists and, for the sums, each cell's wide residual (and, when the
    // lists are not kept, its fine residual and kind) into one of two bands of rows; the sums
    // follow a band at a time in raster order.
    const int64_t bandSize = keep ? MeanBands::kKeptBandCells : MeanBands::kBandCells;
    const int64_t bandRows = MeanBands(hi - lo, rows, bandSize).rows;
    const size_t bandCells = size_t(bandRows) * rw;
    std::vector<float> d12(2 * bandCells), d3(keep ? 0 : 2 * bandCells);
    std::vector<uint8_t> kind(keep ? 0 : 2 * bandCells);
    const auto band = [&](int64_t y) { return size_t((y / bandRows) % 2) * bandCells + size_t(y % bandRows) * rw; };
    const auto strip = [&](int64_t y, int64_t x0, int64_t x1, const MeanRow& m) {
        const int64_t py = at.y0 + y;
        if (py < ring.y0) return;
        const size_t r = size_t(py - ring.y0) * rw, b = band(y);
        for (int64_t x = x0; x < x1; ++x) {
            const int64_t px = at.x0 + x;
            const size_t k = size_t(px - ring.x0);
            const bool onFilm = !mask[size_t(py * width + px)], clean = m.clean[x] != 0;
            const uint8_t is = !onFilm ? RingFilm::kMasked : clean ? RingFilm::kClean : RingFilm::kFilm;
            if (keep) film.keep(r + k, m.m3[x], is);
            else d3[b + k] = m.luma[x] - m.m3[x], kind[b + k] = is;
            d12[b + k] = m.luma[x] - m.m12[x];
        }
    };
    const auto done = [&](int64_t y0, int64_t y1) {
        // The sums are held apart from the lists while a band is added: a store to them through
        // `film` would have every byte read of the kinds wait for it.
        ResidualSums all = film.all, clean = film.clean;
        for (int64_t y = std::max(y0, ring.y0 - at.y0); y < y1; ++y) {
            const size_t r = size_t(at.y0 + y - ring.y0) * rw, b = band(y);
            if (keep) {
                const uint32_t* cells = film.cells.data() + r;
                const uint8_t* lumas = rgba.data() + 4 * ((at.y0 + y) * width + ring.x0);
                for (size_t k = 0; k < rw; ++k) {
                    const uint32_t c = cells[k];
                    if (c == RingFilm::kMaskedCell) continue;
                    const float fine = GrainSupport::lumaF(lumas + 4 * k) - RingFilm::meanOf(c);
                    all.add(fine, d12[b + k]);
                    if (!(c & RingFilm::kNotClean)) clean.add(fine, d12[b + k]);
                }
                continue;
            }
            const float* fine = d3.data() + b;
            const uint8_t* is = kind.data() + b;
            for (size_t k = 0; k < rw; ++k) {
                const uint8_t cell = is[k];
                if (cell == RingFilm::kMasked) continue;
                all.add(fine[k], d12[b + k]);
                if (cell == RingFilm::kClean) clean.add(fine[k], d12[b + k]);
            }
        }
        film.all = all, film.clean = clean;
    };
    localMeanRows(rgba, width, height, mask, at, lo, hi, rows, bandSize, strip, done);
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
    localMeanRows(
        rgba, width, height, mask, {0, 0, width - 1, height - 1}, 0, width, height, MeanBands::kBandCells,
        [&](int64_t y, int64_t x0, int64_t x1, const MeanRow& m) {
            const size_t r = size_t(y) * w;
            std::copy(m.m3 + x0, m.m3 + x1, f.m3.begin() + ptrdiff_t(r + size_t(x0)));
            std::copy(m.m12 + x0, m.m12 + x1, f.m12.begin() + ptrdiff_t(r + size_t(x0)));
            std::copy(m.clean + x0, m.clean + x1, f.clean.begin() + ptrdiff_t(r + size_t(x0)));
        },
        [](int64_t, int64_t) {});
    return f;
}

RingFilm ringFilm(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                  const FrameMeans& f, const Box& box, bool keep) {
    const InpaintSupport::Window ring = InpaintSupport::grown(box, 16, width, height);
    RingFilm film;
    film.x0 = ring.x0, film.y0 = ring.y0, film.cols = ring.width();
    if (keep) film.cells.resize(size_t(ring.width() * ring.height()), RingFilm::kMaskedCell);
    size_t k = 0;
    for (int64_t y = ring.y0; y <= ring.y1; ++y)
        for (int64_t x = ring.x0; x <= ring.x1; ++x, ++k) {
            const size_t p = size_t(y * width + x);
            if (mask[p]) continue;
            const float luma = GrainSupport::lumaF(rgba.data() + 4 * p);
            film.add(luma - f.m3[p], luma - f.m12[p], f.clean[p] != 0);
            if (keep) film.keep(k, f.m3[p], f.clean[p] ? RingFilm::kClean : RingFilm::kFilm);
        }
    return film;
}

float robustSigma(std::vector<float>& values) {
    const float median = GrainSupport::upperMedian(values);
    for (float& v : values) v = std::fabs(v - median);
    return 1.4826f * GrainSupport::upperMedian(values);
}

// A value's place in the ascending order of floats as an unsigned key. No NaN and no -0 is made
// here; a -0 would count as +0, as the comparison does.
inline uint32_t orderKey(float v) {
    uint32_t bits;
    const float canonical = v == 0 ? 0.0f : v;
    std::memcpy(&bits, &canonical, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

inline float fromOrderKey(uint32_t key) {
    const uint32_t bits = (key & 0x80000000u) ? key & 0x7fffffffu : ~key;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct Ranked {
    float value = 0;
    size_t count = 0;  // how many values there were
};

// The upper median (`GrainSupport::upperMedian`'s value) of value(i, row) over the i < n that
// keep(i), with their count; the cells are rows of `cols` and row is i / cols, counted along. A long list (a long mark's ring, millions of values) is neither copied nor
// selected on one thread: two passes of radix counts of the values' keys, the top 16 bits and then
// the low 16 among those with the top ones found, over blocks of it side by side. Counts are whole
// numbers, so the blocks never change the value.
template <typename Keep, typename Value>
Ranked upperMedianOf(size_t n, size_t cols, const Keep& keep, const Value& value) {
    constexpr size_t kLong = size_t(1) << 18, kBins = size_t(1) << 16, kMaxBlocks = 16;
    constexpr double kNanosEach = 2;  // one index's test, key and count
    Ranked out;
    if (n < kLong) {
        std::vector<float> values;
        for (size_t i = 0, row = 0, next = cols; i < n; ++i) {
            if (i == next) ++row, next += cols;
            if (keep(i)) values.push_back(value(i, row));
        }
        out.count = values.size();
        if (!values.empty()) out.value = GrainSupport::upperMedian(values);
        return out;
    }
    const size_t blocks = std::min(kMaxBlocks, n / (kLong / 2)), per = (n + blocks - 1) / blocks;
    std::vector<uint32_t> counts(blocks * kBins);
    size_t rank = 0;
    uint32_t top = 0;
    // Each block clears its own counts, and the blocks' counts are added up in runs of bins side
    // by side: those are 2^16 counts a block, a pass over 4 MB each way on one thread otherwise.
    constexpr size_t kBinRun = 4096;
    for (int pass = 0; pass < 2; ++pass) {
        Dispatch::concurrentPerform(blocks, Dispatch::Cost::each(n, kNanosEach), [&](size_t b) {
            uint32_t* into = counts.data() + b * kBins;
            std::fill(into, into + kBins, 0u);
            const size_t begin = b * per, end = std::min(n, begin + per);
            for (size_t i = begin, row = begin / cols, next = (row + 1) * cols; i < end; ++i) {
                if (i == next) ++row, next += cols;
                if (!keep(i)) continue;
                const uint32_t key = orderKey(value(i, row));
                if (pass == 0) ++into[key >> 16];
                else if (key >> 16 == top) ++into[key & 0xffffu];
            }
        });
        Dispatch::concurrentPerform(kBins / kBinRun, Dispatch::Cost::each(blocks * kBins, 1), [&](size_t run) {
            for (size_t b = 1; b < blocks; ++b)
                for (size_t bin = run * kBinRun, end = bin + kBinRun; bin < end; ++bin) counts[bin] += counts[b * kBins + bin];
        });
        if (pass == 0) {
            for (size_t bin = 0; bin < kBins; ++bin) out.count += counts[bin];
            if (out.count == 0) return out;
            rank = out.count / 2;
        }
        size_t bin = 0;
        for (; rank >= counts[bin]; ++bin) rank -= counts[bin];
        if (pass == 0) top = uint32_t(bin);
        else out.value = fromOrderKey(top << 16 | uint32_t(bin));
    }
    return out;
}

float moments(double sum, double squares, int64_t n) {
    const double mean = sum / double(n);
    return float(std::sqrt(std::max(0.0, squares / double(n) - mean * mean)));
}

}  // namespace

namespace {

// Both measures of every mark of `indices`, each only when asked for, from one crop a mark.
GrainSigmas sigmasPerPixel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                           std::span<const PixelIndex> indices, const Labels& labels, bool wantPlain, bool wantFine,
                           const GrainParams& params) {
    if (indices.empty()) return {};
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
            // The median tone of the counted pixels, then the robust spread of the fine residuals
            // of those near it, read in place from the ring's lists (a long mark's ring is most of
            // its crop).
            const size_t listed = film.cells.size(), cols = size_t(film.cols);
            const uint8_t least = cleanOnly ? RingFilm::kClean : RingFilm::kFilm;
            const auto counted = [&](size_t i) { return RingFilm::kindOf(film.cells[i]) >= least; };
            const auto mean = [&](size_t i) { return RingFilm::meanOf(film.cells[i]); };
            const float tone = upperMedianOf(listed, cols, counted, [&](size_t i, size_t) { return mean(i); }).value;
            const auto near = [&](size_t i) { return counted(i) && std::fabs(mean(i) - tone) <= 25.0f; };
            // The fine residual of cell i, in row `row` of the ring.
            const auto fineAt = [&](size_t i, size_t row) {
                const int64_t y = film.y0 + int64_t(row), x = film.x0 + int64_t(i - row * cols);
                return GrainSupport::lumaF(rgba.data() + 4 * (y * width + x)) - mean(i);
            };
            const Ranked median = upperMedianOf(listed, cols, near, fineAt);
            if (median.count >= 17) {
                const auto spread = [&](size_t i, size_t row) { return std::fabs(fineAt(i, row) - median.value); };
                fineOf[c] = 1.4826f * upperMedianOf(listed, cols, near, spread).value;
            }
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
        int64_t(1) << 23, measure);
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
    if (indices.empty()) return {};
    GrainSigmas both = sigmasPerPixel(rgba, width, height, mask, indices, labelComponents(indices, slot, width, mask),
                                      !fineOnly, fineOnly, params);
    return fineOnly ? std::move(both.fine) : std::move(both.plain);
}

GrainSigmas grainSigmasPerPixel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                                std::span<const PixelIndex> indices, const Slot& slot, const GrainParams& params) {
    if (indices.empty()) return {};
    return sigmasPerPixel(rgba, width, height, mask, indices, labelComponents(indices, slot, width, mask), true, true,
                          params);
}

GrainSigmas grainSigmasPerPixel(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                                std::span<const PixelIndex> indices, const Labels& labels, const GrainParams& params) {
    return sigmasPerPixel(rgba, width, height, mask, indices, labels, true, true, params);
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
