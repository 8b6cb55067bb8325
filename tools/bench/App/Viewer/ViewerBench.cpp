// The viewer's hot paths: one canvas tile composed with its overlays and the display
// transform, the quick tone preview of a 24-megapixel scan at screen size, and the window's
// share of a tile landing (cutting it to the shown part as an image).

#include <benchmark/benchmark.h>

#include "App/Panels/TileImages.h"
#include "App/Viewer/Tone.h"
#include "QuenbyEngine/Adjustments/Adjustments.h"

namespace {

std::vector<uint8_t> picture(int64_t w, int64_t h) {
    std::vector<uint8_t> px(size_t(w * h * 4));
    for (int64_t i = 0; i < w * h; ++i) {
        px[size_t(4 * i)] = uint8_t(i * 7);
        px[size_t(4 * i + 1)] = uint8_t(i * 3 + 40);
        px[size_t(4 * i + 2)] = uint8_t(200 - i % 150);
        px[size_t(4 * i + 3)] = 255;
    }
    return px;
}

Tiles::Request overlays(int64_t w, int64_t h, std::shared_ptr<const std::vector<uint8_t>> rgba) {
    Tiles::Request r;
    r.rgba = std::move(rgba);
    auto prob = std::make_shared<std::vector<float>>(size_t(w * h));
    for (size_t i = 0; i < prob->size(); ++i) (*prob)[i] = float(i % 97) / 97.0f;
    r.prob = prob;
    r.user = std::make_shared<const std::vector<uint8_t>>(size_t(w * h), 0);
    r.fog = std::make_shared<const std::vector<uint8_t>>(size_t(w * h), 1);
    r.quiet = std::make_shared<const std::vector<uint8_t>>(size_t(w * h), 0);
    r.fence = 0.1f;
    return r;
}

// One full tile (1024 core plus margins) in the middle of a 3000 x 3000 scan, toned and marked.
void ComposeTile(benchmark::State& state) {
    const int64_t w = 3000, h = 3000;
    auto px = picture(w, h);
    AdjustmentState tone;
    tone.exposure = 0.4f;
    tone.contrast = 20;
    Adjustments::apply(tone, px, int(w), int(h));
    const Tiles::Request r = overlays(w, h, std::make_shared<const std::vector<uint8_t>>(std::move(px)));
    Tiles tiles;
    tiles.reset(w, h);
    const Tiles::Tile tile = tiles.items()[4];
    std::vector<uint8_t> out(size_t(tile.tw * tile.th * 4));
    const auto weights = Tiles::Weights::of(0.8);
    for (auto _ : state) {
        Tiles::compose(r, weights, w, h, tile, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("1072 x 1072 tile, marks, fence sitters, fog");
}
BENCHMARK(ComposeTile)->Unit(benchmark::kMillisecond);

// One slider value's quick preview: a 6000 x 4000 scan fitted to a 1600 x 1067 view.
void TonePreviewAtScreenSize(benchmark::State& state) {
    const int64_t w = 6000, h = 4000;
    const auto px = picture(w, h);
    const Tiles::Request r = overlays(w, h, nullptr);
    AdjustmentState tone;
    tone.exposure = 0.3f;
    tone.saturation = 1.2f;
    for (auto _ : state) {
        Tone::Sample s = Tone::sampleArea(px, w, h, Tiles::Rect{0, 0, w - 1, h - 1}, 1600, 1067);
        Adjustments::apply(tone, s.rgba, int(s.columns.size()), int(s.rows.size()));
        std::vector<uint8_t> shown(s.rgba.size());
        Tiles::composeSampled(r, Tiles::Weights::of(1), w, h, s.columns, s.rows, s.rgba, shown.data());
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetLabel("24 MP scan to 1600 x 1067");
}
BENCHMARK(TonePreviewAtScreenSize)->Unit(benchmark::kMillisecond);

// The window thread's work when a tile lands: its shown part as an image.
void TileLanding(benchmark::State& state) {
    Tiles tiles;
    tiles.reset(3000, 3000);
    const Tiles::Tile tile = tiles.items()[4];
    TilePicture p;
    p.w = tile.tw;
    p.h = tile.th;
    p.bgra.assign(size_t(p.w * p.h * 4), 128);
    for (auto _ : state) {
        const ShownTile shown = shownTile(tile, p);
        benchmark::DoNotOptimize(shown.image.constBits());
    }
}
BENCHMARK(TileLanding)->Unit(benchmark::kMillisecond);

}  // namespace
