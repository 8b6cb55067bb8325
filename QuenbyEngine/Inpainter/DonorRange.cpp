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
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

constexpr int64_t kRingIn = 2, kRingOut = 6;  // the donors: this far out from the mark (4-connected steps)
constexpr size_t kMinDonors = 16;
constexpr int64_t kTile = 16;  // the mark's window in tiles of this side, each with the range of its donors
constexpr double kMargin = 4;  // levels past the donors' 1st and 99th percentiles a fill may reach
constexpr int64_t kWindowBudget = int64_t(1) << 22;  // cells of the marks whose ranges are made at once
constexpr int kRounds = 8;

// A pixel's luma at `base` (its first sample) in the 8-bit picture, or in the 16-bit copy when it has one.
double lumaAt(std::span<const uint8_t> rgba, std::span<const uint16_t> out16, size_t base) {
    if (!out16.empty())
        return (0.299 * out16[base] + 0.587 * out16[base + 1] + 0.114 * out16[base + 2]) / 257.0;
    return 0.299 * rgba[base] + 0.587 * rgba[base + 1] + 0.114 * rgba[base + 2];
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

    // Only cells within kRingOut steps of the mark can be donors: those of a row lie within
    // kRingOut columns of the mark's pixels in the rows kRingOut either side. So the steps are
    // counted in each row's span of such columns, not over the whole window: a long diagonal
    // hair's window is millions of cells, its ring a few per pixel.
    constexpr int64_t kFar = kRingOut + 1;
    std::vector<int64_t> rowLow(static_cast<size_t>(wh), INT64_MAX), rowHigh(static_cast<size_t>(wh), INT64_MIN);
    for (PixelIndex p : members) {
        const size_t r = size_t(p / image.width - win.y0);
        const int64_t x = p % image.width - win.x0;
        rowLow[r] = std::min(rowLow[r], x);
        rowHigh[r] = std::max(rowHigh[r], x);
    }
    const size_t rows = size_t(wh);
    std::vector<int64_t> first(rows), last(rows), offset(rows + 1, 0);
    for (int64_t r = 0; r < wh; ++r) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int64_t q = std::max<int64_t>(0, r - kRingOut); q <= std::min(wh - 1, r + kRingOut); ++q) {
            lo = std::min(lo, rowLow[size_t(q)]);
            hi = std::max(hi, rowHigh[size_t(q)]);
        }
        first[size_t(r)] = lo > hi ? 0 : std::max<int64_t>(0, lo - kRingOut);
        last[size_t(r)] = lo > hi ? -1 : std::min(ww - 1, hi + kRingOut);
        offset[size_t(r) + 1] = offset[size_t(r)] + std::max<int64_t>(0, last[size_t(r)] - first[size_t(r)] + 1);
    }
    const auto slot = [&](int64_t c, int64_t r) -> int64_t {
        if (r < 0 || r >= wh || c < first[size_t(r)] || c > last[size_t(r)]) return -1;
        return offset[size_t(r)] + c - first[size_t(r)];
    };

    // City-block steps from the mark in two sweeps over the spans, kFar past the ring. A cell
    // within the ring is reached by a path of cells nearer the mark, all inside the spans, so its
    // count is the whole window's.
    std::vector<uint8_t> steps(static_cast<size_t>(offset[rows]), uint8_t(kFar));
    for (PixelIndex p : members) steps[size_t(slot(p % image.width - win.x0, p / image.width - win.y0))] = 0;
    const auto at = [&](int64_t c, int64_t r) -> uint8_t {
        const int64_t k = slot(c, r);
        return k < 0 ? uint8_t(kFar) : steps[size_t(k)];
    };
    for (int64_t r = 0; r < wh; ++r)
        for (int64_t c = first[size_t(r)]; c <= last[size_t(r)]; ++c) {
            uint8_t& d = steps[size_t(offset[size_t(r)] + c - first[size_t(r)])];
            d = uint8_t(std::min<int>({int(d), at(c - 1, r) + 1, at(c, r - 1) + 1, int(kFar)}));
        }
    for (int64_t r = wh - 1; r >= 0; --r)
        for (int64_t c = last[size_t(r)]; c >= first[size_t(r)]; --c) {
            uint8_t& d = steps[size_t(offset[size_t(r)] + c - first[size_t(r)])];
            d = uint8_t(std::min<int>({int(d), at(c + 1, r) + 1, at(c, r + 1) + 1, int(kFar)}));
        }

    struct Donor {
        int64_t x, y;
        double value;
    };
    // A donor's value is the 3 x 3 mean of the scan's luma about it, clipped to the window.
    std::vector<Donor> donors;
    for (int64_t r = 0; r < wh; ++r)
        for (int64_t c = first[size_t(r)]; c <= last[size_t(r)]; ++c) {
            const uint8_t d = steps[size_t(offset[size_t(r)] + c - first[size_t(r)])];
            const int64_t x = win.x0 + c, y = win.y0 + r;
            if (d < kRingIn || d > kRingOut || image.mask[size_t(y * image.width + x)]) continue;
            double sum = 0;
            int n = 0;
            for (int64_t yy = std::max(win.y0, y - 1); yy <= std::min(win.y1, y + 1); ++yy)
                for (int64_t xx = std::max(win.x0, x - 1); xx <= std::min(win.x1, x + 1); ++xx) {
                    sum += lumaAt(image.rgba, {}, size_t(yy * image.width + xx) * 4);
                    ++n;
                }
            donors.push_back({x, y, sum / n});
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
            // What a mark's ranges hold: five numbers a window row, and the steps and donors of
            // the spans about its pixels (2 kRingOut + 1 columns a pixel at most).
            const InpaintSupport::Window w = InpaintSupport::grown(holes.boxes[c], kRingOut + 1, image.width, image.height);
            return 5 * w.height() + (2 * kRingOut + 1) * int64_t(members[c].size());
        },
        kWindowBudget, [&](size_t c) {
            if (!members[c].empty() && !skip.count(int32_t(c))) ranges[c] = rangesOf(image, holes.boxes[c], members[c]);
        });
    std::vector<size_t> judged;
    for (size_t c = 0; c < ranges.size(); ++c)
        if (ranges[c]) judged.push_back(c);
    // A mark's excess reads the fill within a pixel of its own and its moves write its own: after
    // the first round only the marks beside a mark that moved can find any.
    std::vector<InpaintSupport::Window> reads(judged.size()), writes(judged.size());
    for (size_t i = 0; i < judged.size(); ++i) {
        const Box& b = holes.boxes[judged[i]];
        writes[i] = {b.x0, b.y0, b.x1, b.y1};
        reads[i] = InpaintSupport::grown(b, 1, image.width, image.height);
    }
    std::vector<std::vector<size_t>> beside = InpaintSupport::earlierConflicts(reads, writes);
    for (size_t j = 0; j < beside.size(); ++j)
        for (size_t i : beside[j])
            if (i < j) beside[i].push_back(j);
    std::vector<size_t> due(judged.size());
    for (size_t i = 0; i < due.size(); ++i) due[i] = i;
    int64_t total = 0;
    for (int round = 0; round < kRounds && !due.empty(); ++round) {
        int64_t duePixels = 0;
        for (size_t i : due) duePixels += int64_t(members[judged[i]].size());
        std::vector<std::vector<std::pair<PixelIndex, double>>> moves(due.size());
        Dispatch::concurrentPerform(due.size(), Dispatch::Cost::each(size_t(duePixels), 40), [&](size_t k) {
            const size_t c = judged[due[k]];
            moves[k] = excessOf(image, *ranges[c], members[c]);
        });
        int64_t moved = 0;
        std::vector<uint8_t> again(judged.size(), 0);
        for (size_t k = 0; k < due.size(); ++k) {
            if (moves[k].empty()) continue;
            again[due[k]] = 1;
            for (size_t j : beside[due[k]]) again[j] = 1;
            for (const auto& [p, excess] : moves[k]) {
                const size_t base = size_t(p) * 4;
                for (size_t c = 0; c < 3; ++c) {
                    const double value =
                        image.out16.empty() ? double(image.into[base + c]) : double(image.out16[base + c]) / 257.0;
                    InpaintSupport::writeChannel(image.into, image.out16, base + c, value - excess);
                }
                ++moved;
            }
        }
        if (round == 0) total = moved;
        due.clear();
        for (size_t i = 0; i < again.size(); ++i)
            if (again[i]) due.push_back(i);
    }
    return total;
}

}  // namespace Inpainter
