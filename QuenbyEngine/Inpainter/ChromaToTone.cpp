// The chroma-to-tone match: on film the colour differences R - G and B - G depend on tone. For
// each large fill, a ring of film around it gives that dependence as a piecewise-linear curve;
// the fill's smoothed colour differences move onto the curve at the fill's own tone, and its fine
// colour noise takes the film's distribution by rank. Luma stays where it was.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/LineSupport.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

using InpaintSupport::format;

// matchOne takes ring film up to a distance of 30 from the hole, so the window must reach further
// than that; a smaller margin would cut the ring short.
constexpr int64_t kMargin = 34;
// Cap on the window's area in pixels, which bounds the many per-pixel vectors of doubles. A 3000 x
// 2000 window is exactly at the limit and still runs, since the test is for more than this.
constexpr int64_t kLargestBlock = 6'000'000;

// Knots of the curve in parallel vectors. `tone` must not decrease, which holds because correct()
// adds knots from ring pixels sorted by tone.
struct Curve {
    std::vector<double> tone, value;
    // Linear between knots and flat beyond both ends, so a tone the ring doesn't contain takes the
    // nearest knot's value. With knots (50, 4) and (70, 8), tone 60 gives 6 and tone 80 gives 8.
    // An empty curve gives 0.
    double at(double x) const {
        if (tone.empty() || value.empty()) return 0;
        if (x <= tone.front()) return value.front();
        // The first knot at or above x closes the segment. Its left knot is then strictly below x,
        // so two knots of equal tone are never used as a segment.
        for (size_t i = 0; i + 1 < tone.size(); ++i)
            if (tone[i + 1] >= x)
                return value[i] + (value[i + 1] - value[i]) * (x - tone[i]) / std::max(tone[i + 1] - tone[i], 0.000001);
        return value.back();
    }
};

using GrainSupport::upperMedian;

// One fill with its surroundings. Positions count row by row through the window, k = row * cw +
// column, and index the tone planes and the corrections alike. `ring` and `holes` never share a
// position.
struct Block {
    InpaintSupport::Window w;
    int64_t cw, ch;
    std::vector<int64_t> ring;   // block positions, row-major
    std::vector<int64_t> holes;  // block positions, row-major
    // Luma smoothed with sigma 3, for the output and for the source picture: the fill is looked up
    // by the first, the curve is built from the second.
    std::vector<double> fillTone, filmTone;
};

// The correction of one colour difference (channel 0: R - G, 2: B - G) at every block position
// (0 off the hole), and the word for the log.
std::string correct(const Block& b, std::span<const uint8_t> into, std::span<const uint8_t> rgba, int width, int channel,
                    std::vector<double>& correction) {
    const size_t n = size_t(b.cw * b.ch);
    // Turns a block position into the index of that pixel's red sample. In a block 10 wide, k = 23
    // is row 2, column 3 of the window.
    auto pixelAt = [&](size_t k) { return size_t(((b.w.y0 + int64_t(k) / b.cw) * width + b.w.x0 + int64_t(k) % b.cw) * 4); };
    std::vector<double> fillDiff(n), filmDiff(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t p = pixelAt(k);
        fillDiff[k] = double(into[p + size_t(channel)]) - double(into[p + 1]);
        filmDiff[k] = double(rgba[p + size_t(channel)]) - double(rgba[p + 1]);
    }
    // Sigma 3 leaves the broad colour the curve describes; the fine noise is split off further
    // down with a narrower sigma of 1.5.
    const std::vector<double> smoothFill = Imaging::gaussianClamped(fillDiff, b.cw, b.ch, 3.0);
    const std::vector<double> smoothFilm = Imaging::gaussianClamped(filmDiff, b.cw, b.ch, 3.0);
    correction.assign(n, 0.0);

    std::vector<size_t> order(b.ring.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps ring pixels of equal tone in row order, so the bins come out the same on
    // every run.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t c) { return b.filmTone[size_t(b.ring[a])] < b.filmTone[size_t(b.ring[c])]; });
    const size_t N = order.size();
    Curve curve;
    for (size_t bin = 0; bin < 24; ++bin) {
        // Bins hold equal shares of the ring, not equal ranges of tone. A ring of 480 gives 20
        // pixels a bin, just enough; a ring of 300 gives 12 or 13, so no bin yields a knot and the
        // channel is skipped.
        const size_t lo = bin * N / 24, hi = (bin + 1) * N / 24;
        if (hi - lo < 20) continue;
        std::vector<double> tones, diffs;
        for (size_t i = lo; i < hi; ++i) {
            tones.push_back(b.filmTone[size_t(b.ring[order[i]])]);
            diffs.push_back(smoothFilm[size_t(b.ring[order[i]])]);
        }
        curve.tone.push_back(upperMedian(tones));
        curve.value.push_back(upperMedian(diffs));
    }
    // The correction is still all zeros here, so this colour difference stays as filled while the
    // other may still be matched.
    if (curve.tone.size() < 2) return format("fit %.2f (skipped)", 99.0);
    std::vector<double> residual;
    residual.reserve(b.ring.size());
    for (int64_t k : b.ring) residual.push_back(smoothFilm[size_t(k)] - curve.at(b.filmTone[size_t(k)]));
    // How far the ring itself strays from its own curve. A wide spread means that tone doesn't
    // predict colour here, and the fill is then left alone.
    const double fit = LineSupport::spread(std::move(residual));
    // Written as a negation so that a NaN spread is refused as well.
    if (!(fit <= 1.0)) return format("fit %.2f (skipped)", fit);

    // The smooth shift is limited to 8 levels: if the curve says 6 where the fill has -5, the
    // wanted 11 becomes 8.
    for (int64_t k : b.holes)
        correction[size_t(k)] = std::clamp(curve.at(b.fillTone[size_t(k)]) - smoothFill[size_t(k)], -8.0, 8.0);
    std::vector<double> newDiff(n);
    // Off the hole the correction is 0, so the smoothing below sees the surroundings unchanged
    // next to the shifted fill.
    for (size_t k = 0; k < n; ++k) newDiff[k] = fillDiff[k] + correction[k];
    const std::vector<double> newSmooth = Imaging::gaussianClamped(newDiff, b.cw, b.ch, 1.5);
    const std::vector<double> filmSmooth = Imaging::gaussianClamped(filmDiff, b.cw, b.ch, 1.5);
    std::vector<double> targets;
    targets.reserve(b.ring.size());
    for (int64_t k : b.ring) targets.push_back(filmDiff[size_t(k)] - filmSmooth[size_t(k)]);
    std::sort(targets.begin(), targets.end());
    // Drops the lowest and highest hundredth of the film's noise, so specks don't become targets:
    // 1000 values lose 10 at each end.
    const size_t cut = targets.size() / 100;
    const std::span<const double> kept(targets.data() + cut, targets.size() - 2 * cut);
    // The curve's shift is already in `correction` and remains; this return leaves out the noise
    // step alone.
    if (kept.size() < 100) return "ring too thin";
    const size_t m = b.holes.size(), T = kept.size();
    std::vector<double> noise(m);
    for (size_t i = 0; i < m; ++i) noise[i] = newDiff[size_t(b.holes[i])] - newSmooth[size_t(b.holes[i])];
    std::vector<size_t> rank(m);
    std::iota(rank.begin(), rank.end(), 0);
    std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t c) { return noise[a] < noise[c]; });
    // A single hole pixel would otherwise divide by zero; with 1 it takes the lowest target.
    const double span = m < 2 ? 1.0 : double(m - 1);
    for (size_t u = 0; u < m; ++u) {
        // Maps rank u among the m fill values to a place among the T film values. With m = 3 and T
        // = 100, the middle rank lands at 49.5 and takes the mean of kept[49] and kept[50].
        const double pos = double(u) / span * double(T - 1);
        const size_t lo = size_t(std::floor(pos)), hi = std::min(lo + 1, T - 1);
        const double f = pos - double(lo);
        const double target = f * kept[hi] + (1 - f) * kept[lo];
        // Adds to the curve's shift, so the two together can move a colour difference by at most
        // 20 levels.
        correction[size_t(b.holes[rank[u]])] += std::clamp(target - noise[rank[u]], -12.0, 12.0);
    }
    return format("fit %.2f", fit);
}

// Gathers the ring and hole of one mark, has both colour differences corrected, then writes to the
// hole's pixels alone. With fewer than 300 ring pixels it returns without writing or logging.
void matchOne(int32_t comp, const PixelList& px, std::span<uint8_t> into, std::span<uint16_t> out16,
              std::span<const uint8_t> rgba, int width, std::span<const uint8_t> film, const InpaintSupport::Window& w,
              MatchSupport::Notes& notes) {
    Block b{w, w.width(), w.height(), {}, {}, {}, {}};
    const int64_t cw = b.cw, ch = b.ch;
    const size_t n = size_t(cw * ch);
    std::vector<uint8_t> hole(n, 0);
    for (PixelIndex p : px) {
        const int64_t x = p % width - w.x0, y = p / width - w.y0;
        if (x >= 0 && y >= 0 && x < cw && y < ch) hole[size_t(y * cw + x)] = 1;
    }
    const std::vector<double> d = Imaging::chamferDistance(hole, cw, ch);
    std::vector<double> fillLuma(n), filmLuma(n);
    for (int64_t y = 0; y < ch; ++y)
        for (int64_t x = 0; x < cw; ++x) {
            const size_t k = size_t(y * cw + x);
            const int64_t p = (w.y0 + y) * width + w.x0 + x;
            fillLuma[k] = luma(into, p);
            filmLuma[k] = luma(rgba, p);
            // Distances up to 6 are left out to keep the hole's immediate border from colouring
            // the curve, and a nonzero `film` value bars a pixel from the ring.
            if (hole[k]) b.holes.push_back(int64_t(k));
            else if (d[k] > 6 && d[k] <= 30 && !film[size_t(p)]) b.ring.push_back(int64_t(k));
        }
    if (b.ring.size() < 300) return;
    b.fillTone = Imaging::gaussianClamped(fillLuma, cw, ch, 3.0);
    b.filmTone = Imaging::gaussianClamped(filmLuma, cw, ch, 3.0);
    std::vector<double> cr, cb;
    // Both corrections are computed before anything is written: correct() reads `into`, and
    // shifted red or green samples would falsify the second result.
    const std::string red = correct(b, into, rgba, width, 0, cr);
    const std::string blue = correct(b, into, rgba, width, 2, cb);
    for (int64_t k : b.holes) {
        // Subtracting m from all three channels cancels the luma change, as the weights add up to
        // 1. For r = 4 and bl = -2, m is 0.968: red moves by 3.032, green by -0.968 and blue by
        // -2.968, so R - G still gains 4 and B - G loses 2.
        const double r = cr[size_t(k)], bl = cb[size_t(k)], m = 0.299 * r + 0.114 * bl;
        const size_t base = size_t(((w.y0 + k / cw) * width + w.x0 + k % cw) * 4);
        MatchSupport::shiftChannel(into, out16, base, r - m);
        MatchSupport::shiftChannel(into, out16, base + 1, -m);
        MatchSupport::shiftChannel(into, out16, base + 2, bl - m);
    }
    notes.log("chroma: comp " + std::to_string(comp) + " (" + std::to_string(px.size()) + " px) R-G " + red + ", B-G " +
              blue);
}

}  // namespace

void matchChromaToTone(const StageImage& image, const Holes& holes, const MarkSet& skip,
                       std::optional<std::span<const uint8_t>> film, const GrainParams& params) {
    if (!params.chromaToTone) return;
    const std::vector<PixelList> members = MatchSupport::members(holes);
    // `jobs`, `windows` and `tooLarge` run in parallel: entry j of each belongs to the same mark.
    std::vector<int32_t> jobs;
    std::vector<InpaintSupport::Window> windows;
    // Refusals are logged in mark order with the marks that run: they go through the waves too,
    // with an empty window.
    std::vector<bool> tooLarge;
    for (size_t c = 0; c < members.size(); ++c) {
        if (members[c].size() < 600 || skip.count(int32_t(c))) continue;
        const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], kMargin, image.width, image.height);
        if (w.width() < 9 || w.height() < 9) continue;
        const bool large = w.width() * w.height() > kLargestBlock;
        jobs.push_back(int32_t(c));
        windows.push_back(large ? InpaintSupport::Window{0, 0, -1, -1} : w);
        tooLarge.push_back(large);
    }
    // Without a film mask of its own, the picture's mask decides which pixels the ring must avoid.
    const std::span<const uint8_t> exclusion = film ? *film : image.mask;
    // matchOne reads `into` across its whole window but writes its own hole, so a mark's result
    // depends on whether an overlapping neighbour has been written yet.
    MatchSupport::afterOverlaps(windows, [&](size_t j, MatchSupport::Notes& notes) {
        const int32_t c = jobs[j];
        if (tooLarge[j]) {
            const InpaintSupport::Window w =
                InpaintSupport::grown(holes.boxes[size_t(c)], kMargin, image.width, image.height);
            notes.log("chroma: comp " + std::to_string(c) + " box " + std::to_string(w.width()) + "x" +
                      std::to_string(w.height()) + " too large, left as filled");
            return;
        }
        matchOne(c, members[size_t(c)], image.into, image.out16, image.rgba, image.width, exclusion, windows[j], notes);
    });
}

}  // namespace Inpainter
