#include <cmath>

#include <gtest/gtest.h>

#include "DetectionFakes.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

using namespace DetectionFakes;

namespace {

using Map = TestMap;

std::vector<int> range(int a, int b) {
    std::vector<int> out;
    for (int i = a; i <= b; ++i) out.push_back(i);
    return out;
}

}  // namespace

TEST(BorderCarry, SmallMapsAndTheBareFrame) {
    Map narrow(12, 500, 1.0f);
    DetectionEngine::suppressBorder(narrow.values, 12, 500, DetectionParams{}.borderCarry);
    EXPECT_TRUE(std::all_of(narrow.values.begin(), narrow.values.end(), [](float v) { return v == 1.0f; }));

    // 13 x 13: only the centre survives, and with both sides under 18 nothing is carried.
    Map square(13, 13, 1.0f);
    DetectionEngine::suppressBorder(square.values, 13, 13, DetectionParams{}.borderCarry);
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 13; ++x) ASSERT_EQ(square.at(x, y), x == 6 && y == 6 ? 1.0f : 0.0f) << x << "," << y;
    }
}

TEST(BorderCarry, StraightScratchIsCarriedOneWiderEachSide) {
    Map map(100, 100);
    map.fill(40, 42, 0, 99, 0.9f);
    map.at(41, 6) = 0.95f;  // the peak of the run on the edge line is what gets carried
    LogCapture log;
    DetectionEngine::suppressBorder(map.values, 100, 100, DetectionParams{}.borderCarry);
    for (int d = 0; d < 6; ++d) {
        EXPECT_EQ(map.setColumns(d), range(39, 43)) << d;
        EXPECT_EQ(map.at(39, d), 0.95f);
        EXPECT_EQ(map.setColumns(99 - d), range(39, 43)) << d;
        EXPECT_EQ(map.at(39, 99 - d), 0.9f);
    }
    EXPECT_EQ(map.setColumns(50), range(40, 42));
    EXPECT_TRUE(logged(log, "borderCarry: 60 px of marks that run off the frame carried to its edge"));
}

TEST(BorderCarry, SlantedScratchKeepsItsSlant) {
    Map map(100, 100);
    map.fill(50, 52, 6, 6, 0.9f);   // edge line
    map.fill(45, 47, 16, 16, 0.9f); // reference line: 5 columns left, so slope 0.5 a row outward
    DetectionEngine::suppressBorder(map.values, 100, 100, DetectionParams{}.borderCarry);
    // depth d: shift (6 - d) * 0.5, columns floor(50 + shift) - 1 .. ceil(52 + shift) + 1
    EXPECT_EQ(map.setColumns(0), range(52, 56));
    EXPECT_EQ(map.setColumns(1), range(51, 56));
    EXPECT_EQ(map.setColumns(5), range(49, 54));
}

TEST(BorderCarry, NearestReferenceRunWinsAndTiesKeepTheFirst) {
    Map map(100, 100);
    map.fill(50, 52, 6, 6, 0.9f);
    map.fill(45, 47, 16, 16, 0.9f);  // centre 46, distance 5
    map.fill(55, 57, 16, 16, 0.9f);  // centre 56, distance 5: the earlier one stays
    DetectionEngine::suppressBorder(map.values, 100, 100, DetectionParams{}.borderCarry);
    EXPECT_EQ(map.setColumns(0), range(52, 56));

    Map nearer(100, 100);
    nearer.fill(50, 52, 6, 6, 0.9f);
    nearer.fill(44, 46, 16, 16, 0.9f);  // distance 6
    nearer.fill(53, 55, 16, 16, 0.9f);  // distance 3: wins, slant to the left
    DetectionEngine::suppressBorder(nearer.values, 100, 100, DetectionParams{}.borderCarry);
    // slope -0.3: at depth 0 the shift is -1.8, columns floor(48.2) - 1 .. ceil(50.2) + 1
    EXPECT_EQ(nearer.setColumns(0), range(47, 52));
}

TEST(BorderCarry, RunWithoutTraceOrWithCarryOffIsCleared) {
    Map lone(100, 100);
    lone.fill(50, 52, 0, 6, 0.9f);
    lone.fill(80, 82, 16, 16, 0.9f);  // outside the run's window
    DetectionEngine::suppressBorder(lone.values, 100, 100, DetectionParams{}.borderCarry);
    for (int d = 0; d < 6; ++d) EXPECT_TRUE(lone.setColumns(d).empty()) << d;
    EXPECT_EQ(lone.setColumns(6), range(50, 52));

    Map map(100, 100);
    map.fill(40, 42, 0, 99, 0.9f);
    LogCapture log;
    DetectionEngine::suppressBorder(map.values, 100, 100, false);
    for (int d = 0; d < 6; ++d) EXPECT_TRUE(map.setColumns(d).empty()) << d;
    EXPECT_FALSE(loggedPrefix(log, "borderCarry:"));
}

TEST(BorderCarry, SideScratchesUseColumns) {
    Map map(100, 60);
    map.fill(0, 99, 30, 31, 0.8f);  // a horizontal scratch through the left and right edges
    DetectionEngine::suppressBorder(map.values, 100, 60, DetectionParams{}.borderCarry);
    for (int d = 0; d < 6; ++d) {
        for (int y = 0; y < 60; ++y) {
            const float expected = y >= 29 && y <= 32 ? 0.8f : 0.0f;
            ASSERT_EQ(map.at(d, y), expected) << d << "," << y;
            ASSERT_EQ(map.at(99 - d, y), expected) << d << "," << y;
        }
    }
}

namespace {

// A 400 x 400 picture, white above the diagonal (x > y) and black below: its strongest
// gradient lies along the diagonal.
std::vector<uint8_t> diagonalPicture(int size) {
    auto rgba = grayPicture(size, size, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = y + 1; x < size; ++x) {
            for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(y) * size + x) * 4 + c] = 255;
        }
    }
    return rgba;
}

// A 4-connected staircase on the diagonal: two pixels a row for `rows` rows, from row `y0`,
// plus `extra` pixels beside its last step.
void staircase(Map& map, int y0, int rows, int extra = 0) {
    for (int i = y0; i < y0 + rows; ++i) {
        map.at(i, i) = 0.9f;
        map.at(i + 1, i) = 0.9f;
    }
    const int last = y0 + rows - 1;
    for (int k = 0; k < extra; ++k) map.at(last + 2 + k, last) = 0.9f;
}

}  // namespace

TEST(EdgeVeto, ThinMarksAlongStrongEdgesGo) {
    const int n = 400;
    const auto rgba = diagonalPicture(n);
    Map map(n, n);
    staircase(map, 20, 100);        // 200 px: vetoed
    staircase(map, 140, 29, 1);     // 59 px: too small
    staircase(map, 190, 30);        // 60 px: vetoed
    for (int y = 280; y <= 300; ++y) {  // a filled disc on the edge: not thin for its box
        for (int x = 280; x <= 300; ++x) {
            if ((x - 290) * (x - 290) + (y - 290) * (y - 290) <= 64) map.at(x, y) = 0.9f;
        }
    }
    map.fill(300, 330, 350, 352, 0.9f);  // far from the edge
    const auto before = map.values;
    LogCapture log;
    DetectionEngine::suppressEdges(map.values, rgba, n, n);
    EXPECT_EQ(map.at(50, 50), 0.0f);
    EXPECT_EQ(map.at(200, 200), 0.0f);
    EXPECT_EQ(map.at(150, 150), 0.9f);
    EXPECT_EQ(map.at(290, 290), 0.9f);
    EXPECT_EQ(map.at(310, 351), 0.9f);
    int64_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != map.values[i];
    EXPECT_EQ(changed, 260);
    bool found = false;
    for (const auto& line : log.lines()) {
        if (line.rfind("edgeveto: bar ", 0) == 0) {
            found = true;
            EXPECT_NE(line.find(", 2 of 5 marks on an edge vetoed (260 px)"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(found);
}

TEST(EdgeVeto, NarrowOrFlatPicturesAreLeftAlone) {
    Map narrow(35, 400);
    staircase(narrow, 10, 20);
    const auto before = narrow.values;
    DetectionEngine::suppressEdges(narrow.values, diagonalPicture(400), 35, 400);
    EXPECT_EQ(narrow.values, before);

    Map flat(200, 200);
    staircase(flat, 20, 100);
    const auto flatBefore = flat.values;
    LogCapture log;
    DetectionEngine::suppressEdges(flat.values, grayPicture(200, 200, 90), 200, 200);
    EXPECT_EQ(flat.values, flatBefore);
    EXPECT_FALSE(loggedPrefix(log, "edgeveto:"));
}
