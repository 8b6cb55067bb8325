// The total-variation steps taken many to a hand-off against the plain steps, one at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "QuenbyEngine/Inpainter/TvSteps.h"

namespace {

// Cells lie row by row, a wide and b high: cell (x, y) is at y * a + x in `hole`, and its three
// channels sit side by side in `value` from three times that index.
struct Window {
    int a = 0, b = 0;
    std::vector<uint8_t> hole;
    std::vector<double> value;  // 3 per cell
    double at(int x, int y, int c) const { return value[3 * (size_t(y) * size_t(a) + size_t(x)) + size_t(c)]; }
};

// One plain Jacobi step over the whole window (holes only); answers the largest change.
template <typename Update>
double plainStep(Window& w, const Update& update) {
    // Each update reads `w` while results go to `next`, so no cell sees a neighbour's new value.
    // Starting from a copy carries the cells outside the holes through the swap unchanged.
    std::vector<double> next = w.value;
    double most = 0;
    for (int y = 0; y < w.b; ++y)
        for (int x = 0; x < w.a; ++x)
            if (w.hole[size_t(y) * size_t(w.a) + size_t(x)])
                for (int c = 0; c < 3; ++c) {
                    const double v = update(x, y, c);
                    most = std::max(most, std::fabs(v - w.at(x, y, c)));
                    next[3 * (size_t(y) * size_t(w.a) + size_t(x)) + size_t(c)] = v;
                }
    w.value.swap(next);
    return most;
}

// The mean of the four direct neighbours that lie inside the window: four in the interior, two in
// a corner. The order of the additions matters, since results are compared bit for bit and another
// order may round differently.
double relaxAt(const Window& w, int x, int y, int c) {
    double sum = 0;
    int n = 0;
    for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w.a || yy >= w.b) {
            sum += 0.0;
            continue;
        }
        sum += w.at(xx, yy, c);
        ++n;
    }
    return sum / n;
}

double flowAt(const Window& w, int x, int y, int c, double pinTarget, double edge) {
    const double B = w.at(x, y, c);
    auto at = [&](int dx, int dy) {
        // A neighbour outside the window reads as the cell's own value, so its difference is 0 and
        // nothing flows across the window's edge.
        const int xx = x + dx, yy = y + dy;
        return xx < 0 || yy < 0 || xx >= w.a || yy >= w.b ? B : w.at(xx, yy, c);
    };
    const double R = at(1, 0), D = at(0, 1), L = at(-1, 0), U = at(0, -1), DL = at(-1, 1), UR = at(1, -1);
    const double dx = R - B, dy = D - B;
    // The 1.0 under each root keeps the divisor at 1 or more, so flat areas do not divide by zero.
    const double gC = std::sqrt(dx * dx + dy * dy + 1.0);
    // The gradient length as the left neighbour sees it: its own step down (DL - L) and its step
    // right to this cell. gU does the same for the upper neighbour.
    const double gL = std::sqrt((DL - L) * (DL - L) + (B - L) * (B - L) + 1.0);
    const double gU = std::sqrt((UR - U) * (UR - U) + (B - U) * (B - U) + 1.0);
    // The last term pulls towards the pin: an edge of 1 covers half the remaining distance in a
    // step, an edge of 0 none.
    return B + 0.2 * (dx / gC - (B - L) / gL + dy / gC - (B - U) / gU) + 0.5 * edge * (pinTarget - B);
}

// Holes: a thick curve and a disc, both cut by the window's edges; at scale 1, 20,000 holes or
// so (several chunks, each step worth the workers), at 1/5 some 800 (one chunk, stepped in place).
Window busyWindow(int seed, double scale) {
    Window w{int(300 * scale), int(280 * scale), {}, {}};
    w.hole.assign(size_t(w.a) * size_t(w.b), 0);
    for (int y = 0; y < w.b; ++y)
        for (int x = 0; x < w.a; ++x) {
            // Shapes are laid out in full-scale coordinates, so the smaller window (60 x 56 at
            // 0.2) holds the same picture.
            const double u = x / scale, v = y / scale;
            // The centre line swings between 10 and 290 with 22 to either side, so it runs past
            // both the left and right edges.
            const bool curve = std::fabs(u - (150 + 140 * std::sin(v / 45.0))) < 22;
            const bool disc = (u - 40) * (u - 40) + (v - 270) * (v - 270) < 70 * 70;
            w.hole[size_t(y) * size_t(w.a) + size_t(x)] = curve || disc;
        }
    std::mt19937 rng{uint32_t(seed)};
    w.value.resize(3 * w.hole.size());
    // Holes start flat at 128. The quarter steps per channel keep the three channels from carrying
    // the same values around them.
    for (size_t i = 0; i < w.hole.size(); ++i)
        for (int c = 0; c < 3; ++c)
            w.value[3 * i + size_t(c)] = w.hole[i] ? 128.0 : double(rng() % 256) + 0.25 * double(c);
    return w;
}

std::vector<double> holeValues(const Window& w) {
    std::vector<double> out;
    for (size_t i = 0; i < w.hole.size(); ++i)
        if (w.hole[i])
            for (int c = 0; c < 3; ++c) out.push_back(w.value[3 * i + size_t(c)]);
    return out;
}

// A stop that ends the plain loop at a step inside a batch: just over the change of the first
// step past `least` that moved less than every step before it.
template <typename Step>
double stopInsideABatch(Window w, int least, const Step& step) {
    double lowest = INFINITY;
    for (int s = 0;; ++s) {
        const double most = step(w);
        // The last step of a batch is skipped. Earlier steps all moved more than `most`, so none
        // falls below the next double above it, while this step does under the strict comparison.
        if (s >= least && s % int(TvSteps::kBatch) != int(TvSteps::kBatch) - 1 && most < lowest)
            return std::nextafter(most, INFINITY);
        lowest = std::min(lowest, most);
    }
}

// Comparing bytes also tells 0.0 from -0.0, which == would not. The sizes are compared first so
// that memcmp stays within both vectors.
bool sameBits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

}  // namespace

// The batches against the plain steps over `start`, for each case of relaxation and flow.
void expectPlainSteps(const Window& start) {
    size_t H = 0;
    for (uint8_t h : start.hole) H += h;
    std::vector<double> pinTarget(3 * H), edge(H);
    std::mt19937 rng(9);
    for (size_t h = 0; h < H; ++h) {
        // Weights are 0, 0.25, 0.5, 0.75 or 1, so both unpinned and fully pinned holes occur.
        edge[h] = double(rng() % 5) / 4;
        for (int c = 0; c < 3; ++c) pinTarget[3 * h + size_t(c)] = double(rng() % 256);
    }
    // The pins by window cell, for the plain flow.
    std::vector<size_t> holeOf(start.hole.size(), 0);
    // Holes are numbered in ascending cell order, as in the list handed to the field below, so
    // both sides read the same pins.
    for (size_t i = 0, h = 0; i < start.hole.size(); ++i)
        if (start.hole[i]) holeOf[i] = h++;
    auto plainRelax = [](Window& w) { return plainStep(w, [&](int x, int y, int c) { return relaxAt(w, x, y, c); }); };
    auto plainFlow = [&](Window& w) {
        return plainStep(w, [&](int x, int y, int c) {
            const size_t h = holeOf[size_t(y) * size_t(w.a) + size_t(x)];
            return flowAt(w, x, y, c, pinTarget[3 * h + size_t(c)], edge[h]);
        });
    };

    struct Case {
        const char* name;
        bool flow;
        double stop;  // < 0: the step count ends the loop
        int64_t count;
    };
    // The largest change is at least 0, so a stop of -1 cannot end a loop and the count does.
    const Case cases[] = {
        {"relax, every step", false, -1, 40},
        {"relax, stopping inside a batch", false, stopInsideABatch(start, 20, plainRelax), 500},
        {"flow, every step", true, -1, 37},
        {"flow, stopping inside a batch", true, stopInsideABatch(start, 5, plainFlow), 500},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Window plain = start;
        int64_t plainSteps = 0;
        while (plainSteps < k.count) {
            // Counted before the test, so the step that meets the stop is included and its values
            // stay.
            ++plainSteps;
            if ((k.flow ? plainFlow(plain) : plainRelax(plain)) < k.stop) break;
        }
        std::vector<int32_t> holes;
        for (size_t i = 0; i < start.hole.size(); ++i)
            if (start.hole[i]) holes.push_back(int32_t(i));
        // Initial values come from `start`, because `plain` has already been stepped.
        TvSteps::Field field(std::move(holes), start.a, start.b, [&](int32_t cell, int c) {
            return start.value[3 * size_t(cell) + size_t(c)];
        });
        int64_t steps = 0;
        while (steps < k.count) {
            // The last batch is cut to what remains, so the total cannot be asked to pass the
            // count.
            const int64_t n = std::min(TvSteps::kBatch, k.count - steps);
            const TvSteps::Batch batch =
                k.flow ? field.flow(n, k.stop, pinTarget, edge, 1.0, true, 0.5) : field.relax(n, k.stop);
            // Adds the steps kept, not the steps asked for, as a stop may fall partway through a
            // batch.
            steps += batch.kept;
            if (batch.ends) break;
        }
        EXPECT_EQ(steps, plainSteps);
        if (k.stop > 0) {
            // Shows that the stop, not the count, ended the plain loop; otherwise the case would
            // not test stopping at all.
            EXPECT_LT(plainSteps, k.count);
        }
        EXPECT_TRUE(sameBits(field.release(), holeValues(plain)));
    }
}

TEST(TvSteps, BatchesGiveThePlainStepsBitForBitAndStopWhereTheyStop) {
    const Window chunked = busyWindow(3, 1);
    // Both size checks guard the fixture: if the shapes changed, the two runs might no longer
    // cover a large and a small set of holes.
    ASSERT_GT(std::count(chunked.hole.begin(), chunked.hole.end(), 1), 16'000);
    expectPlainSteps(chunked);
    const Window small = busyWindow(4, 0.2);
    ASSERT_LT(std::count(small.hole.begin(), small.hole.end(), 1), 4096);
    expectPlainSteps(small);
}
