// Tone application on a 6000 x 4000 16-bit picture, in megapixels per second, beside plain copies
// of the same buffers (the memory-bandwidth bound). The argument is the thread limit; 0 is none.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

constexpr int width = 6000, height = 4000;
constexpr size_t samples = size_t(width) * height * 4;

const std::vector<uint16_t>& scan16() {
    static const std::vector<uint16_t> picture = [] {
        std::vector<uint16_t> out(samples);
        std::mt19937 random(42);
        // Smooth gradients with grain, like a scan: the tone path sees every level.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint16_t* px = out.data() + (size_t(y) * width + x) * 4;
                const int grain = int(random() % 2048) - 1024;
                px[0] = uint16_t(std::clamp(x * 65535 / width + grain, 0, 65535));
                px[1] = uint16_t(std::clamp(y * 65535 / height + grain, 0, 65535));
                px[2] = uint16_t(std::clamp((x + y) * 65535 / (width + height) - grain, 0, 65535));
                px[3] = 65535;
            }
        return out;
    }();
    return picture;
}

std::unique_ptr<Dispatch::ParallelismLimit> limitFrom(const benchmark::State& state) {
    if (state.range(0) > 0) return std::make_unique<Dispatch::ParallelismLimit>(size_t(state.range(0)));
    return nullptr;
}

void reportPixels(benchmark::State& state) {
    state.counters["Mpx/s"] =
        benchmark::Counter(double(width) * height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

AdjustmentState fullCurveSet() {
    AdjustmentState s;
    s.curves = {{{0, 0.03f}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.8f}, {1, 0.98f}},
                {{0, 0}, {0.5f, 0.47f}, {1, 1}},
                {{0, 0.01f}, {0.6f, 0.62f}, {1, 1}},
                {{0, 0}, {0.4f, 0.45f}, {1, 0.96f}}};
    return s;
}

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
    const auto limit = limitFrom(state);
    const auto& source = scan16();
    std::vector<uint16_t> target(samples);
    for (auto _ : state) {
        Dispatch::forEachBand(height, 16, [&](int y0, int y1) {
            const size_t row = size_t(width) * 4;
            std::memcpy(target.data() + y0 * row, source.data() + y0 * row, (y1 - y0) * row * sizeof(uint16_t));
        });
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

// Each pass runs `operation` on a fresh copy of the scan; the copy is left out of the timing.
template <typename Operation>
void onFreshCopies(benchmark::State& state, const Operation& operation) {
    const auto limit = limitFrom(state);
    std::vector<uint16_t> picture(samples);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(picture.data(), scan16().data(), samples * sizeof(uint16_t));
        state.ResumeTiming();
        operation(std::span<uint16_t>(picture));
        benchmark::DoNotOptimize(picture.data());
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

void LocalTone16(benchmark::State& state) {
    AdjustmentState s;
    s.shadows = 40;
    s.highlights = -30;
    onFreshCopies(state, [&](std::span<uint16_t> picture) { Adjustments::localTone(s, picture, width, height); });
}

void threadSweep(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(PlainCopy16)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1);
BENCHMARK(BandedCopy16)->Apply(threadSweep);
BENCHMARK(Apply16CurveSet)->Apply(threadSweep);
BENCHMARK(Apply16Everything)->Apply(threadSweep);
BENCHMARK(LocalTone16)->Apply(threadSweep);
