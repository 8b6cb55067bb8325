#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "QuenbyEngine/Imaging/Imaging.h"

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
