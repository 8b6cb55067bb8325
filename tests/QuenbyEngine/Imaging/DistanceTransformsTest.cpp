// The distance transforms against their plain definitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "QuenbyEngine/Imaging/Imaging.h"

// The city-block distance is the least |dx| + |dy| to a seed, capped: on scattered seeds, a
// single seed in a corner, lines that wall cells off, no seed at all, one row and one column.
TEST(CityBlockDistance, IsTheLeastStepCountToASeedCapped) {
    struct Case {
        const char* name;
        int w, h, cap;
        bool (*seed)(int x, int y);
    };
    const std::vector<Case> cases = {
        {"scattered", 23, 17, 9, [](int x, int y) { return (x * 7 + y * 13) % 29 == 0; }},
        {"corner", 19, 11, 254, [](int x, int y) { return x == 18 && y == 0; }},
        {"walls", 16, 16, 5, [](int x, int y) { return x == 4 || (y == 9 && x > 7); }},
        {"none", 7, 5, 3, [](int, int) { return false; }},
        {"one row", 31, 1, 12, [](int x, int) { return x == 3 || x == 20; }},
        {"one column", 1, 25, 12, [](int, int y) { return y == 24; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> seeds(size_t(c.w * c.h));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) seeds[size_t(y * c.w + x)] = c.seed(x, y);
        std::vector<uint8_t> plain(seeds.size());
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                int best = c.cap;
                for (int sy = 0; sy < c.h; ++sy)
                    for (int sx = 0; sx < c.w; ++sx)
                        if (seeds[size_t(sy * c.w + sx)]) best = std::min(best, std::abs(sx - x) + std::abs(sy - y));
                plain[size_t(y * c.w + x)] = uint8_t(best);
            }
        EXPECT_EQ(Imaging::cityBlockDistance(seeds, c.w, c.h, uint8_t(c.cap)), plain) << c.name;
    }
}

// The capped city-block distance is the least |dx| + |dy| to a seed, or the cap: on small planes
// and on planes large enough to be swept in bands, for seeds near the bands' edges and far from
// them, a lone seed, none at all and the largest cap.
TEST(CityBlockDistance, IsTheNearestSeedsStepsCapped) {
    struct Case {
        int64_t w, h;
        int seeds;
        uint8_t cap;
    } cases[] = {{9, 7, 3, 3}, {700, 800, 40, 3}, {620, 1700, 25, 25}, {600, 900, 1, 254}, {520, 900, 0, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " cap " + std::to_string(c.cap));
        std::mt19937 rng(uint32_t(c.w + c.h));
        std::vector<uint8_t> seeds(size_t(c.w * c.h), 0);
        std::vector<std::pair<int64_t, int64_t>> at;
        for (int k = 0; k < c.seeds; ++k) {
            const int64_t x = int64_t(rng() % uint32_t(c.w)), y = int64_t(rng() % uint32_t(c.h));
            seeds[size_t(y * c.w + x)] = 1;
            at.emplace_back(x, y);
        }
        // Seeds just within the cap of where bands of 64 or 200 rows meet.
        if (c.seeds > 1)
            for (const int64_t y : {int64_t(62), int64_t(65), int64_t(176), int64_t(223), int64_t(577)})
                if (y < c.h) {
                    const int64_t x = int64_t(rng() % uint32_t(c.w));
                    seeds[size_t(y * c.w + x)] = 1;
                    at.emplace_back(x, y);
                }
        const std::vector<uint8_t> d = Imaging::cityBlockDistance(seeds, c.w, c.h, c.cap);
        ASSERT_EQ(d.size(), seeds.size());
        int64_t wrong = 0;
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x) {
                int64_t least = c.cap;
                for (const auto& [sx, sy] : at) least = std::min(least, std::abs(x - sx) + std::abs(y - sy));
                wrong += d[size_t(y * c.w + x)] != least;
            }
        EXPECT_EQ(wrong, 0);
    }
}
