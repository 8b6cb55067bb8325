// Raw DNG decoding and write-back on a 6000 x 4000 14-bit mosaic in 256-pixel lossless JPEG tiles,
// coded by the engine's own encoder (so the tables are what a repaired copy carries).

#include <benchmark/benchmark.h>

#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "tests/support/DNGBuilder.h"

namespace {

constexpr int64_t kWidth = 6000, kHeight = 4000;

// Smooth film-like signal with grain.
std::vector<uint16_t> filmSamples() {
    std::vector<uint16_t> v(size_t(kWidth * kHeight));
    // A fixed seed gives the same mosaic on each call. It must not be zero, since this xorshift
    // would then stay at zero.
    uint32_t r = 12345;
    for (int64_t y = 0; y < kHeight; ++y)
        for (int64_t x = 0; x < kWidth; ++x) {
            r ^= r << 13, r ^= r >> 17, r ^= r << 5;
            const int64_t base = 4000 + (x * 3 + y * 2) % 6000 + ((x & 1) ^ (y & 1)) * 1500;
            // The base runs from 4,000 to 11,499 and the grain from -48 to 48, so samples stay
            // within 3,952 to 11,547, below the 14-bit limit of 16,383.
            v[size_t(y * kWidth + x)] = uint16_t(base + int64_t(r % 97) - 48);
        }
    return v;
}

// Built once on first use and shared by the decode and patch benchmarks, which both call it before
// their timed loops.
const std::vector<uint8_t>& rawFile() {
    static const std::vector<uint8_t> file = [] {
        DNGBuilder::Spec s;
        s.width = kWidth, s.height = kHeight;
        s.image = filmSamples();
        s.compression = 7, s.jpeg.precision = 14;
        s.tiled = true, s.tileW = s.tileH = 256;
        const DNGFile first(DNGBuilder::build(s));
        const auto read = first.samples();
        std::set<int64_t> all;
        // Lists all 24 x 16 = 384 tiles, so the engine codes each one anew instead of keeping the
        // builder's data.
        for (int64_t i = 0; i < read.layout.across * read.layout.down; ++i) all.insert(i);
        return first.patched(read.samples, read.layout, read.frames, all, std::nullopt, {}, {});
    }();
    return file;
}

void BM_DecodeLosslessRaw(benchmark::State& state) {
    const DNGFile file(rawFile());
    for (auto _ : state) {
        auto read = file.samples();
        benchmark::DoNotOptimize(read.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_EncodeTile(benchmark::State& state) {
    const auto samples = filmSamples();
    std::vector<uint16_t> tile(256 * 256);
    // Cuts out the top left tile: the source advances 6,000 samples a row, the target 256.
    for (int64_t y = 0; y < 256; ++y) std::copy_n(samples.begin() + y * kWidth, 256, tile.begin() + y * 256);
    for (auto _ : state) {
        // 128 columns of 2 interleaved components make up the 256 samples of a row, at 14 bits.
        auto bytes = LJ92::encode(tile, {128, 256, 2, 14});
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

// A repair of a few tiles: the copy of the file dominates.
void BM_PatchFourTiles(benchmark::State& state) {
    const DNGFile file(rawFile());
    auto read = file.samples();
    // Changes one sample at (0,0), (300,300), (600,600) and (900,900). With 24 tiles across these
    // fall in tiles 0, 25, 50 and 75, the set passed to patched below; move a point and that set
    // must follow.
    for (int64_t i = 0; i < 4; ++i) read.samples[size_t(i * 300 * kWidth + i * 300)] ^= 0x55;
    for (auto _ : state) {
        auto bytes = file.patched(read.samples, read.layout, read.frames, {0, 25, 50, 75}, std::nullopt, {}, {});
        benchmark::DoNotOptimize(bytes.data());
    }
}

}  // namespace

BENCHMARK(BM_DecodeLosslessRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatchFourTiles)->Unit(benchmark::kMillisecond);
