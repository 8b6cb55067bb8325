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
// The bridge and the plain session differ only by the bridge's own work. Wall time, since the
// runtime works on its own threads.

#include <dlfcn.h>

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "App/Models/OnnxAdapters.h"
#include "NativeShim/Inference.h"
#include "Platform/Base/Paths.h"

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

// A session made straight on the runtime, as a program without the bridge would.
struct PlainRunner {
    const Network& network;
    const OrtApi* ort = nullptr;
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::string error;

    explicit PlainRunner(const Network& n) : network(n) {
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
BENCHMARK(DetectorTile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
