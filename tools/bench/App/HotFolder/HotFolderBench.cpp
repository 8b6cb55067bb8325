// The hot folder at work: a batch of small scans dropped into In and repaired into Out through
// the test networks, on 1, 2 and 4 lanes. Reports scans per minute and the process's peak
// resident memory.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "App/App/App.h"
#include "App/HotFolder/HotFolder.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Models.h"
#include "Platform/Base/Environment.h"
#include "tests/App/HotFolder/HotFolderAccess.h"

namespace {

namespace fs = std::filesystem;

// Keeps one Models for each lane count until the program ends, so later iterations reuse it. The
// lock is held while one is built, so simultaneous callers with the same count share a single
// object.
std::shared_ptr<Pipeline::Models> models(int lanes) {
    static std::mutex m;
    static std::map<int, std::shared_ptr<Pipeline::Models>> open;
    std::lock_guard guard(m);
    auto& slot = open[lanes];
    if (!slot) slot = std::make_shared<Pipeline::Models>(QUENBY_TEST_MODELS, std::nullopt, Pipeline::Models::threadsFor(lanes));
    return slot;
}

// A grey scan of w x h with a few white specks.
std::vector<uint8_t> scan(int64_t w, int64_t h, uint32_t seed) {
    std::vector<uint8_t> rgba(size_t(w * h * 4), 255);
    for (size_t i = 0; i < size_t(w * h); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte of the seed modulo 5 gives greys from 38 to 42: a byte of 7 leaves 2, hence
        // 40. Alpha keeps its 255.
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = uint8_t(38 + (seed >> 24) % 5);
    }
    for (int k = 0; k < 6; ++k) {
        seed = seed * 1664525u + 1013904223u;
        // Keeps each 3 x 3 speck inside the picture; w and h must exceed 16. At 384 wide, x runs
        // from 8 to 375 and the speck ends at 377 at the latest. Specks may overlap.
        const int64_t x = 8 + int64_t(seed % uint32_t(w - 16)), y = 8 + int64_t((seed >> 12) % uint32_t(h - 16));
        for (int64_t dy = 0; dy < 3; ++dy)
            for (int64_t dx = 0; dx < 3; ++dx) {
                uint8_t* p = rgba.data() + ((y + dy) * w + x + dx) * 4;
                p[0] = p[1] = p[2] = 255;
            }
    }
    return rgba;
}

// Each iteration rebuilds the folders, pictures and HotFolder with the timer paused, so the timing
// covers the lanes' work and not the preparation.
void BM_HotFolderBatch(benchmark::State& state) {
    const int lanes = int(state.range(0));
    constexpr int kScans = 32;
    constexpr int64_t kW = 384, kH = 256;
    // The process id keeps benchmark processes running side by side out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("quenby-hot-bench-" + std::to_string(::getpid()));
    setenv("QUENBY_DATA_DIR", (root / "data").c_str(), 1);
    setenv("QUENBY_HOT_LANES", std::to_string(lanes).c_str(), 1);
    int64_t done = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        fs::create_directories(root / "data");
        fs::create_directories(root / "In");
        fs::create_directories(root / "Out");
        std::vector<std::pair<std::string, std::string>> ready;
        for (int i = 0; i < kScans; ++i) {
            const fs::path file = root / "In" / ("s" + std::to_string(100 + i) + ".png");
            // The seed differs for each file but repeats in each iteration, so every lane count
            // gets the same 32 pictures.
            PortableImage::writePNG(file.string(), kW, kH, scan(kW, kH, uint32_t(i + 1)), std::nullopt, std::nullopt);
            ready.emplace_back(file.string(), *HotFolder::fingerprint(file.string()));
        }
        auto hot = std::make_shared<HotFolder>();
        hot->models = models;
        hot->changeSettings([&](HotFolder::Settings& s) {
            s.input = (root / "In").string();
            s.output = (root / "Out").string();
        });
        HotFolderTestAccess::setRunning(*hot, true);
        // The climb starts at one lane; let every lane run from the first file.
        HotFolderTestAccess::climb(*hot).active = lanes;
        HotFolderTestAccess::climb(*hot).settled = true;
        state.ResumeTiming();
        hot->runLanes(ready, (root / "In").string());
        done += hot->doneNow();
    }
    fs::remove_all(root);
    // kIsRate divides by the elapsed seconds, so the factor 60 turns the rate into minutes: 64
    // scans in 8 seconds report 480.
    state.counters["scans/min"] = benchmark::Counter(double(done) * 60.0, benchmark::Counter::kIsRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. It is the peak of the whole process and never falls, so
    // a later lane count also carries the peak of those run before it.
    state.counters["peak MB"] = double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

// Wall-clock time is used because CPU time would not show the gain from lanes working in parallel.
BENCHMARK(BM_HotFolderBatch)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
