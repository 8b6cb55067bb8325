// Component tightening: the core's candidate holes shrink to what really needs repair before
// any fill runs. Film edges are vetoed or cut down to the line inside them, halos lose their
// film-like skirt, and brushed strokes keep only their fibre or their tonal core. Pixels taken
// out of the mask are left exactly as the picture has them.

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::format;






namespace {

// Sorted values read at the index rules of the treatments; 0 for an empty list.
double at(const std::vector<double>& sorted, size_t index) {
    // The index is clamped to the last element, so a rank such as size * 9 / 10 needs no check by
    // the caller.
    return sorted.empty() ? 0.0 : sorted[std::min(index, sorted.size() - 1)];
}

// The value `at` would read from the sorted list, by selection (the list is reordered).
double selected(std::vector<double>& values, size_t index) {
    return values.empty() ? 0.0 : OrderStatistics::atRank(values, std::min(index, values.size() - 1));
}

// The shortest text that reads back to the same double, always with a decimal point.
std::string shortest(double v) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, v);
    std::string out(text, error == std::errc() ? end : text);
    // 3 comes out as "3" and becomes "3.0", while "1e+30" already reads as a floating value. The
    // finite test keeps the suffix off infinities and NaN.
    if (std::isfinite(v) && out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// One mark's box as a frame of local bitmaps: every set a treatment grows stays inside the mark,
// so the box holds it.
struct Frame {
    // Pixels passed to `local` must lie inside the box, as nothing is checked here. With x0 = 10,
    // y0 = 5, bw = 4 and a picture width of 100, pixel 712 (x 12, y 7) has the local index 2 * 4 +
    // 2 = 10, and `global(10)` gives 712 again.
    int64_t x0, y0, bw, bh;
    int width;
    size_t local(PixelIndex p) const { return size_t((p / width - y0) * bw + (p % width - x0)); }
    PixelIndex global(size_t k) const {
        return PixelIndex((y0 + int64_t(k) / bw) * width + x0 + int64_t(k) % bw);
    }
    size_t size() const { return size_t(bw * bh); }
};

// Each mark has its own report, so marks can run at once without locks. Logs are gathered here too
// and printed later in mark order.
struct Outcome {
    std::vector<int32_t> dropped;  // positions in the hole list
    PixelList band, keep;          // a tightened fibre's ridge band and kept pixels
    bool haloCandidate = false;
    bool haloShrunk = false;
    std::vector<std::string> log;
    std::string trace;  // standard-error lines
};

// Treats one connected mark. It keeps references to the hole list, the parameters and the report,
// so these must outlive it, and the report is the one thing outside itself that it changes.
class Mark {
public:
    Mark(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask, const Holes& holes,
         int32_t c, std::vector<int32_t> positions, double share, const TightenParams& params, Outcome& out)
        : rgba_(rgba),
          width_(width),
          height_(height),
          mask_(mask),
          holes_(holes),
          c_(c),
          box_(holes.boxes[size_t(c)]),
          positions_(std::move(positions)),
          share_(share),
          params_(params),
          trace_(params.trace),
          haloDetail_(params.haloDetail),
          frame_{box_.x0, box_.y0, box_.width(), box_.height(), width},
          out_(out) {
        // `pixels_[i]` and `positions_[i]` describe the same hole; `keepOnly` relies on this
        // pairing, so neither list may be reordered alone.
        for (int32_t k : positions_) pixels_.push_back(holes.indices[size_t(k)]);
        n_ = int64_t(pixels_.size());
    }

    // The film-edge test comes first and ends the treatment if it fires. After that the brushed
    // share decides: below one half only the halo test may run, from one half up the fibre test
    // and, if that does not settle the mark, the tonal test. A mark that no branch takes stays
    // whole.
    void run() {
        FilmEdge edge = isFilmEdge(rgba_, width_, height_, mask_, pixels_, [this](const std::string& line) {
            out_.log.push_back(line);
        });
        if (!edge.releasedLine.empty()) return release(edge.releasedLine);
        if (edge.isEdge) {
            tlog("FILM-EDGE veto", 0);
            out_.log.push_back("tighten: film-edge veto, " + std::to_string(n_) + " px at " + std::to_string(box_.x0) +
                               "," + std::to_string(box_.y0) + " left as they are");
            // Dropping every position takes the whole mark out of the mask, whereas a released
            // line above keeps a narrow zone.
            out_.dropped = positions_;
            return;
        }
        const int64_t side = std::min(box_.width(), box_.height());
        if (share_ < 0.5 && params_.haloLevel > 0 && n_ >= 40 && side >= 5) {
            halo();
            return;
        }
        if (box_.area >= 121 && side >= 5 && share_ >= 0.5 && !fibre()) tonal();
    }

private:
    // The film's level and spread 8 px about the box: the fibre test and the tonal test after it
    // both read it.
    const FilmLevel& film() {
        // Measured on first use and then kept, because `fibre()` may hand the mark on to
        // `tonal()`, which needs the same values.
        if (!film_) film_ = filmLevel(rgba_, width_, height_, mask_, box_, 8);
        return *film_;
    }

    bool member(PixelIndex q) const {
        const int32_t s = holes_.slot.find(q);
        // The box of one mark may also hold pixels of another, so being a hole is not enough; the
        // component must match too.
        return s >= 0 && holes_.componentOf[size_t(s)] == c_;
    }

    void tlog(const std::string& what, int64_t kept) {
        if (!trace_ || n_ < 500) return;
        out_.trace += "TIGHTEN comp=" + std::to_string(c_) + " area=" + std::to_string(n_) + " box=" +
                      std::to_string(box_.x0) + "," + std::to_string(box_.y0) + "-" + std::to_string(box_.x1) + "," +
                      std::to_string(box_.y1) + " -> " + what + " kept=" + std::to_string(kept) + "\n";
    }

    // Grows `set` (a frame bitmap) by whole 4-neighbour steps, never across a row end; a
    // proposal joins when `allowed` (a frame bitmap) has it.
    void grow(std::vector<uint8_t>& set, int64_t steps, const std::vector<uint8_t>& allowed) const {
        // Only the pixels added in the last step are expanded in the next. Three steps from a
        // single pixel, with everything allowed, give a diamond of 25 pixels. The starting pixels
        // themselves are not checked against `allowed`.
        std::vector<size_t> front;
        for (size_t k = 0; k < set.size(); ++k)
            if (set[k]) front.push_back(k);
        std::vector<size_t> next;
        for (int64_t step = 0; step < steps && !front.empty(); ++step) {
            next.clear();
            for (size_t k : front) {
                const int64_t x = int64_t(k) % frame_.bw, y = int64_t(k) / frame_.bw;
                // SIZE_MAX stands for a neighbour outside the frame and is tested before any
                // indexing. Without the x tests, k - 1 at the start of a row would be the last
                // pixel of the row above.
                const size_t around[4] = {x > 0 ? k - 1 : SIZE_MAX, x + 1 < frame_.bw ? k + 1 : SIZE_MAX,
                                          y > 0 ? k - size_t(frame_.bw) : SIZE_MAX,
                                          y + 1 < frame_.bh ? k + size_t(frame_.bw) : SIZE_MAX};
                for (size_t q : around)
                    if (q != SIZE_MAX && !set[q] && allowed[q]) {
                        // Setting the bit at once keeps a pixel reached from two sides from
                        // entering the next front twice.
                        set[q] = 1;
                        next.push_back(q);
                    }
            }
            front.swap(next);
        }
    }

    std::vector<uint8_t> inMark() const {
        std::vector<uint8_t> bits(frame_.size(), 0);
        for (PixelIndex p : pixels_) bits[frame_.local(p)] = 1;
        return bits;
    }

    // Drops every pixel of the mark outside `keep` (a frame bitmap); answers the pixels kept.
    int64_t keepOnly(const std::vector<uint8_t>& keep) {
        int64_t kept = 0;
        for (size_t i = 0; i < pixels_.size(); ++i) {
            // The report takes the position in the hole list, not the pixel index, because the
            // caller's flags are indexed by position.
            if (keep[frame_.local(pixels_[i])]) ++kept;
            else out_.dropped.push_back(positions_[i]);
        }
        return kept;
    }

    static int64_t count(const std::vector<uint8_t>& bits) { return std::count(bits.begin(), bits.end(), uint8_t(1)); }

    void release(const PixelSet& line) {
        std::vector<uint8_t> zone(frame_.size(), 0);
        for (PixelIndex p : line) {
            const int64_t x = p % width_, y = p / width_;
            for (int64_t dy = -3; dy <= 3; ++dy)
                for (int64_t dx = -3; dx <= 3; ++dx) {
                    // The limit of 10 rounds off the 7 by 7 square: offset (3, 1) gives 10 and
                    // stays, (3, 2) gives 13 and is left out.
                    if (dx * dx + dy * dy > 10) continue;
                    const int64_t xx = x + dx - frame_.x0, yy = y + dy - frame_.y0;
                    if (xx < 0 || yy < 0 || xx >= frame_.bw || yy >= frame_.bh) continue;
                    zone[size_t(yy * frame_.bw + xx)] = 1;
                }
        }
        // The zone may spill over the mark's outline within the box; `keepOnly` looks only at the
        // mark's own pixels, so the mark cannot grow.
        const int64_t kept = keepOnly(zone);
        out_.log.push_back("tighten: film-edge release, " + std::to_string(kept) + " of " + std::to_string(n_) +
                           " px kept (the line and 3 px around it)");
        tlog("FILM-EDGE release, line only", kept);
    }

    void halo() {
        const FilmLevel film = this->film();
        // DBL_MAX is treated as no usable spread. Returning here leaves the mark whole and does
        // not count it as a candidate.
        if (film.spread == DBL_MAX || !(film.spread > 0)) return;
        const FilmField field = localFilmField(rgba_, width_, height_, mask_, box_, 8);
        std::vector<double> z(pixels_.size());
        std::vector<uint8_t> loud(frame_.size(), 0);
        double barSum = 0;
        for (size_t i = 0; i < pixels_.size(); ++i) {
            const PixelIndex p = pixels_[i];
            const auto local = field.at(p);
            const double mu = local ? local->first : film.level;
            // Where the local field has no value the level and spread of the whole surroundings
            // stand in, with the spread capped at 6 so that a rough neighbourhood cannot raise the
            // bar above 24.
            const double sp = local ? local->second : std::min(6.0, film.spread);
            // A pixel is loud when it differs from the film by more than four spreads and at least
            // 12: a spread of 2 gives a bar of 12, a spread of 5 gives 20.
            const double t = std::max(12.0, 4 * sp);
            const double d = std::fabs(luma(rgba_, p) - mu);
            // Deviation in units of the spread, which is floored at 1 so that very even film does
            // not blow up the ratio.
            z[i] = d / std::max(1.0, sp);
            if (d > t) loud[frame_.local(p)] = 1;
            barSum += t;
        }
        const double bar = barSum / double(n_);

        // The largest 8-connected loud cluster, clusters visited from their smallest pixel.
        std::vector<uint8_t> core(frame_.size(), 0);
        const std::vector<size_t> best = InpaintSupport::largestCluster8(loud, frame_.bw, frame_.bh);
        const int64_t coreSize = int64_t(best.size());
        // With fewer than 6 connected loud pixels there is no core to shrink to, and the mark
        // stays as it is.
        if (coreSize < 6) return;
        for (size_t k : best) core[k] = 1;
        out_.haloCandidate = true;

        int64_t cx0 = frame_.bw, cy0 = frame_.bh, cx1 = -1, cy1 = -1;
        double coreZSum = 0;
        std::vector<double> rest;
        for (size_t i = 0; i < pixels_.size(); ++i) {
            const size_t k = frame_.local(pixels_[i]);
            if (!core[k]) {
                rest.push_back(z[i]);
                continue;
            }
            coreZSum += z[i];
            const int64_t x = int64_t(k) % frame_.bw, y = int64_t(k) / frame_.bw;
            cx0 = std::min(cx0, x);
            cy0 = std::min(cy0, y);
            cx1 = std::max(cx1, x);
            cy1 = std::max(cy1, y);
        }
        // The core's longer side may be at most twice the root of its pixel count: a core of 36
        // pixels may span 12 px. Stringy cores fail this.
        const int64_t extent = std::max(cx1 - cx0 + 1, cy1 - cy0 + 1);
        const bool compact = double(extent) <= 2 * std::sqrt(double(coreSize));
        const double coreZ = coreZSum / double(std::max<int64_t>(coreSize, 1));
        const bool loudCore = coreSize >= 8 && coreZ >= 8;
        const double coreShare = double(coreSize) / double(n_);
        std::sort(rest.begin(), rest.end());
        // If the core fills the mark, `rest` is empty and both values read 0.
        const double restMedian = at(rest, rest.size() / 2), restP90 = at(rest, rest.size() * 9 / 10);

        // Unmasked film around the box is measured on the same scale as the skirt, giving the
        // skirt something to be compared with. Pixels without a local level are skipped.
        std::vector<double> ring;
        const InpaintSupport::Window w = InpaintSupport::grown(box_, 8, width_, height_);
        for (int64_t y = w.y0; y <= w.y1; ++y)
            for (int64_t x = w.x0; x <= w.x1; ++x) {
                const int64_t p = y * width_ + x;
                if (mask_[size_t(p)]) continue;
                if (auto local = field.at(p)) ring.push_back(std::fabs(luma(rgba_, p) - local->first) /
                                                             std::max(1.0, local->second));
            }
        std::sort(ring.begin(), ring.end());
        const double ringMedian = at(ring, ring.size() / 2), ringP90 = at(ring, ring.size() * 9 / 10);

        const double ratio = params_.haloRestRatio;
        // The skirt counts as film at level 2 and up, when it is quiet in absolute terms, or when
        // it is about as restless as the ring. The last way needs 40 ring samples, and the floors
        // keep a very quiet ring from making the limit too strict: with a ratio of 2 and a ring
        // median of 0.2, the skirt's median may reach 0.6.
        const bool skirtIsFilm = params_.haloLevel >= 2 || (restP90 <= 1.3 && restMedian <= 0.7) ||
                                 (ring.size() >= 40 && restMedian <= ratio * std::max(ringMedian, 0.3) &&
                                  restP90 <= ratio * std::max(ringP90, 0.6));
        std::string verdict;
        // The first test that fails names the reason. The text also steers the code, as the
        // comparison below must match the "SHRUNK to core" string exactly.
        if (!compact) verdict = loudCore ? "left: core not compact" : "left: core not loud";
        else if (!loudCore) verdict = "left: core not loud";
        else if (coreShare > params_.haloMaxShare) verdict = "left: no halo";
        else if (skirtIsFilm) verdict = "SHRUNK to core";
        else verdict = "left: skirt is not film";
        if (haloDetail_)
            out_.log.push_back(format("halo: comp %lld px at %lld,%lld core %lld px (%d%%), extent %lld, bar %.1f, "
                                      "core z %.1f, rest z med %.2f p90 %.2f vs ring %.2f/%.2f \u2192 %s",
                                      (long long)n_, (long long)box_.x0, (long long)box_.y0, (long long)coreSize,
                                      int(coreShare * 100), (long long)extent, bar, coreZ, restMedian, restP90,
                                      ringMedian, ringP90, verdict.c_str()));
        if (verdict != "SHRUNK to core") return;
        // The core regains a margin of three steps, limited to the mark, so that its soft border
        // is still repaired.
        grow(core, 3, inMark());
        out_.haloShrunk = true;
        tlog("HALO", count(core));
        keepOnly(core);
    }

    // The fibre test: true when it settled the mark (kept as drawn or cut to its fibre).
    bool fibre() {
        const std::optional<PixelSet> ridge =
            ridgeCore(rgba_, width_, height_, box_, [this](PixelIndex q) { return member(q); });
        // Without a ridge nothing has been reported yet, so the tonal test can still take the
        // mark.
        if (!ridge) return false;
        const double level = film().level;
        std::vector<double> ridgeContrast, contrast;
        for (PixelIndex p : *ridge) ridgeContrast.push_back(std::fabs(luma(rgba_, p) - level));
        for (PixelIndex p : pixels_) contrast.push_back(std::fabs(luma(rgba_, p) - level));
        // The 95th percentile of the mark's contrast may be at most twice the ridge's median: a
        // ridge median of 20 allows 40. A mark with much stronger parts than its ridge is no
        // fibre. Selection reorders both lists, so they no longer line up with the pixels
        // afterwards.
        const double ridgeMedianTwice = 2 * selected(ridgeContrast, ridgeContrast.size() / 2);
        const double p95 = selected(contrast, contrast.size() * 95 / 100);
        const double fraction = double(ridge->size()) / double(box_.area);
        if (!(fraction > 0.002 && fraction < 0.75 && p95 <= ridgeMedianTwice)) return false;

        const int64_t ridgeSize = int64_t(ridge->size());
        tlog("FIBER", ridgeSize);
        const FilmField field = localFilmField(rgba_, width_, height_, mask_, box_, 8);
        std::vector<uint8_t> tonalCore(frame_.size(), 0);
        int64_t tonalCount = 0, nilField = 0, brightNotCore = 0;
        std::vector<double> spreads;
        for (PixelIndex p : pixels_) {
            const auto local = field.at(p);
            if (!local) {
                ++nilField;
                continue;
            }
            if (trace_) spreads.push_back(local->second);
            const double d = std::fabs(luma(rgba_, p) - local->first);
            // A pixel joins the tonal core when it stands out from its local level by more than
            // the local spread. Pixels without a local level never join, but still count in the
            // share taken below.
            if (d > local->second) {
                tonalCore[frame_.local(p)] = 1;
                ++tonalCount;
            } else if (d > 18) {
                ++brightNotCore;
            }
        }
        if (trace_ && n_ >= 500) {
            std::sort(spreads.begin(), spreads.end());
            // The trace prints -1 when no pixel had a local spread.
            const double p50 = spreads.empty() ? -1.0 : spreads[spreads.size() / 2];
            const double p90 = spreads.empty() ? -1.0 : spreads[spreads.size() * 9 / 10];
            out_.trace += "TIGHTEN-FIBER comp=" + std::to_string(c_) + " fiber=" + std::to_string(ridgeSize) +
                          " tonalCore=" + std::to_string(tonalCount) + " nilField=" + std::to_string(nilField) +
                          " s0 p50=" + shortest(p50) + " p90=" + shortest(p90) +
                          " bright(>18)NotCore=" + std::to_string(brightNotCore) + "\n";
        }
        // When three quarters of the mark stand out, for example 300 of 400 pixels, the stroke
        // fits the defect already. Returning true without dropping anything also keeps the tonal
        // test from cutting it.
        if (double(tonalCount) / double(n_) >= 0.75) {
            tlog("FIBER -> heal as drawn", n_);
            return true;
        }
        const std::vector<uint8_t> mark = inMark();
        std::vector<uint8_t> ridgeBits(frame_.size(), 0);
        for (PixelIndex p : *ridge) ridgeBits[frame_.local(p)] = 1;
        std::vector<uint8_t> near = ridgeBits;
        // Tonal pixels count only within this many steps of the ridge, so picture detail elsewhere
        // under the stroke is not kept just for standing out.
        grow(near, params_.fiberNearRidge, mark);
        std::vector<uint8_t> keep = ridgeBits;
        for (size_t k = 0; k < keep.size(); ++k)
            if (tonalCore[k] && near[k]) keep[k] = 1;
        // Two further steps take in the fibre's soft sides, again only inside the mark.
        grow(keep, 2, mark);
        keepOnly(keep);
        std::vector<uint8_t> band = ridgeBits;
        // The band grows from the ridge inside `keep`, which already holds the ridge, so it is
        // always a subset of the kept pixels.
        grow(band, 2, keep);
        tlog("FIBER final keep " + std::to_string(count(keep)) + ", ridge band", count(band));
        for (size_t k = 0; k < keep.size(); ++k) {
            if (band[k]) out_.band.push_back(frame_.global(k));
            if (keep[k]) out_.keep.push_back(frame_.global(k));
        }
        return true;
    }

    // The last resort for brushed marks that are no fibre: keep the pixels that stand out from the
    // film plus a margin of three steps.
    void tonal() {
        const FilmLevel film = this->film();
        if (film.spread == DBL_MAX) return;
        const FilmField field = localFilmField(rgba_, width_, height_, mask_, box_, 8);
        std::vector<uint8_t> core(frame_.size(), 0);
        int64_t tonalCount = 0;
        for (PixelIndex p : pixels_) {
            const auto local = field.at(p);
            // Unlike in `halo()`, the fallback spread is used without a cap.
            const double mu = local ? local->first : film.level, sp = local ? local->second : film.spread;
            if (std::fabs(luma(rgba_, p) - mu) > sp) {
                core[frame_.local(p)] = 1;
                ++tonalCount;
            }
        }
        const double fraction = double(tonalCount) / double(box_.area);
        // Too few tonal pixels give no core worth trusting, too many leave little to cut. With an
        // area of 400, counts from 9 to 299 go on; otherwise the mark stays as drawn.
        if (fraction <= 0.02 || fraction >= 0.75) {
            tlog(format("TONAL declined frac=%.4f", fraction), n_);
            return;
        }
        tlog("TONAL", tonalCount);
        grow(core, 3, inMark());
        keepOnly(core);
    }

    std::span<const uint8_t> rgba_;
    int width_, height_;
    std::span<const uint8_t> mask_;
    const Holes& holes_;
    int32_t c_;
    Box box_;
    std::vector<int32_t> positions_;
    PixelList pixels_;
    int64_t n_ = 0;
    double share_;
    const TightenParams& params_;
    bool trace_;
    bool haloDetail_;
    // Built from `box_` in the constructor, so it must stay declared after it.
    Frame frame_;
    Outcome& out_;
    std::optional<FilmLevel> film_;
};

}  // namespace

// Rewrites `holes` in place when any pixel is dropped, and only then fills `result.mask`. The
// fibre sets are returned either way.
Tightened tightenComponents(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                            std::optional<std::span<const uint8_t>> brushMask, Holes& holes,
                            const TightenParams& params) {
    Tightened result;
    const size_t count = holes.boxes.size();
    int64_t candidates = 0, shrunk = 0;
    // Captures by reference, so the counts are those at the time of the call; at the end the
    // number of components is the one after relabelling.
    auto summary = [&] {
        if (candidates > 0 || params.haloLevel > 0)
            dlog("halo: level " + std::to_string(params.haloLevel) + ", " + std::to_string(shrunk) + " of " +
                 std::to_string(candidates) + " candidate detections shrunk (" + std::to_string(holes.boxes.size()) +
                 " comps in this pass)");
    };
    if (count == 0) {
        summary();
        return result;
    }

    std::vector<std::vector<int32_t>> positions(count);
    // Groups the hole list by component in one pass; the positions within each group stay in
    // ascending order.
    for (size_t k = 0; k < holes.indices.size(); ++k) positions[size_t(holes.componentOf[k])].push_back(int32_t(k));
    std::vector<double> share(count, 0.0);
    // Without a brush mask each share stays 0, so marks can reach the film-edge and halo tests but
    // not the fibre and tonal ones.
    if (brushMask) {
        for (size_t c = 0; c < count; ++c) {
            int64_t brushed = 0;
            for (int32_t k : positions[c])
                if ((*brushMask)[size_t(holes.indices[size_t(k)])]) ++brushed;
            if (!positions[c].empty()) share[c] = double(brushed) / double(positions[c].size());
        }
    }

    // Marks are independent: each reads the picture, the mask and the hole list and reports what
    // it drops; the reports are applied and logged in mark order.
    std::vector<Outcome> outcomes(count);
    // Each call moves out its own position list and writes its own outcome. The outcomes are
    // allocated beforehand so that the references stay valid, and `holes` must not change until
    // all calls have finished.
    Dispatch::concurrentPerform(count, [&](size_t c) {
        Mark(rgba, width, height, mask, holes, int32_t(c), std::move(positions[c]), share[c], params, outcomes[c]).run();
    });

    std::vector<uint8_t> keepFlag(holes.indices.size(), 1);
    bool changed = false;
    PixelList band, keep;
    for (Outcome& o : outcomes) {
        for (const std::string& line : o.log) dlog(line);
        if (!o.trace.empty()) std::fputs(o.trace.c_str(), stderr);
        // Flags are only cleared here; the hole list is edited after the loop, since the reported
        // positions refer to its old order.
        for (int32_t k : o.dropped) keepFlag[size_t(k)] = 0;
        changed = changed || !o.dropped.empty();
        candidates += o.haloCandidate ? 1 : 0;
        shrunk += o.haloShrunk ? 1 : 0;
        band.insert(band.end(), o.band.begin(), o.band.end());
        keep.insert(keep.end(), o.keep.begin(), o.keep.end());
    }
    result.fibre = InpaintSupport::makeSet(std::move(band));
    result.fibreExclusion = InpaintSupport::makeSet(std::move(keep));

    if (changed) {
        // Starts from the full mask and clears just the dropped holes, leaving the rest of it as
        // it was.
        BoolMask newMask(mask.begin(), mask.end());
        PixelList kept;
        kept.reserve(holes.indices.size());
        for (size_t k = 0; k < holes.indices.size(); ++k) {
            if (keepFlag[k]) kept.push_back(holes.indices[k]);
            else newMask[size_t(holes.indices[k])] = 0;
        }
        holes.indices = std::move(kept);
        holes.slot = Slot(holes.indices);
        // Cutting can split a mark in two or remove it, so the old component numbers and boxes no
        // longer hold. The labelling needs the shortened index list, its slot table and the new
        // mask, so it has to come after all three.
        Labels labels = labelComponents(holes.indices, holes.slot, width, newMask);
        holes.componentOf = std::move(labels.componentOf);
        holes.boxes = std::move(labels.boxes);
        result.mask = std::move(newMask);
    }
    summary();
    return result;
}

}  // namespace Inpainter
