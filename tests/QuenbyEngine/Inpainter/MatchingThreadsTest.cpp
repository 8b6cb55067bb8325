// The matching passes give the same bytes and the same log on one thread or many, with marks
// close enough for their windows to overlap.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "tests/QuenbyEngine/Inpainter/MatchFixtures.h"

using namespace InpaintFixtures;
using namespace MatchFixtures;

namespace {

// Job 0 of a run ends only once job 1 has started (or 20 seconds pass): with both started
// before either ended, the runner ran them side by side, whatever the machine's load.
struct SideBySide {
    std::mutex lock;
    std::condition_variable changed;
    bool secondStarted = false, firstEndedAlone = false;
    void job(size_t j) {
        std::unique_lock guard(lock);
        if (j == 1) {
            secondStarted = true;
            changed.notify_all();
        } else if (j == 0) {
            firstEndedAlone = !changed.wait_for(guard, std::chrono::seconds(20), [&] { return secondStarted; });
        }
    }
};

}  // namespace

TEST(MatchingThreads, OneThreadOrManyGiveTheSamePicture) {
    // A gradient with grain and a white barrier; 40 marks of all sizes, many of them neighbours.
    Picture film = picture(240, 180, [](int x, int y) { return x >= 220 ? 250.0 : 60 + 0.5 * x + 0.3 * y; });
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 3);
    for (size_t i = 0; i < film.rgba.size(); i += 4)
        if (film.rgba[i] < 240)
            for (size_t c = 0; c < 3; ++c) film.rgba[i + c] = uint8_t(std::clamp(film.rgba[i + c] + g(rng), 0.0, 255.0));
    BoolMask mask = emptyMask(film);
    std::uniform_int_distribution<int> px(5, 225), py(5, 170), size(2, 12);
    for (int k = 0; k < 40; ++k) addDisc(mask, 240, 180, px(rng), py(rng), size(rng));
    addRect(mask, 240, 20, 150, 60, 28);  // a large one, for the chroma match
    Picture into = filled(film, mask, [&](int x, int y) { return 70 + 0.5 * x + 0.3 * y + g(rng); });

    Inpainter::GrainParams chroma = Inpainter::grainParams();
    chroma.chromaToTone = true;
    auto run = [&](size_t threads) {
        Dispatch::ParallelismLimit limit(threads);
        Picture out = into;
        std::vector<uint16_t> out16 = wide(into);
        const Inpainter::Holes holes = holesOf(mask, 240);
        LogCapture log;
        Inpainter::toneMatch({out.rgba, out16, film.rgba, 240, 180, mask}, holes, {}, {}, Inpainter::levelParams());
        Inpainter::levelMatch({out.rgba, out16, film.rgba, 240, 180, mask}, holes, {}, {std::nullopt, std::nullopt, true,
                              false}, {}, Inpainter::levelParams());
        Inpainter::segmentMatch({out.rgba, out16, film.rgba, 240, 180, mask}, holes);
        Inpainter::matchGrainDistribution({out.rgba, out16, film.rgba, 240, 180, mask}, holes, {}, std::nullopt, false, Inpainter::grainParams());
        Inpainter::matchChromaToTone({out.rgba, out16, film.rgba, 240, 180, mask}, holes, {}, std::nullopt, chroma);
        Inpainter::guidedTone({out.rgba, out16, film.rgba, 240, 180, mask}, Inpainter::levelParams());
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
            if (line.rfind("guidedtone:", 0) != 0) lines.push_back(line);  // its line carries a time
        return std::make_tuple(out.rgba, out16, lines);
    };
    const auto one = run(1);
    const auto many = run(8);
    EXPECT_EQ(std::get<0>(one), std::get<0>(many));
    EXPECT_EQ(std::get<1>(one), std::get<1>(many));
    EXPECT_EQ(std::get<2>(one), std::get<2>(many));
    EXPECT_NE(std::get<0>(one), into.rgba);
    EXPECT_EQ(changedOutside(std::get<0>(one), into.rgba, mask), 0);
}

// Jobs run after every earlier job whose window overlaps theirs, and side by side otherwise; a
// stop starts no further job; a job's exception reaches the caller once the running jobs end.
TEST(MatchingThreads, JobsWaitOnlyForTheEarlierJobsTheyOverlap) {
    std::vector<InpaintSupport::Window> windows;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int64_t> at(0, 900), side(5, 120);
    for (int k = 0; k < 200; ++k) {
        const int64_t x = at(rng), y = at(rng);
        windows.push_back({x, y, x + side(rng), y + side(rng)});
    }
    const auto overlap = [](const InpaintSupport::Window& p, const InpaintSupport::Window& q) {
        return p.x0 <= q.x1 && q.x0 <= p.x1 && p.y0 <= q.y1 && q.y0 <= p.y1;
    };
    std::mutex lock;
    std::vector<int> startedAt(windows.size(), -1), endedAt(windows.size(), -1);
    int clock = 0, running = 0, most = 0;
    InpaintSupport::afterOverlaps(windows, 8, {}, [&](size_t j) {
        {
            std::lock_guard guard(lock);
            startedAt[j] = clock++;
            most = std::max(most, ++running);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard guard(lock);
        endedAt[j] = clock++;
        --running;
    });
    for (size_t j = 0; j < windows.size(); ++j) {
        ASSERT_GE(endedAt[j], 0) << j;
        for (size_t i = 0; i < j; ++i)
            if (overlap(windows[i], windows[j])) ASSERT_LT(endedAt[i], startedAt[j]) << i << " before " << j;
    }
    EXPECT_LE(most, 8);
    {
        const std::vector<InpaintSupport::Window> apart = {{0, 0, 9, 9}, {50, 50, 59, 59}};
        SideBySide pair;
        InpaintSupport::afterOverlaps(apart, 2, {}, [&](size_t j) { pair.job(j); });
        EXPECT_TRUE(pair.secondStarted);
        EXPECT_FALSE(pair.firstEndedAlone) << "windows apart run side by side";
    }

    std::atomic<int> ran{0};
    std::atomic<bool> go{true};
    InpaintSupport::afterOverlaps(windows, 4, [&] { return go.load(); }, [&](size_t) {
        if (++ran == 10) go = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    EXPECT_LT(ran.load(), 200);
    EXPECT_THROW(InpaintSupport::afterOverlaps(windows, 4, {}, [&](size_t j) {
                     if (j == 3) throw std::runtime_error("job 3");
                 }),
                 std::runtime_error);
}

// The matching passes' runner: a job waits for the earlier jobs whose windows overlap its own,
// and large windows run side by side only within their budget (one over it alone).
TEST(MatchingThreads, LargeWindowsRunSideBySideOnlyWithinTheBudget) {
    std::vector<InpaintSupport::Window> windows;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int64_t> at(0, 2000), side(5, 40), large(60, 150);
    for (int k = 0; k < 160; ++k) {
        const int64_t x = at(rng), y = at(rng), w = k % 4 == 0 ? large(rng) : side(rng);
        windows.push_back({x, y, x + w, y + (k % 9 == 0 ? 3 * w : w)});
    }
    const auto overlap = [](const InpaintSupport::Window& p, const InpaintSupport::Window& q) {
        return p.x0 <= q.x1 && q.x0 <= p.x1 && p.y0 <= q.y1 && q.y0 <= p.y1;
    };
    const auto area = [&](size_t j) { return windows[j].width() * windows[j].height(); };
    constexpr int64_t kBig = 3000, kBudget = 40000;
    Dispatch::ParallelismLimit limit(8);
    std::mutex lock;
    std::vector<int> startedAt(windows.size(), -1), endedAt(windows.size(), -1);
    int clock = 0, bigRunning = 0, mostBig = 0;
    int64_t inFlight = 0;
    bool overBudget = false;
    MatchSupport::afterOverlaps(
        windows,
        [&](size_t j, MatchSupport::Notes&) {
            const bool big = area(j) > kBig;
            {
                std::lock_guard guard(lock);
                startedAt[j] = clock++;
                if (big) {
                    inFlight += area(j);
                    mostBig = std::max(mostBig, ++bigRunning);
                    overBudget = overBudget || (bigRunning > 1 && inFlight > kBudget);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(big ? 2000 : 200));
            std::lock_guard guard(lock);
            endedAt[j] = clock++;
            if (big) inFlight -= area(j), --bigRunning;
        },
        kBig, kBudget);
    for (size_t j = 0; j < windows.size(); ++j) {
        ASSERT_GE(endedAt[j], 0) << j;
        for (size_t i = 0; i < j; ++i)
            if (overlap(windows[i], windows[j])) {
                ASSERT_LT(endedAt[i], startedAt[j]) << i << " before " << j;
            }
    }
    EXPECT_FALSE(overBudget);
    EXPECT_GE(mostBig, 1);
    {
        // Two large windows apart whose areas fit the budget together.
        const std::vector<InpaintSupport::Window> apart = {{0, 0, 99, 99}, {500, 500, 599, 599}};
        SideBySide pair;
        MatchSupport::afterOverlaps(apart, [&](size_t j, MatchSupport::Notes&) { pair.job(j); }, kBig, kBudget);
        EXPECT_TRUE(pair.secondStarted);
        EXPECT_FALSE(pair.firstEndedAlone) << "large windows within the budget run side by side";
    }
}

// Jobs that read a wide window and write a narrow one inside it wait only where a write meets
// the other's reads: two jobs whose reads overlap but whose writes stay off each other's reads
// run side by side, and a job whose reads take in an earlier job's writes waits for it.
TEST(MatchingThreads, JobsWaitOnlyWhereTheirWritesMeetTheOthersReads) {
    using W = InpaintSupport::Window;
    const std::vector<W> reads = {{0, 0, 99, 99}, {60, 0, 159, 99}, {0, 0, 59, 99}};
    const std::vector<W> writes = {{0, 0, 9, 9}, {150, 0, 159, 9}, {0, 0, 9, 9}};
    EXPECT_EQ(InpaintSupport::waves(reads, writes), (std::vector<std::vector<size_t>>{{0, 1}, {2}}));
    EXPECT_EQ(InpaintSupport::waves(reads), (std::vector<std::vector<size_t>>{{0}, {1, 2}}));

    std::mutex lock;
    std::vector<int> startedAt(3, -1), endedAt(3, -1);
    int clock = 0;
    std::atomic<bool> secondStarted{false};
    InpaintSupport::afterConflicts(reads, writes, 4, {}, [&](size_t j) {
        {
            std::lock_guard guard(lock);
            startedAt[j] = clock++;
        }
        if (j == 1) secondStarted = true;
        // The first job ends only once the second has started: they run side by side.
        for (int k = 0; j == 0 && !secondStarted && k < 2000; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard guard(lock);
        endedAt[j] = clock++;
    });
    EXPECT_LT(startedAt[1], endedAt[0]);
    EXPECT_LT(endedAt[0], startedAt[2]);
}

// Jobs under a budget start in list order, each once, as soon as its area fits beside those in
// flight; the areas in flight never pass the budget, except one job over it running alone.
TEST(MatchingThreads, JobsWithinBudgetStartInOrderAsTheirAreaFits) {
    struct Case {
        std::vector<int64_t> areas;
        int64_t budget;
        size_t threads;
    };
    std::mt19937 rng(5);
    std::uniform_int_distribution<int64_t> mixed(0, 60);
    std::vector<int64_t> random(300);
    for (int64_t& a : random) a = mixed(rng) < 20 ? 0 : mixed(rng) > 57 ? 150 : mixed(rng);
    const std::vector<Case> cases = {
        {random, 100, 8},
        {random, 100, 3},
        {random, 40, 15},
        {std::vector<int64_t>(40, 0), 0, 4},
        {{500, 1, 1, 500, 1, 1}, 10, 4},  // the large ones each alone
        {random, 100, 1},
    };
    for (const Case& c : cases) {
        Dispatch::ParallelismLimit limit(c.threads);
        std::mutex lock;
        std::vector<int> ran(c.areas.size(), 0);
        std::vector<size_t> starts;
        int64_t inFlight = 0;
        size_t running = 0, most = 0;
        bool overBudget = false;
        InpaintSupport::withinBudget(
            c.areas.size(), [&](size_t j) { return c.areas[j]; }, c.budget, [&](size_t j) {
                {
                    std::lock_guard guard(lock);
                    ++ran[j];
                    starts.push_back(j);
                    inFlight += c.areas[j];
                    most = std::max(most, ++running);
                    overBudget = overBudget || (running > 1 && inFlight > c.budget);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50 + 20 * (j % 7)));
                std::lock_guard guard(lock);
                inFlight -= c.areas[j];
                --running;
            });
        SCOPED_TRACE(testing::Message() << "budget " << c.budget << ", threads " << c.threads);
        EXPECT_FALSE(overBudget);
        EXPECT_EQ(ran, std::vector<int>(c.areas.size(), 1));
        // Jobs are let in in list order, at most `threads` at a time: when a job's body starts,
        // fewer than that of the jobs before it have yet to start theirs.
        std::vector<bool> started(c.areas.size(), false);
        for (size_t j : starts) {
            started[j] = true;
            ASSERT_LT(size_t(std::count(started.begin(), started.begin() + long(j), false)), c.threads) << j;
        }
        EXPECT_LE(most, c.threads);
    }
    {
        // Two jobs that fit the budget together run side by side.
        Dispatch::ParallelismLimit limit(2);
        SideBySide pair;
        InpaintSupport::withinBudget(2, [](size_t) { return int64_t(10); }, 100, [&](size_t j) { pair.job(j); });
        EXPECT_TRUE(pair.secondStarted);
        EXPECT_FALSE(pair.firstEndedAlone) << "jobs within the budget run side by side";
    }
}

// A job starts once the job before it ends and frees room, while an earlier large one still
// runs; and a job's exception reaches the caller only after the jobs in flight end.
TEST(MatchingThreads, JobsWithinBudgetTakeFreedRoomAndPassOnFailures) {
    Dispatch::ParallelismLimit limit(4);
    std::atomic<bool> thirdStarted{false}, thirdBeforeFirstEnded{false};
    InpaintSupport::withinBudget(
        3, [](size_t j) { return j == 0 ? int64_t(8) : int64_t(2); }, 10, [&](size_t j) {
            if (j == 2) thirdStarted = true;
            for (int k = 0; j == 0 && !thirdStarted && k < 2000; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (j == 0) thirdBeforeFirstEnded = thirdStarted.load();
        });
    EXPECT_TRUE(thirdBeforeFirstEnded);

    std::atomic<int> running{0};
    std::atomic<bool> endedBeforeThrow{false};
    try {
        InpaintSupport::withinBudget(
            40, [](size_t) { return int64_t(1); }, 4, [&](size_t j) {
                ++running;
                std::this_thread::sleep_for(std::chrono::milliseconds(j == 3 ? 1 : 5));
                --running;
                if (j == 3) throw std::runtime_error("job 3");
            });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 3");
        endedBeforeThrow = running == 0;
    }
    EXPECT_TRUE(endedBeforeThrow);
}
