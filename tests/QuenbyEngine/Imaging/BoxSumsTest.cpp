#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <numeric>
#include <random>
#include <atomic>

#include "Platform/Dispatch/Dispatch.h"

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"

namespace {

// Thirds, as the matching passes' greys are, so that the order of the additions shows in the bits.
std::vector<double> thirds(int64_t w, int64_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<double> plane(size_t(w * h));
    for (double& v : plane) v = double(rng() % 766) / 3.0;
    return plane;
}

// The row-at-a-time sums agree with the whole-plane ones bit for bit, at every position and at a
// shuffled few (some past the plane), and for two planes streamed together, on planes narrower,
// shorter and larger than the window.
TEST(BoxSumAt, MatchesBoxSumBitForBit) {
    struct Case {
        int64_t w, h, radius;
    } cases[] = {{1, 1, 0}, {7, 5, 12}, {40, 3, 4}, {3, 40, 4}, {300, 260, 12}, {120, 500, 32}, {90, 90, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " r " + std::to_string(c.radius));
        const auto plane = thirds(c.w, c.h, uint32_t(c.w * 31 + c.h));
        const auto whole = Imaging::boxSum(plane, c.w, c.h, c.radius);
        const size_t n = plane.size();
        int64_t rowsRead = 0, lastRow = -1;
        const auto rows = [&](int64_t y, std::span<double> out) {
            EXPECT_EQ(y, lastRow + 1);  // each row once, in order
            lastRow = y;
            ++rowsRead;
            std::copy_n(plane.begin() + y * c.w, c.w, out.begin());
        };
        std::vector<size_t> every(n);
        std::iota(every.begin(), every.end(), size_t(0));
        const auto all = Imaging::boxSumAt(c.w, c.h, c.radius, every, rows);
        ASSERT_EQ(all.size(), n);
        EXPECT_EQ(std::memcmp(all.data(), whole.data(), n * sizeof(double)), 0);
        EXPECT_LE(rowsRead, c.h);

        std::vector<size_t> some;
        std::mt19937 rng(7);
        for (int i = 0; i < 50; ++i) some.push_back(rng() % (n + 5));
        lastRow = -1;
        const auto few = Imaging::boxSumAt(c.w, c.h, c.radius, some, rows);
        ASSERT_EQ(few.size(), some.size());
        for (size_t i = 0; i < some.size(); ++i)
            if (some[i] < n) EXPECT_EQ(std::memcmp(&few[i], &whole[some[i]], sizeof(double)), 0) << i;
            else EXPECT_EQ(few[i], 0.0);

        // Two planes read together, row by row: each plane's sums are its own whole-plane ones.
        const auto other = thirds(c.w, c.h, uint32_t(c.w + 7));
        const auto otherWhole = Imaging::boxSum(other, c.w, c.h, c.radius);
        lastRow = -1;
        Imaging::BoxSumRows both(c.w, c.h, c.radius, 2, [&](int64_t y, std::span<double> out) {
            EXPECT_EQ(y, lastRow + 1);
            lastRow = y;
            std::copy_n(plane.begin() + y * c.w, c.w, out.begin());
            std::copy_n(other.begin() + y * c.w, c.w, out.begin() + c.w);
        });
        for (int64_t y = 0; y < c.h; ++y) {
            const auto sums = both.next();
            ASSERT_EQ(sums.size(), size_t(2 * c.w));
            EXPECT_EQ(std::memcmp(sums.data(), whole.data() + y * c.w, size_t(c.w) * sizeof(double)), 0) << y;
            EXPECT_EQ(std::memcmp(sums.data() + c.w, otherWhole.data() + y * c.w, size_t(c.w) * sizeof(double)), 0)
                << y;
        }

        // Three planes, made only in some columns (one at either end, the middle third, all, none):
        // the sums there are the same bits.
        const std::pair<int64_t, int64_t> spans[] = {{0, 1}, {c.w - 1, c.w}, {c.w / 3, 2 * c.w / 3 + 1}, {0, c.w},
                                                     {c.w / 2, c.w / 2}};
        for (const auto& [lo, hi] : spans) {
            lastRow = -1;
            Imaging::BoxSumRows part(c.w, c.h, c.radius, 3, [&](int64_t y, std::span<double> out) {
                EXPECT_EQ(y, lastRow + 1);
                lastRow = y;
                std::copy_n(plane.begin() + y * c.w, c.w, out.begin());
                std::copy_n(other.begin() + y * c.w, c.w, out.begin() + c.w);
                std::copy_n(plane.begin() + y * c.w, c.w, out.begin() + 2 * c.w);
            }, lo, hi);
            for (int64_t y = 0; y < c.h; ++y) {
                const auto sums = part.next();
                const size_t bytes = size_t(hi - lo) * sizeof(double);
                EXPECT_EQ(std::memcmp(sums.data() + lo, whole.data() + y * c.w + lo, bytes), 0) << lo << " " << y;
                EXPECT_EQ(std::memcmp(sums.data() + c.w + lo, otherWhole.data() + y * c.w + lo, bytes), 0)
                    << lo << " " << y;
                EXPECT_EQ(std::memcmp(sums.data() + 2 * c.w + lo, whole.data() + y * c.w + lo, bytes), 0)
                    << lo << " " << y;
            }
        }
    }
}

// The sums made in chunks of rows and strips of columns side by side are the row-at-a-time ones
// bit for bit, on one thread and on many: chunk and strip seams at every few cells, chunks and
// strips of one, ones past the plane, planes narrower and shorter than the window, a window of
// one cell, some columns and rows only (one column at the edge), and plane counts that leave one
// or two planes out of a run of three. Each input row is read once, and never after the sums of
// a row less than a radius above it are out (the callers flag cells that the rows read); each
// output cell is answered once, its row's chunk done after it. Strips told how far down they are
// read answer exactly their rows above it, with the same sums.
TEST(BoxSumBands, MatchesTheRowAtATimeSumsBitForBit) {
    struct Case {
        int64_t w, h, radius, planes, lo, hi, rows, chunkRows, stripCols;
    } cases[] = {
        {1, 1, 12, 3, 0, 1, 1, 64, 128},         {7, 5, 12, 3, 0, 7, 5, 2, 3},
        {20, 300, 12, 3, 0, 20, 300, 64, 128},   {20, 300, 12, 3, 3, 11, 290, 7, 2},
        {300, 20, 12, 3, 0, 300, 20, 3, 7},      {130, 170, 12, 3, 0, 130, 170, 1, 1},
        {257, 199, 12, 3, 31, 201, 150, 64, 64}, {120, 90, 4, 1, 0, 120, 90, 5, 17},
        {120, 90, 4, 4, 10, 100, 90, 1000, 1000}, {90, 61, 30, 2, 0, 90, 61, 8, 13},
        {64, 64, 12, 3, 20, 20, 64, 8, 8},       {1, 1, 0, 3, 0, 1, 1, 1, 1},
        {3, 40, 4, 3, 0, 3, 40, 5, 1},           {120, 500, 32, 3, 0, 120, 500, 16, 64},
        {1500, 90, 12, 3, 1499, 1500, 90, 32, 64}, {1500, 90, 12, 3, 500, 1001, 77, 16, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " r " + std::to_string(c.radius) + " planes " +
                     std::to_string(c.planes) + " cols " + std::to_string(c.lo) + ".." + std::to_string(c.hi) +
                     " rows " + std::to_string(c.rows) + " chunks " + std::to_string(c.chunkRows) + " strips " +
                     std::to_string(c.stripCols));
        std::vector<std::vector<double>> planes;
        for (int64_t p = 0; p < c.planes; ++p) planes.push_back(thirds(c.w, c.h, uint32_t(c.w * 7 + c.h + p)));
        const auto fill = [&](int64_t y, std::span<double> out) {
            for (int64_t p = 0; p < c.planes; ++p) std::copy_n(planes[size_t(p)].begin() + y * c.w, c.w, out.begin() + p * c.w);
        };
        Imaging::BoxSumRows serial(c.w, c.h, c.radius, c.planes, fill, c.lo, c.hi);
        std::vector<double> expected;
        for (int64_t y = 0; y < c.rows; ++y) {
            const auto sums = serial.next();
            expected.insert(expected.end(), sums.begin(), sums.end());
        }
        // Strips read down to rows that vary with their first column, past the last row for some.
        const auto untilOf = [&](int64_t x0) { return 1 + (x0 * 37 + 11) % (c.rows + 5); };
        for (const auto& [threads, limited] : {std::pair(size_t(1), false), std::pair(size_t(8), false),
                                               std::pair(size_t(1), true), std::pair(size_t(8), true)}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (limited ? ", strips read part way" : ""));
            std::vector<std::atomic<int64_t>> stripOf(size_t(c.w));
            Dispatch::ParallelismLimit limit(threads);
            std::vector<std::atomic<int>> reads(size_t(c.h));
            std::vector<std::atomic<int>> answered(size_t(c.rows * c.w));
            std::vector<double> got(expected.size(), -1.0);
            int64_t doneTo = 0;
            std::atomic<int64_t> lastAnswered = -1;
            // Costs far over the threshold, so that the chunks' rows and strips run side by side.
            const Imaging::SumBands bands{c.chunkRows, c.stripCols, 1e6, 1e6};
            Imaging::boxSumBands(
                c.w, c.h, c.radius, c.planes,
                [&](int64_t y, std::span<double> out) {
                    EXPECT_LT(lastAnswered.load(), std::max<int64_t>(y - c.radius, 0)) << "row " << y << " read late";
                    ++reads[size_t(y)];
                    fill(y, out);
                },
                c.lo, c.hi, c.rows, bands,
                [&](int64_t, int64_t y, int64_t x0, int64_t x1, const double* sums) {
                    EXPECT_GE(y, doneTo);
                    if (limited) EXPECT_LT(y, untilOf(x0));
                    for (int64_t x = x0; x < x1; ++x) stripOf[size_t(x)] = x0;
                    for (int64_t seen = lastAnswered.load(); seen < y && !lastAnswered.compare_exchange_weak(seen, y);) {
                    }
                    for (int64_t x = x0; x < x1; ++x) {
                        ++answered[size_t(y * c.w + x)];
                        for (int64_t p = 0; p < c.planes; ++p)
                            got[size_t((y * c.planes + p) * c.w + x)] = sums[p * c.w + x];
                    }
                },
                [&](int64_t y0, int64_t y1) {
                    EXPECT_EQ(y0, doneTo);
                    EXPECT_GT(y1, y0);
                    doneTo = y1;
                },
                limited ? Imaging::SumBands::Until([&](int64_t x0, int64_t) { return untilOf(x0); })
                        : Imaging::SumBands::Until());
            EXPECT_EQ(doneTo, c.rows);
            const int64_t lastRead = std::min(c.rows - 1 + c.radius, c.h - 1);
            for (int64_t y = 0; y < c.h; ++y) EXPECT_EQ(reads[size_t(y)].load(), y <= lastRead ? 1 : 0) << y;
            for (int64_t y = 0; y < c.rows; ++y)
                for (int64_t x = 0; x < c.w; ++x) {
                    const bool inside = x >= c.lo && x < c.hi && (!limited || y < untilOf(stripOf[size_t(x)]));
                    ASSERT_EQ(answered[size_t(y * c.w + x)].load(), inside ? 1 : 0) << x << "," << y;
                    for (int64_t p = 0; p < c.planes && inside; ++p) {
                        const size_t at = size_t((y * c.planes + p) * c.w + x);
                        ASSERT_EQ(std::memcmp(&got[at], &expected[at], sizeof(double)), 0) << x << "," << y << " plane " << p;
                    }
                }
        }
    }
}

}  // namespace
