// The tone match: fills beside a barrier (a white or black area such as the rebate) are moved by
// one luma offset onto the bulk level of the film on their side of it, or onto the far side's
// level when most of their film boundary lies beyond the barrier. Large marks are measured per
// 40 px tile and the tile offsets blended between tile centres.

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

using InpaintSupport::format;

constexpr int64_t kTile = 40;

struct Context {
    std::span<const uint8_t> into;
    std::span<const uint8_t> rgba;
    int width;
    int height;
    std::span<const uint8_t> mask;
    bool guard;     // LevelParams::toneGuard
    bool farSide;   // LevelParams::toneFarSide
};

// The offset that brings `set` onto its side's film level, or nothing.
std::optional<double> offsetFor(const Context& k, std::span<const PixelIndex> set, const BulkLevel& b, double cap,
                                MatchSupport::Notes& notes) {
    auto beyond = [&](double v) { return v > b.whiteAt || v < b.blackAt; };
    double sum = 0;
    for (PixelIndex p : set) sum += luma(k.into, p);
    const double fillMean = sum / double(set.size());
    if (k.farSide) {
        int64_t contacts = 0;
        std::vector<double> far;
        for (PixelIndex p : set) {
            const int64_t x = p % k.width, y = p / k.width;
            const int64_t next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& q : next) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= k.width || q[1] >= k.height) continue;
                const int64_t i = q[1] * k.width + q[0];
                if (k.mask[size_t(i)]) continue;
                ++contacts;
                if (const double v = luma(k.rgba, i); beyond(v)) far.push_back(v);
            }
        }
        const int64_t n = contacts, found = int64_t(far.size());
        if (n >= 20 && 10 * found >= 7 * n) {
            std::sort(far.begin(), far.end());
            const double target = far[size_t(found / 2)], d = target - fillMean;
            notes.log(format("tonerebate: %d px, boundary %d of %d beyond the barrier, fill %.1f -> %.1f (d %+.1f, cap %.0f)",
                             int(set.size()), int(found), int(n), fillMean, target, d, cap));
            return d;
        }
        if (n >= 20)
            notes.log(format("tonerebate: %d px, boundary %d of %d beyond the barrier -- not one-sided", int(set.size()),
                             int(found), int(n)));
    }
    int64_t already = 0;
    for (PixelIndex p : set) already += beyond(luma(k.into, p));
    if (int64_t(set.size()) < 20 * already) return std::nullopt;
    return b.level - fillMean;
}

// Whether under a fifth of the group's pixels lie 3 px (city-block) or more inside it.
bool isThin(const PixelList& group, int width) {
    const InpaintSupport::Window w = InpaintSupport::boundsOf(group, width);
    const int64_t bw = w.width() + 2, bh = w.height() + 2;
    std::vector<uint8_t> outside(size_t(bw * bh), 1);
    for (PixelIndex p : group) outside[size_t((p / width - w.y0 + 1) * bw + (p % width - w.x0 + 1))] = 0;
    const std::vector<uint8_t> dist = Imaging::cityBlockDistance(outside, bw, bh, 3);
    size_t inner = 0;
    for (PixelIndex p : group) inner += dist[size_t((p / width - w.y0 + 1) * bw + (p % width - w.x0 + 1))] >= 3;
    return 5 * inner < group.size();
}

void matchGroup(const Context& k, std::span<uint8_t> into, std::span<uint16_t> out16, const Box& box,
                const PixelList& group, MatchSupport::Notes& notes) {
    if (isThin(group, k.width)) return;
    const int64_t w = box.x1 - box.x0 + 1, h = box.y1 - box.y0 + 1;
    const int64_t nx = std::max<int64_t>(1, (w + kTile - 1) / kTile), ny = std::max<int64_t>(1, (h + kTile - 1) / kTile);
    if (nx == 1 && ny == 1) {
        const std::optional<BulkLevel> b = filmBulkLevel(k.rgba, k.width, k.height, k.mask, box, 12);
        if (!b || (k.guard && b->filmSpread >= 60)) return;
        const std::optional<double> d = offsetFor(k, group, *b, 120, notes);
        if (!d || !(std::fabs(*d) > 1.5 && std::fabs(*d) < 120)) return;
        for (PixelIndex p : group) MatchSupport::shift(into, out16, p, *d);
        return;
    }
    // A footprint may reach beyond the box: its pixels go to the nearest tile.
    auto tileOf = [&](int64_t v, int64_t origin, int64_t count) {
        return std::clamp<int64_t>((v - origin) / kTile, 0, count - 1);
    };
    std::vector<PixelList> tiles(size_t(nx * ny));
    for (PixelIndex p : group) {
        const int64_t x = p % k.width, y = p / k.width;
        tiles[size_t(tileOf(x, box.x0, nx) * ny + tileOf(y, box.y0, ny))].push_back(p);
    }
    // The tiles only read the picture (the fill at their own pixels): a long mark's hundreds are
    // measured side by side, their notes kept in tile order.
    std::vector<size_t> used;
    for (size_t t = 0; t < tiles.size(); ++t)
        if (!tiles[t].empty()) used.push_back(t);
    std::vector<double> offset(size_t(nx * ny), 0.0);
    std::vector<MatchSupport::Notes> tileNotes(used.size());
    Dispatch::concurrentPerform(used.size(), Dispatch::Cost::each(used.size(), 100'000), [&](size_t i) {
        const size_t t = used[i];
        const int64_t tx = int64_t(t) / ny, ty = int64_t(t) % ny;
        const PixelList& tile = tiles[t];
        const Box tb{box.x0 + kTile * tx, box.y0 + kTile * ty, std::min(box.x0 + kTile * tx + kTile - 1, box.x1),
                     std::min(box.y0 + kTile * ty + kTile - 1, box.y1), int64_t(tile.size())};
        if (isThin(tile, k.width)) return;
        const std::optional<BulkLevel> b = filmBulkLevel(k.rgba, k.width, k.height, k.mask, tb, 16);
        if (!b || (k.guard && b->filmSpread >= 60)) return;
        const std::optional<double> d = offsetFor(k, tile, *b, std::numeric_limits<double>::infinity(), tileNotes[i]);
        if (d && std::isfinite(*d) && std::fabs(*d) > 1.5) offset[t] = *d;
    });
    for (MatchSupport::Notes& n : tileNotes) notes.take(n);
    auto T = [&](int64_t i, int64_t j) { return offset[size_t(i * ny + j)]; };
    for (PixelIndex p : group) {
        const int64_t x = p % k.width, y = p / k.width;
        const double gx = double(x - box.x0) / double(kTile) - 0.5, gy = double(y - box.y0) / double(kTile) - 0.5;
        const int64_t i0 = std::clamp<int64_t>(int64_t(std::floor(gx)), 0, nx - 1), i1 = std::min(i0 + 1, nx - 1);
        const int64_t j0 = std::clamp<int64_t>(int64_t(std::floor(gy)), 0, ny - 1), j1 = std::min(j0 + 1, ny - 1);
        const double fx = std::clamp(gx - double(i0), 0.0, 1.0), fy = std::clamp(gy - double(j0), 0.0, 1.0);
        const double s = (1 - fy) * ((1 - fx) * T(i0, j0) + fx * T(i1, j0)) + fy * ((1 - fx) * T(i0, j1) + fx * T(i1, j1));
        if (s != 0) MatchSupport::shift(into, out16, p, s);
    }
}

}  // namespace

void toneMatch(const StageImage& image, const Holes& holes, const MarkSet& exclude,
               const Footprints& footprints, const LevelParams& params) {
    // Marks numbered past the boxes are dropped below, so pixels are gathered by number into a
    // list per box, with the exclusions as flags, rather than through a map and a set per pixel.
    const size_t marks = holes.boxes.size();
    std::vector<uint8_t> excluded(marks, 0);
    for (int32_t c : exclude)
        if (c >= 0 && size_t(c) < marks) excluded[size_t(c)] = 1;
    std::vector<PixelList> byMark(marks);
    for (PixelIndex p : holes.indices) {
        const int32_t at = holes.slot.find(p);
        if (at < 0 || size_t(at) >= holes.componentOf.size()) continue;
        const int32_t c = holes.componentOf[size_t(at)];
        if (c >= 0 && size_t(c) < marks && !excluded[size_t(c)]) byMark[size_t(c)].push_back(p);
    }
    std::map<int32_t, PixelList> groups;
    for (size_t c = 0; c < marks; ++c)
        if (!byMark[c].empty()) groups.emplace(int32_t(c), std::move(byMark[c]));
    for (const auto& [c, pixels] : footprints) groups[c] = pixels;
    std::vector<std::pair<int32_t, const PixelList*>> jobs;
    std::vector<InpaintSupport::Window> windows;
    for (const auto& [c, pixels] : groups) {
        if (pixels.empty() || c < 0 || size_t(c) >= holes.boxes.size()) continue;
        // The pass reads the fill only at the group's own pixels.
        jobs.push_back({c, &pixels});
        windows.push_back(InpaintSupport::boundsOf(pixels, image.width));
    }
    const Context k{image.into, image.rgba,       image.width,       image.height,
                    image.mask, params.toneGuard, params.toneFarSide};
    MatchSupport::afterOverlaps(windows, [&](size_t j, MatchSupport::Notes& notes) {
        matchGroup(k, image.into, image.out16, holes.boxes[size_t(jobs[j].first)], *jobs[j].second, notes);
    });
}

}  // namespace Inpainter
