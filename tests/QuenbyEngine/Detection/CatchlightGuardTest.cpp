/*
 * Checks that CatchlightGuard::protect takes small, compact marks near the middle of an eye box
 * out of a probability map and leaves other marks as they are. Tests draw marks on a TestMap,
 * install a finder that reports chosen boxes, call protect with a cut of 0.3, and compare the
 * returned stats, the map and the log lines. The installed finder is state held outside the
 * fixture, so it must be set before protect runs and removed when the test ends.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "DetectionFakes.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"

using namespace DetectionFakes;
using CatchlightGuard::EyeBox;
using CatchlightGuard::EyeFinding;

namespace {

class Catchlight : public ::testing::Test {
protected:
    // The installed lambda captures this fixture, so it has to be removed before the fixture is
    // destroyed; a later protect call would otherwise increment a dead calls_.
    void TearDown() override { CatchlightGuard::setPortableEyeFinder(nullptr); }

    // Installs a finder that reports `faces` and `eyes` (or fails when `fails`) and counts calls.
    void finder(int64_t faces, std::vector<EyeBox> eyes, bool fails = false) {
        CatchlightGuard::setPortableEyeFinder(std::make_shared<const CatchlightGuard::EyeFinder>(
            [this, faces, eyes, fails](std::span<const uint8_t>, int, int) -> std::optional<EyeFinding> {
                ++calls_;
                if (fails) return std::nullopt;
                return EyeFinding{faces, eyes};
            }));
    }
    CatchlightGuard::Stats protect(TestMap& map) {
        return CatchlightGuard::protect(map.values, grayPicture(map.width, map.height), map.width, map.height, 0.3f, CatchlightGuard::params());
    }
    int calls_ = 0;
};

}  // namespace

TEST_F(Catchlight, CompactBlobNearTheMiddleIsKept) {
    TestMap map(300, 200);
    map.fill(148, 152, 98, 102, 0.9f);  // 5 x 5 centred in the box below
    map.at(146, 100) = 0.2f;            // within 3 pixels: cleared with it
    map.at(144, 100) = 0.2f;            // 4 pixels off: stays
    map.fill(110, 112, 90, 92, 0.2f);   // elsewhere in the box, below the cut: stays
    finder(1, {{100, 80, 100, 40}});
    const auto stats = protect(map);
    EXPECT_EQ(stats.faces, 1);
    EXPECT_EQ(stats.eyes, 1);
    EXPECT_EQ(stats.kept, 1);
    // The blob's 25 pixels plus the faint one at 146,100, two columns left of the blob's first
    // column 148.
    EXPECT_EQ(stats.keptPx, 26);
    EXPECT_EQ(stats.where_, (std::vector<std::string>{"mark at 150,100 (5x5 px) in eye box 100,80 100x40 +15 pad"}));
    EXPECT_EQ(map.count(0.0f), 1 + 9);
    EXPECT_EQ(map.at(144, 100), 0.2f);
}

TEST_F(Catchlight, PositionAndEdgeDecide) {
    struct Case {
        const char* name;
        EyeBox box;
        int x0, y0;  // the 5 x 5 blob's corner
        bool kept;
    };
    // t is the blob's centre along the box's longer side. In the first case columns 104..108
    // centre on 106, so (106 - 100) / 100 = 0.06. The second blob would pass on position, with t =
    // 0.47, but its top row 65 is the window's first row: box top 80 less 15 of padding.
    const Case cases[] = {
        {"left of the middle", {100, 80, 100, 40}, 104, 98, false},     // t = 0.06
        {"touching the padded window", {100, 80, 100, 40}, 145, 65, false},
        {"tall box, middle row", {100, 50, 40, 100}, 102, 98, true},     // t from y: 0.5
        {"tall box, top", {100, 50, 40, 100}, 118, 52, false},           // t = 0.04
    };
    for (const auto& c : cases) {
        TestMap map(300, 200);
        map.fill(c.x0, c.x0 + 4, c.y0, c.y0 + 4, 0.9f);
        finder(1, {c.box});
        EXPECT_EQ(protect(map).kept, c.kept ? 1 : 0) << c.name;
    }
}

TEST_F(Catchlight, ShapesThatPass) {
    struct Case {
        int w, h;
        bool kept;
    };
    // The ratio of the sides decides here: 2x1 and 4x2, at ratio 2, pass; 3x1 at 3 and 10x3 at 3.3
    // do not.
    const Case cases[] = {{5, 5, true}, {10, 3, false}, {2, 1, true}, {3, 1, false}, {1, 1, true}, {4, 2, true}};
    for (const auto& c : cases) {
        TestMap map(300, 200);
        map.fill(150, 150 + c.w - 1, 100, 100 + c.h - 1, 0.9f);
        finder(1, {{100, 80, 100, 40}});
        EXPECT_EQ(protect(map).kept, c.kept ? 1 : 0) << c.w << "x" << c.h;
    }
    // Too big for the box: more than 0.4 of its longer side.
    TestMap map(300, 200);
    // 41 x 38 pixels, nearly square and centred, so only the size can reject it: 41 exceeds 0.4 *
    // 100 = 40.
    map.fill(130, 170, 81, 118, 0.9f);
    finder(1, {{100, 80, 100, 40}});
    EXPECT_EQ(protect(map).kept, 0);
}

TEST_F(Catchlight, CutIsExclusive) {
    TestMap map(300, 200);
    map.fill(148, 152, 98, 102, 0.3f);
    finder(1, {{100, 80, 100, 40}});
    const auto before = map.values;
    EXPECT_EQ(protect(map).kept, 0);
    EXPECT_EQ(map.values, before);
}

TEST_F(Catchlight, NothingToDo) {
    TestMap map(300, 200);
    map.fill(148, 152, 98, 102, 0.9f);
    const auto before = map.values;
    EXPECT_EQ(protect(map).faces, 0);  // no finder

    finder(1, {});
    auto stats = protect(map);
    EXPECT_EQ(stats.faces, 1);
    EXPECT_EQ(stats.eyes, 0);

    // A failed finder counts as no answer: faces stays 0 although 3 were set.
    finder(3, {{100, 80, 100, 40}}, true);
    EXPECT_EQ(protect(map).faces, 0);

    finder(1, {{100, 80, 100, 40}});
    {
        LogCapture log;
        calls_ = 0;
        // Switched off, protect never asks the finder, yet it still logs its summary line.
        EXPECT_EQ(CatchlightGuard::protect(map.values, grayPicture(300, 200), 300, 200, 0.3f, CatchlightGuard::Params{false}).faces, 0);
        EXPECT_EQ(calls_, 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("catchlight: 0 face(s), 0 eye(s), 0 kept in ", 0), 0u);
        EXPECT_NE(log.lines()[0].find(" ms (300x200)"), std::string::npos);
    }
    // A picture one row short, then a map of 10 values. The finder still installed would report
    // one face, so 0 shows that mismatched sizes end the call without its answer.
    EXPECT_EQ(CatchlightGuard::protect(map.values, grayPicture(300, 199), 300, 200, 0.3f, CatchlightGuard::params()).faces, 0);
    std::vector<float> wrong(10);
    EXPECT_EQ(CatchlightGuard::protect(wrong, grayPicture(300, 200), 300, 200, 0.3f, CatchlightGuard::params()).faces, 0);
    EXPECT_EQ(map.values, before);
}

TEST_F(Catchlight, UnplaceableBoxesAreSkipped) {
    TestMap map(300, 200);
    map.fill(148, 152, 98, 102, 0.9f);
    const double inf = std::numeric_limits<double>::infinity();
    finder(1, {{NAN, 80, 100, 40}, {100, 80, inf, 40}, {1e300, 1e300, 10, 10}, {-1e300, 80, 1e300, 40},
               {299, 199, 5, 5}});
    LogCapture log;
    const auto stats = protect(map);
    // Boxes are counted as reported, before it is known whether they can be placed.
    EXPECT_EQ(stats.eyes, 5);
    EXPECT_EQ(stats.kept, 0);  // in the endless box the blob sits at its very end (t = 1)
    EXPECT_TRUE(loggedPrefix(log, "catchlight: 1 face(s), 5 eye(s), 0 kept in "));
}

TEST_F(Catchlight, LogLines) {
    TestMap map(300, 200);
    map.fill(148, 152, 98, 102, 0.9f);
    finder(1, {{100, 80, 100, 40}});
    LogCapture log;
    protect(map);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "catchlight: 1 mark(s) in 1 eye(s) kept as catchlights, 25 px: mark at 150,100 (5x5 px) in eye "
                        "box 100,80 100x40 +15 pad");
    EXPECT_EQ(lines[1].rfind("catchlight: 1 face(s), 1 eye(s), 1 kept in ", 0), 0u);
}
