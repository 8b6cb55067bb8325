// The pins' edge weights, taken with their means shared over a run of holes, against the plain
// definition taken hole by hole: the same doubles.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "QuenbyEngine/Inpainter/TvPins.h"

namespace {

struct Window {
    int a = 0, b = 0;
    std::vector<double> value;  // 3 per cell
    double operator()(int x, int y, int c) const { return value[3 * (size_t(y) * size_t(a) + size_t(x)) + size_t(c)]; }
};

// N: the 3 x 3 mean per channel over the cells inside the window; S: the 3 x 3 mean of N's grey;
// the weight ramps S's forward gradient (none across the window's far edges) from 6 to 20.
double plainEdge(const Window& w, int x, int y) {
    auto box = [&](int cx, int cy, auto value) {
        double sum = 0;
        int n = 0;
        for (int yy = cy - 1; yy <= cy + 1; ++yy)
            for (int xx = cx - 1; xx <= cx + 1; ++xx)
                if (xx >= 0 && yy >= 0 && xx < w.a && yy < w.b) sum += value(xx, yy), ++n;
        return sum / n;
    };
    auto grey = [&](int gx, int gy) {
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int yy = gy - 1; yy <= gy + 1; ++yy)
            for (int xx = gx - 1; xx <= gx + 1; ++xx)
                if (xx >= 0 && yy >= 0 && xx < w.a && yy < w.b) {
                    for (int c = 0; c < 3; ++c) sum[c] += w(xx, yy, c);
                    ++n;
                }
        return (sum[0] / n + sum[1] / n + sum[2] / n) / 3;
    };
    auto S = [&](int sx, int sy) { return box(sx, sy, grey); };
    const double s = S(x, y);
    const double gx = x + 1 < w.a ? S(x + 1, y) - s : 0;
    const double gy = y + 1 < w.b ? S(x, y + 1) - s : 0;
    return std::min(std::max((std::sqrt(gx * gx + gy * gy) - 6) / 14, 0.0), 1.0);
}

// Grainy film with a film offset that leaves no sum exact, and a bright band so that weights
// of all sizes, 0 and 1 included, occur.
Window film(int a, int b, unsigned seed) {
    Window w{a, b, std::vector<double>(size_t(a) * size_t(b) * 3)};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(0, 90);
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x)
            for (int c = 0; c < 3; ++c)
                w.value[3 * (size_t(y) * size_t(a) + size_t(x)) + size_t(c)] =
                    grain(rng) + (x > a / 2 ? 120 : 0) + 0.1 * (c + 1) / 3;
    return w;
}

TEST(TvPins, SharedMeansGiveThePlainEdgeWeights) {
    struct Case {
        std::string name;
        int a, b;
        std::vector<int32_t> cells;  // ascending
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, int a, int b, auto inHole) {
        Case c{std::move(name), a, b, {}};
        for (int y = 0; y < b; ++y)
            for (int x = 0; x < a; ++x)
                if (inHole(x, y)) c.cells.push_back(y * a + x);
        cases.push_back(std::move(c));
    };
    add("blob", 40, 30, [](int x, int y) { return (x - 20) * (x - 20) + (y - 15) * (y - 15) < 60; });
    add("whole window, edges and corners", 9, 7, [](int, int) { return true; });
    add("thin diagonal", 300, 300, [](int x, int y) { return std::abs(x - y) <= 1 && x > 3; });
    add("two arms of a row apart", 200, 40, [](int x, int y) { return y > 2 && y < 37 && (x == 5 || x == 25); });
    add("two arms a wide window apart", 200, 40, [](int x, int y) { return y > 2 && y < 37 && (x == 5 || x == 190); });
    add("two pixels a wide window apart", 6000, 4, [](int x, int y) { return y == 1 && (x == 2 || x == 5990); });
    add("a row of gaps", 64, 16, [](int x, int y) { return y % 5 == 0 && x % 3 == 0; });
    add("single pixel at the last corner", 5, 5, [](int x, int y) { return x == 4 && y == 4; });

    size_t between = 0;  // weights strictly between 0 and 1, where the sums show
    for (const Case& c : cases) {
        const Window w = film(c.a, c.b, 7u + unsigned(c.cells.size()));
        const TvSteps::PinField pins(w, c.a, c.b);
        // Whole, and in runs of 37 as a chunked run hands them over.
        for (size_t run : {c.cells.size(), size_t(37)}) {
            std::vector<double> edges(c.cells.size(), -1);
            for (size_t from = 0; from < c.cells.size(); from += run)
                pins.edges(std::span(c.cells).subspan(from, std::min(run, c.cells.size() - from)), &edges[from]);
            for (size_t k = 0; k < c.cells.size(); ++k) {
                const int x = c.cells[k] % c.a, y = c.cells[k] / c.a;
                ASSERT_EQ(edges[k], plainEdge(w, x, y)) << c.name << " run " << run << " at " << x << "," << y;
                ASSERT_EQ(edges[k], pins.edge(x, y)) << c.name;
                between += edges[k] > 0 && edges[k] < 1;
            }
        }
    }
    EXPECT_GT(between, 100u);
}

}  // namespace
