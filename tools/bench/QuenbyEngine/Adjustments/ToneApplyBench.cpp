// Tone application on a 6000 x 4000 16-bit picture, in megapixels per second, beside plain copies
// of the same buffers (the memory-bandwidth bound). The argument is the thread limit; 0 is none.

#include "ToneBench.h"

#include "QuenbyEngine/Adjustments/Adjustments.h"

using namespace ToneBench;

namespace {

// Each inner list is one curve's points as input and output pairs from 0 to 1. None of the four is
// a straight identity, so none can be skipped as having no effect.
AdjustmentState fullCurveSet() {
    AdjustmentState s;
    s.curves = {{{0, 0.03f}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.8f}, {1, 0.98f}},
                {{0, 0}, {0.5f, 0.47f}, {1, 1}},
                {{0, 0.01f}, {0.6f, 0.62f}, {1, 1}},
                {{0, 0}, {0.4f, 0.45f}, {1, 0.96f}}};
    return s;
}

// Starts from the curve set, so the gap between the two Apply16 figures is the cost of the
// settings added here.
AdjustmentState everything() {
    AdjustmentState s = fullCurveSet();
    s.blackPoint = 6;
    s.whitePoint = 248;
    s.gamma = 1.1f;
    s.exposure = 0.2f;
    s.contrast = 15;
    s.saturation = 1.2f;
    s.vibrance = 0.15f;
    s.warmth = 8;
    s.splitShadowSat = 25;
    s.splitHighlightSat = 15;
    s.shadows = 35;
    s.highlights = -25;
    return s;
}

// One memcpy on the calling thread. The scan is built by the first scan16() call, before the loop,
// so its cost stays out of the timing.
void PlainCopy16(benchmark::State& state) {
    const auto& source = scan16();
    std::vector<uint16_t> target(samples);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), samples * sizeof(uint16_t));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

void BandedCopy16(benchmark::State& state) {
    // Held until the function returns, so the limit covers each pass; for argument 0 it is null
    // and sets no limit.
    const auto limit = limitFrom(state);
    const auto& source = scan16();
    std::vector<uint16_t> target(samples);
    for (auto _ : state) {
        Dispatch::forEachBand(height, 16, [&](int y0, int y1) {
            const size_t row = size_t(width) * 4;
            // Bands cover separate rows, so they write without a lock. Rows 16 to 32 start at
            // sample 16 x 24,000 = 384,000 and take 768,000 bytes.
            std::memcpy(target.data() + y0 * row, source.data() + y0 * row, (y1 - y0) * row * sizeof(uint16_t));
        });
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

void Apply16CurveSet(benchmark::State& state) {
    const AdjustmentState s = fullCurveSet();
    onFreshCopies(state, [&](std::span<uint16_t> picture) { Adjustments::apply16(s, picture, width, height); });
}

void Apply16Everything(benchmark::State& state) {
    const AdjustmentState s = everything();
    onFreshCopies(state, [&](std::span<uint16_t> picture) { Adjustments::apply16(s, picture, width, height); });
}

}  // namespace

// PlainCopy16 doesn't read its argument; the 1 only labels the row as single-threaded beside the
// sweep.
BENCHMARK(PlainCopy16)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1);
BENCHMARK(BandedCopy16)->Apply(threadSweep);
BENCHMARK(Apply16CurveSet)->Apply(threadSweep);
BENCHMARK(Apply16Everything)->Apply(threadSweep);
