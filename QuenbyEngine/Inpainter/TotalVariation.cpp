// Total-variation refinement of fills on busy film: per mark, a relaxation toward the window's
// border values, then a curvature flow that keeps edges while flattening noise, with the earlier
// fill's edges optionally pinned; then grain, and the mark is written back.

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <optional>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "QuenbyEngine/Inpainter/TvPins.h"
#include "QuenbyEngine/Inpainter/TvSteps.h"

namespace Inpainter {

namespace {

// A mark's window of the picture being filled, read where it lies: it is read no further than
// 3 px from the mark's holes, and no mark refined alongside has holes that near.
struct MarkWindow {
    std::span<const uint8_t> into;
    int width = 0;
    int64_t x0 = 0, y0 = 0;
    int a = 0;
    const std::vector<uint8_t>* hole = nullptr;  // with `film`: the window's cells of the mark
    std::array<double, 3> film{0, 0, 0};         // added to every other cell (the halo taken off)
    double at(int x, int y, int c) const {
        const double v = into[size_t(4 * ((y0 + y) * width + x0 + x) + c)];
        return hole && !(*hole)[size_t(y) * size_t(a) + size_t(x)] ? v + film[size_t(c)] : v;
    }
    double at(int32_t cell, int c) const { return at(cell % a, cell / a, c); }
};

// The pins are worked out over fixed chunks of holes, each hole's on its own. The marks
// themselves run side by side, so the chunks spread over the workers only when they are worth it
// (`nanosPerHole`, measured).
constexpr size_t kHoleChunk = 2048;

template <typename Body>
void forEachHoleChunk(size_t holes, double nanosPerHole, const Body& body) {
    const size_t chunks = (holes + kHoleChunk - 1) / kHoleChunk;
    if (chunks <= 1) return body(0, holes);
    Dispatch::concurrentPerform(chunks, Dispatch::Cost::each(holes, nanosPerHole), [&](size_t c) {
        body(c * kHoleChunk, std::min(holes, (c + 1) * kHoleChunk));
    });
}

struct Plan {
    int32_t mark = 0;
    int64_t x0 = 0, y0 = 0, rw = 0, rh = 0;
    int64_t p1 = 0, p2 = 0;
    double units = 0;
};

// Cancellation and progress shared by the marks refined side by side. The callbacks are called
// under one lock, so they never run concurrently; progress never goes back.
class Reporter {
public:
    Reporter(const ShouldContinue& shouldContinue, const Progress& progress, double total)
        : shouldContinue_(shouldContinue), progress_(progress), total_(total) {}
    bool poll() {
        if (stopped_.load()) return false;
        if (!shouldContinue_) return true;
        std::lock_guard lock(mutex_);
        if (!shouldContinue_()) stopped_ = true;
        return !stopped_.load();
    }
    bool stopped() const { return stopped_.load(); }
    // `partial` units of a mark in hand, on top of the marks finished.
    void report(double partial) {
        if (!progress_) return;
        std::lock_guard lock(mutex_);
        const double f = (done_ + partial) / total_;
        if (f > last_) {
            last_ = f;
            progress_(f);
        }
    }
    void finish(double units) {
        {
            std::lock_guard lock(mutex_);
            done_ += units;
        }
        report(0);
    }

private:
    const ShouldContinue& shouldContinue_;
    const Progress& progress_;
    const double total_;
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    double done_ = 0;
    double last_ = -1;
};

// Refines one mark; false when cancelled (nothing written then).
bool refineMark(const Plan& plan, std::span<const PixelIndex> members, std::span<uint8_t> into,
                std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width, int height,
                const GrainParams& params, Reporter& reporter,
                const std::optional<std::array<double, 3>>& halo) {
    const bool edgePinned = params.tvEdgePin;
    const int a = int(plan.rw), b = int(plan.rh);
    const size_t cells = size_t(a) * size_t(b);
    std::vector<uint8_t> hole(cells, 0);
    std::vector<int32_t> holes(members.size());
    for (size_t k = 0; k < members.size(); ++k) {
        const PixelIndex p = members[k];
        holes[k] = int32_t((p / width - plan.y0) * a + (p % width - plan.x0));
        hole[size_t(holes[k])] = 1;
    }
    // A picture's own list is in raster order already.
    if (!std::is_sorted(holes.begin(), holes.end())) {
        std::sort(holes.begin(), holes.end());
        holes.erase(std::unique(holes.begin(), holes.end()), holes.end());
    }
    // The relaxation, the flow and the pins read the film beside the mark as it is without the
    // mark's halo, as the diffusion fill's boundary did.
    MarkWindow C{into, width, plan.x0, plan.y0, a};
    if (halo) {
        C.hole = &hole;
        C.film = *halo;
    }
    TvSteps::Field g(std::move(holes), a, b, [&](int32_t cell, int c) { return C.at(cell, c); });
    const size_t H = g.holes();
    std::vector<double> pinTarget(3 * H), edge(H, 0);
    const auto read = [&C](int x, int y, int c) { return C.at(x, y, c); };
    const TvSteps::PinField pins(read, a, b);
    // Each hole's pins read the window only; the edge weight's means are shared with the
    // chunk's other holes.
    forEachHoleChunk(H, edgePinned ? 400 : 40, [&](size_t from, size_t to) {
        std::vector<int32_t> cells(to - from);
        for (size_t h = from; h < to; ++h) {
            cells[h - from] = g.cell(h);
            pins.mean(g.cell(h) % a, g.cell(h) / a, &pinTarget[3 * h]);
        }
        if (edgePinned) pins.edges(cells, &edge[from]);
    });

    // The steps go in batches of 16: the polls come where they came step by step.
    static_assert(TvSteps::kBatch == 16);
    for (int64_t l = 0; l < plan.p1;) {
        if (!reporter.poll()) return false;
        reporter.report(0.3 * plan.units * double(l) / double(plan.p1));
        const TvSteps::Batch batch = g.relax(std::min(TvSteps::kBatch, plan.p1 - l), params.tvStop);
        if (batch.ends) break;
        l += batch.kept;
    }
    if (edgePinned && plan.p1 > 0)
        for (size_t h = 0; h < H; ++h) {
            const double e = edge[h];
            if (e <= 0) continue;
            for (int c = 0; c < 3; ++c) {
                double& u = g.value(h)[c];
                u = u * (1 - e) + e * pinTarget[3 * h + size_t(c)];
            }
        }
    for (int64_t i = 0; i < plan.p2;) {
        if (!reporter.poll()) return false;
        reporter.report((0.3 + 0.6 * double(i) / double(plan.p2)) * plan.units);
        const TvSteps::Batch batch =
            g.flow(std::min(TvSteps::kBatch, plan.p2 - i), params.tvStop, pinTarget, edge, 1.0, edgePinned, 0.5);
        if (batch.ends) break;
        i += batch.kept;
    }
    reporter.report(0.9 * plan.units);
    if (!reporter.poll()) return false;
    // The re-grain takes the holes' values in raster order.
    std::vector<double> fill = g.release();
    tvRegrainHoles(fill, rgba, width, height, {int(plan.x0), int(plan.y0), a, b}, hole, params);
    for (size_t h = 0; h < H; ++h) {
        const int64_t x = g.cell(h) % a, y = g.cell(h) / a;
        const size_t base = size_t(((plan.y0 + y) * width + plan.x0 + x) * 4);
        for (int ch = 0; ch < 3; ++ch) InpaintSupport::writeChannel(into, out16, base + size_t(ch), fill[3 * h + size_t(ch)]);
    }
    (void)height;
    return true;
}

// For every plan, the earlier plans it must wait for. A mark writes only its holes and reads the
// picture being filled no further than 3 px from them (the pin field's smoothed gradient), so two
// marks commute unless a hole of one lies within 3 px (either way, diagonals included) of a hole
// of the other; the long hairs' windows overlap by far more than that, and their 16 px tiles meet
// many marks that never come so near. Holes are registered in those tiles, and a mark only looks
// for earlier holes near its own in the tiles within reach.
std::vector<std::vector<size_t>> earlierNeighbours(const std::vector<Plan>& plans,
                                                   const std::vector<PixelList>& given, int width, int height) {
    constexpr int64_t kTile = 16, kReach = 3;
    // The holes of each mark in ascending order (a picture's own list already is).
    std::vector<PixelList> sorted;
    if (!std::all_of(given.begin(), given.end(), [](const PixelList& m) { return std::is_sorted(m.begin(), m.end()); })) {
        sorted = given;
        for (PixelList& m : sorted) std::sort(m.begin(), m.end());
    }
    const std::vector<PixelList>& members = sorted.empty() ? given : sorted;
    const int64_t tw = (width + kTile - 1) / kTile, th = (height + kTile - 1) / kTile;
    std::vector<std::vector<uint32_t>> owners(size_t(tw * th));  // plans with holes in the tile, ascending
    std::vector<int64_t> tiles;
    for (size_t j = 0; j < plans.size(); ++j) {
        tiles.clear();
        for (PixelIndex p : members[size_t(plans[j].mark)]) tiles.push_back((p / width) / kTile * tw + (p % width) / kTile);
        std::sort(tiles.begin(), tiles.end());
        tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
        for (int64_t t : tiles) owners[size_t(t)].push_back(uint32_t(j));
    }
    // Whether the ascending `holes` hold a pixel within kReach of (x, y).
    auto near = [&](const PixelList& holes, int64_t x, int64_t y) {
        const int64_t xa = std::max<int64_t>(0, x - kReach), xb = std::min<int64_t>(width - 1, x + kReach);
        for (int64_t yy = std::max<int64_t>(0, y - kReach); yy <= std::min<int64_t>(height - 1, y + kReach); ++yy) {
            const auto at = std::lower_bound(holes.begin(), holes.end(), PixelIndex(yy * width + xa));
            if (at != holes.end() && *at <= PixelIndex(yy * width + xb)) return true;
        }
        return false;
    };
    std::vector<std::vector<size_t>> before(plans.size());
    Dispatch::concurrentPerform(plans.size(), [&](size_t j) {
        std::vector<size_t>& found = before[j];
        for (PixelIndex p : members[size_t(plans[j].mark)]) {
            const int64_t x = p % width, y = p / width;
            const int64_t tx0 = std::max<int64_t>(0, x - kReach) / kTile, tx1 = std::min<int64_t>(width - 1, x + kReach) / kTile;
            const int64_t ty0 = std::max<int64_t>(0, y - kReach) / kTile, ty1 = std::min<int64_t>(height - 1, y + kReach) / kTile;
            for (int64_t ty = ty0; ty <= ty1; ++ty)
                for (int64_t tx = tx0; tx <= tx1; ++tx)
                    for (uint32_t i : owners[size_t(ty * tw + tx)]) {
                        if (i >= j) break;
                        if (std::find(found.begin(), found.end(), size_t(i)) != found.end()) continue;
                        if (near(members[size_t(plans[i].mark)], x, y)) found.push_back(i);
                    }
        }
        std::sort(found.begin(), found.end());
    });
    return before;
}

}  // namespace

TvRefined tvRefine(const StageImage& image, std::span<const PixelIndex> indices,
                   const ShouldContinue& shouldContinue, const Progress& progress, const PixelSet& grainOnly,
                   const GrainParams& params) {
    TvRefined refined;
    if (indices.empty()) return refined;
    // The slot and the mark numbers only group the holes by mark: they go before the marks are
    // refined, and each mark's list is made at its size.
    Labels labels;
    {
        const Slot slot(indices);
        labels = labelComponents(indices, slot, image.width, image.mask);
    }
    std::vector<PixelList> members(labels.boxes.size());
    {
        std::vector<size_t> sizes(members.size(), 0);
        for (int32_t c : labels.componentOf)
            if (c >= 0) ++sizes[size_t(c)];
        for (size_t c = 0; c < members.size(); ++c) members[c].reserve(sizes[c]);
    }
    for (size_t k = 0; k < indices.size(); ++k)
        if (labels.componentOf[k] >= 0) members[size_t(labels.componentOf[k])].push_back(indices[k]);
    std::vector<int32_t>().swap(labels.componentOf);

    std::vector<double> spreads(labels.boxes.size());
    Dispatch::concurrentPerform(labels.boxes.size(), [&](size_t c) {
        if (members[c].size() >= 2)
            spreads[c] = ringSpread(image.rgba, image.width, image.height, image.mask, labels.boxes[c]);
    });
    std::vector<Plan> plans;
    double total = 0;
    for (size_t c = 0; c < labels.boxes.size(); ++c) {
        if (members[c].size() < 2 || spreads[c] < 20) continue;
        const Box& box = labels.boxes[c];
        const int64_t s = std::max<int64_t>(1, std::min(box.width(), box.height()));
        const int64_t pad = std::clamp<int64_t>(2 * s, 6, 16);
        const InpaintSupport::Window w = InpaintSupport::grown(box, pad, image.width, image.height);
        Plan plan{int32_t(c), w.x0, w.y0, w.width(), w.height(), std::max<int64_t>(12, 4 * s),
                  std::clamp<int64_t>(12 * s, 18, 300), 0};
        if (!grainOnly.empty() && InpaintSupport::contains(grainOnly, members[c][0])) plan.p1 = plan.p2 = 0;
        plan.units = double(plan.rw * plan.rh * (plan.p1 + plan.p2));
        total += plan.units;
        if (plan.rw >= 3 && plan.rh >= 3) plans.push_back(plan);
    }
    total = std::max(total, 1.0);
    phaseLog(InpaintSupport::format("repair/tv-units %.0f", total / 1'000'000),
             std::chrono::steady_clock::now() - std::chrono::seconds(1));

    Reporter reporter(shouldContinue, progress, total);
    if (!reporter.poll()) return refined;
    std::atomic<int64_t> marks{0}, pixels{0};
    // A mark starts as soon as the earlier marks near it are done: the order a run in list order
    // keeps between marks that see each other, while the long hairs (seconds each, their windows
    // overlapping) and the small marks run side by side.
    const size_t lanes = Dispatch::parallelism();
    const std::vector<std::vector<size_t>> before =
        lanes > 1 ? earlierNeighbours(plans, members, image.width, image.height)
                  : std::vector<std::vector<size_t>>(plans.size());
    InpaintSupport::afterEarlier(before, lanes, [&] { return reporter.poll(); }, [&](size_t j) {
        const Plan& plan = plans[j];
        if (reporter.stopped()) return;
        // The halo reads the scan and the mark's own holes only, which no other mark writes.
        const auto halo = params.tvHalo ? boundaryHalo(image, labels.boxes[size_t(plan.mark)], members[size_t(plan.mark)])
                                        : std::nullopt;
        if (!refineMark(plan, members[size_t(plan.mark)], image.into, image.out16, image.rgba, image.width,
                        image.height, params, reporter, halo))
            return;
        reporter.finish(plan.units);
        ++marks;
        pixels += int64_t(members[size_t(plan.mark)].size());
    });
    refined.marks = marks.load();
    refined.pixels = pixels.load();
    return refined;
}

}  // namespace Inpainter
