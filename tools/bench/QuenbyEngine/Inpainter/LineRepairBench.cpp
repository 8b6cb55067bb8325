// Line repair on a 6000 x 4000 16-bit scan with 10 scanner lines (5 rows, 5 columns, 1 to 3 px
// wide) and 20 scratches (300 to 2000 px long): the time of each stage, on one thread and on
// all; and the scratch levelling alone for strokes of growing length, whose cost should follow
// the length. "hash" is 32 bits of a hash of the levelled pixels.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/RollLines/RollLines.h"
#include "ScanRate.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// End points are in picture pixels and may be fractional. `height` is the peak on the 8-bit scale,
// so it is multiplied by 257 when painted into the 16-bit buffer.
struct ScratchLine {
    double ax, ay, bx, by;
    double height;  // levels, negative for a dark scratch
};

struct Scene {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
    std::vector<ScratchLine> scratches;
    // Wide lines are stored row by row: the one at 1333 that is 2 wide puts in 1333 and 1334.
    std::set<int64_t> rows, cols;  // the scanner lines' rows and columns
};

// Built on the first call and then shared by both benchmarks as a const reference, so a benchmark
// must copy the buffers before levelling them.
const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        // The seed is fixed and the draws below happen in a set order, so adding or moving a draw
        // changes the scratches that follow and with them the reported hash.
        std::mt19937 rng(20240711);
        // Centres stay 300 px inside the picture, but half a scratch can be 1000 px, so ends may
        // still fall outside and are clamped below.
        std::uniform_real_distribution<double> px(300, kWidth - 300), py(300, kHeight - 300), heading(0, M_PI),
            length(300, 2000), height(20, 30);
        for (int k = 0; k < 20; ++k) {
            const double cx = px(rng), cy = py(rng), a = heading(rng), half = length(rng) / 2;
            const double h = height(rng) * (k % 2 ? -1 : 1);
            // Coordinates are clamped one by one, so a clipped scratch gets shorter and may turn a
            // little. With cx = 400, half = 1000 and a = 0, it runs from x = 20 to 1400. The 20 px
            // border is what lets the painting (5 px around) and scratchMask (1 px around) write
            // without bounds checks.
            out.scratches.push_back({std::clamp(cx - half * std::cos(a), 20.0, kWidth - 21.0),
                                     std::clamp(cy - half * std::sin(a), 20.0, kHeight - 21.0),
                                     std::clamp(cx + half * std::cos(a), 20.0, kWidth - 21.0),
                                     std::clamp(cy + half * std::sin(a), 20.0, kHeight - 21.0), h});
        }
        struct Scanner {
            bool row;
            int at, wide;
            double offset;
        };
        const Scanner scanners[] = {{true, 512, 1, 12},   {true, 1333, 2, -10}, {true, 2100, 3, 9},
                                    {true, 2901, 1, -14}, {true, 3650, 2, 11},  {false, 700, 1, -12},
                                    {false, 1811, 3, 10}, {false, 3000, 2, -9}, {false, 4444, 1, 13},
                                    {false, 5500, 2, -11}};
        // Offsets add up where a row and a column cross: at row 512, column 700, +12 and -12
        // cancel and the pixel shows neither line.
        std::vector<double> rowOffset(kHeight, 0), colOffset(kWidth, 0);
        for (const Scanner& sc : scanners)
            for (int i = 0; i < sc.wide; ++i) {
                (sc.row ? rowOffset[size_t(sc.at + i)] : colOffset[size_t(sc.at + i)]) += sc.offset;
                (sc.row ? out.rows : out.cols).insert(sc.at + i);
            }
        out.rgba.resize(size_t(kWidth) * kHeight * 4);
        out.rgba16.resize(out.rgba.size());
        // The grain is seeded from the band's first row, not from the thread that runs it, and a
        // band writes its own rows only, so the bands can run at the same time.
        Dispatch::forEachBand(kHeight, 64, [&](int y0, int y1) {
            uint32_t seed = uint32_t(y0) * 2654435761u + 7;
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    // The upper 24 bits give a value from 0 to just under 1, so the grain runs
                    // from -5 to just under +5 levels. The lowest bits of such a generator repeat
                    // quickly and are dropped.
                    const double grain = (double(seed >> 8) / 16777216.0 - 0.5) * 10;
                    double v = 110 + 50 * std::sin(x / 900.0) * std::cos(y / 700.0) + grain + rowOffset[size_t(y)] +
                               colOffset[size_t(x)];
                    const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
                    for (int c = 0; c < 3; ++c) {
                        // The first channel sits 3 levels below the second and the third 3 above,
                        // so the picture is not pure grey.
                        const double w = std::clamp(v + 3 * (c - 1), 0.0, 255.0);
                        // Multiplying by 257 maps 0..255 exactly onto 0..65535; level 110 becomes
                        // 28270.
                        out.rgba16[i + size_t(c)] = uint16_t(std::lround(w * 257));
                    }
                    out.rgba16[i + 3] = 65535;
                }
        });
        // The scratches, Gaussian across (sigma 1 px), painted within 5 px of their segment.
        for (const ScratchLine& s : out.scratches) {
            const int x0 = int(std::min(s.ax, s.bx)) - 5, x1 = int(std::max(s.ax, s.bx)) + 5;
            const int y0 = int(std::min(s.ay, s.by)) - 5, y1 = int(std::max(s.ay, s.by)) + 5;
            const double dx = s.bx - s.ax, dy = s.by - s.ay, len2 = dx * dx + dy * dy;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    // Position of the nearest point on the segment, 0 at one end and 1 at the
                    // other; the clamp gives the scratch round ends. len2 cannot be 0, since a
                    // half is at least 150 px and the clamping leaves room for it.
                    const double t = std::clamp(((x - s.ax) * dx + (y - s.ay) * dy) / len2, 0.0, 1.0);
                    const double d = std::hypot(x - (s.ax + t * dx), y - (s.ay + t * dy));
                    if (d > 5) continue;
                    // For height 25, the centre gains 6425 and a pixel 1 px away about 3897. At
                    // the 5 px cut almost nothing is left, so no edge shows.
                    const double add = s.height * std::exp(-d * d / 2) * 257;
                    const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
                    // Adds to what is already there, so crossing scratches sum; the clamp keeps
                    // the sum from wrapping in 16 bits.
                    for (int c = 0; c < 3; ++c)
                        out.rgba16[i + size_t(c)] = uint16_t(std::clamp(out.rgba16[i + size_t(c)] + add, 0.0, 65535.0));
                }
        }
        // Must come after the scratches, so that both depths show the same picture. Adding 128
        // rounds to the nearest level: 28270 gives 110, and alpha 65535 gives 255.
        for (size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = uint8_t((out.rgba16[i] + 128) / 257);
        return out;
    }();
    return s;
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The middle 60 % of a scratch, as a user would stroke it, at 2 px steps.
std::vector<Inpainter::PathPoint> strokeOver(const ScratchLine& s) {
    std::vector<Inpainter::PathPoint> out;
    const double length = std::hypot(s.bx - s.ax, s.by - s.ay);
    // A 1000 px scratch is walked from 200 to 800, about 301 points. The 2 px step is also assumed
    // where the stroke pixels are counted, so change both together.
    for (double t = 0.2 * length; t <= 0.8 * length; t += 2)
        out.push_back({s.ax + (s.bx - s.ax) * t / length, s.ay + (s.by - s.ay) * t / length});
    return out;
}

// The thin mask (3 px) along every scratch, as a detection would mark it.
BoolMask scratchMask(const Scene& sc) {
    BoolMask mask(size_t(kWidth) * kHeight, 0);
    for (const ScratchLine& s : sc.scratches) {
        const double length = std::hypot(s.bx - s.ax, s.by - s.ay);
        // Half-pixel steps move the rounded centre by at most one pixel in x and y, so
        // neighbouring 3 x 3 blocks overlap and the mask has no gaps.
        for (double t = 0; t <= length; t += 0.5) {
            const int x = int(std::lround(s.ax + (s.bx - s.ax) * t / length));
            const int y = int(std::lround(s.ay + (s.by - s.ay) * t / length));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) mask[size_t(y + dy) * kWidth + size_t(x + dx)] = 1;
        }
    }
    return mask;
}

// 32 bits of an FNV-1a hash of the pixels, to tell at a glance that two builds level alike.
double fingerprint(const std::vector<uint8_t>& rgba, const std::vector<uint16_t>& rgba16) {
    // The result depends on sample order, and a 16-bit sample goes in as one step, not as two
    // bytes. An empty buffer adds nothing.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t v : rgba) h = (h ^ v) * 1099511628211ull;
    for (uint16_t v : rgba16) h = (h ^ v) * 1099511628211ull;
    // Folds the upper half into the lower; 32 bits fit a double counter exactly, which 64 would
    // not.
    return double(uint32_t(h ^ (h >> 32)));
}

void BM_LineRepairStages(benchmark::State& state) {
    const Scene& sc = scene();
    // Created after scene(), so the first build of the picture does not fall under this limit.
    Dispatch::ParallelismLimit limit(size_t(state.range(0)));
    const BoolMask mask = scratchMask(sc);
    // Only the scanner rows are marked, at every third pixel; the columns stay at 0.
    std::vector<float> prob(size_t(kWidth) * kHeight, 0);
    for (int64_t y : sc.rows)
        for (int x = 0; x < kWidth; x += 3) prob[size_t(y) * kWidth + size_t(x)] = 0.9f;
    std::vector<std::vector<PixelIndex>> strokes;
    for (const ScratchLine& s : sc.scratches) {
        PixelList stroke;
        // Rounded to one raster index, y * width + x: (1200.4, 2059.7) becomes 2060 * 6000 + 1200
        // = 12361200. As the points lie 2 px apart, the list has gaps.
        for (const auto& [x, y] : strokeOver(s)) stroke.push_back(PixelIndex(std::lround(y)) * kWidth + PixelIndex(std::lround(x)));
        strokes.push_back(stroke);
    }
    double scannerMs = 0, destripeMs = 0, pathMs = 0, crossingMs = 0, holdbackMs = 0, profileMs = 0, findMs = 0,
           seedsMs = 0, strokePx = 0;
    int64_t scannerPx = 0, pathPx = 0, refused = 0;
    double hash = 0;
    for (auto _ : state) {
        // `out` passes through scanner removal, path levelling and the crossing fix in turn, so
        // the order of these stages affects the hash. The copies count towards the benchmark's
        // total but not towards a stage's own time.
        std::vector<uint8_t> out = sc.rgba;
        std::vector<uint16_t> out16 = sc.rgba16;
        auto t = std::chrono::steady_clock::now();
        scannerPx = int64_t(Inpainter::removeScannerLines(out, out16, sc.rgba, kWidth, kHeight).size());
        scannerMs = ms(std::chrono::steady_clock::now() - t);

        // Destriping gets its own copy and is told the true rows and columns, so it neither sees
        // nor disturbs the result in `out`.
        std::vector<uint8_t> marked = sc.rgba;
        std::vector<uint16_t> marked16 = sc.rgba16;
        t = std::chrono::steady_clock::now();
        Inpainter::destripeLines(marked, marked16, sc.rgba, kWidth, kHeight,
                                 {sc.rows, sc.cols, std::nullopt, std::nullopt}, true);
        destripeMs = ms(std::chrono::steady_clock::now() - t);

        t = std::chrono::steady_clock::now();
        // Reset in each iteration, because the loop below adds to them while pathMs covers one
        // iteration only.
        pathPx = 0;
        refused = 0;
        strokePx = 0;
        for (const ScratchLine& s : sc.scratches) {
            const auto path = strokeOver(s);
            strokePx += 2.0 * double(path.size());
            const Inpainter::PathLevelling r = Inpainter::levelAlongPath(out, out16, sc.rgba, kWidth, kHeight, path, 3, true, Inpainter::lineParams());
            pathPx += int64_t(r.changed.size());
            refused += r.refused.has_value();
        }
        pathMs = ms(std::chrono::steady_clock::now() - t);

        t = std::chrono::steady_clock::now();
        Inpainter::crossingLineFix(out, out16, sc.rgba, sc.rgba16, kWidth, kHeight, mask, {}, Inpainter::lineParams());
        crossingMs = ms(std::chrono::steady_clock::now() - t);
        // Hashing reads 192 million samples, so the benchmark's clock is stopped meanwhile;
        // crossingMs has already been taken.
        state.PauseTiming();
        hash = fingerprint(out, out16);
        state.ResumeTiming();

        t = std::chrono::steady_clock::now();
        for (const PixelList& stroke : strokes) {
            // A new mask per stroke keeps the strokes apart. Clearing its 24 million entries is
            // part of holdbackMs.
            BoolMask strokeMask(size_t(kWidth) * kHeight, 0);
            for (PixelIndex p : stroke) strokeMask[size_t(p)] = 1;
            benchmark::DoNotOptimize(Inpainter::lineContinuationExtras(sc.rgba, kWidth, kHeight, strokeMask, stroke, Inpainter::lineParams()));
        }
        holdbackMs = ms(std::chrono::steady_clock::now() - t);

        t = std::chrono::steady_clock::now();
        const RollLines::Profile profile = RollLines::profile(sc.rgba, kWidth, kHeight);
        profileMs = ms(std::chrono::steady_clock::now() - t);
        t = std::chrono::steady_clock::now();
        // Eight equal profiles take the place of eight frames; making the copies counts towards
        // findMs.
        const std::vector<RollLines::Profile> frames(8, profile);
        benchmark::DoNotOptimize(RollLines::find(frames));
        findMs = ms(std::chrono::steady_clock::now() - t);
        t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(RollLines::seeds(prob, kWidth, kHeight, 0.5f, 6));
        seedsMs = ms(std::chrono::steady_clock::now() - t);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["scanner_ms"] = scannerMs;
    state.counters["scanner_px"] = double(scannerPx);
    state.counters["destripe_ms"] = destripeMs;
    state.counters["path_ms"] = pathMs;
    // Microseconds per pixel: 60 ms over 12,000 px gives 5.
    state.counters["path_us_per_stroke_px"] = 1000 * pathMs / strokePx;
    state.counters["path_px"] = double(pathPx);
    state.counters["refused"] = double(refused);
    state.counters["crossing_ms"] = crossingMs;
    state.counters["holdback_ms"] = holdbackMs;
    state.counters["roll_profile_ms"] = profileMs;
    state.counters["roll_find_ms"] = findMs;
    state.counters["seeds_ms"] = seedsMs;
    state.counters["hash"] = hash;
    setScanRate(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_LineRepairStages)
    ->Arg(1)
    ->Arg(int64_t(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// One scratch stroked over `length` px: the levelling's time per stroke pixel stays flat.
void BM_LevelAlongPath(benchmark::State& state) {
    const Scene& sc = scene();
    const double length = double(state.range(0));
    // `length` is the horizontal run. At 4000 the line ends at (5000, 3200). The loop below has no
    // bounds check, so a run above 4993 would leave the picture on the right.
    const ScratchLine line{1000, 2000, 1000 + length, 2000 + 0.3 * length, 25};
    std::vector<uint8_t> rgba = sc.rgba;
    const double dx = line.bx - line.ax, dy = line.by - line.ay, len2 = dx * dx + dy * dy;
    // Taking a as the low corner and b as the high one holds only because the line runs right and
    // down.
    for (int y = int(line.ay) - 6; y <= int(line.by) + 6; ++y)
        for (int x = int(line.ax) - 6; x <= int(line.bx) + 6; ++x) {
            const double t = std::clamp(((x - line.ax) * dx + (y - line.ay) * dy) / len2, 0.0, 1.0);
            const double d = std::hypot(x - (line.ax + t * dx), y - (line.ay + t * dy));
            if (d > 5) continue;
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = rgba[(size_t(y) * kWidth + size_t(x)) * 4 + size_t(c)];
                // Only the upper limit is needed, as the scratch is bright. The 25 repeats the
                // line's height, which this loop does not read.
                v = uint8_t(std::min(255.0, v + 25 * std::exp(-d * d / 2)));
            }
        }
    const auto path = strokeOver(line);
    std::vector<uint8_t> out = rgba;
    int64_t changed = 0;
    for (auto _ : state) {
        const Inpainter::PathLevelling r = Inpainter::levelAlongPath(out, {}, rgba, kWidth, kHeight, path, 3, true, Inpainter::lineParams());
        changed = int64_t(r.changed.size());
        benchmark::DoNotOptimize(out.data());
    }
    // The levelling subtracts from `into`, so the timed picture depends on the iteration count:
    // the hash is of one levelling of the scan.
    std::vector<uint8_t> once = rgba;
    Inpainter::levelAlongPath(once, {}, rgba, kWidth, kHeight, path, 3, true, Inpainter::lineParams());
    // With no 16-bit buffer, the hash covers the 8-bit pixels alone.
    state.counters["hash"] = fingerprint(once, {});
    state.counters["stroke_px"] = 0.6 * length;
    state.counters["changed_px"] = double(changed);
    // The two flags turn the count into time per pixel: for length 1000, an iteration of 3 ms
    // shows as 3 ms / 600 = 5 microseconds.
    state.counters["per_stroke_px"] =
        benchmark::Counter(0.6 * length, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LevelAlongPath)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->ArgName("length")->Unit(benchmark::kMillisecond);

}  // namespace
