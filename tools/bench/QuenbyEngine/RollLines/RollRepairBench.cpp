// The roll model on a 4000 x 3000 16-bit frame with grain, a 41-row band and two thin lines (a
// row and a column): learning the band's shape from five frames, and applying the model to one
// frame (thin lines, band subtraction, grain, write-back).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "QuenbyEngine/RollLines/RollLines.h"

namespace {

// scan() tests the band with y <= end, so both ends belong to it: 1240 - 1200 + 1 = 41 rows.
constexpr int64_t kWidth = 4000, kHeight = 3000;
const RollLines::Band kBand{RollLines::Axis::rows, 1200, 1240, 8};
const std::vector<RollLines::Thin> kThin = {{RollLines::Axis::rows, 700, 3}, {RollLines::Axis::cols, 2500, 3}};

struct Scan {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
};

Scan scan(unsigned seed) {
    // The fill also sets alpha to opaque; the loop below writes only the three colour values.
    Scan s{std::vector<uint8_t>(size_t(4 * kWidth * kHeight), 255), std::vector<uint16_t>(size_t(4 * kWidth * kHeight), 65535)};
    std::mt19937 rng(seed);
    std::normal_distribution<float> grain(0, 3);
    for (int64_t y = 0; y < kHeight; ++y)
        for (int64_t x = 0; x < kWidth; ++x) {
            double v = 110 + 30 * std::sin(double(x) / 700) + grain(rng);
            // Half a sine across the band: nothing at rows 1200 and 1240, 8 levels at row 1220.
            if (y >= kBand.start && y <= kBand.end) v += 8 * std::sin(M_PI * double(y - kBand.start) / 40);
            // Row 700 and column 2500 repeat the positions in kThin, so the two must change
            // together. Where they cross, the 12 levels come off once.
            if (y == 700 || x == 2500) v -= 12;
            for (size_t c = 0; c < 3; ++c) {
                const size_t i = size_t((y * kWidth + x) * 4) + c;
                // 257 takes 8-bit levels to 16 bits (255 * 257 = 65535). The clamp comes before
                // the cast, since a value outside the range has no defined conversion. The 8-bit
                // plane is then rounded from the 16-bit one, so the two agree.
                s.rgba16[i] = uint16_t(std::clamp(v * 257, 0.0, 65535.0));
                s.rgba[i] = uint8_t(std::lround(s.rgba16[i] / 257.0));
            }
        }
    return s;
}

void BM_RollModel(benchmark::State& state) {
    const Scan frame = scan(1);
    for (auto _ : state) {
        // Whatever index is asked for, the same frame is answered, so drawing the grain stays out
        // of the time.
        const RollLines::Model m = RollLines::model(kWidth, kHeight, {kBand}, kThin, 5, [&](int64_t) {
            return std::optional<RollLines::Frame>(RollLines::makeFrame(frame.rgba, frame.rgba16, kWidth, kHeight));
        });
        benchmark::DoNotOptimize(m.shapes.data());
    }
}
BENCHMARK(BM_RollModel)->Unit(benchmark::kMillisecond);

void BM_RollApply(benchmark::State& state) {
    const Scan frame = scan(2);
    const RollLines::Model m = RollLines::model(kWidth, kHeight, {kBand}, kThin, 1, [&](int64_t) {
        return std::optional<RollLines::Frame>(RollLines::makeFrame(frame.rgba, frame.rgba16, kWidth, kHeight));
    });
    for (auto _ : state) {
        state.PauseTiming();
        // apply() works in place, so each pass needs an unrepaired copy, made while the clock is
        // stopped.
        Scan work = frame;
        state.ResumeTiming();
        const RollLines::Applied applied = RollLines::apply(m, work.rgba, work.rgba16, kWidth, kHeight);
        state.counters["thin"] = double(applied.thinFixed);
        state.counters["bands"] = double(applied.bandsFixed);
    }
}
BENCHMARK(BM_RollApply)->Unit(benchmark::kMillisecond);

}  // namespace
