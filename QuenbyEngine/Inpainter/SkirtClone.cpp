// Skirt clone: a thin mark and a skirt of film up to 4 px around it (past its neighbours, only
// film the mark bled into) are replaced by film from a nearby donor, split in two bands: the detail comes from the donor, the low frequencies from the
// destination itself (value = donor + low(destination) - low(donor)), so the copy lands on the
// local tone with real grain and no hard seam at the mark's outline.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Inpainter/FilmMedian.h"
#include "QuenbyEngine/Inpainter/LineSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

constexpr std::array<DonorOffset, 8> kDirections{
    {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-1, -1}, {-1, 1}, {1, -1}}};

constexpr double kSkirtRimSpreads = 2;  // a skirt pixel the mark bled into stands out by this many film spreads
constexpr double kSkirtRimReach = 2;    // and by at most this many times the mark's contrast
constexpr double kSkirtCoreShare = 0.85;  // and this share of its core's (its 90th percentile)

bool clipped(double luma) { return luma < 16 || luma > 244; }

// The fine detail of a pixel: its luma less the luma of its box-blurred low pass.
double detail(std::span<const uint8_t> rgba, LazyBoxBlur& lowBlur, PixelIndex p) {
    const double low = 0.299 * lowBlur.value(0, p) + 0.587 * lowBlur.value(1, p) + 0.114 * lowBlur.value(2, p);
    return luma(rgba, p) - low;
}

// The robust spread of `values` (1.4826 times their median deviation), at least 1.5 levels so
// that flat film still allows its quantisation; 1.5 for fewer than 8 values.
double robustSpread(std::vector<double> values) {
    return values.size() < 8 ? 1.5 : std::max(1.5, LineSupport::spread(std::move(values)));
}

// The grain of the film the skirt covers, as the robust spread of its detail (at least 1.5
// levels, so that flat film still allows its quantisation), and the level a donor's detail may
// not pass: picture structure (a line, an edge, a speck) sits far beyond the grain.
struct DetailBar {
    std::vector<double> own;  // the detail of each footprint pixel at the destination, NaN where masked
    double bar = 0;
};

DetailBar detailBar(std::span<const uint8_t> rgba, std::span<const uint8_t> mask, LazyBoxBlur& lowBlur,
                    std::span<const PixelIndex> footprint) {
    DetailBar out;
    out.own.assign(footprint.size(), std::nan(""));
    std::vector<double> values;
    for (size_t i = 0; i < footprint.size(); ++i) {
        if (mask[size_t(footprint[i])]) continue;
        out.own[i] = detail(rgba, lowBlur, footprint[i]);
        values.push_back(out.own[i]);
    }
    out.bar = 4.0 * robustSpread(std::move(values));
    return out;
}

// The contour direction of a smooth ramp under the mark, from the red low-pass gradients around
// it; nothing when the film is textured rather than ramped, or the ramp is not coherent.
std::optional<std::pair<double, double>> rampDirection(std::span<const uint8_t> mask, int width, int height,
                                                       const Box& b, LazyBoxBlur& low, double minCoherence) {
    double sx = 0, sy = 0, total = 0;
    std::vector<double> magnitudes;
    for (int64_t y = std::max<int64_t>(b.y0 - 6, 1); y <= std::min<int64_t>(b.y1 + 6, height - 2); y += 2)
        for (int64_t x = std::max<int64_t>(b.x0 - 6, 1); x <= std::min<int64_t>(b.x1 + 6, width - 2); x += 2) {
            const PixelIndex p = PixelIndex(y * width + x);
            if (mask[size_t(p)]) continue;
            const double gx = (double(low.value(0, p + 1)) - double(low.value(0, p - 1))) / 2;
            const double gy = (double(low.value(0, p + width)) - double(low.value(0, p - width))) / 2;
            sx += gx;
            sy += gy;
            magnitudes.push_back(std::sqrt(gx * gx + gy * gy));
            total += magnitudes.back();
        }
    if (magnitudes.empty()) return std::nullopt;
    const size_t n = magnitudes.size();
    if (OrderStatistics::atRank(magnitudes, std::min((9 * n) / 10, n - 1)) > 6) return std::nullopt;
    const double length = std::sqrt(sx * sx + sy * sy);
    const double coherence = total <= 1e-6 ? 0.0 : length / total;
    if (!(coherence >= minCoherence) || !(length > 1e-6)) return std::nullopt;
    return std::make_pair(-sy / length, sx / length);
}

// The skirt's outer ring (film not beside the mark) holds the scan's own grain unless the mark
// bled into it: as the boundary bleed judges a rim, a ring pixel is the mark's when it stands out
// of the film (its median background) toward the mark's tone by more than twice the film's
// robust spread, no further out than twice the mark's own contrast (past that it is picture, a
// line the mark lies along) and not as far as its opaque core (picture of its tone beside it, a
// walking figure's dark head by a black hair). The other ring pixels leave the footprint and keep
// the scan; a scanner line's soft edges, which stand out toward it, are still written.
void keepUntouchedFilm(const StageImage& image, const std::array<FloatPlane, 3>& film, int64_t fx0, int64_t fy0,
                       int64_t fw, std::span<const PixelIndex> members, PixelList& footprint) {
    const auto level = [&](PixelIndex p) {
        const size_t at = size_t((p / image.width - fy0) * fw + (p % image.width - fx0));
        return 0.299 * film[0][at] + 0.587 * film[1][at] + 0.114 * film[2][at];
    };
    if (members.empty()) return;
    std::vector<double> marked;
    double contrast = 0;
    for (PixelIndex p : members) marked.push_back(luma(image.rgba, p) - level(p)), contrast += marked.back();
    contrast /= double(members.size());
    const double sign = contrast >= 0 ? 1.0 : -1.0;
    for (double& v : marked) v *= sign;
    const size_t top = marked.size() - 1 - marked.size() / 10;
    std::nth_element(marked.begin(), marked.begin() + std::ptrdiff_t(top), marked.end());
    const double core = marked[top];
    const auto inMark = [&](PixelIndex p) { return image.mask[size_t(p)] != 0; };
    const auto besideMark = [&](PixelIndex p) {
        const int64_t x = p % image.width, y = p / image.width;
        return (x > 0 && inMark(p - 1)) || (x + 1 < image.width && inMark(p + 1)) ||
               (y > 0 && inMark(p - image.width)) || (y + 1 < image.height && inMark(p + image.width));
    };
    std::vector<double> off(footprint.size(), 0), values;
    for (size_t i = 0; i < footprint.size(); ++i) {
        if (inMark(footprint[i])) continue;
        off[i] = (luma(image.rgba, footprint[i]) - level(footprint[i])) * sign;
        values.push_back(off[i]);
    }
    if (values.size() < 8) return;
    const double spread = robustSpread(std::move(values));
    const double reach = std::min(kSkirtRimReach * std::fabs(contrast), kSkirtCoreShare * core);
    size_t kept = 0;
    for (size_t i = 0; i < footprint.size(); ++i) {
        const PixelIndex p = footprint[i];
        if (inMark(p) || besideMark(p) || (off[i] > kSkirtRimSpreads * spread && off[i] <= reach)) footprint[kept++] = p;
    }
    footprint.resize(kept);
}

}  // namespace

SkirtFill cloneSkirtFill(const StageImage& image, const Holes& holes, const MarkSet& which,
                         LazyBoxBlur& lowBlur, int64_t attempt, const CloneParams& params) {
    SkirtFill result;
    std::map<int32_t, PixelList> byMark;
    for (size_t i = 0; i < holes.indices.size(); ++i)
        if (which.count(holes.componentOf[i])) byMark[holes.componentOf[i]].push_back(holes.indices[i]);
    std::vector<std::pair<int32_t, PixelList>> marks(std::make_move_iterator(byMark.begin()),
                                                     std::make_move_iterator(byMark.end()));

    // Low frequencies: the film's median background over a mark's window and its shifted copy.
    struct Guide {
        std::array<FloatPlane, 3> planes;
        int64_t x0 = 0, y0 = 0, w = 0, h = 0;
        bool holds(int64_t x, int64_t y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
    };
    const bool guided = params.guide;
    // The footprint, donor and guide of each mark read only the input picture, the mask and its
    // blur, so marks choose side by side; they write one after another, in mark order, as skirts
    // may overlap.
    struct Choice {
        PixelList footprint;
        std::optional<DonorOffset> offset;
        Guide guide;
    };
    const auto guideFor = [&](const Box& box, const PixelList& footprint, DonorOffset offset) {
        Guide guide;
        const InpaintSupport::Window w = InpaintSupport::grown(box, 6, image.width, image.height);
        const int dx = offset.first, dy = offset.second;
        guide.x0 = std::max<int64_t>(0, std::min<int64_t>(w.x0, w.x0 + dx) - 18);
        guide.y0 = std::max<int64_t>(0, std::min<int64_t>(w.y0, w.y0 + dy) - 18);
        const int64_t gx1 = std::min<int64_t>(image.width - 1, std::max<int64_t>(w.x1, w.x1 + dx) + 18);
        const int64_t gy1 = std::min<int64_t>(image.height - 1, std::max<int64_t>(w.y1, w.y1 + dy) + 18);
        guide.w = gx1 - guide.x0 + 1;
        guide.h = gy1 - guide.y0 + 1;
        // The guide is read at the footprint and its donor copy alone: the median is taken
        // in those rows' spans only.
        std::vector<uint8_t> read(size_t(guide.w * guide.h), 0);
        for (PixelIndex p : footprint)
            for (const PixelIndex at : {p, PixelIndex(p + int64_t(dy) * image.width + dx)}) {
                const int64_t x = at % image.width, y = at / image.width;
                if (guide.holds(x, y)) read[size_t((y - guide.y0) * guide.w + (x - guide.x0))] = 1;
            }
        for (size_t c = 0; c < 3; ++c)
            guide.planes[c] = InpaintSupport::filmMedianSpans([&](int64_t p) { return image.rgba[size_t(4 * p) + c]; },
                                                              image.mask, image.width, guide.x0, guide.y0, guide.w,
                                                              guide.h, 16, read);
        return guide;
    };
    std::vector<Choice> choices(marks.size());
    // A mark reads the blur within kBlurReach rows above its box (its window, the farthest donor
    // and the ramp's gradients). The marks come down the picture in label order and go in groups,
    // so the tiles above the first row any later mark can read go before each group: the blur
    // holds a band rather than every tile the hairs crossed.
    constexpr int64_t kBlurReach = 128;
    constexpr size_t kGroup = 64;
    std::vector<int64_t> firstRow;  // the least box top of this mark and those after it
    for (const auto& [k, members] : marks)
        firstRow.push_back(size_t(k) < holes.boxes.size() ? holes.boxes[size_t(k)].y0 : INT64_MAX);
    for (size_t i = firstRow.size(); i-- > 1;) firstRow[i - 1] = std::min(firstRow[i - 1], firstRow[i]);
    const auto choose = [&](size_t m) {
        const int32_t k = marks[m].first;
        const PixelList& members = marks[m].second;
        if (size_t(k) >= holes.boxes.size()) return;
        const Box& b = holes.boxes[size_t(k)];
        const InpaintSupport::Window w = InpaintSupport::grown(b, 6, image.width, image.height);
        const int64_t ww = w.width(), wh = w.height();

        // Footprint: the mark and the film within 4 px of it that is not clipped.
        std::vector<uint8_t> near(size_t(ww * wh), 0), own(size_t(ww * wh), 0);
        for (PixelIndex p : members) {
            const int64_t x = p % image.width, y = p / image.width;
            own[size_t((y - w.y0) * ww + (x - w.x0))] = 1;
            for (int64_t yy = std::max(w.y0, y - 4); yy <= std::min(w.y1, y + 4); ++yy)
                for (int64_t xx = std::max(w.x0, x - 4); xx <= std::min(w.x1, x + 4); ++xx)
                    if ((xx - x) * (xx - x) + (yy - y) * (yy - y) <= 16) near[size_t((yy - w.y0) * ww + (xx - w.x0))] = 1;
        }
        PixelList footprint;
        for (int64_t y = 0; y < wh; ++y)
            for (int64_t x = 0; x < ww; ++x) {
                const size_t cell = size_t(y * ww + x);
                if (!near[cell]) continue;
                const PixelIndex p = PixelIndex((w.y0 + y) * image.width + w.x0 + x);
                if (own[cell] || !clipped(luma(image.rgba, p))) footprint.push_back(p);
            }
        if (footprint.empty()) return;
        double reference = 0;
        for (PixelIndex p : footprint) reference += lowBlur.value(0, p);
        reference /= double(footprint.size());

        // Busy film is cloned only along a smooth ramp, when that is allowed.
        std::optional<std::pair<double, double>> contour;
        if (latticeSpread(image.rgba, image.width, image.height, image.mask, b) > 25) {
            if (!params.softRamp) return;
            contour = rampDirection(image.mask, image.width, image.height, b, lowBlur, params.softCoherence);
            if (!contour) return;
        }

        // Donor: the best tone match at the nearest distance that has one (all three on a retry).
        int64_t thickness = b.area / std::max(b.width(), b.height());
        if (thickness < 3) thickness = 2;
        const size_t allowedClipped = footprint.size() < 100 ? 2 : footprint.size() / 50;
        const DetailBar bar = detailBar(image.rgba, image.mask, lowBlur, footprint);
        const size_t allowedForeign = 1 + footprint.size() / 50;
        std::optional<DonorOffset> best;
        double bestError = 0;
        std::vector<std::pair<double, DonorOffset>> qualifying;
        for (int64_t radius : {thickness + 10, thickness + 22, thickness + 38}) {
            for (const DonorOffset& d : kDirections) {
                if (contour) {
                    const double along = std::fabs(contour->first * d.first + contour->second * d.second) /
                                         std::sqrt(double(d.first * d.first + d.second * d.second));
                    if (!(along >= 0.7)) continue;
                }
                const int dx = int(d.first * radius), dy = int(d.second * radius);
                bool fits = true;
                size_t clippedCount = 0;
                double tone = 0;
                for (PixelIndex p : footprint) {
                    const int64_t x = p % image.width + dx, y = p / image.width + dy;
                    if (x < 0 || y < 0 || x >= image.width || y >= image.height ||
                        image.mask[size_t(y * image.width + x)]) {
                        fits = false;
                        break;
                    }
                    const PixelIndex q = PixelIndex(y * image.width + x);
                    if (clipped(luma(image.rgba, q))) ++clippedCount;
                    tone += lowBlur.value(0, q);
                }
                if (!fits || clippedCount > allowedClipped) continue;
                const double error = std::fabs(tone / double(footprint.size()) - reference);
                if (!(error < 12)) continue;
                // A donor that brings structure the destination lacks (where the skirt shows the
                // film) or that the film's grain cannot hold (where the mark is) is no donor: its
                // line or speck would be copied in.
                size_t foreign = 0;
                for (size_t i = 0; i < footprint.size() && foreign <= allowedForeign; ++i) {
                    const PixelIndex q = PixelIndex(footprint[i] + int64_t(dy) * image.width + dx);
                    const double there = detail(image.rgba, lowBlur, q);
                    const double off = std::isnan(bar.own[i]) ? std::fabs(there)
                                                               : std::fabs(there - bar.own[i]) / std::sqrt(2.0);
                    if (off > bar.bar) ++foreign;
                }
                if (foreign > allowedForeign) continue;
                if (!best || error < bestError) {
                    best = DonorOffset{dx, dy};
                    bestError = error;
                }
                if (attempt > 0) qualifying.emplace_back(error, DonorOffset{dx, dy});
            }
            if (attempt == 0 && best) break;
        }
        if (!best) return;
        DonorOffset offset = *best;
        if (attempt > 0) {
            std::stable_sort(qualifying.begin(), qualifying.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            offset = qualifying[size_t(attempt % int64_t(qualifying.size()))].second;
        }
        Guide guide = guided ? guideFor(b, footprint, offset) : Guide{};
        choices[m] = {std::move(footprint), offset, std::move(guide)};
    };

    const auto writeChoice = [&](size_t m) {
        if (!choices[m].offset) return;
        const int32_t k = marks[m].first;
        const PixelList& members = marks[m].second;
        PixelList& footprint = choices[m].footprint;
        const DonorOffset offset = *choices[m].offset;
        const int dx = offset.first, dy = offset.second;
        const Guide& guide = choices[m].guide;
        auto difference = [&](PixelIndex p, PixelIndex q, size_t c) -> float {
            const int64_t px = p % image.width, py = p / image.width, qx = q % image.width, qy = q / image.width;
            if (guided && guide.holds(px, py) && guide.holds(qx, qy))
                return guide.planes[c][size_t((py - guide.y0) * guide.w + (px - guide.x0))] -
                       guide.planes[c][size_t((qy - guide.y0) * guide.w + (qx - guide.x0))];
            return lowBlur.value(int(c), p) - lowBlur.value(int(c), q);
        };
        if (guided) keepUntouchedFilm(image, guide.planes, guide.x0, guide.y0, guide.w, members, footprint);
        for (PixelIndex p : footprint) {
            const PixelIndex q = PixelIndex(p + int64_t(dy) * image.width + dx);
            const size_t base = size_t(p) * 4;
            for (size_t c = 0; c < 3; ++c)
                InpaintSupport::writeChannel(image.into, image.out16, base + c,
                                             double(image.rgba[size_t(q) * 4 + c]) + double(difference(p, q, c)));
            if (!image.out16.empty()) image.out16[base + 3] = 65535;
        }
        const int64_t recoloured = localizeChroma(
            footprint, {image.into, image.out16, image.rgba, image.width, image.height, image.mask}, footprint, params);
        if (recoloured >= 1)
            dlog("clone (skirt): " + std::to_string(recoloured) + " of " + std::to_string(footprint.size()) +
                 " px took the local film's color (donor chroma off by > " +
                 InpaintSupport::plainDecimal(params.chromaLimit) + ")");
        result.claimed.insert(result.claimed.end(), members.begin(), members.end());
        result.footprints[k] = std::move(footprint);
    };

    for (size_t group = 0; group < marks.size(); group += kGroup) {
        const size_t end = std::min(marks.size(), group + kGroup);
        if (firstRow[group] != INT64_MAX) lowBlur.dropAbove(firstRow[group] - kBlurReach);
        Dispatch::concurrentPerform(end - group, [&](size_t i) { choose(group + i); });
        for (size_t m = group; m < end; ++m) writeChoice(m);
    }
    return result;
}

}  // namespace Inpainter
