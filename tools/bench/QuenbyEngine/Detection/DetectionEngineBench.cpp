// The whole probability map of a 6000 x 4000 scan (base pass at 3600 and middle pass at 4400,
// 35 tiles), split into the time spent inside the detector and the engine's own work around it
// (downscales, blending, normalisation, merge, border):
//   WholeMap/fake    a C++ detector computing the test network's formula (cheap, allocation-free
//                    apart from its answer), arg: threads of the parallel-for
//   WholeMap/onnx    the test network through the application's wrapper, arg: lanes (a session each)
//   Downscales       the two Lanczos downscales of the plan, arg: threads
//   Upscale          the base map brought to full size, arg: threads
//   EdgeVeto         the border step and the edge veto on a finished map, arg: threads
// Counters: net_ms (sum of detector calls), engine_ms (wall time minus net_ms, lanes 1 only),
// engine_pct (engine_ms / net_ms), tile_ms_for_15pct (the per-tile detector time at which the
// engine's work is 15 % of it), peak_maps (peak heap growth during the call in float maps of
// the scan; counts the runtime's own heap in the onnx case).

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>

#include <benchmark/benchmark.h>

#include "App/Models/OnnxAdapters.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void noteAlloc(void* p) {
    if (!p) return;
    const int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    for (int64_t seen = peakBytes.load(); now > seen && !peakBytes.compare_exchange_weak(seen, now);) {
    }
}

}  // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    noteAlloc(p);
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr int width = 6000;
constexpr int height = 4000;

const std::vector<uint8_t>& scan() {
    static const std::vector<uint8_t> rgba = [] {
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
        std::mt19937 random(11);
        for (size_t i = 0; i < out.size(); i += 4) {
            const uint8_t base = static_cast<uint8_t>(120 + (i / 4 % width) / 100);
            const uint8_t grain = static_cast<uint8_t>(random() % 16);
            out[i] = out[i + 1] = out[i + 2] = static_cast<uint8_t>(base + grain);
            out[i + 3] = 255;
        }
        return out;
    }();
    return rgba;
}

// Times every detector call.
class Timed : public DetectorNet {
public:
    Timed(std::shared_ptr<DetectorNet> inner, int lanes) : inner_(std::move(inner)), lanes_(lanes) {}
    std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int w, int h, int ox, int oy, int tile) override {
        const auto start = std::chrono::steady_clock::now();
        auto out = inner_->probabilityTile(rgba, w, h, ox, oy, tile);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        std::lock_guard lock(mutex_);
        inside_ += ns.count();
        ++calls_;
        return out;
    }
    int concurrentLanes() const override { return lanes_; }
    void reset() {
        inside_ = 0;
        calls_ = 0;
    }
    double insideMs() const { return static_cast<double>(inside_) / 1e6; }
    int calls() const { return calls_; }

private:
    std::shared_ptr<DetectorNet> inner_;
    int lanes_;
    std::mutex mutex_;
    int64_t inside_ = 0;
    int calls_ = 0;
};

// The test network's formula, written out.
class FormulaDetector : public DetectorNet {
public:
    std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int w, int h, int ox, int oy, int tile) override {
        std::vector<float> out(static_cast<size_t>(tile) * tile, 0.0f);
        const int tw = std::min(w - ox, tile), th = std::min(h - oy, tile);
        for (int l = 0; l < th; ++l) {
            const uint8_t* p = rgba.data() + (static_cast<size_t>(oy + l) * w + ox) * 4;
            float* dst = out.data() + static_cast<size_t>(l) * tile;
            for (int m = 0; m < tw; ++m, p += 4) {
                dst[m] = std::clamp((0.5f * p[0] + 0.375f * p[1] + 0.125f * p[2]) / 255.0f, 0.0f, 1.0f);
            }
        }
        return out;
    }
};

void run(benchmark::State& state, const std::shared_ptr<Timed>& net, bool report) {
    DetectionEngine engine(net, "bench");
    const auto& rgba = scan();
    double net_ms = 0, total_ms = 0;
    int64_t peak = 0;
    int iterations = 0;
    for (auto _ : state) {
        net->reset();
        const int64_t before = liveBytes.load();
        peakBytes.store(before);
        const auto start = std::chrono::steady_clock::now();
        auto map = engine.probabilityMapSRGB(rgba, width, height, {DetectionEngine::params(), std::nullopt, false});
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, peakBytes.load() - before);
        net_ms += net->insideMs();
        ++iterations;
        benchmark::DoNotOptimize(map.data());
    }
    const double mapBytes = static_cast<double>(width) * height * sizeof(float);
    state.counters["tiles"] = net->calls();
    state.counters["net_ms"] = net_ms / iterations;
    state.counters["peak_maps"] = static_cast<double>(peak) / mapBytes;
    if (report) {
        const double engine_ms = (total_ms - net_ms) / iterations;
        state.counters["engine_ms"] = engine_ms;
        state.counters["engine_pct"] = 100.0 * engine_ms / (net_ms / iterations);
        state.counters["tile_ms_for_15pct"] = engine_ms / 0.15 / net->calls();
    }
}

void WholeMapFake(benchmark::State& state) {
    Dispatch::ParallelismLimit limit(static_cast<size_t>(state.range(0)));
    run(state, std::make_shared<Timed>(std::make_shared<FormulaDetector>(), 1), true);
}

// One session per lane, as the application opens them, each with the runtime's default threads.
void WholeMapOnnx(benchmark::State& state) {
    const int lanes = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<OnnxNet>> sessions;
    try {
        for (int k = 0; k < lanes; ++k)
            sessions.push_back(std::make_shared<OnnxNet>(std::string(QUENBY_TEST_MODELS) + "/DustDetector.onnx", 0));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    run(state, std::make_shared<Timed>(std::make_shared<OnnxDetector>(std::move(sessions)), lanes), lanes == 1);
}

// The two downscales of the pass plan, arg: threads.
void Downscales(benchmark::State& state) {
    Dispatch::ParallelismLimit limit(static_cast<size_t>(state.range(0)));
    const auto& rgba = scan();
    for (auto _ : state) {
        for (int64_t edge : {DetectionEngine::baseEdge, DetectionEngine::nativeEdge}) {
            const auto [dw, dh] = DetectionEngine::scaledSize(edge, width, height);
            auto small = DetectionEngine::lanczosDownscaleRGBA(rgba, width, height, dw, dh, DetectionParams{}.lanczosOrder);
            benchmark::DoNotOptimize(small.data());
        }
    }
}

// The base pass's map brought to full size, arg: threads.
void Upscale(benchmark::State& state) {
    Dispatch::ParallelismLimit limit(static_cast<size_t>(state.range(0)));
    const FloatPlane base(3600 * 2400, 0.25f);
    for (auto _ : state) {
        auto map = DetectionEngine::upscaleProb(base, 3600, 2400, width, height);
        benchmark::DoNotOptimize(map.data());
    }
}

void EdgeVeto(benchmark::State& state) {
    Dispatch::ParallelismLimit limit(static_cast<size_t>(state.range(0)));
    const auto& rgba = scan();
    FloatPlane map(static_cast<size_t>(width) * height, 0.0f);
    std::mt19937 random(5);
    for (int k = 0; k < 2000; ++k) {  // scattered specks
        const int x = static_cast<int>(random() % (width - 8)), y = static_cast<int>(random() % (height - 8));
        for (int dy = 0; dy < 4; ++dy) {
            for (int dx = 0; dx < 4; ++dx) map[static_cast<size_t>(y + dy) * width + x + dx] = 0.8f;
        }
    }
    for (auto _ : state) {
        auto copy = map;
        DetectionEngine::suppressBorder(copy, width, height, DetectionParams{}.borderCarry);
        DetectionEngine::suppressEdges(copy, rgba, width, height);
        benchmark::DoNotOptimize(copy.data());
    }
}

}  // namespace

BENCHMARK(WholeMapFake)->Name("WholeMap/fake")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(WholeMapOnnx)->Name("WholeMap/onnx")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(Downscales)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Upscale)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(EdgeVeto)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
