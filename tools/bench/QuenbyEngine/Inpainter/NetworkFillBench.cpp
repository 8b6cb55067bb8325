// The network fill over 100 large marks (60 to 250 px across) on a 6000 x 4000 scan with its
// 16-bit copy, with a fake network of fixed cost per window (it sleeps, then fills the hole
// cells with grey), on the one-lane path and on 1 and 4 lanes. The engine's overhead per window
// is what the fill costs beyond the network: wall time less the network's own time shared over
// the lanes, and the engine's processor time (all threads, less the network's), each divided by
// the windows.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "DustyScan.h"
#include "ProcessCpu.h"
#include "RepairBench.h"
#include "SyntheticMarks.h"

namespace {

constexpr int kWidth = DustyScan::kWidth, kHeight = DustyScan::kHeight;
constexpr size_t kCells = size_t(lamaWindowSize) * lamaWindowSize;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Sleeps `cost`, then answers the window with its hole cells grey; keeps its own time.
class FixedCost : public InpaintModel {
public:
    FixedCost(std::chrono::milliseconds cost, int lanes) : cost_(cost), lanes_(lanes) {}
    std::vector<float> inpaint(std::span<const float> rgb, std::span<const float> mask) override {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = threadCpuMs();
        if (cost_.count() > 0) std::this_thread::sleep_for(cost_);
        std::vector<float> out(rgb.begin(), rgb.end());
        for (size_t k = 0; k < kCells; ++k)
            if (mask[k] == 1.0f) out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = 0.5f;
        wallUs += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        cpuUs += int64_t((threadCpuMs() - cpu) * 1e3);
        ++calls;
        return out;
    }
    int concurrentLanes() const override { return lanes_; }
    std::atomic<int64_t> wallUs{0};
    std::atomic<int64_t> cpuUs{0};
    std::atomic<int64_t> calls{0};

private:
    std::chrono::milliseconds cost_;
    int lanes_;
};

struct Marked {
    DustyScan::Scan scan;
    PixelList holes;
};

const Marked& marked() {
    static const Marked m = [] {
        BoolMask mask(size_t(kWidth) * kHeight, 0);
        SyntheticMarks::Recipe recipe;
        recipe.seed = 20240901;
        recipe.margin = 150;
        recipe.dust = 100;
        recipe.dustMin = 60;
        recipe.dustMax = 250;
        SyntheticMarks::paint(mask, kWidth, kHeight, kWidth, recipe);
        return Marked{DustyScan::dusty(mask), RepairBench::listOf(mask)};
    }();
    return m;
}

// Arguments: the network's cost per window in ms, and the lanes (0: the one-lane path).
void BM_NetworkFill(benchmark::State& state) {
    const Marked& input = marked();
    const auto cost = std::chrono::milliseconds(state.range(0));
    const int lanes = int(state.range(1));
    double wallMs = 0, modelWallMs = 0, engineCpuMs = 0, windows = 0, peakRatio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> rgba = input.scan.rgba;
        std::vector<uint16_t> rgba16 = input.scan.rgba16;
        FixedCost model(cost, lanes);  // the fill takes the model's lanes; 0 runs the one-lane path
        DustyScan::resetPeak();
        state.ResumeTiming();
        const double cpu0 = processCpuSeconds() * 1e3;
        const auto start = std::chrono::steady_clock::now();
        const Inpainter::LamaFill done =
            Inpainter::lamaFill(rgba, rgba16, kWidth, kHeight, {}, input.holes, {}, {model, 0, {}, {}}, Inpainter::networkParams());
        wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processCpuSeconds() * 1e3 - cpu0;
        if (!done.finished || !done.unfilled.empty()) state.SkipWithError("the fill did not finish");
        windows = double(done.windows);
        modelWallMs = double(model.wallUs.load()) / 1e3;
        engineCpuMs = cpu - double(model.cpuUs.load()) / 1e3;
        const double pictureMb = double(rgba.size() + 2 * rgba16.size()) / 1e6;
        peakRatio = double(DustyScan::statusKb("VmHWM:")) / 1e3 / pictureMb;
        benchmark::DoNotOptimize(rgba.data());
    }
    const double shared = modelWallMs / double(std::max(lanes, 1));
    state.counters["windows"] = windows;
    state.counters["px"] = double(input.holes.size());
    state.counters["network_ms"] = shared;
    state.counters["overhead_ms/window"] = (wallMs - shared) / std::max(windows, 1.0);
    state.counters["engine_cpu_ms/window"] = engineCpuMs / std::max(windows, 1.0);
    state.counters["peak/picture"] = peakRatio;
}
BENCHMARK(BM_NetworkFill)
    ->ArgsProduct({{0, 40}, {0, 1, 4}})
    ->ArgNames({"cost_ms", "lanes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
