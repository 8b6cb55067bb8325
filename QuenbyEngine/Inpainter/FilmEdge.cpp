// The film-edge test: a long straight mark with one very dark or very bright side is the rim of
// the frame, not a scratch, unless a real line lies inside it.

#include <algorithm>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Shape.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::format;

namespace {

struct Shape {
    InpaintSupport::Moments moments;
    double elongation = 0, length = 0;
};

// Both figures come from the moments' square roots: a major moment of 100 and a minor of 4 give
// elongation 5 and length 40. The floor of 1e-9 keeps a perfectly straight line, whose minor
// moment is 0, from dividing by zero.
template <typename Pixels>
Shape shapeOf(const Pixels& pixels, int width) {
    Shape s{InpaintSupport::momentsOf(pixels, width)};
    s.elongation = std::sqrt(s.moments.major() / std::max(1e-9, s.moments.minor()));
    s.length = 4 * std::sqrt(s.moments.major());
    return s;
}

}  // namespace

// Floods the set into 8-connected clusters and keeps the one with the most pixels, whatever its
// extent; on a tie the first found stays. The set must be in ascending order, since membership is
// a binary search.
OutlierLine longestOutlierLine(const PixelSet& set, int width) {
    OutlierLine best;
    std::vector<uint8_t> visited(set.size(), 0);
    auto position = [&](PixelIndex p) -> ptrdiff_t {
        auto it = std::lower_bound(set.begin(), set.end(), p);
        return (it != set.end() && *it == p) ? it - set.begin() : -1;
    };
    // Only membership counts, so rows past the set's last pixel stand in for the picture's height.
    const int height = set.empty() ? 0 : set.back() / width + 2;
    PixelList cluster, stack;
    for (size_t k = 0; k < set.size(); ++k) {
        if (visited[k]) continue;
        // The seed goes onto the stack without passing through `enter`, so it has to be marked
        // here or a neighbour would add it again.
        visited[k] = 1;
        cluster.clear();
        stack.assign(1, set[k]);
        const auto enter = [&](PixelIndex q) {
            const ptrdiff_t at = position(q);
            if (at < 0 || visited[size_t(at)]) return false;
            visited[size_t(at)] = 1;
            return true;
        };
        Imaging::flood(stack, width, height, Imaging::kRowByRow8, enter, [&](PixelIndex p) { cluster.push_back(p); });
        if (cluster.size() > best.pixels.size()) best.pixels = cluster;
    }
    best.count = int64_t(best.pixels.size());
    // Clusters of 9 pixels or fewer are not measured and keep the default elongation and length.
    if (best.count > 9) {
        const Shape s = shapeOf(best.pixels, width);
        best.elong = s.elongation;
        best.len = s.length;
    }
    return best;
}

// Floods outward from the line through pixels of `within` that stand out from their surroundings
// in the line's own direction, brighter or darker. The line's pixels are kept untested.
PixelSet growLine(std::span<const PixelIndex> line, std::span<const PixelIndex> within, std::span<const uint8_t> rgba,
                  int width, int height, bool bright) {
    const PixelSet allowed = InpaintSupport::makeSet(PixelList(within.begin(), within.end()));
    PixelSet grown = InpaintSupport::makeSet(PixelList(line.begin(), line.end()));
    std::vector<uint8_t> taken(allowed.size(), 0);
    for (PixelIndex p : grown)
        if (auto it = std::lower_bound(allowed.begin(), allowed.end(), p); it != allowed.end() && *it == p)
            taken[size_t(it - allowed.begin())] = 1;
    // Contrast is the pixel's luma less the mean of the 11 x 11 window around it, itself included
    // and clipped at the picture's border. With a mean of 128, a pixel of 140 scores 12 and joins
    // a bright line; one of 135 scores 7 and does not.
    auto localContrast = [&](PixelIndex q) {
        const int x = q % width, y = q / width;
        double sum = 0;
        int64_t count = 0;
        for (int yy = std::max(0, y - 5); yy <= std::min(height - 1, y + 5); ++yy)
            for (int xx = std::max(0, x - 5); xx <= std::min(width - 1, x + 5); ++xx) {
                sum += luma(rgba, int64_t(yy) * width + xx);
                ++count;
            }
        return luma(rgba, q) - sum / double(count);
    };
    PixelList added;
    PixelList stack(line.begin(), line.end());
    const auto enter = [&](PixelIndex q) {
        auto it = std::lower_bound(allowed.begin(), allowed.end(), q);
        if (it == allowed.end() || *it != q) return false;
        const size_t at = size_t(it - allowed.begin());
        if (taken[at]) return false;
        const double contrast = localContrast(q);
        if (bright ? !(contrast > 9) : !(contrast < -9)) return false;
        taken[at] = 1;
        added.push_back(q);
        return true;
    };
    Imaging::flood(stack, width, height, Imaging::kRowByRow8, enter, [](PixelIndex) {});
    return InpaintSupport::unite(grown, InpaintSupport::makeSet(std::move(added)));
}

// Ends in one of three ways: the default verdict when a test fails, `releasedLine` filled when a
// real line lies inside, or `isEdge` set. The cheap shape tests come before any film is sampled.
FilmEdge isFilmEdge(std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                    std::span<const PixelIndex> pixels, const LogSink& log) {
    auto say = [&](const std::string& line) { log ? log(line) : dlog(line); };
    FilmEdge verdict;
    const int64_t n = int64_t(pixels.size());
    // This also keeps the sampling stride, n / 60, at 1 or more; a stride of 0 would never end the
    // loop.
    if (n < 60) return verdict;
    const Shape shape = shapeOf(pixels, width);
    if (!(shape.elongation > 3) || !(shape.length > 40)) return verdict;

    const InpaintSupport::Moments& m = shape.moments;
    double nx = 0, ny = 0;
    // Without covariance the mark lies along an axis, and the general formula could shrink to a
    // zero vector; the normal is then simply the other axis.
    if (std::fabs(m.sxy) <= 1e-9) {
        if (m.sxx >= m.syy) ny = 1;
        else nx = -1;
    } else {
        // (b, a) points along the mark, so (-a, b) is square to it. With sxx = syy = 50 and sxy =
        // 40 the major moment is 90, a and b are both 40, and the normal is (-0.71, 0.71).
        const double a = m.major() - m.sxx, b = m.sxy;
        const double norm = std::sqrt(a * a + b * b);
        if (norm <= 1e-9) return verdict;
        nx = -a / norm;
        ny = b / norm;
    }

    std::vector<double> sideA, sideB;
    // About 60 to 119 pixels of the mark are probed whatever its size: 150 pixels give stride 2
    // and 75 probes, each at three distances on both sides.
    const int64_t stride = n / 60;
    static constexpr double distances[3] = {6, 9, 12};
    for (double d : distances)
        for (int64_t k = 0; k < n; k += stride) {
            const PixelIndex p = pixels[size_t(k)];
            const double x = p % width, y = p / width;
            for (int s : {1, -1}) {
                const double px = std::round(x + nx * d * s), py = std::round(y + ny * d * s);
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                const int64_t q = int64_t(py) * width + int64_t(px);
                // In a thick mark a point 6 pixels off may still be masked, and would measure the
                // mark instead of its side.
                if (mask[size_t(q)]) continue;
                (s > 0 ? sideA : sideB).push_back(luma(rgba, q));
            }
        }
    // A mark along the picture's border can lose most of one side's points; too few on either side
    // gives no verdict.
    if (sideA.size() < 20 || sideB.size() < 20) return verdict;
    std::sort(sideA.begin(), sideA.end());
    std::sort(sideB.begin(), sideB.end());
    const double medA = sideA[sideA.size() / 2], medB = sideB[sideB.size() / 2];
    const double lo = std::min(medA, medB), hi = std::max(medA, medB);
    // The sides must differ and one must be extreme: 20 and 90 pass, while 100 and 160 differ by
    // 60 but return here.
    if (!(std::fabs(medA - medB) > 45 && (lo < 45 || hi > 235))) return verdict;

    const std::vector<double>& dark = medA < medB ? sideA : sideB;
    const std::vector<double>& light = medA < medB ? sideB : sideA;
    // The two shares go only into the log line; no decision rests on them.
    const double darkShare =
        double(std::count_if(dark.begin(), dark.end(), [](double v) { return v < 45; })) / double(dark.size());
    const double lightShare =
        double(std::count_if(light.begin(), light.end(), [](double v) { return v > 235; })) / double(light.size());

    PixelList outliers;
    for (PixelIndex p : pixels) {
        const double v = luma(rgba, p);
        // An outlier lies outside the range of both sides, not merely between them as a rim's
        // gradient would: for sides of 20 and 90 it must be above 110 or below 0.
        if (v > hi + 20 || v < lo - 20) outliers.push_back(p);
    }
    const PixelSet outlierSet = InpaintSupport::makeSet(std::move(outliers));
    const OutlierLine line = longestOutlierLine(outlierSet, width);
    say(format("filmedge: %lld px, sides %.0f / %.0f, barrier share dark %.2f light %.2f, elong %.1f len %.0f, "
                "inside %lld outliers, longest line %lld px elong %.1f len %.0f",
                (long long)n, lo, hi, darkShare, lightShare, shape.elongation, shape.length,
                (long long)outlierSet.size(), (long long)line.count, line.elong, line.len));
    if (line.len >= 40 && line.elong > 3) {
        say("filmedge: released\u2014a " + std::to_string(line.count) +
             " px line brighter or darker than both sides lies inside");
        // Each outlier is above hi + 20 or below lo - 20, so comparing one with `hi` tells which.
        // The first pixel decides for the whole line.
        const bool bright = luma(rgba, line.pixels.front()) > hi;
        // Growth is confined to the mark's own pixels, so the released line never reaches beyond
        // the mark.
        verdict.releasedLine = growLine(line.pixels, pixels, rgba, width, height, bright);
        say("filmedge: line grown " + std::to_string(line.count) + " -> " +
             std::to_string(verdict.releasedLine.size()) + " px along local contrast");
        return verdict;
    }
    verdict.isEdge = true;
    return verdict;
}

}  // namespace Inpainter
