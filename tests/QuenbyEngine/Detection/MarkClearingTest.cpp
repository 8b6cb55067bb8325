/*
 * Builds small synthetic probability maps and checks which pixels clearMark and clearFaintRim set
 * to zero around a seeded mark. Both edit the map in place and return how many pixels they
 * cleared, so the tests compare that count and then look at single pixels on either side of an
 * edge. Boxes are x0, y0, x1, y1 with inclusive ends. The last test runs the whole gate with a
 * dump folder and compares the written files with what the fake network was given.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "DetectionFakes.h"
#include "QuenbyEngine/Detection/Verifier.h"

using namespace DetectionFakes;
using TestSupport::ScopedEnv;
using Box = std::vector<int64_t>;

namespace {

PixelList pixelsOf(const TestMap& map, int x0, int x1, int y0, int y1) {
    PixelList out;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) out.push_back(y * map.width + x);
    }
    return out;
}

// Concentric square rings of the given values around a centre.
TestMap rings(int size, const std::vector<float>& values) {
    TestMap map(size, size);
    const int c = size / 2;
    // Painted from the outermost square inwards, since each fill covers the whole square and a
    // later, larger one would wipe out the smaller ones. values[0] ends up as the 3 x 3 centre (r
    // = 1).
    for (size_t i = values.size(); i-- > 0;) {
        const int r = static_cast<int>(i) + 1;
        map.fill(c - r, c + r, c - r, c + r, values[i]);
    }
    return map;
}

}  // namespace

TEST(MarkClearing, SlopeIsClearedDownToTheFaintLevel) {
    // Centre 3 x 3 at 0.9, then rings 0.6, 0.3, 0.1 and 0.04.
    TestMap map = rings(31, {0.9f, 0.6f, 0.3f, 0.1f, 0.04f});
    const PixelList seeds = pixelsOf(map, 14, 16, 14, 16);
    EXPECT_EQ(Verifier::clearMark(map.values, seeds, Box{14, 14, 16, 16}, 31, 31), 9 * 9);
    EXPECT_EQ(map.count(0.0f), 11 * 11 - 9 * 9);  // the 0.04 ring stays
    EXPECT_EQ(map.at(15, 10), 0.04f);
}

TEST(MarkClearing, GrowthMayClimbOnlyALittle) {
    struct Case {
        float path, next;
        bool joins;
    };
    // The allowed climb is neither a fixed step nor a fixed ratio: from 0.1 a rise of 0.1 joins,
    // while from 0.3 a rise of 0.04 does not.
    const Case cases[] = {{0.3f, 0.32f, true}, {0.3f, 0.34f, false}, {0.1f, 0.2f, true}, {0.1f, 0.21f, false}};
    for (const auto& c : cases) {
        TestMap map(10, 1);
        map.at(0, 0) = 0.9f;
        map.at(1, 0) = c.path;
        map.at(2, 0) = c.next;
        Verifier::clearMark(map.values, PixelList{0}, Box{0, 0, 0, 0}, 10, 1);
        EXPECT_EQ(map.at(1, 0), 0.0f);
        EXPECT_EQ(map.at(2, 0) == 0.0f, c.joins) << c.path << " -> " << c.next;
    }
}

TEST(MarkClearing, CappedGrowthStaysInThePaddedBox) {
    // 300 seeds on a wide plateau of 0.3: free growth would pass 4 * 500 + 300 pixels.
    TestMap map(200, 200, 0.3f);
    map.fill(90, 109, 90, 104, 0.9f);
    const PixelList seeds = pixelsOf(map, 90, 109, 90, 104);
    const int64_t cleared = Verifier::clearMark(map.values, seeds, Box{90, 90, 109, 104}, 200, 200);
    // Columns 74 to 125 and rows 74 to 120, 52 * 47 = 2444 pixels; the checks below sit on both
    // sides of the left and bottom edges.
    EXPECT_EQ(cleared, (20 + 32) * (15 + 32));  // the box with a pad of 16
    EXPECT_EQ(map.at(73, 95), 0.3f);
    EXPECT_EQ(map.at(74, 95), 0.0f);
    EXPECT_EQ(map.at(100, 120), 0.0f);
    EXPECT_EQ(map.at(100, 121), 0.3f);
}

TEST(MarkClearing, RimPad) {
    // A quarter of the longer side, but at least 16: columns 0 to 62 make a side of 63, and 63 / 4
    // = 15 is raised to 16.
    EXPECT_EQ(Verifier::rimPad(Box{0, 0, 62, 0}), 16);
    EXPECT_EQ(Verifier::rimPad(Box{0, 0, 0, 63}), 16);
    EXPECT_EQ(Verifier::rimPad(Box{0, 0, 510, 0}), 127);
    EXPECT_EQ(Verifier::rimPad(Box{0, 0, 511, 0}), 128);
    EXPECT_EQ(Verifier::rimPad(Box{0, 0, 5}), 16);
    // Here x1 - x0 does not fit in int64_t, yet the pad must still come out as 128.
    EXPECT_EQ(Verifier::rimPad(Box{INT64_MIN, 0, INT64_MAX, 0}), 128);
}

TEST(MarkClearing, FaintRimTouchingTheClearedMark) {
    TestMap map(60, 60);
    map.fill(20, 29, 20, 29, 0.9f);
    map.fill(30, 32, 20, 29, 0.05f);   // touching, faint: goes
    map.fill(20, 29, 30, 30, 0.051f);  // touching, just above faint: the mark takes it...
    map.fill(20, 29, 31, 31, 0.03f);   // ...and the rim below that goes too
    map.fill(36, 44, 18, 31, 0.2f);    // a ring above faint, apart from the mark...
    map.fill(38, 42, 20, 29, 0.04f);   // ...around faint values the search cannot reach
    const PixelList seeds = pixelsOf(map, 20, 29, 20, 29);
    const Box box{20, 20, 29, 29};
    EXPECT_EQ(Verifier::clearMark(map.values, seeds, box, 60, 60), 100 + 10);
    // The strip on the right gives 3 * 10 and the 0.03 row gives 10; the 0.051 row between was
    // already zeroed and counted by clearMark.
    EXPECT_EQ(Verifier::clearFaintRim(map.values, seeds, box, 60, 60), 30 + 10);
    EXPECT_EQ(map.at(31, 25), 0.0f);
    EXPECT_EQ(map.at(25, 31), 0.0f);
    EXPECT_EQ(map.at(36, 25), 0.2f);
    EXPECT_EQ(map.at(40, 25), 0.04f);

    // A value of 0.051 is never cleared by the rim search itself.
    TestMap rim(30, 30);
    rim.fill(10, 12, 10, 12, 0.051f);
    rim.at(11, 11) = 0.0f;
    EXPECT_EQ(Verifier::clearFaintRim(rim.values, PixelList{11 * 30 + 11}, Box{11, 11, 11, 11}, 30, 30), 0);
    EXPECT_EQ(rim.at(10, 10), 0.051f);
}

TEST(MarkClearing, BadArgumentsChangeNothing) {
    TestMap map(40, 40, 0.9f);
    const auto before = map.values;
    const PixelList seeds{0, 41, -5, 1600, 1 << 30};
    EXPECT_EQ(Verifier::clearMark(map.values, seeds, Box{0, 0, 5}, 40, 40), 0);
    EXPECT_EQ(Verifier::clearFaintRim(map.values, seeds, Box{0, 0, 5}, 40, 40), 0);
    EXPECT_EQ(Verifier::clearMark(map.values, seeds, Box{0, 0, 5, 5}, 40, 41), 0);
    // -40 * -40 is also 1600, so the product alone matches the number of values and only the signs
    // give the bad size away.
    EXPECT_EQ(Verifier::clearFaintRim(map.values, seeds, Box{0, 0, 5, 5}, -40, -40), 0);
    EXPECT_EQ(Verifier::clearFaintRim(map.values, seeds, Box{INT64_MAX, 0, INT64_MAX, 0}, 40, 40), 0);
    EXPECT_EQ(map.values, before);
    const PixelList outside{-1, 1600};
    EXPECT_EQ(Verifier::clearMark(map.values, outside, Box{0, 0, 1, 1}, 40, 40), 0);
    EXPECT_EQ(map.values, before);
}

TEST(VerifierDump, BatchesAppendCropsAndLines) {
    TestSupport::TempDir dir;
    const auto folder = dir / "dump" / "deeper";
    Verifier::GateParams dumpTo;
    dumpTo.dumpFolder = folder.string();
    TestMap map(33 * 25, 40);
    for (int k = 0; k < 33; ++k) map.fill(25 * k, 25 * k + 19, 5, 19, 0.9f);
    auto net = std::make_shared<FakeVerifier>();
    net->queue = {0.75f, 1.0f, 1e-05f};
    net->keepCrops = true;
    Verifier::setPortableNet(net);
    const auto rgba = grayPicture(33 * 25, 40, 60);
    const auto stats = Verifier::gate(map.values, rgba, map.width, map.height, true, dumpTo);
    Verifier::setPortableNet(nullptr);
    ASSERT_TRUE(stats);

    const auto crops = TestSupport::readFile(folder / "crops.f32");
    EXPECT_EQ(crops.size(), 33u * 1048576);
    const auto lines = TestSupport::readText(folder / "cands.csv");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 33);
    // The marks' mean columns 9.5, 34.5 and 59.5 round to even as 10, 34 and 60; 12 is the mean
    // row and 300 the pixel count. The nested finds end at the third line break.
    EXPECT_EQ(lines.substr(0, lines.find('\n', lines.find('\n', lines.find('\n') + 1) + 1) + 1),
              "10,12,300,0.75\n34,12,300,1.0\n60,12,300,1e-05\n");
    // The last crop written is the one the network saw last.
    ASSERT_EQ(net->lastCrops.size(), Verifier::cropValues);
    // 33 crops go out as batches of 32 and 1, so the last batch holds a single crop, and its bytes
    // start after 32 others.
    EXPECT_EQ(std::memcmp(crops.data() + 32 * 1048576, net->lastCrops.data(), 1048576), 0);

    // An empty value names no folder and writes nothing.
    ScopedEnv empty("QUENBY_VERIFIER_DUMP", "");
    Verifier::setPortableNet(net);
    Verifier::gate(map.values, rgba, map.width, map.height, true);
    Verifier::setPortableNet(nullptr);
    EXPECT_FALSE(std::filesystem::exists("crops.f32"));
}
