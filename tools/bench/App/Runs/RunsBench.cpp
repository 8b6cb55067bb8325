// The main road's goals on a 24-megapixel 16-bit TIFF: from the open command to the first
// canvas tile composed (goal: under 1 s), and the longest stretch the window's thread is kept
// busy while Detect and Repair run on it (goal: under 50 ms). The window's queue is run by
// hand here; each turn of it is timed, and the longest is reported.

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "App/App/App.h"
#include "BenchImages.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::shared_ptr<App> application() {
    auto app = App::make();
    app->modelFolder = QUENBY_TEST_MODELS;
    app->prefs.secondPass = false;
    return app;
}

// Runs the window's queue until the job ends; answers the longest single turn in milliseconds.
double longestTurnUntilIdle(App& app) {
    double longest = 0;
    while (true) {
        const auto start = Clock::now();
        Dispatch::drainMain();
        longest = std::max(longest, ms(Clock::now() - start));
        if (!app.busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return longest;
}

void OpenToFirstTile(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    for (auto _ : state) {
        auto app = application();
        const auto start = Clock::now();
        app->openPaths({scan}, false);
        const Tiles::Tile tile = app->tiles.items().front();
        Tiles::Request r;
        r.rgba = app->doc->rgba.share();
        std::vector<uint8_t> out(size_t(tile.tw * tile.th * 4));
        Tiles::compose(r, Tiles::Weights::of(1), app->doc->w, app->doc->h, tile, out.data());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Dispatch::drainMain();
    }
    state.SetLabel("24 MP 16-bit LZW TIFF, goal under 1 s");
}
BENCHMARK(OpenToFirstTile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void MainThreadDuringDetectAndRepair(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    auto app = application();
    app->openPaths({scan}, false);
    app->ensureModels();
    Dispatch::drainMain();
    double detect = 0, repair = 0;
    for (auto _ : state) {
        app->startDetect(false);
        detect = std::max(detect, longestTurnUntilIdle(*app));
        app->runRepair();
        repair = std::max(repair, longestTurnUntilIdle(*app));
    }
    state.counters["detect_longest_turn_ms"] = detect;
    state.counters["repair_longest_turn_ms"] = repair;
    state.SetLabel("24 MP scan, test networks, goal under 50 ms a turn");
}
BENCHMARK(MainThreadDuringDetectAndRepair)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
