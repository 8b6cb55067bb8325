// Donor range: a fill never ends darker or lighter than every pixel around its mark. The matching
// passes measure their targets over rings that may hold picture structure (black letters beside
// a pale sign, a grille's bars), and their shifts and grain can then carry a fill past anything
// the film around it shows: a white streak on grey, black on chrome. Each mark's fill, smoothed
// as the eye sees it, is held within the range of its donors (the film 2 to 6 px out, smoothed
// the same way) near it; a pixel past it moves back by its excess, all channels alike, so the
// fill keeps its grain and colour.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

constexpr int64_t kRingIn = 2, kRingOut = 6;  // the donors: this far out from the mark (4-connected steps)
constexpr size_t kMinDonors = 16;
constexpr int64_t kTile = 16;  // the mark's window in tiles of this side, each with the range of its donors
constexpr double kMargin = 4;  // levels past the donors' 1st and 99th percentiles a fill may reach
constexpr int64_t kWindowBudget = int64_t(1) << 22;
constexpr int kRounds = 8;

// A pixel's luma at `base` (its first sample) in the 8-bit picture, or in the 16-bit copy when it has one.
double lumaAt(std::span<const uint8_t> rgba, std::span<const uint16_t> out16, size_t base) {
    if (!out16.empty())
        return (0.299 * out16[base] + 0.587 * out16[base + 1] + 0.114 * out16[base + 2]) / 257.0;
    return 0.299 * rgba[base] + 0.587 * rgba[base + 1] + 0.114 * rgba[base + 2];
}

// The 3 x 3 mean of `plane` (w x h), the window clipped at its edges.
std::vector<double> boxMean3(const std::vector<double>& plane, int64_t w, int64_t h) {
    std::vector<double> out(plane.size(), 0.0);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double sum = 0;
            int n = 0;
            for (int64_t yy = std::max<int64_t>(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                for (int64_t xx = std::max<int64_t>(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                    sum += plane[size_t(yy * w + xx)];
                    ++n;
                }
            out[size_t(y * w + x)] = sum / n;
        }
    return out;
}

// A mark's window and the range each of its pixels' fills may reach. The donors read the scan
// and the mask alone, which the rounds never change, so the ranges are made once.
struct MarkRanges {
    InpaintSupport::Window win;
    std::vector<std::pair<double, double>> of;  // per member, in the members' order
};

// None when the mark has too few donors to judge its fill.
std::optional<MarkRanges> rangesOf(const StageImage& image, const Box& box, const PixelList& members) {
    const InpaintSupport::Window win = InpaintSupport::grown(box, kRingOut + 1, image.width, image.height);
    const int64_t ww = win.width(), wh = win.height();
    const size_t cells = size_t(ww * wh);
    const auto at = [&](int64_t x, int64_t y) { return size_t((y - win.y0) * ww + (x - win.x0)); };

    // City-block steps from the mark; past the donors' ring the count stops.
    std::vector<uint8_t> seeds(cells, 0);
    for (PixelIndex p : members) seeds[at(p % image.width, p / image.width)] = 1;
    const std::vector<uint8_t> steps = Imaging::cityBlockDistance(seeds, ww, wh, uint8_t(kRingOut + 1));

    std::vector<double> scan(cells);
    for (int64_t y = win.y0; y <= win.y1; ++y)
        for (int64_t x = win.x0; x <= win.x1; ++x) scan[at(x, y)] = lumaAt(image.rgba, {}, size_t(y * image.width + x) * 4);
    const std::vector<double> scanMean = boxMean3(scan, ww, wh);

    struct Donor {
        int64_t x, y;
        double value;
    };
    std::vector<Donor> donors;
    for (int64_t y = win.y0; y <= win.y1; ++y)
        for (int64_t x = win.x0; x <= win.x1; ++x) {
            const size_t k = at(x, y);
            if (steps[k] >= kRingIn && steps[k] <= kRingOut && !image.mask[size_t(y * image.width + x)])
                donors.push_back({x, y, scanMean[k]});
        }
    if (donors.size() < kMinDonors) return std::nullopt;

    // The range is the whole ring's (its 2nd to 98th percentile), widened where the donors near a
    // tile of the mark reach further (a long hair across sand passes a figure's dark legs): those
    // within the tile grown until enough of them are found.
    std::vector<double> all;
    all.reserve(donors.size());
    for (const Donor& d : donors) all.push_back(d.value);
    const size_t count = all.size();
    const auto [ringLow, ringHigh] = OrderStatistics::atRanks(all, count / 50, count - 1 - count / 50);
    const int64_t across = (ww + kTile - 1) / kTile, down = (wh + kTile - 1) / kTile;
    std::vector<std::pair<double, double>> ranges(size_t(across * down), {0.0, -1.0});
    std::vector<uint8_t> wanted(ranges.size(), 0);
    const auto tileOf = [&](PixelIndex p) {
        return size_t((p / image.width - win.y0) / kTile * across + (p % image.width - win.x0) / kTile);
    };
    for (PixelIndex p : members) wanted[tileOf(p)] = 1;
    // The donors by the tile they lie in, so that a tile's search reads the tiles its reach
    // covers, not every donor of a long hair's window. The ranks are of the values alone, so the
    // order they are gathered in does not matter.
    std::vector<std::vector<const Donor*>> inTile(ranges.size());
    for (const Donor& d : donors)
        inTile[size_t((d.y - win.y0) / kTile * across + (d.x - win.x0) / kTile)].push_back(&d);
    std::vector<double> near;
    for (int64_t ty = 0; ty < down; ++ty)
        for (int64_t tx = 0; tx < across; ++tx) {
            const size_t t = size_t(ty * across + tx);
            if (!wanted[t]) continue;
            const int64_t x0 = win.x0 + tx * kTile, y0 = win.y0 + ty * kTile;
            for (int64_t grow = kTile / 2;; grow *= 2) {
                near.clear();
                const int64_t qx0 = x0 - grow, qx1 = x0 + kTile + grow, qy0 = y0 - grow, qy1 = y0 + kTile + grow;
                const int64_t cx0 = std::max<int64_t>(0, (qx0 - win.x0) / kTile);
                const int64_t cx1 = std::min(across - 1, (qx1 - 1 - win.x0) / kTile);
                const int64_t cy0 = std::max<int64_t>(0, (qy0 - win.y0) / kTile);
                const int64_t cy1 = std::min(down - 1, (qy1 - 1 - win.y0) / kTile);
                for (int64_t cy = cy0; cy <= cy1; ++cy)
                    for (int64_t cx = cx0; cx <= cx1; ++cx)
                        for (const Donor* d : inTile[size_t(cy * across + cx)])
                            if (d->x >= qx0 && d->x < qx1 && d->y >= qy0 && d->y < qy1) near.push_back(d->value);
                if (near.size() >= kMinDonors || near.size() == donors.size()) break;
            }
            const size_t n = near.size();
            const auto [low, high] = OrderStatistics::atRanks(near, n / 100, n - 1 - n / 100);
            ranges[t] = {std::min(low, ringLow) - kMargin, std::max(high, ringHigh) + kMargin};
        }
    MarkRanges out{win, {}};
    out.of.reserve(members.size());
    for (PixelIndex p : members) out.of.push_back(ranges[tileOf(p)]);
    return out;
}

// The moves of one mark's pixels past their ranges: each pixel with its excess. A pixel's fill
// is its 3 x 3 mean of luma, clipped to the mark's window.
std::vector<std::pair<PixelIndex, double>> excessOf(const StageImage& image, const MarkRanges& ranges,
                                                    const PixelList& members) {
    const InpaintSupport::Window& win = ranges.win;
    std::vector<std::pair<PixelIndex, double>> moves;
    for (size_t i = 0; i < members.size(); ++i) {
        const PixelIndex p = members[i];
        const int64_t x = p % image.width, y = p / image.width;
        double sum = 0;
        int n = 0;
        for (int64_t yy = std::max(win.y0, y - 1); yy <= std::min(win.y1, y + 1); ++yy)
            for (int64_t xx = std::max(win.x0, x - 1); xx <= std::min(win.x1, x + 1); ++xx) {
                sum += lumaAt(image.into, image.out16, size_t(yy * image.width + xx) * 4);
                ++n;
            }
        const double m = sum / n;
        const auto [lo, hi] = ranges.of[i];
        const double excess = m > hi ? m - hi : (m < lo ? m - lo : 0.0);
        if (excess != 0.0) moves.emplace_back(p, excess);
    }
    return moves;
}

}  // namespace

int64_t holdToDonorRange(const StageImage& image, const Holes& holes, const MarkSet& skip) {
    std::vector<PixelList> members(holes.boxes.size());
    for (size_t k = 0; k < holes.indices.size(); ++k) {
        const size_t c = size_t(holes.componentOf[k]);
        if (c < members.size()) members[c].push_back(holes.indices[k]);
    }
    // Every mark reads the fills about it before any pixel moves (windows overlap other marks),
    // then all move. A pixel moved by its own window's excess leaves its neighbours' windows part
    // way past the range, so the rounds repeat until none is past it, eight at most.
    std::vector<std::optional<MarkRanges>> ranges(members.size());
    InpaintSupport::withinBudget(
        members.size(),
        [&](size_t c) {
            const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], kRingOut + 1, image.width, image.height);
            return w.width() * w.height();
        },
        kWindowBudget, [&](size_t c) {
            if (!members[c].empty() && !skip.count(int32_t(c))) ranges[c] = rangesOf(image, holes.boxes[c], members[c]);
        });
    std::vector<size_t> judged;
    int64_t judgedPixels = 0;
    for (size_t c = 0; c < ranges.size(); ++c)
        if (ranges[c]) judged.push_back(c), judgedPixels += int64_t(members[c].size());
    int64_t total = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<std::pair<PixelIndex, double>>> moves(members.size());
        Dispatch::concurrentPerform(judged.size(), Dispatch::Cost::each(size_t(judgedPixels), 40), [&](size_t i) {
            const size_t c = judged[i];
            moves[c] = excessOf(image, *ranges[c], members[c]);
        });
        int64_t moved = 0;
        for (const auto& list : moves)
            for (const auto& [p, excess] : list) {
                const size_t base = size_t(p) * 4;
                for (size_t c = 0; c < 3; ++c) {
                    const double value =
                        image.out16.empty() ? double(image.into[base + c]) : double(image.out16[base + c]) / 257.0;
                    InpaintSupport::writeChannel(image.into, image.out16, base + c, value - excess);
                }
                ++moved;
            }
        if (round == 0) total = moved;
        if (moved == 0) break;
    }
    return total;
}

}  // namespace Inpainter
