// The main road's goals on a 24-megapixel 16-bit TIFF: from the open command to the first
// picture of it for the view (goal: under 1 s; both the reduced picture the read offers and the
// first tile of the whole document are timed), with the longest turn of the window's queue
// meanwhile, and the longest stretch the window's thread is kept busy while Detect and Repair
// run on it (goal: under 50 ms). The window's queue is run by hand here; each turn of it is
// timed, and the longest is reported. Every job has a time limit, so the run ends even on a
// slow machine.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "App/App/App.h"
#include "App/Pipeline/SecondWave.h"
#include "BenchImages.h"
#include "EditedDocument.h"
#include "ProcessCpu.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A data folder of the benchmark's own, empty, so that no saved work of an earlier run (or of
// the user's) is restored into the figures. Saves of the last application may still be on their
// lanes: each gets a folder of its own.
std::filesystem::path freshData() {
    static int made = 0;
    const auto data = BenchImages::folder() / "data" / std::to_string(made++);
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    std::filesystem::create_directories(data);
    return data;
}

// An application over `data` (a fresh folder when none is given).
std::shared_ptr<App> application(std::filesystem::path data = {}) {
    if (data.empty()) data = freshData();
    setenv("QUENBY_DATA_DIR", data.c_str(), 1);
    auto app = App::make();
    app->modelFolder = QUENBY_TEST_MODELS;
    app->prefs.secondPass = false;
    return app;
}

struct Turns {
    double longest = 0;    // milliseconds
    double longestCpu = 0;  // milliseconds of the window's thread's own CPU time in one turn
    bool finished = true;  // false: cancelled at the time limit
};

// Starts a job with `begin` (its first turn) and runs the window's queue until the job ends
// and the second look it started (if any) has landed, each turn timed. A job still running
// after `limit` is cancelled, and then given 30 s to stop.
Turns timedJob(App& app, const std::function<void()>& begin, std::chrono::seconds limit) {
    Turns t;
    const auto first = Clock::now();
    const double firstCpu = threadCpuSeconds();
    begin();
    t.longest = ms(Clock::now() - first);
    t.longestCpu = (threadCpuSeconds() - firstCpu) * 1000;

    const auto cancelAt = Clock::now() + limit, giveUpAt = cancelAt + std::chrono::seconds(30);
    while (true) {
        const auto start = Clock::now();
        const double cpu = threadCpuSeconds();
        Dispatch::drainMain();
        t.longest = std::max(t.longest, ms(Clock::now() - start));
        t.longestCpu = std::max(t.longestCpu, (threadCpuSeconds() - cpu) * 1000);
        if (!app.busy && !(app.secondWave && app.secondWave->running())) break;
        const auto now = Clock::now();
        if (t.finished && now > cancelAt) {
            t.finished = false;
            app.cancelJobs();
            app.cancelSecondWave();
        }
        if (now > giveUpAt) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return t;
}

// The read runs on a worker; the window's queue is run meanwhile, each turn timed, until the
// scan is in the editor.
void OpenToFirstTile(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    double longest = 0, longestCpu = 0;
    for (auto _ : state) {
        auto app = application();
        const auto start = Clock::now();
        const double startCpu = threadCpuSeconds();
        app->openPaths({scan}, false);
        longest = std::max(longest, ms(Clock::now() - start));
        longestCpu = std::max(longestCpu, (threadCpuSeconds() - startCpu) * 1000);
        const auto giveUpAt = start + std::chrono::seconds(60);
        while (!app->doc && Clock::now() < giveUpAt) {
            const auto turn = Clock::now();
            const double turnCpu = threadCpuSeconds();
            Dispatch::drainMain();
            longest = std::max(longest, ms(Clock::now() - turn));
            longestCpu = std::max(longestCpu, (threadCpuSeconds() - turnCpu) * 1000);
            if (!app->doc) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!app->doc) {
            state.SkipWithError("the scan did not open within 60 s");
            return;
        }
        const Tiles::Tile tile = app->tiles.items().front();
        Tiles::Request r;
        r.rgba = app->doc->rgba.share();
        std::vector<uint8_t> out(size_t(tile.tw * tile.th * 4));
        Tiles::compose(r, Tiles::Weights::of(1), app->doc->w, app->doc->h, tile, out.data());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Dispatch::drainMain();
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["longest_turn_cpu_ms"] = longestCpu;
    state.SetLabel("24 MP 16-bit LZW TIFF, goal under 1 s");
}
BENCHMARK(OpenToFirstTile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Reopening a scan that holds a saved repair, as after a restart: 200,000 repaired pixels in
// 2,000 marks of 10 x 10 (a tenth of them hand work, with the user's marks on those) and its
// detection map. Every turn of the window's queue is timed from the open command until the scan
// is in the editor and for half a second after (the tiles and what the landing posted).
void ReopenWithSavedRepair(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    const auto data = freshData();
    {
        auto app = application(data);
        app->openPaths({scan}, false);
        while (!app->doc || app->loadingPath) {
            Dispatch::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        BenchImages::paintRepairedSquares(*app->doc, 2000);
        app->persist();
        App::settleEdits(scan);
        App::settleAllEdits(std::chrono::seconds(60));
    }
    double longest = 0, longestCpu = 0;
    int64_t restored = 0;
    for (auto _ : state) {
        auto app = application(data);
        const auto start = Clock::now();
        const auto turn = [&](const std::function<void()>& f) {
            const auto at = Clock::now();
            const double cpu = threadCpuSeconds();
            f();
            longest = std::max(longest, ms(Clock::now() - at));
            longestCpu = std::max(longestCpu, (threadCpuSeconds() - cpu) * 1000);
        };
        turn([&] { app->openPaths({scan}, false); });
        const auto giveUpAt = start + std::chrono::seconds(60);
        while ((!app->doc || app->loadingPath) && Clock::now() < giveUpAt) {
            turn([] { Dispatch::drainMain(); });
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!app->doc) {
            state.SkipWithError("the scan did not open within 60 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const auto after = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < after) {
            turn([] { Dispatch::drainMain(); });
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        restored = app->doc->touch8->size();
        App::settleAllEdits(std::chrono::seconds(60));
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["longest_turn_cpu_ms"] = longestCpu;
    state.counters["hand_px"] = double(restored);
    state.SetLabel("24 MP 16-bit LZW TIFF with a saved repair, goal: no turn over 50 ms");
}
BENCHMARK(ReopenWithSavedRepair)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// From the open command to the first picture of the scan handed to the view: the reduced
// picture the read offers on its way, or (without one, as with QUENBY_OPEN_PREVIEW=0) the first
// tile of the document composed. Each turn of the window's queue meanwhile is timed; the read
// is let finish, untimed, before the next round.
void OpenToFirstPicture(benchmark::State& state) {
    const std::string scan = BenchImages::file("tiff16-lzw.tif").string();
    double longest = 0;
    int previews = 0;
    for (auto _ : state) {
        auto app = application();
        std::optional<Clock::time_point> shown;
        app->host.showReadPreview = [&](std::shared_ptr<const App::ReadPreview>) { shown = Clock::now(); };
        const auto start = Clock::now();
        app->openPaths({scan}, false);
        longest = std::max(longest, ms(Clock::now() - start));
        const auto giveUpAt = start + std::chrono::seconds(60);
        while (!app->doc && !shown && Clock::now() < giveUpAt) {
            const auto turn = Clock::now();
            Dispatch::drainMain();
            longest = std::max(longest, ms(Clock::now() - turn));
            if (!app->doc && !shown) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (shown) {
            ++previews;
        } else if (app->doc) {
            const Tiles::Tile tile = app->tiles.items().front();
            Tiles::Request r;
            r.rgba = app->doc->rgba.share();
            std::vector<uint8_t> out(size_t(tile.tw * tile.th * 4));
            Tiles::compose(r, Tiles::Weights::of(1), app->doc->w, app->doc->h, tile, out.data());
            shown = Clock::now();
        } else {
            state.SkipWithError("the scan did not open within 60 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*shown - start).count());
        while (!app->doc && app->loadingPath && Clock::now() < giveUpAt) {
            Dispatch::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    state.counters["previews"] = previews;
    state.counters["longest_turn_ms"] = longest;
    state.SetLabel("24 MP 16-bit LZW TIFF, goal under 1 s");
}
BENCHMARK(OpenToFirstPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// On dark film with 48 specks, so that the test detector marks the specks alone and the repair
// stays small; each job is cut off after 120 s (reported as finished 0). With a first argument
// of 0 the user has not been asked to contribute, so Repair's landing counts the hand marks for
// the question; with 1 contributing is on, so it captures a correction instead (uploads go to a
// closed port on this machine). A second argument of 1 turns the second look on: Detect then
// lasts until the look has landed.
void MainThreadDuringDetectAndRepair(benchmark::State& state) {
    const std::string scan = BenchImages::file("dusty16-lzw.tif").string();
    const bool contribute = state.range(0) == 1, secondLook = state.range(1) == 1;
    setenv("QUENBY_DOWNLOAD_HOST", "127.0.0.1:9", 1);
    auto app = application();
    app->prefs.contribute = app->prefs.contributeDisclosureShown = contribute;
    app->prefs.secondPass = secondLook;
    app->openPaths({scan}, false);
    while (!app->doc && app->loadingPath) {
        Dispatch::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The networks load on a worker; the jobs are timed once they are in (a loaded machine
    // takes a while, and a job started before would wait for them and end at once).
    const auto modelsBy = Clock::now() + std::chrono::seconds(120);
    while (!app->ensureModels() && Clock::now() < modelsBy) {
        Dispatch::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!app->ensureModels()) {
        const std::string why = "the networks did not load within 120 s: " + app->statusSaid;
        state.SkipWithError(why.c_str());
    }
    Dispatch::drainMain();
    Turns detect, repair;
    for (auto _ : state) {
        detect = timedJob(*app, [&] { app->startDetect(false); }, std::chrono::seconds(120));
        repair = timedJob(*app, [&] { app->runRepair(); }, std::chrono::seconds(120));
    }
    if (app->busy) state.SkipWithError("the job did not stop within 30 s of its cancel");
    state.counters["detect_longest_turn_ms"] = detect.longest;
    state.counters["repair_longest_turn_ms"] = repair.longest;
    state.counters["detect_longest_turn_cpu_ms"] = detect.longestCpu;
    state.counters["repair_longest_turn_cpu_ms"] = repair.longestCpu;
    state.counters["detect_finished"] = detect.finished;
    state.counters["repair_finished"] = repair.finished;
    state.SetLabel(std::string("24 MP 16-bit scan, test networks, ") + (contribute ? "capturing" : "not asked yet") +
                   (secondLook ? ", second look" : "") + ", goal under 50 ms a turn");
}
BENCHMARK(MainThreadDuringDetectAndRepair)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
