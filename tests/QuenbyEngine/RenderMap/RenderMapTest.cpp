/*
 * Checks the map from a render to sensor coordinates, from the polynomial itself up to the fit
 * that finds it from pixels. Maps with known coefficients are tried forwards, backwards, as JSON
 * and in the cache, then used to warp images and planes. The solvers and the start taken from a
 * crop are tried on their own. The last test makes a render from a synthetic sensor plane through
 * a known map, hands fit a start slightly off, and compares the result with the known map.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"
#include "support/LogCapture.h"
#include "support/RenderMaps.h"

namespace {

using RenderMaps::identity;

using Lum = RenderMap::Lum;

// Render to sensor x = s X + ox, y = s Y + oy, turned by `turn` radians about the render's centre.
RenderMap similarity(int64_t w, int64_t h, double s, double ox, double oy, double turn = 0) {
    // u and v are measured from the render's centre in half sizes, so they run from -1 to 1. For w
    // = 300, s = 2, ox = 10 and no turn, cx starts 310, 300: the left edge, u = -1, lands on 10
    // and the right edge on 610. The seven zero terms keep the map affine.
    RenderMap m;
    const double c = std::cos(turn), n = std::sin(turn), hw = double(w) / 2, hh = double(h) / 2;
    // x = ox + s (hw + c hw u - n hh v), y = oy + s (hh + n hw u + c hh v)
    m.cx = {ox + s * hw, s * c * hw, -s * n * hh, 0, 0, 0, 0, 0, 0, 0};
    m.cy = {oy + s * hh, s * n * hw, s * c * hh, 0, 0, 0, 0, 0, 0, 0};
    m.renderW = w, m.renderH = h;
    return m;
}

TEST(RenderMapModel, MapsBoundsSummaryAndForm) {
    const RenderMap id = identity(300, 200);
    for (auto p : {RenderMap::Point{0, 0}, {123.25, 77.5}, {300, 200}}) {
        const auto s = id.toSensor(p);
        EXPECT_NEAR(s.first, p.first, 1e-9);
        EXPECT_NEAR(s.second, p.second, 1e-9);
        const auto r = id.toRender(p);
        EXPECT_NEAR(r.first, p.first, 1e-9);
        EXPECT_NEAR(r.second, p.second, 1e-9);
    }
    RenderMap curved = similarity(300, 200, 1.5, 10, 20);
    // Terms past the first three bend the map, so the way back is held to 0.01 here instead of
    // 1e-9.
    curved.cx[3] = 4, curved.cy[9] = -3, curved.cx[7] = 2;
    const auto back = curved.toRender(curved.toSensor({40, 150}));
    EXPECT_NEAR(back.first, 40, 0.01);
    EXPECT_NEAR(back.second, 150, 0.01);
    RenderMap singular = id;
    singular.cx[1] = singular.cx[2] = 0;
    // With both linear terms of x gone, many render points share one sensor x and there is no way
    // back. The result is NaN, which a caller has to test for before using it as a position.
    EXPECT_TRUE(std::isnan(singular.toRender({5, 5}).first));

    const auto b = similarity(300, 200, 2, 10, 20).renderBounds();
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->x0, 10, 1e-9);
    EXPECT_NEAR(b->y1, 420, 1e-9);
    EXPECT_FALSE(similarity(300, 200, 1, 0, 0, 2 * M_PI / 180).renderBounds());
    // A turn of one degree still has bounds and one of two degrees has none, so the limit lies
    // between them.
    EXPECT_TRUE(similarity(300, 200, 1, 0, 0, 1 * M_PI / 180).renderBounds());

    RenderMap m = id;
    m.cells = 412, m.medianResidual = 0.84, m.p90Residual = 1.86;
    EXPECT_EQ(m.summary(), "412 cells, residual median 0.8 px, p90 1.9 px");
    const auto j = m.toJSON();
    const auto again = RenderMap::fromJSON(j);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cx, m.cx);
    EXPECT_EQ(again->cells, 412);
    // A stored map is taken whole or not at all: a missing key, nine coefficients in place of ten,
    // or a number kept as text each give no map.
    auto noP90 = j;
    noP90.erase("p90Residual");
    EXPECT_FALSE(RenderMap::fromJSON(noP90));
    auto nine = j;
    nine["cy"].erase(9);
    EXPECT_FALSE(RenderMap::fromJSON(nine));
    auto text = j;
    text["renderW"] = "300";
    EXPECT_FALSE(RenderMap::fromJSON(text));
}

TEST(RenderMapModel, Cache) {
    const RenderMap m = identity(30, 20);
    RenderMap::remember(m, "/tmp/raws/a.dng");
    // Paths match after "." and ".." are resolved, and the render's size has to match as well.
    // Asking with the wrong size leaves the entry in place, which is why the right size is asked
    // for again afterwards.
    EXPECT_TRUE(RenderMap::remembered("/tmp/raws/x/../a.dng", 30, 20));
    EXPECT_FALSE(RenderMap::remembered("/tmp/raws/a.dng", 31, 20));
    EXPECT_TRUE(RenderMap::remembered("/tmp/raws/a.dng", 30, 20));
    RenderMap::forget("/tmp/raws/./a.dng");
    EXPECT_FALSE(RenderMap::remembered("/tmp/raws/a.dng", 30, 20));
    RenderMap::forget("/tmp/raws/never.dng");
}

TEST(RenderWarp, ThroughTheSparseGrid) {
    const int64_t w = 100, h = 40;
    std::vector<uint16_t> render(size_t(w * h * 4));
    // Neighbouring pixels differ by 4 * 37 = 148 in a channel, except where the values wrap, so
    // sampling a fraction of a pixel off would break the exact comparison below.
    for (size_t i = 0; i < render.size(); ++i) render[i] = uint16_t((i * 37) % 60000);
    const auto out = identity(w, h).warpToSensor(render, w, h);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const size_t p = size_t(y * w + x);
            const bool edge = x == w - 1 || y == h - 1;
            ASSERT_EQ(out.covered[p], edge ? 0 : 1) << x << "," << y;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out.rgba16[p * 4 + c], edge ? 0 : render[p * 4 + c]) << x << "," << y;
            // Covered pixels get full alpha whatever fourth value the render holds, and uncovered
            // ones are zero there too.
            ASSERT_EQ(out.rgba16[p * 4 + 3], edge ? 0 : 65535);
        }
    // Outside the sensor, a singular map, or a short render: nothing covered.
    for (const RenderMap& m : {similarity(w, h, 1, 5000, 0), [&] {
             RenderMap s = identity(w, h);
             s.cx[1] = s.cx[2] = 0;
             return s;
         }()}) {
        const auto o = m.warpToSensor(render, w, h);
        EXPECT_EQ(std::count(o.covered.begin(), o.covered.end(), 1), 0);
        EXPECT_EQ(std::count(o.rgba16.begin(), o.rgba16.end(), 0), int64_t(o.rgba16.size()));
    }
    EXPECT_EQ(identity(w, h).warpToSensor(std::span(render).first(10), w, h).covered, std::vector<uint8_t>(size_t(w * h)));

    // Planes both ways: a half-scale map.
    std::vector<float> plane(size_t(w * h));
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = float(i % w) + 0.25f;
    const RenderMap half = similarity(w, h, 0.5, 0, 0);
    const auto onSensor = half.resample(plane, 50, 20);
    // The centre of sensor pixel 10 is 10.5, which is 21 in the render, or pixel position 20.5.
    // The plane holds x + 0.25, hence 20.75. Leaving out the half-pixel centres would give 20.25.
    EXPECT_NEAR(onSensor[size_t(5 * 50 + 10)], 20.75f, 1e-3);
    const auto toRender = half.resampleToRender(onSensor, 50, 20);
    // Render pixel 40 has its centre at 40.5, which is 20.25 on the sensor, or position 19.75. The
    // sensor plane holds 2 x + 0.75, so the expected value is again 40.25.
    EXPECT_NEAR(toRender[size_t(10 * w + 40)], 40.25f, 0.6);
    EXPECT_EQ(half.resampleToRender(std::span(onSensor).first(999), 50, 20), std::vector<float>(size_t(w * h), 0.0f));
}

TEST(Registration, PlanesAndSolvers) {
    const auto rgb = Lum::fromRGB(std::vector<uint8_t>{255, 255, 255, 255, 0, 0}, 2, 1);
    EXPECT_FLOAT_EQ(rgb.v[0], 1.0f);
    EXPECT_FLOAT_EQ(rgb.v[1], 1.0f / 3);
    // The fourth byte is left out of the mean, so 7 has no effect.
    EXPECT_FLOAT_EQ(Lum::fromRGBA(std::vector<uint8_t>{255, 0, 0, 7}, 1, 1).v[0], 1.0f / 3);

    Lum flat(std::vector<float>(30 * 20, 0.25f), 30, 20);
    for (float v : flat.blurred(2.0).v) ASSERT_NEAR(v, 0.25f, 1e-6);
    for (float v : flat.highPassed(1.0).v) ASSERT_NEAR(v, 0.0f, 1e-6);
    Lum spike(std::vector<float>(41, 0.0f), 41, 1);
    spike.v[20] = 1;
    const auto b2 = spike.blurred(2.0).v, b03 = spike.blurred(0.3).v;
    EXPECT_GT(b2[14], 0);  // 13 taps reach 6 away
    EXPECT_EQ(b2[13], 0);
    EXPECT_GT(b03[19], 0);  // 3 taps
    EXPECT_EQ(b03[18], 0);
    Lum big(std::vector<float>(100 * 40, 1.0f), 100, 40);
    const auto r = big.reduced(16);
    // Only whole blocks of 16 count: 100 / 16 gives 6 and 40 / 16 gives 2, and the remaining
    // columns and rows are dropped.
    EXPECT_EQ(r.w, 6);
    EXPECT_EQ(r.h, 2);
    EXPECT_FLOAT_EQ(r.v[0], 1.0f);

    // The matrix is stored row by row. Its zero in the first place makes a row exchange necessary;
    // without one the elimination would divide by zero.
    EXPECT_EQ(*RenderMap::gauss({0, 1, 1, 0}, {2, 3}), (std::vector<double>{3, 2}));
    EXPECT_FALSE(RenderMap::gauss({1, 2, 2, 4}, {1, 1}));

    const Homography truth{{1.2, 0.1, 30, -0.05, 0.9, 12, 0.0001, -0.00005, 1}};
    std::vector<std::array<double, 4>> pairs;
    for (double u : {0.0, 100.0, 250.0, 400.0})
        for (double v : {0.0, 150.0, 300.0}) {
            const auto [x, y] = truth.apply(u, v);
            pairs.push_back({u, v, x, y});
        }
    std::vector<double> weights(pairs.size(), 1.0);
    // A wild pair with weight 0 must not move the fit. Pairs and weights are matched by position,
    // so both lists grow together.
    pairs.push_back({10, 10, 9999, -9999});
    weights.push_back(0);
    const auto fitted = Homography::fit(pairs, weights, 400, 300);
    ASSERT_TRUE(fitted);
    // A homography is defined only up to a common factor, so comparing the numbers directly relies
    // on fit returning the last one as 1, as in `truth`.
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(fitted->h[i], truth.h[i], 1e-6 * std::max(1.0, std::fabs(truth.h[i])));
    const auto inv = truth.inverse();
    ASSERT_TRUE(inv);
    const auto [x, y] = truth.apply(77, 33);
    const auto [u, v] = inv->apply(x, y);
    EXPECT_NEAR(u, 77, 1e-9);
    EXPECT_NEAR(v, 33, 1e-9);
    EXPECT_FALSE(Homography::fit(pairs, std::vector<double>(pairs.size(), 0.0), 400, 300));
    EXPECT_FALSE((Homography{{1, 2, 3, 2, 4, 6, 0, 0, 0}}.inverse()));
}

TEST(Registration, StartFromTheCrop) {
    TestSupport::LogCapture log;
    DNGFile::Calibration cal;
    cal.activeW = 6000, cal.activeH = 4000;
    cal.defaultCrop = {0, 0, 6000, 4000};
    const DNGRepair::Crop whole;
    auto a = whole.renderStart(cal, 1, 3000, 2000);
    EXPECT_DOUBLE_EQ(a.a, 2);
    EXPECT_DOUBLE_EQ(a.e, 2);
    EXPECT_DOUBLE_EQ(a.b, 0);
    EXPECT_DOUBLE_EQ(a.f, 0);
    // The start reads x = a X + b Y + c and y = d X + e Y + f. Under orientation 6 the render's
    // corner (0, 0) falls on the sensor's (0, 4000), and a step to the right in the render moves
    // two sensor pixels up.
    a = whole.renderStart(cal, 6, 2000, 3000);
    EXPECT_NEAR(a.a, 0, 1e-12);
    EXPECT_NEAR(a.b, 2, 1e-12);
    EXPECT_NEAR(a.d, -2, 1e-12);
    EXPECT_NEAR(a.e, 0, 1e-12);
    EXPECT_NEAR(a.f, 4000, 1e-9);
    a = whole.renderStart(cal, 1, 1000, 1000);
    // The square box keeps the area of the 6000 x 4000 one: its side is sqrt(24000000) = 4899, and
    // it is centred, so c = (6000 - 4899) / 2 = 550.5. Vertically it is taller than the sensor,
    // which makes f negative.
    EXPECT_NEAR(a.a, 4.899, 1e-3);
    EXPECT_NEAR(a.c, 550.5, 0.1);
    EXPECT_NEAR(a.f, -449.5, 0.1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "rendermap: start box 1.50:1 against the render's 1.00:1; taken at the render's shape");
}

// A sensor plane with structure at every scale.
Lum texture(int64_t w, int64_t h) {
    auto hash = [](int64_t x, int64_t y, uint32_t seed) {
        uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
        v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
        return float(v & 0xFFFF) / 65535.0f;
    };
    auto noise = [&](double x, double y, double cell, uint32_t seed) {
        const double fx = x / cell, fy = y / cell;
        const int64_t ix = int64_t(std::floor(fx)), iy = int64_t(std::floor(fy));
        const double ax = fx - double(ix), ay = fy - double(iy);
        return (1 - ay) * ((1 - ax) * hash(ix, iy, seed) + ax * hash(ix + 1, iy, seed)) +
               ay * ((1 - ax) * hash(ix, iy + 1, seed) + ax * hash(ix + 1, iy + 1, seed));
    };
    Lum l(std::vector<float>(size_t(w * h)), w, h);
    // The weights add up to 1 and the noise lies in 0 to 1, so the samples do too. The hash
    // depends on position and seed alone, which makes each run see the same picture.
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            l.v[size_t(y * w + x)] = float(0.45 * noise(double(x), double(y), 90, 1) +
                                           0.35 * noise(double(x), double(y), 23, 2) +
                                           0.2 * noise(double(x), double(y), 6, 3));
    return l;
}

TEST(RenderMapFit, RegistersAScaledCropOfThePositive) {
    TestSupport::LogCapture log;
    const Lum positive = texture(1600, 1200);
    // The host's render: the sensor from (80, 60) at 1/1.2 scale, slightly turned.
    const int64_t rw = 1200, rh = 900;
    // The render spans about 80 to 1520 of 1600 across and 60 to 1140 of 1200 down, and the turn
    // moves its edges by some 3 pixels, so it stays inside the plane.
    const RenderMap truth = similarity(rw, rh, 1.2, 80, 60, 0.004);
    Lum render(std::vector<float>(size_t(rw * rh)), rw, rh);
    for (int64_t y = 0; y < rh; ++y)
        for (int64_t x = 0; x < rw; ++x) {
            const auto [sx, sy] = truth.toSensor({double(x) + 0.5, double(y) + 0.5});
            render.v[size_t(y * rw + x)] = positive.sample(sx, sy);
        }
    // Start a little off, as a crop box would.
    RenderMap::Affine start;
    // At the render's centre (600, 450) this start gives (796, 612.5) where `truth` gives (800,
    // 600), and it has no turn. The fit must therefore correct scale, shift and rotation to come
    // within 3 pixels below.
    start.a = 1.21, start.b = 0, start.c = 70, start.d = 0, start.e = 1.21, start.f = 68;
    const auto map = RenderMap::fit(render, positive, start, [] { return true; });
    ASSERT_TRUE(map);
    EXPECT_GE(map->cells, 24);
    EXPECT_LE(map->medianResidual, 4.0);
    EXPECT_EQ(map->renderW, rw);
    for (auto p : {RenderMap::Point{100, 100}, {600, 450}, {1100, 800}}) {
        const auto got = map->toSensor(p), want = truth.toSensor(p);
        EXPECT_NEAR(got.first, want.first, 3) << p.first;
        EXPECT_NEAR(got.second, want.second, 3) << p.first;
    }
    bool summary = false;
    for (const auto& line : log.lines()) summary |= line.starts_with("rendermap: ") && line.find(" cells, residual median ") != std::string::npos;
    EXPECT_TRUE(summary);

    // Cancelled at once: nothing, before any candidate is scored.
    TestSupport::LogCapture quiet;
    // The callback answers whether to go on: true lets the fit run, and false ends it without a
    // map.
    EXPECT_FALSE(RenderMap::fit(render, positive, start, [] { return false; }));
    for (const auto& line : quiet.lines()) EXPECT_EQ(line.find("lineup"), std::string::npos) << line;
    // Another picture does not line up.
    EXPECT_FALSE(RenderMap::fit(texture(1200, 900), Lum(std::vector<float>(1600 * 1200, 0.5f), 1600, 1200), start,
                                nullptr));
}

}  // namespace
