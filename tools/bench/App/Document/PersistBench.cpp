// Saving and restoring the edits of a 6000 x 4000 16-bit scan: 2,000,000 repaired pixels in
// 20,000 marks (a tenth of them hand work, with the user's marks on those), and its detection
// map. Reports the time on the caller's thread, the time until the files have landed, the bytes
// on disk, and the time to restore them into a freshly opened document.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "App/App/App.h"
#include "BenchImages.h"
#include "EditedDocument.h"

namespace fs = std::filesystem;

namespace {

const std::string kScan = "/bench/roll/frame 12.tif";

// The data folder: a fresh temporary one, never the user's.
const fs::path& dataFolder() {
    static const fs::path folder = [] {
        char pattern[] = "/tmp/quenby-persist-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        ::setenv("QUENBY_DATA_DIR", made, 1);
        ::setenv("QUENBY_LOG", (std::string(made) + "/bench.log").c_str(), 1);
        return fs::path(made);
    }();
    return folder;
}

const PortableImage& scan() {
    static const PortableImage picture = [] {
        const auto& rgb = BenchImages::rgb16();
        PortableImage p;
        p.width = BenchImages::kWidth;
        p.height = BenchImages::kHeight;
        const size_t n = size_t(p.width * p.height);
        p.rgba.assign(n * 4, 255);
        p.rgba16.emplace(n * 4, uint16_t(65535));
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 3; ++c) {
                (*p.rgba16)[4 * i + c] = rgb[3 * i + c];
                p.rgba[4 * i + c] = uint8_t((uint32_t(rgb[3 * i + c]) + 128) / 257);
            }
        return p;
    }();
    return picture;
}

// The scan opened with its edits made in memory.
std::shared_ptr<Document> edited() {
    auto doc = std::make_shared<Document>(scan(), kScan);
    BenchImages::paintRepairedSquares(*doc, 20000);
    return doc;
}

int64_t bytesOnDisk() {
    int64_t total = 0;
    for (const auto& kind : SavedEdits::keyKinds()) {
        std::error_code ec;
        const auto size = fs::file_size(SavedEdits::payloadURL(kScan, kind), ec);
        if (!ec) total += int64_t(size);
    }
    return total;
}

// The save as the window's thread sees it: the snapshot and the hand-off, nothing more.
void BM_PersistOnCallersThread(benchmark::State& state) {
    dataFolder();
    const auto app = App::make();
    app->doc = edited();
    for (auto _ : state) {
        app->edits.persist();
        state.PauseTiming();
        SavedEdits::settleEdits(kScan);
        state.ResumeTiming();
    }
}

// Until every file has landed (fsync and rename included).
void BM_PersistToDisk(benchmark::State& state) {
    dataFolder();
    const auto app = App::make();
    app->doc = edited();
    for (auto _ : state) {
        app->edits.persist();
        SavedEdits::settleEdits(kScan);
    }
    state.counters["MB on disk"] = double(bytesOnDisk()) / 1e6;
}

// Reading every kind back into a freshly opened document.
void BM_Restore(benchmark::State& state) {
    dataFolder();
    const auto app = App::make();
    app->doc = edited();
    app->edits.persist();
    SavedEdits::settleEdits(kScan);
    size_t hand = 0;
    std::optional<Document> fresh;
    for (auto _ : state) {
        state.PauseTiming();
        fresh.reset();
        fresh.emplace(scan(), kScan);
        state.ResumeTiming();
        benchmark::DoNotOptimize(app->edits.restore(*fresh));
        hand = fresh->touch8->size();
    }
    state.counters["hand px"] = double(hand);
    state.counters["MB on disk"] = double(bytesOnDisk()) / 1e6;
}

}  // namespace

BENCHMARK(BM_PersistOnCallersThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PersistToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
