/*
 * Takes one host render through a full round trip. A scan is made from noise, a render is drawn
 * from it, and decode has to find the map and the look that join them; a small repair painted on
 * the render is then carried back to the sensor, written to a copy and reverted. The order
 * matters: the plain decode that the render is drawn from comes before the hooks are set, and the
 * map and view from the second decode feed renderFromView.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::refusal;
using DNGBuilder::Writer;
namespace fs = std::filesystem;

// The render's sides are 3/4 of the scan's; the 4 / 3 in hostRender and the centre expected in the
// test depend on this ratio.
constexpr int64_t kW = 1600, kH = 1200, kRW = 1200, kRH = 900;

bool logged(const TestSupport::LogCapture& log, const std::string& part) {
    for (const auto& line : log.lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// The products wrap in 32 bits, so the same arguments give the same value on each run. The low 16
// bits over 65535 give 0 to 1, both ends included.
float hash(int64_t x, int64_t y, uint32_t seed) {
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
    v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
    return float(v & 0xFFFF) / 65535.0f;
}

// Blends the hash values at the four corners of the cell around the point. The weights add to 1,
// so the result stays within 0 to 1. With cell 90, x = 45 and y = 0 give the mean of corners (0,
// 0) and (1, 0).
double noise(double x, double y, double cell, uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    const int64_t ix = int64_t(std::floor(fx)), iy = int64_t(std::floor(fy));
    const double ax = fx - double(ix), ay = fy - double(iy);
    return (1 - ay) * ((1 - ax) * hash(ix, iy, seed) + ax * hash(ix + 1, iy, seed)) +
           ay * ((1 - ax) * hash(ix, iy + 1, seed) + ax * hash(ix + 1, iy + 1, seed));
}

// A linear negative scan with structure at every scale.
Bytes scan() {
    DNGBuilder::Spec s;
    s.width = kW, s.height = kH, s.samples = 3;
    s.image.resize(size_t(kW * kH * 3));
    for (int64_t y = 0; y < kH; ++y)
        for (int64_t x = 0; x < kW; ++x) {
            // The weights add to 1, so no sample exceeds 500 + 9000 x 1.6 = 14900, which fits 16
            // bits.
            const double t = 0.45 * noise(double(x), double(y), 90, 1) + 0.35 * noise(double(x), double(y), 23, 2) +
                             0.2 * noise(double(x), double(y), 6, 3);
            for (int c = 0; c < 3; ++c) s.image[size_t((y * kW + x) * 3 + c)] = uint16_t(500 + 9000 * t * (1 + 0.3 * c));
        }
    s.rowsPerStrip = 64;
    return DNGBuilder::build(s);
}

struct ScopedHooks {
    explicit ScopedHooks(const RawLook::RGB8& picture) {
        // Both lambdas hold their own copy of the picture, so the hooks don't depend on the
        // caller's.
        RawLook::setDecodeJPEG([picture](std::span<const uint8_t>) { return std::optional(picture); });
        RawLook::setDecodeFullRender([picture](std::span<const uint8_t>) { return std::optional(picture); });
    }
    ~ScopedHooks() {
        RawLook::setDecodeJPEG(nullptr);
        RawLook::setDecodeFullRender(nullptr);
    }
};

// The host's render: the whole frame at 3/4 scale, turned a little, under a tone curve.
RawLook::RGB8 hostRender(const DNGRepair::Decoded& d) {
    const auto p = d.neg.softPositive().rgba16;
    RawLook::RGB8 out{Bytes(size_t(kRW * kRH * 3)), kRW, kRH};
    const double turn = 0.003, cs = std::cos(turn), sn = std::sin(turn);
    for (int64_t y = 0; y < kRH; ++y)
        for (int64_t x = 0; x < kRW; ++x) {
            // u and v give the pixel's centre in sensor units, counted from the middle of the
            // scan, so the turn leaves the middle where it is.
            const double u = (double(x) + 0.5) * 4 / 3 - kW / 2.0, v = (double(y) + 0.5) * 4 / 3 - kH / 2.0;
            // The turn pushes some edge samples off the scan: for x = y = 0 the row comes out near
            // 600 - 2.4 - 599.3 = -1.7, which the clamp brings to 0.
            const int64_t sx = std::clamp<int64_t>(int64_t(kW / 2.0 + cs * u - sn * v), 0, kW - 1);
            const int64_t sy = std::clamp<int64_t>(int64_t(kH / 2.0 + sn * u + cs * v), 0, kH - 1);
            for (int c = 0; c < 3; ++c) {
                const double t = p[size_t((sy * kW + sx) * 4 + c)] / 65535.0;
                out.rgb[size_t((y * kRW + x) * 3 + c)] = uint8_t(std::lround(255 * std::pow(t, 0.8)));
            }
        }
    return out;
}

TEST(RenderView, AHostsRenderIsRegisteredAndItsRepairCarriedBack) {
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    TestSupport::writeFile(dir / "scan.dng", scan());
    const fs::path file = dir / "scan.dng", view = dir / "scan.rawview";
    const auto plain = DNGRepair::decode(file, view, false, false, std::nullopt, std::nullopt, std::nullopt);
    const RawLook::RGB8 render = hostRender(plain);
    ScopedHooks hooks(render);
    const auto d = DNGRepair::decode(file, view, false, true, Bytes{1}, std::nullopt, DNGRepair::Polarity::negative);
    ASSERT_TRUE(d.renderMap);
    ASSERT_TRUE(d.look);
    EXPECT_TRUE(logged(log, "dng: scan.dng takes Camera Raw's look from the host's render through its map ("));
    EXPECT_TRUE(RenderMap::remembered(file, kRW, kRH));
    const auto centre = d.renderMap->toSensor({600, 450});
    EXPECT_NEAR(centre.first, 800, 3);
    EXPECT_NEAR(centre.second, 600, 3);

    std::vector<uint16_t> render16(size_t(kRW * kRH * 4), 65535);
    // Multiplying by 257 stretches 8 bits over the full 16, as 255 x 257 = 65535. 30000 isn't a
    // multiple of 257, so each colour sample painted below really differs from the render.
    for (int64_t p = 0; p < kRW * kRH; ++p)
        for (int c = 0; c < 3; ++c) render16[size_t(p * 4 + c)] = uint16_t(render.rgb[size_t(p * 3 + c)] * 257);
    auto repaired16 = render16;
    for (int64_t y = 400; y < 410; ++y)
        for (int64_t x = 500; x < 510; ++x)
            for (int c = 0; c < 3; ++c) repaired16[size_t((y * kRW + x) * 4 + c)] = 30000;
    const fs::path copy = dir / "scan-Quenby.dng";
    const auto result = DNGRepair::renderFromView(file, render16, repaired16, kRW, kRH, *d.renderMap, copy, view, nullptr);
    // The 10 x 10 square covers about 13.3 x 13.3 sensor pixels, some 178, or 533 samples in three
    // channels, so both limits leave room.
    EXPECT_GT(result.maskedPixels, 100);
    EXPECT_GT(result.sitesWritten, 300);
    EXPECT_TRUE(logged(log, " through the render: "));
    // Only sensor samples under the repaired square (with a margin for the resampling) change.
    const auto written = DNGRepair::open(copy);
    const auto corner = d.renderMap->toSensor({500, 400}), far = d.renderMap->toSensor({510, 410});
    for (int64_t y = 0; y < kH; ++y)
        for (int64_t x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t((y * kW + x) * 3 + c);
                if (written.samples[i] == d.samples[i]) continue;
                ASSERT_GE(double(x), corner.first - 3);
                ASSERT_LE(double(x), far.first + 3);
                ASSERT_GE(double(y), corner.second - 3);
                ASSERT_LE(double(y), far.second + 3);
            }
    // Reverting has to report as many samples as were written, and the result must equal the scan
    // sample for sample.
    EXPECT_EQ(DNGRepair::revert(copy, dir / "back.dng"), result.sitesWritten);
    EXPECT_EQ(DNGRepair::open(dir / "back.dng").samples, d.samples);

    // Refusals: a repair of another size than the map's, and a scan without a look.
    EXPECT_EQ(refusal([&] {
                  // Only the stated height is off by one; the buffers keep their full size.
                  DNGRepair::renderFromView(file, render16, repaired16, kRW, kRH - 1, *d.renderMap, dir / "x.dng",
                                            view, nullptr);
              }),
              "Couldn't save x.dng\xE2\x80\x94the repair is 1200x899, the render's map 1200x900");
    EXPECT_EQ(refusal([&] {
                  DNGRepair::renderFromView(file, render16, repaired16, kRW, kRH, *d.renderMap, dir / "x.dng",
                                            std::nullopt, nullptr);
              }),
              "Couldn't save x.dng\xE2\x80\x94the frame has no look to carry a render's repair back through");
    EXPECT_FALSE(fs::exists(dir / "x.dng"));
}

}  // namespace
