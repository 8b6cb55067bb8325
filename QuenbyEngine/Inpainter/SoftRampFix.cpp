// Soft-ramp correction of network windows. A hole whose surround is a smooth tonal gradient of
// wide range tends to come back from the network with the ramp flattened; the plan measures the
// ramp's smooth surface, can widen the hole by a patch inside the ramp zone, and after the
// network offsets each zone cell's colour to the film found along the ramp's contour line.
//
// All planes are kGrid x kGrid; blurs are the engine's running box means (edges repeated).

#include <algorithm>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/NetworkFill.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace NetworkFill {

using InpaintSupport::format;

namespace {

// Every plane uses S as its row stride, even for a window narrower than the grid: cell (r, c) is r
// * S + c, and the cells right of tw or below th stay zero. rampPlan first asks rampStats whether
// the surround is a ramp at all, then builds the surface, zone and extras. Once the network has
// answered, rampToneFix reads those three again and fills the tone list, which toneAt searches.
// The plan must therefore reach rampToneFix with its surface and zone unchanged.
constexpr int S = kGrid;

FloatPlane blur(std::span<const float> plane, int radius) { return Imaging::boxBlur(plane, S, S, radius); }
// A second box pass turns the flat weights into a tapering one, so differences taken on the result
// don't jump as a strong cell enters the box.
FloatPlane blurTwice(std::span<const float> plane, int radius) { return blur(blur(plane, radius), radius); }

// Sorts the caller's vector in place and takes index numerator * n / 10, so 101 values with
// numerator 9 give index 90. The vector must not be empty and the numerator must stay below 10.
float percentile(std::vector<float>& values, size_t numerator) {
    std::sort(values.begin(), values.end());
    return values[(numerator * values.size()) / 10];
}

}  // namespace

// A binary search, so tone has to be ascending by cell; rampToneFix ensures that by appending in
// raster order to an empty list. The pointer goes into tone and is valid only until that vector
// changes.
const Rgb* RampFix::toneAt(int32_t cell) const {
    const auto at = std::lower_bound(tone.begin(), tone.end(), cell,
                                     [](const std::pair<int32_t, Rgb>& e, int32_t k) { return e.first < k; });
    return at != tone.end() && at->first == cell ? &at->second : nullptr;
}

// Exact counts, not a blurred float tested against 0: the running sums of a float blur leave
// residues that would grow the plane along whole rows and columns.
BoolMask growSquare(const BoolMask& plane, int radius) {
    // A radius beyond S can reach no further cells, and a negative one acts as 0, which just turns
    // the plane into zeros and ones.
    const int r = std::clamp(radius, 0, S);
    BoolMask rows(kCells, 0), out(kCells, 0);
    std::vector<int32_t> count(S + 1);
    for (int y = 0; y < S; ++y) {
        const uint8_t* line = plane.data() + size_t(y) * S;
        count[0] = 0;
        // count[x] holds the set cells left of x, so a window holds a set cell when the counts at
        // its two ends differ. With r = 12 and x = 5 the test is count[18] > count[0], which
        // covers columns 0 to 17.
        for (int x = 0; x < S; ++x) count[size_t(x) + 1] = count[size_t(x)] + (line[x] ? 1 : 0);
        for (int x = 0; x < S; ++x)
            rows[size_t(y) * S + size_t(x)] = count[size_t(std::min(S, x + r + 1))] > count[size_t(std::max(0, x - r))];
    }
    // Growing the row result along columns completes the square, at a cost that doesn't depend on
    // the radius.
    for (int x = 0; x < S; ++x) {
        count[0] = 0;
        for (int y = 0; y < S; ++y) count[size_t(y) + 1] = count[size_t(y)] + (rows[size_t(y) * S + size_t(x)] ? 1 : 0);
        for (int y = 0; y < S; ++y)
            out[size_t(y) * S + size_t(x)] = count[size_t(std::min(S, y + r + 1))] > count[size_t(std::max(0, y - r))];
    }
    return out;
}

// Answers nothing unless the window is at scale 1, where a cell is one film pixel, and the film
// around the hole has both a wide tonal range and gentle slopes. Range alone would also admit a
// hard edge; the slope limit rules that out.
std::optional<RampStats> rampStats(const Window& window, const Film& film) {
    if (window.scale != 1) return std::nullopt;
    const int tw = window.tw, th = window.th;
    RampStats st;
    st.luma.assign(kCells, 0.0f);
    st.known.assign(kCells, 0.0f);
    st.inHole.assign(kCells, 0);
    for (int r = 0; r < th; ++r)
        for (int c = 0; c < tw; ++c) {
            const int64_t p = (int64_t(window.oy) + r) * film.width + window.ox + c;
            const uint8_t* px = film.source.data() + 4 * p;
            const size_t k = size_t(r) * S + size_t(c);
            st.luma[k] = (float(px[0]) + float(px[1]) + float(px[2])) / 3.0f;
            st.inHole[k] = film.hole[size_t(p)] ? 1 : 0;
            st.known[k] = st.inHole[k] ? 0.0f : 1.0f;
        }
    // Two growths by 12 reach 24 cells from the hole in each direction, diagonals included. The
    // ring is that area without the hole itself.
    st.near = growSquare(growSquare(st.inHole, 12), 12);
    auto ring = [&](size_t k) { return st.near[k] && !st.inHole[k]; };
    std::vector<float> values;
    for (int r = 0; r < th; ++r)
        for (int c = 0; c < tw; ++c)
            if (const size_t k = size_t(r) * S + size_t(c); ring(k)) values.push_back(st.luma[k]);
    if (values.size() < 201) return std::nullopt;
    std::sort(values.begin(), values.end());
    // The 90th less the 10th percentile, so a few specks or scratches can't fake a range. With the
    // minimum of 201 values these are indices 180 and 20.
    st.range = values[(9 * values.size()) / 10] - values[values.size() / 10];
    if (st.range < 40) return std::nullopt;
    const FloatPlane g = blurTwice(st.luma, 2);
    std::vector<float> slopes;
    // The outermost cells are left out because the central differences read a neighbour on all
    // four sides.
    for (int r = 1; r < th - 1; ++r)
        for (int c = 1; c < tw - 1; ++c) {
            const size_t k = size_t(r) * S + size_t(c);
            if (!ring(k)) continue;
            const float dx = g[k + 1] - g[k - 1], dy = g[k + S] - g[k - S];
            slopes.push_back(0.5f * std::sqrt(dx * dx + dy * dy));
        }
    if (slopes.size() < 101) return std::nullopt;
    st.grad90 = percentile(slopes, 9);
    // The slopes are in grey levels per cell. When a tenth of the ring is steeper than 6, the
    // surround counts as an edge or texture and not as a soft ramp.
    if (st.grad90 > 6.0f) return std::nullopt;
    return st;
}

std::optional<RampFix> rampPlan(const Window& window, const Film& film, RampSwitches switches) {
    if (!switches.on()) return std::nullopt;
    const std::optional<RampStats> st = rampStats(window, film);
    if (!st) return std::nullopt;
    const int tw = window.tw, th = window.th;
    FloatPlane filmLuma(kCells);
    // Hole cells are zeroed here and have zero weight in known, so dividing the two blurs gives a
    // mean of film alone. If half the weight around a cell is film of luma 100, that is 50 / 0.5 =
    // 100. Without the division the surface would sag toward black at the hole.
    for (size_t k = 0; k < kCells; ++k) filmLuma[k] = st->inHole[k] ? 0.0f : st->luma[k];
    const FloatPlane num = blurTwice(filmLuma, 12), den = blurTwice(st->known, 12);
    RampFix fix;
    fix.surface.resize(kCells);
    // With practically no film in reach the quotient would be meaningless, so the surface takes
    // mid-grey.
    for (size_t k = 0; k < kCells; ++k) fix.surface[k] = den[k] > 0.001f ? num[k] / den[k] : 128.0f;
    fix.zone.assign(kCells, 0);
    int64_t inZone = 0;
    const FloatPlane& s = fix.surface;
    for (int r = 1; r < th - 1; ++r)
        for (int c = 1; c < tw - 1; ++c) {
            const size_t k = size_t(r) * S + size_t(c);
            const float gx = (s[k + 1] - s[k - 1]) * 0.5f, gy = (s[k + S] - s[k - S]) * 0.5f;
            // The zone holds film and hole cells alike wherever the surface climbs at least one
            // level per cell; inZone counts the hole cells only.
            if (std::sqrt(gx * gx + gy * gy) >= 1.0f) {
                fix.zone[k] = 1;
                if (st->inHole[k]) ++inZone;
            }
        }
    // With no patch asked for, or no hole cell in the zone, the plan is still returned, with empty
    // extras, and the tone step can use it.
    if (switches.patch > 0 && inZone > 0) {
        // The discs are laid down as row spans (one difference array per row), so a large radius
        // costs a span per disc row rather than a probe per disc cell.
        const int64_t R = std::min<int64_t>(switches.patch, 2 * S);
        std::vector<int32_t> delta(size_t(S) * size_t(S + 1), 0);
        for (int r = 0; r < th; ++r)
            for (int c = 0; c < tw; ++c) {
                const size_t k = size_t(r) * S + size_t(c);
                if (!st->inHole[k] || !fix.zone[k]) continue;
                for (int64_t dy = std::max<int64_t>(-R, -r); dy <= std::min<int64_t>(R, th - 1 - r); ++dy) {
                    // The root is only a first guess; the two integer loops settle it on the
                    // largest reach with reach² <= R² - dy². For R = 5 and dy = 3 that is 4, so a
                    // centre at column 10 covers columns 6 to 14.
                    int64_t reach = int64_t(std::sqrt(double(R * R - dy * dy)));
                    while (reach * reach > R * R - dy * dy) --reach;
                    while ((reach + 1) * (reach + 1) <= R * R - dy * dy) ++reach;
                    const int64_t from = std::max<int64_t>(0, c - reach), to = std::min<int64_t>(tw - 1, c + reach);
                    int32_t* line = delta.data() + size_t(r + dy) * size_t(S + 1);
                    ++line[from];
                    // The span closes one past its last column, which can be column S; that is why
                    // each row of delta has S + 1 entries.
                    --line[to + 1];
                }
            }
        for (int r = 0; r < th; ++r) {
            int32_t run = 0;
            const int32_t* line = delta.data() + size_t(r) * size_t(S + 1);
            for (int c = 0; c < tw; ++c) {
                run += line[c];
                const size_t k = size_t(r) * S + size_t(c);
                // Only the disc centres were tested against the zone, so an extra can lie outside
                // it. Extras are never hole cells, and they come out in raster order without
                // repeats.
                if (run > 0 && !st->inHole[k]) fix.extras.push_back(int32_t(k));
            }
        }
    }
    dlog(format("ramppatch: window %d,%d hole %d px (%lld in the ramp zone) range %.0f grad90 %.1f -> +%zu px patch",
                window.ox, window.oy, int(window.covered.size()), (long long)inZone, double(st->range),
                double(st->grad90), fix.extras.size()));
    return fix;
}

// Writes no picture: it appends to fix.tone the offset for each hole or extra cell in the zone.
// `filled` holds three interleaved values per cell and is compared with film divided by 255, so
// the offsets are on that 0..1 scale.
void rampToneFix(const Window& window, RampFix& fix, const Film& film, std::span<const float> filled) {
    const int tw = window.tw, th = window.th;
    BoolMask holeW(kCells, 0);
    FloatPlane knownW(kCells, 0.0f);
    for (int r = 0; r < th; ++r)
        for (int c = 0; c < tw; ++c) {
            const size_t k = size_t(r) * S + size_t(c);
            holeW[k] = film.hole[size_t((int64_t(window.oy) + r) * film.width + window.ox + c)] ? 1 : 0;
            knownW[k] = holeW[k] ? 0.0f : 1.0f;
        }
    for (int32_t e : fix.extras) {
        holeW[size_t(e)] = 1;
        knownW[size_t(e)] = 0.0f;
    }
    // Film within 6 cells of the widened hole is not used as a reference, so tones that spill over
    // the hole's rim don't enter the means.
    const BoolMask grown = growSquare(growSquare(holeW, 3), 3);
    for (size_t k = 0; k < kCells; ++k)
        if (grown[k]) knownW[k] = 0.0f;
    const FloatPlane kden = blur(knownW, 3);
    std::array<FloatPlane, 3> filmMean, fillMean;
    for (size_t ch = 0; ch < 3; ++ch) {
        FloatPlane P(kCells, 0.0f), Q(kCells, 0.0f);
        for (int r = 0; r < th; ++r)
            for (int c = 0; c < tw; ++c) {
                const size_t k = size_t(r) * S + size_t(c);
                const int64_t p = (int64_t(window.oy) + r) * film.width + window.ox + c;
                if (knownW[k] == 1.0f) P[k] = float(film.source[size_t(4 * p) + ch]) / 255.0f;
                Q[k] = filled[3 * k + ch];
            }
        const FloatPlane bp = blur(P, 3);
        filmMean[ch].resize(kCells);
        // kden comes from the same weights as P, so this is again a mean over film only. NAN marks
        // cells without film in reach, which the contour walk passes over.
        for (size_t k = 0; k < kCells; ++k) filmMean[ch][k] = kden[k] > 0.001f ? bp[k] / kden[k] : NAN;
        fillMean[ch] = blur(Q, 3);
    }
    const FloatPlane& s = fix.surface;
    int64_t retoned = 0;
    for (int r = 1; r < th - 1; ++r)
        for (int c = 1; c < tw - 1; ++c) {
            const size_t k = size_t(r) * S + size_t(c);
            if (!holeW[k] || !fix.zone[k]) continue;
            const float gx = s[k + 1] - s[k - 1], gy = s[k + S] - s[k - S];
            if (!(gx * gx + gy * gy > 0)) continue;
            const float L = std::sqrt(gx * gx + gy * gy);
            // The gradient turned by a right angle runs along the contour, where the ramp keeps
            // its tone. With gx = 4 and gy = 0 the surface brightens to the right and the walk
            // goes straight up and down.
            const float dc = -gy / L, dr = gx / L;
            Rgb sum{0, 0, 0};
            int found = 0;
            // Each side contributes the first usable film cell within 40 steps, or nothing if the
            // window ends first.
            for (int side : {1, -1}) {
                for (int t = 1; t <= 40; ++t) {
                    const float step = float(side * t);
                    const float fxp = std::round(float(c) + dc * step), fyp = std::round(float(r) + dr * step);
                    if (fxp < 0 || fxp >= float(tw) || fyp < 0 || fyp >= float(th)) break;
                    const size_t j = size_t(fyp) * S + size_t(fxp);
                    // Testing channel 0 is enough, since all three channels share kden and are NAN
                    // at the same cells.
                    if (grown[j] || std::isnan(filmMean[0][j])) continue;
                    for (size_t ch = 0; ch < 3; ++ch) sum[ch] += filmMean[ch][j];
                    ++found;
                    break;
                }
            }
            if (found == 0) continue;
            // Film means of 0.50 and 0.60 on the two sides against a fill mean of 0.50 give an
            // offset of +0.05. Comparing means rather than single pixels keeps grain out of the
            // offset.
            fix.tone.push_back({int32_t(k),
                                {sum[0] / float(found) - fillMean[0][k], sum[1] / float(found) - fillMean[1][k],
                                 sum[2] / float(found) - fillMean[2][k]}});
            ++retoned;
        }
    dlog("ramptone: window " + std::to_string(window.ox) + "," + std::to_string(window.oy) + " re-toned " +
         std::to_string(retoned) + " px");
}

}  // namespace NetworkFill
