// Detected-line levelling: long bands along rows or columns and thin straight lines are levelled
// in place by line repair instead of being filled, and the levelling is kept only next to them.

#include <algorithm>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/CoreStages.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

// Second moments of a pixel set, as the band and line tests read them.
struct Shape {
    // The centroid, the variances across and along the main axis, and the size of a straight strip
    // with the same moments. `theta` is the axis angle in radians, and `offAxis` the sine of its
    // angle to the nearer of the rows and columns.
    double cx = 0, cy = 0;
    double lambdaMin = 0, lambdaMax = 0;
    double length = 0, thickness = 0, theta = 0, offAxis = 0;
};

// Expects at least one pixel; the callers see to that, by an empty test or the 300 px minimum.
Shape shapeOf(std::span<const PixelIndex> pixels, int64_t width) {
    Shape s;
    const double n = double(pixels.size());
    const InpaintSupport::Moments m = InpaintSupport::momentsOf(pixels, width);
    s.cx = m.mx;
    s.cy = m.my;
    const double sxx = m.sxx, syy = m.syy, sxy = m.sxy;
    const double mean = (sxx + syy) / 2, r = std::sqrt(sxy * sxy + ((sxx - syy) / 2) * ((sxx - syy) / 2));
    s.lambdaMin = std::max(0.0, mean - r);
    s.lambdaMax = mean + r;
    // A uniform strip of length L has a variance of L * L / 12 along itself. A solid 300 x 10 band
    // thus gives about 7500, a length of 300 and, from its 3000 px, a thickness of 10. For a
    // curved or ragged mark the thickness is only an average.
    s.length = std::sqrt(12 * s.lambdaMax);
    s.thickness = n / std::max(s.length, 1.0);
    s.theta = std::atan2(2 * sxy, sxx - syy) / 2;
    // 0 along a row or column and about 0.71 on a diagonal. The limit of 0.06 used by the band
    // tests allows a tilt of roughly 3.4 degrees.
    s.offAxis = std::min(std::fabs(std::sin(s.theta)), std::fabs(std::cos(s.theta)));
    return s;
}

}  // namespace

// The limits are repeated in the band test of `levelDetectedLines`, which already has the shape at
// hand. Change them together, or a mark could be a band with levelling off and not with it on.
bool isLineBand(std::span<const PixelIndex> pixels, int64_t width, double minThick) {
    if (pixels.empty() || width <= 0) return false;
    const Shape s = shapeOf(pixels, width);
    return s.length >= 5 * s.thickness && s.thickness <= 60 && s.length >= 150 && s.thickness >= minThick &&
           s.offAxis <= 0.06;
}

std::string_view lineRefusalName(LineRefusal refusal) {
    switch (refusal) {
        case LineRefusal::gouge: return "gouge";
        case LineRefusal::edge: return "edge";
        case LineRefusal::faint: return "faint";
    }
    return "nil";
}

// Trims a levelling already written to `into` and `out16`. Changed pixels within 3 px of the line
// (a square reach) or in `alsoNear` keep it as a pure brightness shift, the other changed pixels
// get the original back, and pixels not in `changed` are left alone. The result lists the kept
// pixels in the order of `changed`.
PixelSet keepNear(std::span<const PixelIndex> line, const PixelSet& changed, const PixelSet& alsoNear,
                  std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                  std::span<const uint16_t> rgba16, int width, int height) {
    // The near set as a bitmap over the line's box grown by 3.
    int64_t bx0 = width, by0 = height, bx1 = -1, by1 = -1;
    // The bounds start inverted, so an empty line leaves bx1 at -1, the bitmap empty and `isNear`
    // false everywhere; `alsoNear` alone then decides.
    for (PixelIndex p : line) {
        bx0 = std::min<int64_t>(bx0, p % width);
        bx1 = std::max<int64_t>(bx1, p % width);
        by0 = std::min<int64_t>(by0, p / width);
        by1 = std::max<int64_t>(by1, p / width);
    }
    std::vector<uint8_t> near;
    int64_t nx0 = 0, ny0 = 0, nw = 0, nh = 0;
    if (bx1 >= 0) {
        nx0 = std::max<int64_t>(0, bx0 - 3);
        ny0 = std::max<int64_t>(0, by0 - 3);
        nw = std::min<int64_t>(width - 1, bx1 + 3) - nx0 + 1;
        nh = std::min<int64_t>(height - 1, by1 + 3) - ny0 + 1;
        near.assign(size_t(nw * nh), 0);
        for (PixelIndex p : line) {
            const int64_t x = p % width, y = p / width;
            // The stamp is clipped to the picture just as the box was, so its index stays inside
            // the bitmap.
            for (int64_t yy = std::max<int64_t>(0, y - 3); yy <= std::min<int64_t>(height - 1, y + 3); ++yy)
                for (int64_t xx = std::max<int64_t>(0, x - 3); xx <= std::min<int64_t>(width - 1, x + 3); ++xx)
                    near[size_t((yy - ny0) * nw + (xx - nx0))] = 1;
        }
    }
    // The box test comes before the lookup, since changed pixels may lie far outside the bitmap.
    auto isNear = [&](PixelIndex q) {
        const int64_t x = q % width - nx0, y = q / width - ny0;
        return x >= 0 && y >= 0 && x < nw && y < nh && near[size_t(y * nw + x)];
    };
    const bool deep = !out16.empty() && !rgba16.empty();
    PixelSet kept;
    for (PixelIndex q : changed) {
        const size_t base = size_t(q) * 4;
        if (isNear(q) || InpaintSupport::contains(alsoNear, q)) {
            kept.push_back(q);
            // Keep the levelling's brightness change, drop any colour change.
            const double d = (double(into[base]) - rgba[base] + (double(into[base + 1]) - rgba[base + 1]) +
                              (double(into[base + 2]) - rgba[base + 2])) /
                             3;
            // The shift is added to the original channels, so their differences survive. Changes
            // of 6, 3 and 3 average 4, and 100, 120, 90 becomes 104, 124, 94. Alpha is not touched
            // here.
            for (size_t c = 0; c < 3; ++c) into[base + c] = InpaintSupport::toByte(rgba[base + c] + d);
            if (deep) {
                // The 16-bit shift is measured on the 16-bit pictures themselves, so steps finer
                // than one 8-bit level are not lost.
                const double d16 = (double(out16[base]) - rgba16[base] + (double(out16[base + 1]) - rgba16[base + 1]) +
                                    (double(out16[base + 2]) - rgba16[base + 2])) /
                                   3;
                for (size_t c = 0; c < 3; ++c)
                    out16[base + c] = uint16_t(std::round(std::clamp(rgba16[base + c] + d16, 0.0, 65535.0)));
            }
        } else {
            for (size_t c = 0; c < 4; ++c) into[base + c] = rgba[base + c];
            if (deep)
                for (size_t c = 0; c < 4; ++c) out16[base + c] = rgba16[base + c];
        }
    }
    return kept;
}

}  // namespace Inpainter

namespace CoreStages {

using namespace Inpainter;
using InpaintSupport::format;

namespace {

std::string lineHead(size_t n, const char* kind, double cx, double cy, double length) {
    return "detectline: " + std::to_string(n) + " px " + kind + " at " + std::to_string(int64_t(cx)) + "," +
           std::to_string(int64_t(cy)) + " len " + std::to_string(int64_t(length));
}

// A levelled mark leaves the mask where the levelling reached it. Its pixels the levelling left
// as they were (a mark that only runs along the band's lines for a stretch, a hair curving
// through the band's columns) stay masked for the fills: taken out, they would keep the mark.
void takeOut(std::span<const PixelIndex> mark, const PixelSet& kept, BoolMask& mask) {
    for (PixelIndex p : mark)
        if (InpaintSupport::contains(kept, p)) mask[size_t(p)] = 0;
}

}  // namespace

// Has three modes. With levelling off and `bandTv` on it does nothing; with both off it only lists
// the band marks in `noTv`. With levelling on it edits `out`, `out16` and `mask` in place: pixels
// that were levelled leave the mask, and marks that are refused stay in it for the fill.
LineStage levelDetectedLines(std::span<uint8_t> out, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                             std::span<const uint16_t> rgba16, int width, int height, BoolMask& mask,
                             bool brushFootprint, const LineParams& sw) {
    LineStage stage;
    const bool levelling = sw.levelDetected;
    if (!levelling && sw.bandTv) return stage;
    // The marks are listed once, before any edit of the mask, so pixels cleared or set in the loop
    // do not change which marks are visited.
    const std::vector<PixelList> marks = Imaging::components(mask, width, height);

    if (!levelling) {
        for (const PixelList& mark : marks) {
            if (mark.size() < 300 || !isLineBand(mark, width, sw.minThick)) continue;
            stage.noTv.insert(stage.noTv.end(), mark.begin(), mark.end());
            dlog("lineband: " + std::to_string(mark.size()) + " px band filled, keeps its LaMa fill (no TV)");
        }
        stage.noTv = InpaintSupport::makeSet(std::move(stage.noTv));
        return stage;
    }

    // Summed mark by mark, so a pixel kept for two neighbouring marks counts twice in the closing
    // log line.
    int64_t lines = 0, levelledPixels = 0;
    PixelList levelled;
    for (const PixelList& mark : marks) {
        const size_t n = mark.size();
        if (n < 300) continue;
        const Shape s = shapeOf(mark, width);
        bool bandTest = true;
        if (brushFootprint && !sw.bandLevelFootprints) {
            // Only the band test is turned off. A stroke that is thin enough can still be levelled
            // as a line further down.
            bandTest = false;
            if (s.length >= 150 && s.thickness >= sw.minThick)
                dlog("detectline: " + std::to_string(n) + " px brush stroke, len " +
                     std::to_string(int64_t(s.length)) + " thick " + format("%.1f", s.thickness) +
                     "\u2014a footprint, not a band; filled");
        }
        const bool band = bandTest && s.length >= 150 && s.thickness >= sw.minThick && s.thickness <= 60 &&
                          5 * s.thickness <= s.length && s.offAxis <= 0.06;
        // Area over length alone would pass a curved hair, which is thin everywhere but bows away
        // from its axis. The limit on the deviation across the axis, 2.5 px, refuses it.
        const bool thin = s.length >= 150 && s.thickness <= 7 && std::sqrt(s.lambdaMin) <= 2.5;
        // Tells whether the axis is nearer the rows or the columns. From here on `along` and
        // `across` swap x and y accordingly, so one piece of code serves both directions.
        const bool alongRows = std::fabs(std::cos(s.theta)) > std::fabs(std::sin(s.theta));
        int64_t acrossMin = INT64_MAX, acrossMax = INT64_MIN, alongMin = INT64_MAX, alongMax = INT64_MIN;
        if (band)
            for (PixelIndex p : mark) {
                const int64_t along = alongRows ? p % width : p / width;
                const int64_t across = alongRows ? p / width : p % width;
                acrossMin = std::min(acrossMin, across);
                acrossMax = std::max(acrossMax, across);
                alongMin = std::min(alongMin, along);
                alongMax = std::max(alongMax, along);
            }
        // A band holds its thickness across nearly all along its length. A hair meandering down
        // the columns or a hair and a blob of dirt joined along the rows share a band's moments
        // but are mostly a few pixels across, and levelling every line they span would rewrite
        // the film between them: the quarter of the positions along where the mark is thinnest
        // must still be 0.6 of its thickness.
        double quarterAcross = 0;
        if (band) {
            // The lowest and highest across position at each position along the band. Entries
            // start inverted, so a position without pixels has low > high and is skipped below.
            std::vector<std::pair<int64_t, int64_t>> spans(size_t(alongMax - alongMin + 1), {INT64_MAX, INT64_MIN});
            for (PixelIndex p : mark) {
                auto& [low, high] = spans[size_t((alongRows ? p % width : p / width) - alongMin)];
                const int64_t across = alongRows ? p / width : p % width;
                low = std::min(low, across);
                high = std::max(high, across);
            }
            std::vector<double> across;
            // This is the distance between the outermost pixels, gaps included, not a pixel count.
            for (const auto& [low, high] : spans)
                if (low <= high) across.push_back(double(high - low + 1));
            if (!across.empty()) {
                // With 200 positions this is index 50, the 51st smallest width. A mark averaging
                // 10 px thick needs at least 6 there; a thin hair joined to a wide blob shows the
                // hair's few pixels and fails.
                const auto quarter = across.begin() + std::ptrdiff_t(across.size() / 4);
                std::nth_element(across.begin(), quarter, across.end());
                quarterAcross = *quarter;
            }
        }
        const bool solid = band && quarterAcross >= 0.6 * s.thickness;
        if (band && !solid)
            dlog(lineHead(n, "band", s.cx, s.cy, s.length) +
                 format(" thick %.1f, %.0f px across at its thinnest quarter", s.thickness, quarterAcross) +
                 "\u2014not a band; filled");
        if (solid) {
            const int64_t acrossLimit = (alongRows ? height : width) - 1;
            std::vector<int64_t> rows;
            // Two more lines on each side, clipped to the picture: a band on rows 100 to 109 has
            // rows 98 to 111 levelled.
            for (int64_t a = std::max<int64_t>(0, acrossMin - 2); a <= std::min(acrossLimit, acrossMax + 2); ++a)
                rows.push_back(a);
            const PixelSet changed =
                levelLocalLines(out, out16, rgba, width, height, alongRows ? 0 : 1, rows, alongMin, alongMax);
            PixelSet near;
            // Lets the levelling run on past the ends of the mark: with a reach of 20, a band from
            // 100 to 400 keeps changes from 80 to 420. At 0 only the 3 px around the mark are
            // kept.
            if (sw.reach > 0)
                for (PixelIndex q : changed) {
                    const int64_t along = alongRows ? q % width : q / width;
                    if (along >= alongMin - sw.reach && along <= alongMax + sw.reach) near.push_back(q);
                }
            const PixelSet kept = keepNear(mark, changed, near, out, out16, rgba, rgba16, width, height);
            // If nothing was kept, `keepNear` has already restored the changed pixels, and the
            // mark goes on to the thin-line test.
            if (!kept.empty()) {
                // This has to come before the core is put back below, or it would clear those
                // pixels from the mask again.
                takeOut(mark, kept, mask);
                ++lines;
                levelledPixels += int64_t(kept.size());
                levelled.insert(levelled.end(), kept.begin(), kept.end());
                int64_t back = 0;
                if (sw.coreFill) {
                    std::map<int64_t, int64_t> strong;  // across position -> pixels changed by over 1.5
                    for (PixelIndex q : kept) {
                        const size_t b = size_t(q) * 4;
                        const double d = std::fabs(((double(out[b]) - rgba[b]) + (double(out[b + 1]) - rgba[b + 1]) +
                                                    (double(out[b + 2]) - rgba[b + 2])) /
                                                   3);
                        if (d > 1.5) ++strong[alongRows ? q / width : q % width];
                    }
                    const double spanLength = double(std::max<int64_t>(1, alongMax - alongMin + 1));
                    for (const auto& [a, count] : strong) {
                        // A line counts as scratch core when over a fifth of the band's length
                        // changed strongly: for a length of 300, 61 such pixels count and 60 do
                        // not.
                        if (double(count) / spanLength <= 0.2) continue;
                        // The core line and its neighbour on each side return to the mask over the
                        // whole length of the mark, also where the mark itself had no pixel. Those
                        // that were levelled remain in `levelled` too, so the two sets can
                        // overlap.
                        for (int64_t across = std::max<int64_t>(0, a - 1); across <= std::min(acrossLimit, a + 1);
                             ++across)
                            for (int64_t along = alongMin; along <= alongMax; ++along) {
                                const size_t p = size_t(alongRows ? across * width + along : along * width + across);
                                // Adjacent core lines share neighbours; the test counts each pixel
                                // once in `back`.
                                if (!mask[p]) {
                                    mask[p] = 1;
                                    ++back;
                                }
                            }
                    }
                }
                dlog(lineHead(n, "band", s.cx, s.cy, s.length) + " thick " + format("%.1f", s.thickness) +
                     "\u2014its lines leveled (" + std::to_string(kept.size()) + " px), not filled; " +
                     std::to_string(back) + " px of scratch core back to the fill");
                continue;
            }
        }
        // Marks that are neither a levelled band nor thin keep their mask and are filled.
        if (!thin) continue;
        double tmin = INFINITY, tmax = -INFINITY;
        const double c = std::cos(s.theta), sn = std::sin(s.theta);
        for (PixelIndex p : mark) {
            // The signed distance from the centroid along the axis. For a level line centred at x
            // = 250 with pixels from 100 to 400, t runs from -150 to 150 and the path from x = 100
            // to 400. The ends lie on the fitted axis, not necessarily on pixels of the mark.
            const double t = (p % width - s.cx) * c + (p / width - s.cy) * sn;
            tmin = std::min(tmin, t);
            tmax = std::max(tmax, t);
        }
        const std::pair<double, double> path[2] = {{s.cx + tmin * c, s.cy + tmin * sn},
                                                   {s.cx + tmax * c, s.cy + tmax * sn}};
        const PathLevelling result =
            levelAlongPathImpl(out, out16, rgba, width, height, path, std::max(3.0, s.thickness), false, sw);
        PixelSet kept;
        // No extra near set is given, so only changes within 3 px of the mark survive.
        if (!result.refused) kept = keepNear(mark, result.changed, {}, out, out16, rgba, rgba16, width, height);
        if (!result.refused && !kept.empty()) {
            takeOut(mark, kept, mask);
            ++lines;
            levelledPixels += int64_t(kept.size());
            levelled.insert(levelled.end(), kept.begin(), kept.end());
            dlog(lineHead(n, "line", s.cx, s.cy, s.length) + " thick " + format("%.1f", s.thickness) +
                 "\u2014leveled " + std::to_string(kept.size()) + " px (" +
                 std::to_string(result.changed.size() - kept.size()) + " off the mark put back), not filled");
        } else {
            // Also "nil" when the levelling was accepted but no pixel of it was kept. Either way
            // the mark was not taken out of the mask.
            const std::string refusal = result.refused ? std::string(lineRefusalName(*result.refused)) : "nil";
            dlog(lineHead(n, "line", s.cx, s.cy, s.length) + " refused (" + refusal + ")\u2014filled as before");
        }
    }
    if (lines > 0)
        dlog("detectline: " + std::to_string(lines) + " line(s) leveled, " + std::to_string(levelledPixels) + " px");
    stage.levelled = InpaintSupport::makeSet(std::move(levelled));
    return stage;
}

}  // namespace CoreStages
