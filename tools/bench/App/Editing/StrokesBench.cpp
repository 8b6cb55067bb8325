// Hand strokes on a large scan: the cost of one pointer event of a brush stroke, and a 200-px
// heal stroke from release to landing. The argument is the scan's size in megapixels (16-bit).

#include <benchmark/benchmark.h>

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

std::shared_ptr<App> editor(const std::shared_ptr<Document>& doc) {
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

void HealStroke(benchmark::State& state) {
    auto doc = scan(state.range(0));
    auto app = editor(doc);
    double y = 500;
    for (auto _ : state) {
        app->brushRadius = 4;
        std::vector<std::pair<double, double>> points;
        for (double x = 1000; x < 1200; x += 2) points.emplace_back(x, y);
        App::CanvasPointer e{points[0].first, y, 0, 0, true, false, 0};
        app->pointer(&e, true);
        for (const auto& [x, py] : points) {
            e.x = x;
            app->pointer(&e, false);
        }
        app->release(&e);
        while (app->healing) {
            Dispatch::drainMain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        y += 40;
    }
}
BENCHMARK(HealStroke)->Arg(4)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
