/*
 * Runs the detection engine on gray pictures with a fake detector and checks how tile answers are
 * blended into one map. Tiles of 1024 pixels start every 896; each answer is weighted by a Hann
 * window in x and in y, and the sum is divided by the summed weights, or set to zero where those
 * are at most 1e-8. The fakes answer with a constant, the tile's number or a value made from pixel
 * and tile origin, so the expected blend can be computed independently. Further tests cover lanes,
 * failures, cancellation, progress and when the network gives memory back.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "DetectionFakes.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

using namespace DetectionFakes;

namespace {

// A value per tile: tiles are numbered in grid order from 1.
FakeDetector::Value perTile() {
    // For a 1024 x 1024 picture there are two columns, so the tile at 896,896 gets 1 * 2 + 1 + 1 =
    // 4.
    return [](const TileCall& c, int, int) {
        const int columns = static_cast<int>(DetectionEngine::tileOrigins(c.width).size());
        return static_cast<float>((c.oy / 896) * columns + c.ox / 896 + 1);
    };
}

FloatPlane native(FakeDetector& net, int width, int height, const ShouldContinue& go = {},
                  const DetectionEngine::Progress& progress = {}, bool packRows = false) {
    // The empty deleter leaves ownership with the test, whose fake lives on its stack; the engine
    // is gone when this function returns, before the fake is.
    auto shared = std::shared_ptr<DetectorNet>(&net, [](DetectorNet*) {});
    DetectionEngine engine(shared, "test.onnx");
    const auto rgba = grayPicture(width, height);
    return engine.probabilityMapNative(rgba, width, height, go, progress, 0, packRows);
}

float at(const FloatPlane& map, int width, int x, int y) { return map[static_cast<size_t>(y) * width + x]; }

}  // namespace

TEST(TileBlending, TileOriginsFollowTheStride) {
    struct Case {
        int extent;
        std::vector<int> origins;
    };
    // A tile starts at every multiple of 896 below the extent, even where the tile before already
    // reaches the end: 897 pixels fit in one tile of 1024 and still get two.
    const Case cases[] = {{0, {}},        {1, {0}},          {896, {0}},
                          {897, {0, 896}}, {1024, {0, 896}}, {1025, {0, 896}},
                          {1792, {0, 896}}, {1793, {0, 896, 1792}}};
    for (const auto& c : cases) EXPECT_EQ(DetectionEngine::tileOrigins(c.extent), c.origins) << c.extent;
}

TEST(TileBlending, HannWindowEndsAtZero) {
    const auto& w = DetectionEngine::hannWindow();
    ASSERT_EQ(w.size(), 1024u);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[1023], 0.0f);
    for (int i = 1; i < 1023; ++i) ASSERT_GT(w[i], 0.0f) << i;
    EXPECT_NEAR(w[511], 1.0f, 1e-5);
}

TEST(TileBlending, SingleTilePictureKeepsTheNetworksValues) {
    FakeDetector net(constant(0.5f));
    const auto map = native(net, 500, 300);
    EXPECT_EQ(net.calls(), (std::vector<TileCall>{{500, 300, 0, 0, 1024}}));
    const auto& w = DetectionEngine::hannWindow();
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 500; ++x) {
            // Row 0 and column 0 have no weight at all (the window starts at 0); right beside
            // them the weight is still too small to divide by.
            ASSERT_EQ(at(map, 500, x, y), w[x] * w[y] > 1e-8f ? 0.5f : 0.0f) << x << "," << y;
        }
    }
    // w[1] is about 9.4e-6. Its square, 8.9e-11, is below 1e-8, while w[1] * w[150] is about
    // 1.9e-6 and can be divided by.
    EXPECT_EQ(at(map, 500, 1, 1), 0.0f);
    EXPECT_EQ(at(map, 500, 1, 150), 0.5f);
}

TEST(TileBlending, OverlapsBlendByTheWindow) {
    FakeDetector net(perTile());
    const auto map = native(net, 1024, 1024);
    EXPECT_EQ(net.calls(), (std::vector<TileCall>{{1024, 1024, 0, 0, 1024},
                                                  {1024, 1024, 896, 0, 1024},
                                                  {1024, 1024, 0, 896, 1024},
                                                  {1024, 1024, 896, 896, 1024}}));
    const auto& w = DetectionEngine::hannWindow();
    EXPECT_FLOAT_EQ(at(map, 1024, 10, 10), 1.0f);
    // Column 900: tile 0 at m = 900 and tile 1 at m = 4.
    EXPECT_NEAR(at(map, 1024, 900, 10), (w[900] * 1 + w[4] * 2) / (w[900] + w[4]), 1e-5);
    // Column 1023 is tile 0's last (zero) weight: only tile 1 counts.
    EXPECT_FLOAT_EQ(at(map, 1024, 1023, 10), 2.0f);
    // Pixel (950, 950) lies under all four tiles.
    const float a = w[950], b = w[950 - 896];
    // In each product the column weight comes first. The tile with value 2 starts at x = 896 and y
    // = 0, so it weighs b * a, and the divisor equals (a + b) squared.
    const float expected = (a * a * 1 + b * a * 2 + a * b * 3 + b * b * 4) / (a * a + b * a + a * b + b * b);
    EXPECT_NEAR(at(map, 1024, 950, 950), expected, 1e-5);
}

TEST(TileBlending, PictureOnePixelWiderThanATile) {
    FakeDetector net(perTile());  // answers only the elements inside the picture
    const auto map = native(net, 1025, 20);
    EXPECT_EQ(net.calls(), (std::vector<TileCall>{{1025, 20, 0, 0, 1024}, {1025, 20, 896, 0, 1024}}));
    EXPECT_FLOAT_EQ(at(map, 1025, 895, 5), 1.0f);
    EXPECT_FLOAT_EQ(at(map, 1025, 1024, 5), 2.0f);  // the last column: tile 1 alone, m = 128
    EXPECT_FLOAT_EQ(at(map, 1025, 1024, 19), 2.0f);
}

TEST(TileBlending, OnePixelStripsComeOutZero) {
    for (auto [w, h] : {std::pair{3000, 1}, std::pair{1, 3000}, std::pair{1, 1}}) {
        FakeDetector net(constant(0.9f));
        const auto map = native(net, w, h);
        // The network is asked although the only row or column has the weight w[0] = 0: 3000 / 896
        // rounds up to 4 tiles, each contributing nothing.
        EXPECT_EQ(net.calls().size(), static_cast<size_t>(std::ceil(std::max(w, h) / 896.0)));
        ASSERT_EQ(map.size(), static_cast<size_t>(w) * h);
        EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](float v) { return v == 0; })) << w << "x" << h;
    }
}

TEST(TileBlending, LanesGiveTheSameMapAsOneLane) {
    // Tiles finish out of order; the map must not notice.
    auto value = [](const TileCall& c, int x, int y) {
        // Depends on the tile's origin as well as the pixel, so overlapping tiles disagree and an
        // answer blended in the wrong place shows up.
        return static_cast<float>(((x * 7 + y * 13 + c.ox * 3 + c.oy) % 101) / 100.0);
    };
    FakeDetector one(value, 1);
    const auto expected = native(one, 2000, 1900);
    FakeDetector four(value, 4);
    std::atomic<bool> secondIn{false};
    four.delay = [&](int index) {
        if (index == 1) secondIn = true;
        // Tile 0 stays in flight until tile 1 is: the lanes run side by side, whatever the load.
        for (int k = 0; index == 0 && !secondIn && k < 20000; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Calls 0 to 3 wait 20, 14, 8 and 2 ms, so later tiles tend to finish first.
        return std::chrono::milliseconds(20 - 6 * (index % 4));
    };
    EXPECT_EQ(native(four, 2000, 1900), expected);
    // If tile 1 never starts beside tile 0, the wait above gives up after 20000 sleeps and this
    // check fails instead of the test hanging.
    EXPECT_GE(four.maxInFlight(), 2);
    EXPECT_EQ(four.calls().size(), one.calls().size());
    {
        Dispatch::ParallelismLimit single(1);
        FakeDetector again(value, 3);
        EXPECT_EQ(native(again, 2000, 1900), expected);
    }
}

// Several rows of tiles, a last row of every height class, blended into one whole-map
// accumulator in grid order and normalised: the plain definition, bit for bit.
TEST(TileBlending, RowsOfTilesMatchAWholeMapBlend) {
    auto value = [](const TileCall& c, int x, int y) {
        return static_cast<float>(((x * 5 + y * 11 + c.ox + c.oy * 3) % 97) / 96.0);
    };
    const auto& w = DetectionEngine::hannWindow();
    // The last row of tiles is 12, 1, 128 and 128 pixels high (2700 - 2688, 1793 - 1792, 1920 -
    // 1792, 1024 - 896), with two, one, two and one tile columns.
    for (auto [width, height] : {std::pair{1100, 2700}, std::pair{300, 1793}, std::pair{950, 1920}, std::pair{40, 1024}}) {
        FloatPlane acc(static_cast<size_t>(width) * height, 0.0f);
        for (int oy : DetectionEngine::tileOrigins(height)) {
            for (int ox : DetectionEngine::tileOrigins(width)) {
                const TileCall call{width, height, ox, oy, 1024};
                for (int y = oy; y < std::min(height, oy + 1024); ++y) {
                    for (int x = ox; x < std::min(width, ox + 1024); ++x) {
                        // The two weights are multiplied first, and then the value. Float products
                        // depend on their grouping, and the comparison below is bit for bit.
                        acc[static_cast<size_t>(y) * width + x] += (w[x - ox] * w[y - oy]) * value(call, x, y);
                    }
                }
            }
        }
        auto weights = [&](int extent, int i) {
            std::vector<float> out;
            for (int o : DetectionEngine::tileOrigins(extent))
                if (i >= o && i < o + 1024) out.push_back(w[i - o]);
            return out;
        };
        for (int y = 0; y < height; ++y) {
            const auto r = weights(height, y);
            for (int x = 0; x < width; ++x) {
                const auto c = weights(width, x);
                float weight = 0.0f;
                // Rows outside, columns inside: the same order in which the tiles were added
                // above, since a float sum depends on its order.
                for (float ri : r)
                    for (float cj : c) weight += cj * ri;
                float& v = acc[static_cast<size_t>(y) * width + x];
                v = weight > 1e-8f ? v / weight : 0.0f;
            }
        }
        for (bool packRows : {false, true}) {
            FakeDetector net(value);
            const auto map = native(net, width, height, {}, {}, packRows);
            ASSERT_EQ(map.size(), acc.size());
            EXPECT_EQ(std::memcmp(map.data(), acc.data(), acc.size() * sizeof(float)), 0)
                << width << "x" << height << (packRows ? " packed" : "");
        }
    }
}

TEST(TileBlending, NetworkErrorsPassUnchanged) {
    for (int lanes : {1, 3}) {
        FakeDetector net(constant(0.5f), lanes);
        net.failAt = 2;
        try {
            native(net, 2000, 2000);
            FAIL() << "no error";
        } catch (const Failure& failure) {
            EXPECT_STREQ(failure.description(), "detector: tile 2 failed");
        }
        if (lanes == 1) {
            // Calls count from 0, so the third one fails and a single lane asks no further. With
            // three lanes other tiles may already be under way, so their number is left open.
            EXPECT_EQ(net.calls().size(), 3u);
        }
    }
}

TEST(TileBlending, OnlyTheMapsLastLaneFullOfTilesGivesTheNetworksMemoryBack) {
    for (int lanes : {1, 3}) {
        FakeDetector net(constant(0.5f), lanes);
        native(net, 2000, 2000);
        // Each lane may hold an arena of its own, so every tile of the last lane-full gives
        // back. The switch is the network's: a tile of the lane-full before, asked for late,
        // may give back too, and none earlier does (calls in the order they came).
        const auto at = net.givingBackAt();
        ASSERT_EQ(at.size(), 9u);
        for (int k = 0; k < 9; ++k) {
            // Nine calls: with one lane, call 8 must give back and 0 to 7 must not; with three, 6
            // to 8 must, 0 to 3 must not, and 4 and 5 may do either.
            if (k + lanes >= 9) EXPECT_TRUE(at[size_t(k)]) << "call " << k << ", " << lanes << " lane(s)";
            if (k + 2 * lanes <= 9) EXPECT_FALSE(at[size_t(k)]) << "call " << k << ", " << lanes << " lane(s)";
        }
        EXPECT_FALSE(net.givingBack());
        FakeDetector failing(constant(0.5f), lanes);
        // Call 8 is the last, when giving back is switched on; the exception must not leave the
        // switch set.
        failing.failAt = 8;
        EXPECT_THROW(native(failing, 2000, 2000), Failure);
        EXPECT_FALSE(failing.givingBack());
    }
}

TEST(TileBlending, ShortTileAnswerIsAFailure) {
    FakeDetector net(constant(0.5f));
    net.shortBy = 1;
    try {
        native(net, 1025, 20);
        FAIL() << "no error";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.description(),
                     "detection: the detector answered 20479 values for the tile at 0,0, which needs 20480");
    }
}

TEST(TileBlending, CancellationComesBeforeTheNextTile) {
    FakeDetector never(constant(0.5f));
    EXPECT_THROW(native(never, 100, 100, [] { return false; }), DetectionEngine::Cancelled);
    EXPECT_TRUE(never.calls().empty());

    for (int lanes : {1, 3}) {
        FakeDetector net(constant(0.5f), lanes);
        int asked = 0;
        // The third question is answered with no, so exactly two tiles have been asked for, with
        // one lane or three.
        EXPECT_THROW(native(net, 3000, 3000, [&] { return ++asked <= 2; }), DetectionEngine::Cancelled);
        EXPECT_EQ(net.calls().size(), 2u);
    }
}

TEST(TileBlending, ProgressCountsTilesOnTheCallersThread) {
    for (int lanes : {1, 3}) {
        FakeDetector net(constant(0.5f), lanes);
        std::vector<double> seen;
        const auto caller = std::this_thread::get_id();
        bool otherThread = false;
        native(net, 1024, 1024, {}, [&](double f) {
            seen.push_back(f);
            otherThread = otherThread || std::this_thread::get_id() != caller;
        });
        // Four tiles, so each adds a quarter, and the fractions must rise in order with three
        // lanes too. Quarters are exact in binary, which lets the values be compared with ==.
        EXPECT_EQ(seen, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
        EXPECT_FALSE(otherThread);
    }
}
