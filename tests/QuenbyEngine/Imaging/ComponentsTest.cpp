#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "QuenbyEngine/Imaging/Components8.h"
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

// The banded labelling gives the serial walk's vectors exactly, on masks that cross many seams
// of narrow bands: noise of several densities, snakes and spirals through every band, runs on
// the seam rows, one-pixel frames.
TEST(Components, BandedEqualsSerial) {
    struct Case {
        std::string name;
        int64_t width, height;
        BoolMask mask;
    };
    std::vector<Case> cases;
    const auto noise = [](int64_t width, int64_t height, uint32_t density, uint32_t seed) {
        BoolMask mask(size_t(width * height), 0);
        for (auto& v : mask) {
            seed = seed * 1664525u + 1013904223u;
            v = (seed >> 24) < density ? 1 : 0;
        }
        return mask;
    };
    for (uint32_t density : {8u, 64u, 128u, 150u, 200u, 256u})
        cases.push_back({"noise " + std::to_string(density), 97, 83, noise(97, 83, density, density)});
    {
        // A snake down every row, turning at alternate ends: one component through all bands.
        const int64_t width = 40, height = 61;
        BoolMask mask(size_t(width * height), 0);
        for (int64_t y = 0; y < height; y += 2) {
            for (int64_t x = 1; x + 1 < width; ++x) mask[size_t(y * width + x)] = 1;
            if (y + 1 < height) mask[size_t((y + 1) * width + ((y / 2) % 2 ? 1 : width - 2))] = 1;
        }
        cases.push_back({"snake", width, height, mask});
    }
    {
        // A square spiral winding inwards: the flood's order turns back on itself across seams.
        const int64_t size = 45;
        BoolMask mask(size_t(size * size), 0);
        int64_t x0 = 0, y0 = 0, x1 = size - 1, y1 = size - 1;
        while (x0 <= x1 && y0 <= y1) {
            for (int64_t x = x0; x <= x1; ++x) mask[size_t(y0 * size + x)] = 1;
            for (int64_t y = y0; y <= y1; ++y) mask[size_t(y * size + x1)] = 1;
            for (int64_t x = x0; x <= x1; ++x) mask[size_t(y1 * size + x)] = 1;
            for (int64_t y = y0 + 2; y <= y1; ++y) mask[size_t(y * size + x0)] = 1;
            if (x0 + 2 <= x1) mask[size_t((y0 + 2) * size + x0 + 1)] = 1;
            x0 += 2, y0 += 2, x1 -= 2, y1 -= 2;
        }
        cases.push_back({"spiral", size, size, mask});
    }
    {
        // Runs on both sides of every seam of three-row bands, some overlapping, some diagonal only.
        const int64_t width = 30, height = 30;
        BoolMask mask(size_t(width * height), 0);
        for (int64_t y = 2; y + 1 < height; y += 3)
            for (int64_t x = 0; x < width; ++x) {
                if ((x / 4) % 2 == 0) mask[size_t(y * width + x)] = 1;
                if ((x / 4 + y) % 3 != 0 && x % 4 != 1) mask[size_t((y + 1) * width + x)] = 1;
            }
        cases.push_back({"seams", width, height, mask});
    }
    for (uint32_t density : {100u, 256u}) {
        cases.push_back({"1 px wide " + std::to_string(density), 1, 301, noise(1, 301, density, 7)});
        cases.push_back({"1 px tall " + std::to_string(density), 301, 1, noise(301, 1, density, 9)});
    }
    {
        // A checkerboard: one 8-connected component of diagonal steps only, many 4-connected ones.
        const int64_t width = 33, height = 29;
        BoolMask mask(size_t(width * height), 0);
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = (y % 2); x < width; x += 2) mask[size_t(y * width + x)] = 1;
        cases.push_back({"checkerboard", width, height, mask});
    }
    cases.push_back({"empty", 50, 40, BoolMask(2000, 0)});
    const auto sized = [](std::vector<PixelList> all, size_t least, size_t most) {
        std::erase_if(all, [&](const PixelList& c) { return c.size() < least || c.size() > most; });
        return all;
    };
    for (const auto& c : cases) {
        const auto serial = Imaging::components(c.mask, c.width, c.height);
        const auto serial8 = Imaging::components8(c.mask, c.width, c.height);
        for (int bandRows : {1, 2, 3, 7, 64}) {
            const auto banded = Imaging::bandedComponents(c.mask, c.width, c.height, bandRows);
            ASSERT_EQ(banded, serial) << c.name << ", bands of " << bandRows << " rows";
            ASSERT_EQ(Imaging::bandedComponents8(c.mask, c.width, c.height, 1, INT64_MAX, bandRows), serial8)
                << c.name << ", 8-connected, bands of " << bandRows << " rows";
            ASSERT_EQ(Imaging::bandedComponents8(c.mask, c.width, c.height, 3, 40, bandRows), sized(serial8, 3, 40))
                << c.name << ", 8-connected of 3 to 40 px, bands of " << bandRows << " rows";
        }
    }
}

// The banded labelling asks the serial walk's polls and stops where it stops.
TEST(Components, BandedPollsAsSerial) {
    const int64_t width = 512, height = 256;
    BoolMask mask(size_t(width * height), 0);
    for (size_t p : {size_t(0), size_t(10), size_t(65536), size_t(70000), size_t(131071)}) mask[p] = 1;
    for (int stopAt : {1, 2, 3}) {
        int polls = 0;
        auto serialPolls = [&] { return ++polls < stopAt; };
        const auto serial = Imaging::components(mask, width, height, serialPolls);
        const int serialCount = polls;
        polls = 0;
        const auto banded = Imaging::bandedComponents(mask, width, height, 4, serialPolls);
        EXPECT_EQ(banded, serial) << stopAt;
        EXPECT_EQ(polls, serialCount) << stopAt;
    }
}

TEST(Components, RejectsAShortMask) {
    BoolMask mask(5, 1);
    EXPECT_THROW(Imaging::components(mask, 3, 2), Failure);
    EXPECT_THROW(Imaging::components(mask, -1, 2), Failure);
    EXPECT_THROW(Imaging::bandedComponents(mask, 3, 2, 1), Failure);
}

}  // namespace
