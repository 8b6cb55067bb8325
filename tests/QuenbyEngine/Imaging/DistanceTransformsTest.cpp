// The distance transforms against their plain definitions.

#include <gtest/gtest.h>

#include <cstdlib>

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
