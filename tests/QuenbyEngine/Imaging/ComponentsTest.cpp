#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "QuenbyEngine/Imaging/Imaging.h"

namespace {

// A mask from rows of '#' (set) and '.' (clear).
BoolMask maskOf(const std::vector<std::string>& rows) {
    BoolMask mask;
    for (const auto& row : rows)
        for (char c : row) mask.push_back(c == '#' ? 1 : 0);
    return mask;
}

TEST(Components, OrderOnSmallMasks) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<PixelList> expected;
    };
    const std::vector<Case> cases = {
        {"full 2x2", {"##", "##"}, {{0, 2, 3, 1}}},
        {"one row", {"#####"}, {{0, 1, 2, 3, 4}}},
        {"checkerboard", {"#.#", ".#.", "#.#"}, {{0}, {2}, {4}, {6}, {8}}},
        // Depth-first: the last pushed neighbour (down) is walked first.
        {"plus", {".#.", "###", ".#."}, {{1, 4, 7, 5, 3}}},
        // Raster order of first pixels, not of size.
        {"two", {"..#", "#.#", "#.."}, {{2, 5}, {3, 6}}},
        {"empty", {"...", "..."}, {}},
    };
    for (const auto& c : cases) {
        const auto mask = maskOf(c.rows);
        const int64_t width = int64_t(c.rows[0].size());
        EXPECT_EQ(Imaging::components(mask, width, int64_t(c.rows.size())), c.expected) << c.name;
    }
}

TEST(Components, NonUnitMaskValuesAreSet) {
    BoolMask mask = {0, 255, 7, 0};
    EXPECT_EQ(Imaging::components(mask, 4, 1), (std::vector<PixelList>{{1, 2}}));
}

TEST(Components, EmptySizesNeverPoll) {
    int polls = 0;
    auto counting = [&] { return ++polls, true; };
    EXPECT_TRUE(Imaging::components({}, 0, 5, counting).empty());
    EXPECT_TRUE(Imaging::components({}, 5, 0, counting).empty());
    EXPECT_EQ(polls, 0);
}

TEST(Components, PollsOnlyAtComponentsStartingOnMultiplesOf65536) {
    const int64_t width = 512, height = 256;  // 131,072 pixels
    BoolMask mask(size_t(width * height), 0);
    mask[10] = 1;
    mask[65536] = 1;
    mask[70000] = 1;
    int polls = 0;
    auto stop = [&] { return ++polls, false; };
    const auto found = Imaging::components(mask, width, height, stop);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(found, (std::vector<PixelList>{{10}}));

    mask[65536] = 0;
    mask[0] = 1;  // index 0 is a multiple too
    polls = 0;
    auto keepGoing = [&] { return ++polls, true; };
    EXPECT_EQ(Imaging::components(mask, width, height, keepGoing).size(), 3u);
    EXPECT_EQ(polls, 1);

    mask[0] = 0;
    polls = 0;
    EXPECT_EQ(Imaging::components(mask, width, height, stop).size(), 2u);
    EXPECT_EQ(polls, 0);
}

// Every set pixel lands in exactly one component, each begins with its smallest index, and
// components come in increasing order of it, on a mask with long snakes and the fast skip's
// word boundaries.
TEST(Components, PartitionsALargeMask) {
    const int64_t width = 203, height = 157;
    BoolMask mask(size_t(width * height), 0);
    uint32_t seed = 12345;
    for (auto& v : mask) {
        seed = seed * 1664525u + 1013904223u;
        v = (seed >> 24) < 110 ? 1 : 0;
    }
    for (int64_t x = 0; x < width; ++x) mask[size_t(77 * width + x)] = 1;
    const auto found = Imaging::components(mask, width, height);
    std::vector<int> owner(mask.size(), -1);
    PixelIndex previousFirst = -1;
    for (size_t c = 0; c < found.size(); ++c) {
        ASSERT_FALSE(found[c].empty());
        EXPECT_EQ(found[c].front(), *std::min_element(found[c].begin(), found[c].end()));
        EXPECT_GT(found[c].front(), previousFirst);
        previousFirst = found[c].front();
        for (PixelIndex p : found[c]) {
            ASSERT_TRUE(mask[size_t(p)]);
            ASSERT_EQ(owner[size_t(p)], -1);
            owner[size_t(p)] = int(c);
        }
    }
    for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i] != 0, owner[i] >= 0);
    // 4-connected neighbours share a component; diagonals are not joined through.
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x + 1 < width; ++x) {
            const size_t i = size_t(y * width + x);
            if (mask[i] && mask[i + 1]) {
                ASSERT_EQ(owner[i], owner[i + 1]);
            }
        }
}

TEST(Components, RejectsAShortMask) {
    BoolMask mask(5, 1);
    EXPECT_THROW(Imaging::components(mask, 3, 2), Failure);
    EXPECT_THROW(Imaging::components(mask, -1, 2), Failure);
}

}  // namespace
