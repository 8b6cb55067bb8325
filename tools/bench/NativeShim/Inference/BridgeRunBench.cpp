// One 1024 x 1024 tile of the test detector, with the runtime's default threads:
//   BridgeRun      through ort_net_run
//   PlainSession   through a runtime session made here, input and output wrapped the same way
//   DetectorTile   through OnnxDetector (the picture's planes built, then the bridge)
// The first two differ only by the bridge's own work. Wall time, since the runtime works on
// its own threads.

#include <dlfcn.h>

#include <onnxruntime_c_api.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "App/Models/OnnxAdapters.h"
#include "NativeShim/Inference.h"
#include "Platform/Files/Paths.h"

namespace {

constexpr int tile = 1024;
constexpr size_t plane = size_t(tile) * tile;
const std::string detector = std::string(QUENBY_TEST_MODELS) + "/DustDetector.onnx";

std::vector<float> planes() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(3 * plane);
    for (auto& v : values) v = unit(random);
    return values;
}

void BridgeRun(benchmark::State& state) {
    ort_net* net = ort_net_open(detector.c_str(), 0);
    if (!net) {
        state.SkipWithError(ort_net_last_error());
        return;
    }
    std::vector<float> input = planes(), output(plane);
    const char* name = "image";
    const float* data = input.data();
    int64_t extents[] = {1, 3, tile, tile};
    for (auto _ : state) {
        if (ort_net_run(net, 1, &name, &data, extents, "probability", output.data(), plane) != 0) {
            state.SkipWithError(ort_net_last_error());
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    ort_net_close(net);
}

// A session made straight on the runtime, as a program without the bridge would.
void PlainSession(benchmark::State& state) {
    std::string library = (Paths::executableDir() / "libonnxruntime.so.1").string();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto getApiBase = handle ? reinterpret_cast<const OrtApiBase* (*)()>(dlsym(handle, "OrtGetApiBase")) : nullptr;
    const OrtApi* ort = getApiBase ? getApiBase()->GetApi(24) : nullptr;
    if (!ort) {
        state.SkipWithError("the runtime did not load");
        return;
    }
    auto check = [&](OrtStatus* status) {
        if (!status) return true;
        state.SkipWithError(ort->GetErrorMessage(status));
        ort->ReleaseStatus(status);
        return false;
    };
    OrtEnv* env = nullptr;
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    if (!check(ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env)) ||
        !check(ort->CreateSessionOptions(&options)) ||
        !check(ort->CreateSession(env, detector.c_str(), options, &session)) ||
        !check(ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)))
        return;
    std::vector<float> input = planes(), output(plane);
    const int64_t inShape[] = {1, 3, tile, tile}, outShape[] = {1, 1, tile, tile};
    const char* inName = "image";
    const char* outName = "probability";
    for (auto _ : state) {
        OrtValue* in = nullptr;
        OrtValue* out = nullptr;
        bool ok = check(ort->CreateTensorWithDataAsOrtValue(memory, input.data(), input.size() * sizeof(float),
                                                            inShape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in)) &&
                  check(ort->CreateTensorWithDataAsOrtValue(memory, output.data(), output.size() * sizeof(float),
                                                            outShape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &out)) &&
                  check(ort->Run(session, nullptr, &inName, &in, 1, &outName, 1, &out));
        if (in) ort->ReleaseValue(in);
        if (out) ort->ReleaseValue(out);
        if (!ok) break;
        benchmark::DoNotOptimize(output.data());
    }
    ort->ReleaseMemoryInfo(memory);
    ort->ReleaseSession(session);
    ort->ReleaseSessionOptions(options);
    ort->ReleaseEnv(env);
}

void DetectorTile(benchmark::State& state) {
    OnnxDetector net(std::make_shared<OnnxNet>(detector, 0));
    std::vector<uint8_t> rgba(plane * 4);
    std::mt19937 random(11);
    for (auto& byte : rgba) byte = uint8_t(random());
    for (auto _ : state) benchmark::DoNotOptimize(net.probabilityTile(rgba, tile, tile, 0, 0, tile));
}

}  // namespace

BENCHMARK(BridgeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PlainSession)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(DetectorTile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
