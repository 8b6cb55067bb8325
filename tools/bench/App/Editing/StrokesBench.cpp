// Hand strokes on a large scan: the cost of one pointer event of a brush stroke, and a 200-px
// heal stroke from release to landing. The argument is the scan's size in megapixels (16-bit).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "App/App/App.h"
#include "Platform/Dispatch/Dispatch.h"

namespace {

std::shared_ptr<Document> scan(int64_t megapixels) {
    PortableImage p;
    p.width = 10000;
    p.height = megapixels * 100;
    const size_t n = size_t(p.width * p.height);
    p.rgba.assign(4 * n, 255);
    p.rgba16.emplace(4 * n, uint16_t(65535));
    uint32_t seed = 1;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t v = uint8_t(110 + ((seed >> 16) & 15));
        for (size_t c = 0; c < 3; ++c) {
            p.rgba[4 * i + c] = v;
            (*p.rgba16)[4 * i + c] = uint16_t(v * 257);
        }
    }
    return std::make_shared<Document>(std::move(p), "/bench/scan.tif");
}

// Saved edits and the log go to a fresh temporary folder, never the user's.
void privateDataFolder() {
    static const bool made = [] {
        char pattern[] = "/tmp/quenby-strokes-bench-XXXXXX";
        const char* folder = ::mkdtemp(pattern);
        if (!folder) std::abort();
        ::setenv("QUENBY_DATA_DIR", folder, 1);
        ::setenv("QUENBY_LOG", (std::string(folder) + "/bench.log").c_str(), 1);
        return true;
    }();
    (void)made;
}

std::shared_ptr<App> editor(const std::shared_ptr<Document>& doc) {
    privateDataFolder();
    auto app = App::make(App::Host{}, Prefs{});
    app->setDoc(doc);
    app->setTool(App::Tool::brush);
    app->brushRadius = 20;
    return app;
}

void BrushEvent(benchmark::State& state) {
    auto doc = scan(state.range(0));
    auto app = editor(doc);
    App::CanvasPointer e{1000, 1000, 1000, 1000, true, false, 0};
    app->pointer(&e, true);
    for (auto _ : state) {
        e.x += 3;  // 60 events a second of a fast hand
        if (e.x > 9000) e.x = 1000, e.y += 50;
        app->pointer(&e, false);
    }
    app->painting = false;
}
BENCHMARK(BrushEvent)->Arg(4)->Arg(100)->Unit(benchmark::kMicrosecond);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A 200-px brush stroke at row y, released, until its heal has landed; the seconds the window's
// thread spent in the stroke's events, the release and the work posted back to it.
double healOnce(App& app, double y) {
    app.brushRadius = 4;
    double window = 0;
    const auto timed = [&](auto&& work) {
        const auto t0 = Clock::now();
        work();
        window += secondsSince(t0);
    };
    App::CanvasPointer e{1000, y, 0, 0, true, false, 0};
    timed([&] { app.pointer(&e, true); });
    for (double x = 1000; x < 1200; x += 2) {
        e.x = x;
        timed([&] { app.pointer(&e, false); });
    }
    timed([&] { app.release(&e); });
    while (app.healing) {
        timed([] { Dispatch::drainMain(); });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return window;
}

// The document's first edit splits the working picture off the scan as loaded (one copy of the
// frame); it is healed once before the timing, so the figure is the cost of every later stroke.
void HealStroke(benchmark::State& state) {
    auto doc = scan(state.range(0));
    auto app = editor(doc);
    healOnce(*app, 30);
    int64_t k = 0;
    double window = 0;
    for (auto _ : state) {
        // A fresh row each time, inside even the smallest scan (400 rows).
        window += healOnce(*app, double(70 + (40 * k++) % (doc->h - 100)));
    }
    state.counters["window_ms"] = benchmark::Counter(1000 * window / double(state.iterations()));
}
BENCHMARK(HealStroke)->Arg(4)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
