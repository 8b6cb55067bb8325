// A roll of 1,000 scans: writing the session (goal: within 100 ms), reading it back at launch
// with every file's fingerprint checked (goal: within 1 s), and drawing every filmstrip cell's
// picture from the thumbnail cache (the cut, the turn and the bitmap; goal: a screenful well
// inside one 16 ms frame).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "App/App/App.h"
#include "App/Panels/Bitmap.h"
#include "App/Viewer/Thumbs.h"

namespace fs = std::filesystem;

namespace {

// The session and the scans go to a fresh temporary folder, never the user's.
const fs::path& folder() {
    static const fs::path made = [] {
        char pattern[] = "/tmp/quenby-session-bench-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (!dir) std::abort();
        ::setenv("QUENBY_DATA_DIR", dir, 1);
        ::setenv("QUENBY_LOG", (std::string(dir) + "/bench.log").c_str(), 1);
        return fs::path(dir);
    }();
    return made;
}

std::shared_ptr<App> roll(size_t n) {
    auto app = App::make(App::Host{}, Prefs{});
    const fs::path scans = folder() / "roll";
    fs::create_directories(scans);
    for (size_t i = 0; i < n; ++i) {
        const fs::path p = scans / ("frame-" + std::to_string(i) + ".tif");
        if (!fs::exists(p)) std::ofstream(p) << "scan " << i;
        StripEntry e;
        e.path = SavedEdits::canonicalPath(p.string());
        e.threshold = 0.5f;
        e.hasDetection = i % 3 == 0;
        e.rotation = int64_t(90 * (i % 4));
        if (i % 5 == 0) e.crop = std::vector<double>{0.1, 0.1, 0.8, 0.8};
        app->filmstrip.strip.push_back(std::move(e));
    }
    return app;
}

void SaveSession(benchmark::State& state) {
    auto app = roll(size_t(state.range(0)));
    for (auto _ : state) app->filmstrip.saveSession();
}
BENCHMARK(SaveSession)->Arg(1000)->Unit(benchmark::kMillisecond);

void RestoreSession(benchmark::State& state) {
    {
        auto writer = roll(size_t(state.range(0)));
        writer->filmstrip.saveSession();
    }
    for (auto _ : state) {
        auto app = App::make(App::Host{}, Prefs{});
        benchmark::DoNotOptimize(app->filmstrip.restoreSession());
        if (app->filmstrip.strip.size() != size_t(state.range(0)))
            state.SkipWithError("the session did not come back whole");
    }
}
BENCHMARK(RestoreSession)->Arg(1000)->Unit(benchmark::kMillisecond);

// Every cell of a 1,000-image strip: its cached thumbnail cut and turned as the cell shows it.
void StripCellPictures(benchmark::State& state) {
    Thumb t;
    t.w = 240;
    t.h = 160;
    t.bgra.assign(size_t(4 * t.w * t.h), 128);
    const std::vector<double> crop{0.1, 0.1, 0.8, 0.8};
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            Thumb shown = App::croppedThumb(t, i % 5 == 0 ? std::optional(crop) : std::nullopt);
            auto turned = Thumbs::turn(std::move(shown.bgra), shown.w, shown.h, 90 * (i % 4));
            shown.bgra = std::move(turned.buf);
            shown.w = turned.w;
            shown.h = turned.h;
            benchmark::DoNotOptimize(bitmap(shown));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StripCellPictures)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
