// One 1024 x 1024 tile of the test detector (or of QUENBY_BENCH_DETECTOR, the path of another
// detector such as the shipped one), with the runtime's default threads:
//   BridgeRun      through ort_net_run
//   PlainSession   through a runtime session made here, input and output wrapped the same way
//   BridgeVsPlain  the two taken in turns, one run each per iteration; the medians and the
//                  bridge's overhead in percent, steadier than two separate figures on a busy
//                  machine
//   DetectorTile   through OnnxDetector (the picture's planes built, then the bridge)
//   BridgeCall, PlainCall  the same two ways on a network with almost no work: the fixed cost
//                  of one call, which is what the bridge adds to each tile
//   SessionOptions the shipped detector's body under the application's session options and
//                  variants of them, in turns (below)
// The bridge and the plain session differ only by the bridge's own work. Wall time, since the
// runtime works on its own threads.
// Session options, one 1,024 tile of the shipped body on 8 threads, 12 turns at load 34 (medians,
// wall / process CPU ms): the application's options 935 / 1,591; with the pool spinning 1,292 /
// 3,058; graph optimisation extended (no NCHWc layout) 1,452 / 2,484, basic 1,376 / 2,474; no
// arena 1,442 / 2,164; with the memory pattern 929 / 1,552 (the same: it stays off for its 100 MB).
// The application's options are the fastest there are: the body alone is 1.5-1.6 CPU s a tile,
// so the two passes' 35 tiles of a 24 MP scan take at least 0.29 s/MP of wall on 8 free cores.
// int8 on this AVX2 processor (no VNNI): the body with every convolution's input, weights (per
// channel), bias and output quantised (QDQ, fixed scales: a probe of the speed, not of the map),
// two pairs at load 38, took 1.36-1.37 against 1.54-1.55 CPU s a tile but 977-991 against 867-896
// ms of wall: the runtime's int8 convolutions save a tenth of the CPU and lose it again in the
// quantise and dequantise steps around the pools, resizes and joins that stay in floats.

#include <dlfcn.h>

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "App/Models/OnnxAdapters.h"
#include "NativeShim/Inference.h"
#include "Platform/Base/Paths.h"
#include "ProcessCpu.h"

namespace {

constexpr int tile = 1024;
constexpr size_t plane = size_t(tile) * tile;
const std::string detector = [] {
    const char* other = std::getenv("QUENBY_BENCH_DETECTOR");
    return other && *other ? std::string(other) : std::string(QUENBY_TEST_MODELS) + "/DustDetector.onnx";
}();

// One network with one input and one output.
struct Network {
    std::string model;
    const char* input;
    std::array<int64_t, 4> inShape;
    const char* output;
    std::array<int64_t, 4> outShape;
    size_t inputCount() const { return size_t(inShape[0] * inShape[1] * inShape[2] * inShape[3]); }
    size_t outputCount() const { return size_t(outShape[0] * outShape[1] * outShape[2] * outShape[3]); }
};
const Network tileNet{detector, "image", {1, 3, tile, tile}, "probability", {1, 1, tile, tile}};
// A network with almost no work: what is left is the cost of one call.
const Network tinyNet{std::string(QUENBY_TEST_MODELS) + "/bridge_dynamic.onnx", "x", {1, 4, 2, 2}, "y", {1, 4, 2, 2}};

std::vector<float> randomInput(size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& v : values) v = unit(random);
    return values;
}

// Runs through the bridge. `error` is empty while all is well.
struct BridgeRunner {
    const Network& network;
    ort_net* net = ort_net_open(network.model.c_str(), 0);
    std::string error = net ? "" : ort_net_last_error();
    explicit BridgeRunner(const Network& n) : network(n) {}
    ~BridgeRunner() { ort_net_close(net); }

    bool run(const std::vector<float>& input, std::vector<float>& output) {
        const float* data = input.data();
        if (ort_net_run(net, 1, &network.input, &data, network.inShape.data(), network.output, output.data(),
                        output.size()) == 0)
            return true;
        error = ort_net_last_error();
        return false;
    }
};

// A session made straight on the runtime, as a program without the bridge would; `configure`
// (when given) sets its options.
struct PlainRunner {
    const Network& network;
    const OrtApi* ort = nullptr;
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::string error;

    explicit PlainRunner(const Network& n, const std::function<bool(PlainRunner&, OrtSessionOptions*)>& configure = {})
        : network(n) {
        std::string library = (Paths::executableDir() / "libonnxruntime.so.1").string();
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto getApiBase = handle ? reinterpret_cast<const OrtApiBase* (*)()>(dlsym(handle, "OrtGetApiBase")) : nullptr;
        ort = getApiBase ? getApiBase()->GetApi(24) : nullptr;
        if (!ort) {
            error = "the runtime did not load";
            return;
        }
        OrtSessionOptions* options = nullptr;
        if (check(ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env)) && check(ort->CreateSessionOptions(&options)) &&
            (!configure || configure(*this, options)) &&
            check(ort->CreateSession(env, network.model.c_str(), options, &session)))
            check(ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
        if (options) ort->ReleaseSessionOptions(options);
    }
    ~PlainRunner() {
        if (!ort) return;
        if (memory) ort->ReleaseMemoryInfo(memory);
        if (session) ort->ReleaseSession(session);
        if (env) ort->ReleaseEnv(env);
    }
    bool check(OrtStatus* status) {
        if (!status) return true;
        error = ort->GetErrorMessage(status);
        ort->ReleaseStatus(status);
        return false;
    }
    bool run(std::vector<float>& input, std::vector<float>& output) {
        OrtValue* in = nullptr;
        OrtValue* out = nullptr;
        bool ok = check(ort->CreateTensorWithDataAsOrtValue(memory, input.data(), input.size() * sizeof(float),
                                                            network.inShape.data(), 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in)) &&
                  check(ort->CreateTensorWithDataAsOrtValue(memory, output.data(), output.size() * sizeof(float),
                                                            network.outShape.data(), 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &out)) &&
                  check(ort->Run(session, nullptr, &network.input, &in, 1, &network.output, 1, &out));
        if (in) ort->ReleaseValue(in);
        if (out) ort->ReleaseValue(out);
        return ok;
    }
};

// Runs `network` through one of the two runners, one run an iteration.
template <typename Runner, const Network& network>
void Runs(benchmark::State& state) {
    Runner runner(network);
    std::vector<float> input = randomInput(network.inputCount()), output(network.outputCount());
    for (auto _ : state) {
        if (!runner.error.empty() || !runner.run(input, output)) {
            state.SkipWithError(runner.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BridgeVsPlain(benchmark::State& state) {
    BridgeRunner bridge(tileNet);
    PlainRunner plain(tileNet);
    std::vector<float> input = randomInput(tileNet.inputCount()), output(tileNet.outputCount());
    std::vector<double> bridgeMs, plainMs;
    using Clock = std::chrono::steady_clock;
    size_t iteration = 0;
    for (auto _ : state) {
        // Which goes first alternates, so neither always follows the other's idle threads.
        bool bridgeFirst = iteration++ % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            bool bridgeTurn = (k == 0) == bridgeFirst;
            auto start = Clock::now();
            bool ok = bridgeTurn ? bridge.error.empty() && bridge.run(input, output)
                                 : plain.error.empty() && plain.run(input, output);
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError((bridgeTurn ? bridge.error : plain.error).c_str());
                return;
            }
            (bridgeTurn ? bridgeMs : plainMs).push_back(ms);
        }
        benchmark::DoNotOptimize(output.data());
    }
    double b = median(bridgeMs), p = median(plainMs);
    state.counters["bridge_ms"] = b;
    state.counters["plain_ms"] = p;
    state.counters["overhead_pct"] = p > 0 ? 100.0 * (b - p) / p : 0;
}

// The shipped detector's body on one 1,024 tile under session options, the variants taken in
// turns (one run each an iteration, the order rotating) on 8 threads: medians of wall ms and of
// the process's CPU ms a run. `app` is the application's own options (threads, no spinning, no
// memory pattern, weights outside the arena; the runtime's default graph optimisation, all).
const Network bodyNet{std::string(QUENBY_SHIPPED_MODELS) + "/DustDetector.body.onnx", "features", {1, 0, tile, tile},
                      "logits", {1, 1, tile, tile}};

void SessionOptions(benchmark::State& state) {
    constexpr int kThreads = 8;
    using Configure = std::function<bool(PlainRunner&, OrtSessionOptions*)>;
    const auto entry = [](PlainRunner& r, OrtSessionOptions* o, const char* key, const char* value) {
        return r.check(r.ort->AddSessionConfigEntry(o, key, value));
    };
    const Configure app = [&](PlainRunner& r, OrtSessionOptions* o) {
        return r.check(r.ort->SetIntraOpNumThreads(o, kThreads)) && entry(r, o, "session.intra_op.allow_spinning", "0") &&
               entry(r, o, "session.inter_op.allow_spinning", "0") && r.check(r.ort->DisableMemPattern(o)) &&
               entry(r, o, "session.use_device_allocator_for_initializers", "1");
    };
    const std::vector<std::pair<std::string, Configure>> variants = {
        {"app", app},
        {"spinning", [&](PlainRunner& r, OrtSessionOptions* o) {
             return app(r, o) && entry(r, o, "session.intra_op.allow_spinning", "1");
         }},
        {"extended", [&](PlainRunner& r, OrtSessionOptions* o) {
             return app(r, o) && r.check(r.ort->SetSessionGraphOptimizationLevel(o, ORT_ENABLE_EXTENDED));
         }},
        {"basic", [&](PlainRunner& r, OrtSessionOptions* o) {
             return app(r, o) && r.check(r.ort->SetSessionGraphOptimizationLevel(o, ORT_ENABLE_BASIC));
         }},
        {"no_arena", [&](PlainRunner& r, OrtSessionOptions* o) { return app(r, o) && r.check(r.ort->DisableCpuMemArena(o)); }},
        {"mem_pattern", [&](PlainRunner& r, OrtSessionOptions* o) { return app(r, o) && r.check(r.ort->EnableMemPattern(o)); }},
    };
    // The body's feature planes: read from the model's input shape.
    std::vector<std::unique_ptr<PlainRunner>> runners;
    Network net = bodyNet;
    for (const auto& [name, configure] : variants) {
        runners.push_back(std::make_unique<PlainRunner>(net, configure));
        if (!runners.back()->error.empty()) {
            state.SkipWithError((name + ": " + runners.back()->error).c_str());
            return;
        }
    }
    {
        PlainRunner& first = *runners.front();
        OrtTypeInfo* info = nullptr;
        const OrtTensorTypeAndShapeInfo* shape = nullptr;
        std::array<int64_t, 4> dims{};
        if (!first.check(first.ort->SessionGetInputTypeInfo(first.session, 0, &info)) ||
            !first.check(first.ort->CastTypeInfoToTensorInfo(info, &shape)) ||
            !first.check(first.ort->GetDimensions(shape, dims.data(), 4))) {
            state.SkipWithError(first.error.c_str());
            return;
        }
        first.ort->ReleaseTypeInfo(info);
        net.inShape = {1, dims[1], tile, tile};
    }
    std::vector<float> input = randomInput(net.inputCount()), output(net.outputCount());
    std::vector<std::vector<double>> wall(variants.size()), cpu(variants.size());
    size_t iteration = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < variants.size(); ++k) {
            const size_t v = (k + iteration) % variants.size();
            PlainRunner& runner = *runners[v];
            const double cpu0 = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            if (!runner.run(input, output)) {
                state.SkipWithError((variants[v].first + ": " + runner.error).c_str());
                return;
            }
            wall[v].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            cpu[v].push_back(1000 * (processCpuSeconds() - cpu0));
        }
        ++iteration;
    }
    for (size_t v = 0; v < variants.size(); ++v) {
        state.counters[variants[v].first + "_ms"] = median(wall[v]);
        state.counters[variants[v].first + "_cpu_ms"] = median(cpu[v]);
    }
}

void DetectorTile(benchmark::State& state) {
    OnnxDetector net(std::make_shared<OnnxNet>(detector, 0));
    std::vector<uint8_t> rgba(plane * 4);
    std::mt19937 random(11);
    for (auto& byte : rgba) byte = uint8_t(random());
    for (auto _ : state) benchmark::DoNotOptimize(net.probabilityTile(rgba, tile, tile, 0, 0, tile));
}

}  // namespace

BENCHMARK(Runs<BridgeRunner, tileNet>)->Name("BridgeRun")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Runs<PlainRunner, tileNet>)->Name("PlainSession")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Runs<BridgeRunner, tinyNet>)->Name("BridgeCall")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Runs<PlainRunner, tinyNet>)->Name("PlainCall")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BridgeVsPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(SessionOptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK(DetectorTile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
