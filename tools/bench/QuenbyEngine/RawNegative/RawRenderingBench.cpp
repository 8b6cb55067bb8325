// Raw rendering on a 6000 x 4000 RGGB mosaic: building the negative (linearisation and
// demosaic), the soft positive, the look applied to it, and a small repair taken off the look and
// carried back to the sensor.

#include <benchmark/benchmark.h>

#include <cmath>

#include "QuenbyEngine/RawLook/RawLook.h"
#include "QuenbyEngine/RawNegative/RawNegative.h"

namespace {

constexpr int64_t kWidth = 6000, kHeight = 4000;

struct Scan {
    std::vector<uint16_t> samples;
    DNGFile::Layout layout;
    DNGFile::Calibration cal;
};

// Built on the first call and kept, so that the benchmarks all read the same mosaic.
const Scan& scan() {
    static const Scan s = [] {
        Scan out;
        out.samples.resize(size_t(kWidth * kHeight));
        // The seed must not be zero: the xorshift below maps zero to zero, and the noise would
        // vanish.
        uint32_t r = 12345;
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x) {
                r ^= r << 13, r ^= r >> 17, r ^= r << 5;
                // A diagonal ramp, 1500 more where x + y is odd, and noise of 0 to 96. Values run
                // from 1500 to at most 12095, between the black and white levels set below. At x =
                // 1, y = 0 the sum is 3003 plus noise.
                out.samples[size_t(y * kWidth + x)] =
                    uint16_t(1500 + (x * 3 + y * 2) % 9000 + ((x & 1) ^ (y & 1)) * 1500 + r % 97);
            }
        out.layout.width = kWidth, out.layout.height = kHeight, out.layout.samples = 1;
        out.layout.tileW = out.layout.tileH = 256;
        // Rounds up so that a partial last tile counts: 6000 / 256 gives 24 across, 4000 / 256
        // gives 16 down.
        out.layout.across = (kWidth + 255) / 256, out.layout.down = (kHeight + 255) / 256;
        out.cal.activeW = kWidth, out.cal.activeH = kHeight;
        // The 1s fall where x + y is odd, the same sites the samples make brighter.
        out.cal.cfa = std::vector<std::vector<int64_t>>{{0, 1}, {1, 2}};
        out.cal.black = {512};
        out.cal.white = {16383};
        out.cal.defaultCrop = {0, 0, double(kWidth), double(kHeight)};
        return out;
    }();
    return s;
}

RawLook curveLook() {
    RawLook look = RawLook::neutral();
    // The exponents are 0.7, 0.8 and 0.9, so each channel gets its own rising curve that lifts the
    // tones. Entry 127 is about 0.61 in the first channel and 0.53 in the third.
    for (size_t c = 0; c < 3; ++c)
        for (int k = 0; k < 256; ++k) look.c1[c][size_t(k)] = float(std::pow((k + 0.5) / 256, 0.7 + 0.1 * double(c)));
    return look;
}

void BM_BuildNegative(benchmark::State& state) {
    for (auto _ : state) {
        RawNegative neg(scan().samples, scan().layout, scan().cal);
        benchmark::DoNotOptimize(neg.lin.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_SoftPositiveWithLook(benchmark::State& state) {
    // Made before the loop, so the linearisation and demosaic stay out of this time.
    const RawNegative neg(scan().samples, scan().layout, scan().cal);
    const RawLook look = curveLook();
    for (auto _ : state) {
        // The look is applied in place, so each iteration needs a new positive.
        auto p = neg.softPositive();
        look.apply(p.rgba, p.rgba16);
        benchmark::DoNotOptimize(p.rgba16.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// 200 marks of 12 x 12 pixels repaired on the look-applied positive.
void BM_RepairBackToTheSensor(benchmark::State& state) {
    const RawNegative neg(scan().samples, scan().layout, scan().cal);
    const RawLook look = curveLook();
    const auto plain = neg.softPositive();
    // The positive without the look is kept apart, as both the unapply and the carry back take it
    // below.
    auto shown = plain;
    look.apply(shown.rgba, shown.rgba16);
    auto repaired = shown.rgba16;
    for (int64_t m = 0; m < 200; ++m) {
        // The modulus keeps all 12 columns and rows inside the picture; mark 7 starts at x = 851,
        // y = 303. Flipping one bit moves a value by 1024 up or down without overflow, and leaves
        // alpha alone.
        const int64_t x0 = (m * 977) % (kWidth - 12), y0 = (m * 613) % (kHeight - 12);
        for (int64_t y = y0; y < y0 + 12; ++y)
            for (int64_t x = x0; x < x0 + 12; ++x)
                for (int64_t c = 0; c < 3; ++c) repaired[size_t((y * kWidth + x) * 4 + c)] ^= 0x0400;
    }
    for (auto _ : state) {
        const auto soft = look.unapply(repaired, shown.rgba16, plain.rgba16, kWidth, kHeight, false);
        // The shared scan is const, so each iteration carries the repair into its own copy, whose
        // cost is part of the time.
        auto samples = scan().samples;
        const auto carried = neg.carryBack(plain.rgba16, soft, samples);
        benchmark::DoNotOptimize(carried.sites);
    }
}

}  // namespace

BENCHMARK(BM_BuildNegative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftPositiveWithLook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairBackToTheSensor)->Unit(benchmark::kMillisecond);

