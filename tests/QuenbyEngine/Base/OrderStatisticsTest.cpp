#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "QuenbyEngine/Base/OrderStatistics.h"

// The value read off a counted list at every rank is the one the selection finds in the list
// itself: thirds of whole greys and their distances from a middle one (equal distances either
// side are not always the same double), one value only, values held once, counts given in any
// order.
TEST(OrderStatistics, CountedValuesAtRanksMatchTheSelection) {
    struct Case {
        int keys, length;
        bool distances;
        uint32_t seed;
    } cases[] = {{1, 7, false, 1}, {766, 40, false, 2}, {10, 300, true, 3}, {766, 4000, false, 4}, {766, 4000, true, 5}};
    for (const Case& c : cases) {
        std::mt19937 rng(c.seed);
        const double middle = double(c.keys / 2) / 3.0;
        const auto value = [&](int g) { return c.distances ? std::fabs(double(g) / 3.0 - middle) : double(g) / 3.0; };
        std::vector<int64_t> counts(size_t(c.keys), 0);
        std::vector<double> list;
        for (int i = 0; i < c.length; ++i) {
            const int g = int(rng() % uint32_t(c.keys));
            if (g % 3 == 1 && c.keys > 3) continue;  // values that never occur
            ++counts[size_t(g)];
            list.push_back(value(g));
        }
        std::vector<std::pair<double, int64_t>> counted;
        for (int g = c.keys - 1; g >= 0; --g)
            if (counts[size_t(g)] > 0) counted.emplace_back(value(g), counts[size_t(g)]);
        for (size_t rank = 0; rank < list.size(); ++rank) {
            std::vector<double> copy = list;
            std::vector<std::pair<double, int64_t>> pairs = counted;
            ASSERT_EQ(OrderStatistics::atRankOfCounted(pairs, int64_t(rank)), OrderStatistics::atRank(copy, rank))
                << c.keys << " keys, rank " << rank;
        }
    }
}
