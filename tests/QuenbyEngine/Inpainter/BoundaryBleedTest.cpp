// Boundary bleed (the mask grows into edge pixels that still carry the mark) and the clamped box
// sums and means it and the other film statistics are built on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "QuenbyEngine/Inpainter/WholeBoxSums.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"

using namespace InpaintFixtures;
using Inpainter::Box;

namespace {

Box boxOf(int x0, int y0, int w, int h) { return {x0, y0, x0 + w - 1, y0 + h - 1, int64_t(w) * h}; }

void setGrey(Picture& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    p.at(x, y, 0) = r;
    p.at(x, y, 1) = g;
    p.at(x, y, 2) = b;
}

int64_t added(const BoolMask& before, const BoolMask& after) {
    int64_t n = 0;
    for (size_t i = 0; i < before.size(); ++i) n += after[i] && !before[i];
    return n;
}

// The growth as one thread makes it, a row of sums at a time over the whole window and mark
// after mark in list order: the definition the stage keeps bit for bit. The sums are of three
// times the brightness (the channels' sum), its square and the film's weight, whole numbers,
// exact in doubles.
bool referenceBleed(std::span<const uint8_t> rgba, int width, int height, std::span<uint8_t> mask,
                    std::span<const Box> boxes) {
    constexpr int kRadius = 12;
    constexpr double kMinFilm = 24, kPictureShare = 0.22, kPictureStep = 4, kRimReach = 2, kCoreShare = 0.85,
                     kWideMark = 6;
    constexpr uint8_t kMark = 1, kDropUp = 2, kDropDown = 4;
    struct Candidate {
        size_t cell;
        double d;
    };
    bool grew = false;
    for (const Box& b : boxes) {
        if (b.area <= 24) continue;
        const InpaintSupport::Window window = InpaintSupport::grown(b, 24, width, height);
        const int64_t wx0 = window.x0, wy0 = window.y0;
        const int bw = int(window.width()), bh = int(window.height());
        if (bw < 2 || bh < 2) continue;
        const size_t cells = size_t(bw) * size_t(bh);
        // A cell's brightness is read from the picture each time: a plane of it would be one
        // more double per cell at the repair's peak, which a mark across the frame reaches.
        const auto brightAt = [&](int64_t y, int64_t x) {
            const uint8_t* px = rgba.data() + 4 * ((wy0 + y) * width + wx0 + x);
            return (double(px[0]) + double(px[1]) + double(px[2])) / 3;
        };
        // A cell's flags: in the mark, and dropped from the film at this step were the mark
        // brighter or darker than the film (both are judged in one sweep, before the sign is known).
        std::vector<uint8_t> local(cells);
        int64_t k = 0;
        double total = 0;
        // The mark's cells' bounds in the window: only cells beside them can join it.
        int mx0 = bw, mx1 = -1, my0 = bh, my1 = -1;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const size_t cell = size_t(y) * bw + size_t(x);
                const int64_t p = (wy0 + y) * width + wx0 + x;
                local[cell] = mask[size_t(p)] != 0 ? kMark : 0;
                if (local[cell]) {
                    ++k;
                    total += brightAt(y, x);
                    mx0 = std::min(mx0, x), mx1 = std::max(mx1, x), my0 = std::min(my0, y), my1 = std::max(my1, y);
                }
            }
        if (k < 25) continue;
        // The mark's core: its 10th and 90th percentile of brightness, as it came.
        std::vector<double> bright;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                if (local[size_t(y) * bw + size_t(x)]) bright.push_back(brightAt(y, x));
        std::sort(bright.begin(), bright.end());
        const double coreLo = bright[bright.size() / 10], coreHi = bright[bright.size() - 1 - bright.size() / 10];
        int64_t budget = 3 * k < 200 ? 20 : (3 * k) / 10;
        // The film's values are made a row at a time as the box sums read them, leaving out the
        // cells flagged `out`.
        const auto filmRows = [&](uint8_t out) {
            return [&, out](int64_t y, std::span<double> values) {
                double* v = values.data();
                double* v2 = v + bw;
                double* weight = v2 + bw;
                const uint8_t* flags = local.data() + size_t(y) * size_t(bw);
                const uint8_t* px = rgba.data() + 4 * ((wy0 + y) * width + wx0);
                for (int x = 0; x < bw; ++x, px += 4) {
                    const bool film = !(flags[x] & out);
                    const double b = film ? double(px[0]) + double(px[1]) + double(px[2]) : 0;
                    v[x] = b;
                    v2[x] = b * b;
                    weight[x] = film ? 1 : 0;
                }
            };
        };
        // Each row of the film's box sums, leaving out the cells flagged `out`, in order, for rows
        // 0 .. rows - 1 and columns lo .. hi - 1.
        const auto meanOf = [](double s1, double n) { return s1 / (3 * n); };
        const auto spreadOf = [](double s2, double n, double mu) { return std::sqrt(std::max(0.0, s2 / (9 * n) - mu * mu)); };
        const auto sweep = [&](uint8_t out, const auto& row, int rows, int lo, int hi) {
            Imaging::BoxSumRows sums(bw, bh, kRadius, 3, filmRows(out), lo, hi);
            for (int y = 0; y < rows; ++y) {
                const double* s1 = sums.next().data();
                row(y, s1, s1 + bw, s1 + 2 * bw);
            }
        };
        for (int step = 1; step <= 3 && budget > 0; ++step) {
            double levelSum = 0;
            int64_t levelCount = 0;
            int64_t filmCells = 0, removedUp = 0, removedDown = 0;
            sweep(kMark, [&](int y, const double* s1, const double* s2, const double* n) {
                for (int x = 0; x < bw; ++x) {
                    const size_t c = size_t(y) * bw + size_t(x);
                    local[c] &= kMark;
                    if (!(n[x] > kMinFilm)) continue;
                    if (local[c]) {
                        levelSum += meanOf(s1[x], n[x]);
                        ++levelCount;
                        continue;
                    }
                    ++filmCells;
                    const double mu = meanOf(s1[x], n[x]);
                    const double sd = spreadOf(s2[x], n[x], mu);
                    const double b = brightAt(y, x);
                    const double up = b - mu, down = -up;
                    if (up > sd) {
                        local[c] |= kDropUp;
                        // Quantised, nearly flat film puts whole levels beyond a spread under one level.
                        removedUp += up > kPictureStep;
                    }
                    if (down > sd) {
                        local[c] |= kDropDown;
                        removedDown += down > kPictureStep;
                    }
                }
            }, bh, 0, bw);
            if (levelCount == 0) break;
            // The mark's mean covers its pixels as they stand at this step, added ones included.
            const double sign = total / double(k) - levelSum / double(levelCount) >= 0 ? 1.0 : -1.0;
            const double level = levelSum / double(levelCount);
            const double core = sign > 0 ? coreHi - level : level - coreLo;
            const int64_t removed = sign > 0 ? removedUp : removedDown;
            // Grain puts about a sixth of the film beyond one spread on the mark's side. Much more
            // there is picture of the mark's tone (a stripe, an edge), into which the mark would
            // grow; its rim is left to the fill.
            if (double(removed) > kPictureShare * double(filmCells)) break;
            std::vector<Candidate> found;
            const uint8_t dropped = sign > 0 ? kDropUp : kDropDown;
            // A cell joins only beside the mark: the rows and columns one past its bounds.
            const int lo = std::max(0, mx0 - 1), hi = std::min(bw, mx1 + 2);
            sweep(uint8_t(kMark | dropped), [&](int y, const double* s1, const double* s2, const double* n) {
                if (y < my0 - 1) return;
                for (int x = lo; x < hi; ++x) {
                    const size_t c = size_t(y) * bw + size_t(x);
                    if ((local[c] & kMark) || !(n[x] > kMinFilm)) continue;
                    const bool touches = (x > 0 && (local[c - 1] & kMark)) || (x + 1 < bw && (local[c + 1] & kMark)) ||
                                         (y > 0 && (local[c - size_t(bw)] & kMark)) ||
                                         (y + 1 < bh && (local[c + size_t(bw)] & kMark));
                    if (!touches) continue;
                    const double mu = meanOf(s1[x], n[x]);
                    const double sd = spreadOf(s2[x], n[x], mu);
                    const double d = (brightAt(y, x) - mu) * sign;
                    // A rim carries part of the mark, so it stands no further out than the mark
                    // does (twice its mean, which its own soft parts dilute); picture darker or
                    // brighter than that (a line the mark crosses) is no rim.
                    const double reach = kRimReach * (total / double(k) - mu) * sign;
                    // Beside a wide mark, a cell next to film standing out as far as the mark's
                    // core is the soft side of picture of its tone.
                    bool besidePicture = false;
                    if (double(b.area) >= kWideMark * double(std::max(b.width(), b.height())))
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int yy = y + dy, xx = x + dx;
                                if ((dy == 0 && dx == 0) || yy < 0 || xx < 0 || yy >= bh || xx >= bw) continue;
                                if (local[size_t(yy) * bw + size_t(xx)] & kMark) continue;
                                besidePicture |= (brightAt(yy, xx) - mu) * sign >= kCoreShare * core;
                            }
                    if (d > std::max(2.5 * sd, 5.0) && d <= reach && d <= kCoreShare * core && !besidePicture)
                        found.push_back({c, d});
                }
            }, std::min(bh, my1 + 2), lo, hi);
            if (found.empty()) break;
            if (int64_t(found.size()) > budget) {
                std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.d > b.d; });
                found.resize(size_t(budget));
            }
            for (const Candidate& c : found) {
                local[c.cell] = kMark;
                const int y = int(c.cell / size_t(bw)), x = int(c.cell % size_t(bw));
                mask[size_t((wy0 + y) * width + wx0 + x)] = 1;
                total += brightAt(y, x);
                mx0 = std::min(mx0, x), mx1 = std::max(mx1, x), my0 = std::min(my0, y), my1 = std::max(my1, y);
            }
            k += int64_t(found.size());
            budget -= int64_t(found.size());
            grew = true;
        }
    }
    return grew;
}

}  // namespace

TEST(BoundaryBleed, FlatFilmTakesWhatStandsMoreThanFiveLevelsOut) {
    // A bright 5 x 5 mark on flat film, two pixels on its rim: one exactly 5 levels above the
    // film, the other 16/3.
    Picture p = flat(80, 80, 100);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 38, 38, 5, 5);
    paintDust(p, mask, 200);
    setGrey(p, 37, 40, 105, 105, 105);
    setGrey(p, 43, 40, 105, 105, 106);
    BoolMask grown = mask;
    EXPECT_TRUE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(38, 38, 5, 5)}));
    EXPECT_EQ(added(mask, grown), 1);
    EXPECT_TRUE(grown[40 * 80 + 43]);
    // A mark of 24 pixels is never grown.
    BoolMask small = emptyMask(p);
    addRect(small, p.width, 38, 38, 4, 6);
    EXPECT_FALSE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, small, std::vector<Box>{boxOf(38, 38, 4, 6)}));
}

TEST(BoundaryBleed, TheMarksDirectionAndTheBudgetDecide) {
    // A dark 3 x 16 mark (48 px: a budget of 20) with a dark rim above and at its ends (22 px,
    // 88 to 90) and three light pixels below. The 20 darkest of the dark rim go, the light
    // pixels never.
    Picture p = noisy(80, 80, 120, 1);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 32, 38, 16, 3);
    paintDust(p, mask, 20);
    for (int x = 32; x <= 47; ++x) {
        const auto v = uint8_t(90 - (x % 3));
        setGrey(p, x, 37, v, v, v);
        if (x % 5 == 0) setGrey(p, x, 41, 160, 160, 160);
    }
    for (int y = 38; y <= 40; ++y) {
        setGrey(p, 31, y, 88, 88, 88);
        setGrey(p, 48, y, 88, 88, 88);
    }
    BoolMask grown = mask;
    EXPECT_TRUE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(32, 38, 16, 3)}));
    EXPECT_EQ(added(mask, grown), 20);
    for (size_t i = 0; i < mask.size(); ++i)
        if (grown[i] && !mask[i]) { EXPECT_LE(p.rgba[4 * i], 90) << i % 80 << "," << i / 80; }
    for (int x : {35, 40, 45}) EXPECT_FALSE(grown[41 * 80 + x]);
    // No boxes, no change.
    BoolMask same = mask;
    EXPECT_FALSE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, same, {}));
    EXPECT_EQ(same, mask);
}

TEST(BoundaryBleed, AMarkOnABrightStripeDoesNotGrowIntoIt) {
    // Bright and dark stripes 8 px wide (a zebra's), a brighter 5 x 5 mark inside a bright one:
    // half the window's film is on the mark's side, picture rather than its rim.
    Picture p = noisy(80, 80, 60, 2);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            if ((x + 4) / 8 % 2 == 1) setGrey(p, x, y, 200, 200, 200);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 38, 38, 5, 5);
    paintDust(p, mask, 250);
    BoolMask grown = mask;
    EXPECT_FALSE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(38, 38, 5, 5)}));
    EXPECT_EQ(grown, mask);
}

TEST(BoundaryBleed, AFaintMarkAcrossADarkLineLeavesTheLine) {
    // A faint light scratch (151 on film at 150) crosses a dark line of the picture (40); where
    // it crosses, its pixels are dark, which makes the mark darker than the film on the whole.
    // The line beside the mark stands far further out than the mark: picture, not a rim.
    Picture p = noisy(80, 80, 150, 1);
    for (int y = 0; y < 80; ++y)
        for (int x = 38; x < 42; ++x) setGrey(p, x, y, 40, 40, 40);
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 30, 38, 20, 3);
    for (int y = 38; y <= 40; ++y)
        for (int x = 30; x < 50; ++x) {
            const uint8_t v = x >= 38 && x < 42 ? 45 : 151;
            setGrey(p, x, y, v, v, v);
        }
    BoolMask grown = mask;
    Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, std::vector<Box>{boxOf(30, 38, 20, 3)});
    for (int y = 0; y < 80; ++y)
        for (int x = 38; x < 42; ++x)
            if (!mask[size_t(y * 80 + x)]) EXPECT_FALSE(grown[size_t(y * 80 + x)]) << x << "," << y;
}

// Marks whose windows meet run in list order, the others side by side: a hair and dots in its
// window and in one another's, each with a rim of uneven dark film (one mark's growth is mask the
// next one reads, and budgets bind), and dots far off, grow alike on one thread and on many; the
// order does tell here.
// A black speck on a white page beside a black letter's stroke: the letter stands out as far as
// the speck does, so it is picture of the speck's tone, not its rim, and the speck does not grow
// into it (it did, stroke pixel by stroke pixel, and the fill then erased part of the letter).
TEST(BoundaryBleed, ASpeckBesideALetterOfItsToneLeavesTheLetter) {
    // The letter: a vertical stroke 3 px wide down the page beside the speck.
    const auto letter = [](int x, int y) { return x >= 46 && x < 49 && y >= 10 && y < 50; };
    const auto speck = [](int x, int y) { return x >= 39 && x < 46 && y >= 25 && y < 32; };
    std::mt19937 rng(5);
    std::normal_distribution<double> grain(0, 2);
    const auto page = [&](bool rim) {
        return picture(80, 60, [&](int x, int y) {
            if (speck(x, y)) return 8.0;
            if (letter(x, y)) return 12.0;
            if (rim && x == 38 && y >= 25 && y < 32) return 120.0;  // a soft rim, half its depth
            return 235 + grain(rng);
        });
    };
    const Box b = boxOf(39, 25, 7, 7);
    for (const bool rim : {false, true}) {
        SCOPED_TRACE(rim ? "with a soft rim" : "the speck alone");
        Picture p = page(rim);
        BoolMask mask(size_t(p.width * p.height), 0);
        for (int y = 25; y < 32; ++y)
            for (int x = 39; x < 46; ++x) mask[size_t(y * p.width + x)] = 1;
        Inpainter::bleedBoundary(p.rgba, p.width, p.height, mask, std::span<const Box>(&b, 1));
        for (int y = 10; y < 50; ++y)
            for (int x = 46; x < 49; ++x) EXPECT_FALSE(mask[size_t(y * p.width + x)]) << x << "," << y;
        if (rim)
            for (int y = 25; y < 32; ++y) EXPECT_TRUE(mask[size_t(y * p.width + 38)]) << y;
    }
}

// A black blot on a white page beside a letter's stroke whose side toward it is soft (half its
// depth, as a rim is): that side lies beside the stroke's black core, so it is the letter's, and
// the blot does not grow into it (it did, and the fill erased the letter's edge); a soft rim on
// the blot's other side, beside plain page, is still taken.
TEST(BoundaryBleed, ABlotBesideALettersSoftSideLeavesTheLetter) {
    std::mt19937 rng(6);
    std::normal_distribution<double> grain(0, 2);
    Picture p = picture(80, 60, [&](int x, int y) {
        if (x >= 30 && x < 42 && y >= 20 && y < 32) return 8.0;  // the blot
        if (x >= 43 && x < 46 && y >= 10 && y < 50) return 12.0;  // the stroke's core
        if (x == 42 && y >= 10 && y < 50) return 120.0;            // its soft side
        if (x == 29 && y >= 20 && y < 32) return 120.0;            // the blot's own rim
        return 235 + grain(rng);
    });
    BoolMask mask(size_t(p.width * p.height), 0);
    addRect(mask, p.width, 30, 20, 12, 12);
    const Box b = boxOf(30, 20, 12, 12);
    Inpainter::bleedBoundary(p.rgba, p.width, p.height, mask, std::span<const Box>(&b, 1));
    for (int y = 10; y < 50; ++y)
        for (int x = 42; x < 46; ++x) EXPECT_FALSE(mask[size_t(y * p.width + x)]) << x << "," << y;
    for (int y = 20; y < 32; ++y) EXPECT_TRUE(mask[size_t(y * p.width + 29)]) << y;
}

TEST(BoundaryBleed, MarksInOneAnothersWindowsGrowAsInListOrder) {
    Picture p = noisy(200, 200, 130, 3, 8);
    BoolMask mask = emptyMask(p);
    std::vector<Box> boxes;
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> rim(95, 122);
    const auto mark = [&](int x0, int y0, int w, int h) {
        addRect(mask, p.width, x0, y0, w, h);
        for (int y = y0 - 1; y <= y0 + h; ++y)
            for (int x = x0 - 1; x <= x0 + w; ++x) {
                const auto v = uint8_t(rim(rng));
                setGrey(p, x, y, v, v, v);
            }
        boxes.push_back(boxOf(x0, y0, w, h));
    };
    mark(60, 20, 4, 150);  // the hair
    for (int i = 0; i < 6; ++i) mark(48 + (i % 2) * 20, 30 + 25 * i, 6 + i % 3, 6);
    for (int i = 0; i < 4; ++i) mark(120 + 17 * (i % 2), 40 + 12 * i, 7, 5 + i % 2);
    mark(150, 160, 8, 8);
    mark(20, 185, 6, 6);
    paintDust(p, mask, 60);
    const auto grow = [&](const std::vector<Box>& order, size_t threads) {
        BoolMask grown = mask;
        Dispatch::ParallelismLimit limit(threads);
        EXPECT_TRUE(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, order));
        return grown;
    };
    const BoolMask serial = grow(boxes, 1);
    EXPECT_GT(added(mask, serial), 200);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(grow(boxes, 8), serial);
    EXPECT_NE(grow(std::vector<Box>(boxes.rbegin(), boxes.rend()), 1), serial);
}

// Windows of every shape grow as the plain definition grows them, on one thread and on many:
// hairs whose windows are large enough to be cut into chunks of rows and strips of columns
// (seams crossing the mark), one narrower than the sums' window and one shorter, a mark in a
// picture's corner and a tiny window. Each hair has a rim of uneven film on its dark side and
// stray light pixels, so that the budget binds and both directions are judged.
TEST(BoundaryBleed, EveryWindowGrowsAsTheDefinitionDoes) {
    struct Case {
        int width, height;
        double x, y, heading, turn;  // a 3 px hair from (x, y), turning this much a step
        int steps;
    } cases[] = {
        {640, 560, 20, 30, 0.75, 0.0001, 760},  // about 600 x 560 cells, cut into bands
        {22, 14000, 9, 10, 1.5708, 0, 13970},   // 22 wide, banded, narrower than the sums
        {4000, 120, 10, 30, 0.01, 0, 3980},     // 92 high, banded
        {90, 70, 0, 0, 0.6, 0.01, 60},         // from a corner
        {12, 12, 2, 5, 0.0, 0, 9},             // a tiny window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Picture p = noisy(c.width, c.height, 120, 4, unsigned(c.width + c.height));
        BoolMask mask = emptyMask(p);
        std::mt19937 rng(uint32_t(c.width * 3 + c.height));
        std::uniform_int_distribution<int> rim(70, 112), stray(0, 40);
        double x = c.x, y = c.y, a = c.heading;
        const auto inside = [&](int px, int py) { return px >= 0 && py >= 0 && px < c.width && py < c.height; };
        for (int t = 0; t < c.steps; ++t, a += c.turn, x += std::cos(a), y += std::sin(a))
            for (int d = -1; d <= 1; ++d) {
                const int px = int(x - d * std::sin(a)), py = int(y + d * std::cos(a));
                if (inside(px, py)) mask[size_t(py * c.width + px)] = 1;
                const int rx = int(x - 2.5 * std::sin(a)), ry = int(y + 2.5 * std::cos(a));
                if (inside(rx, ry) && !mask[size_t(ry * c.width + rx)]) {
                    const auto v = uint8_t(rim(rng));
                    setGrey(p, rx, ry, v, v, v);
                }
            }
        for (int i = 0; i < c.width * c.height / 50; ++i) {
            const int px = int(rng() % unsigned(c.width)), py = int(rng() % unsigned(c.height));
            const auto v = uint8_t(160 + stray(rng));
            setGrey(p, px, py, v, v, v);
        }
        paintDust(p, mask, 40);
        int x0 = c.width, y0 = c.height, x1 = -1, y1 = -1;
        int64_t area = 0;
        for (int py = 0; py < c.height; ++py)
            for (int px = 0; px < c.width; ++px)
                if (mask[size_t(py * c.width + px)]) {
                    x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
                    ++area;
                }
        const std::vector<Box> boxes{{x0, y0, x1, y1, area}};
        BoolMask expected = mask;
        const bool grew = referenceBleed(p.rgba, p.width, p.height, expected, boxes);
        EXPECT_GT(added(mask, expected), c.width * c.height > 200 ? 20 : 0);
        for (size_t threads : {size_t(1), size_t(8)}) {
            Dispatch::ParallelismLimit limit(threads);
            BoolMask grown = mask;
            EXPECT_EQ(Inpainter::bleedBoundary(p.rgba, p.width, p.height, grown, boxes), grew);
            EXPECT_EQ(grown, expected) << threads << " threads, " << added(mask, grown) << " px against "
                                       << added(mask, expected);
        }
    }
}

TEST(BoxSums, SumsAndMeansAgreeWithTheirDefinitions) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> value(0, 255);
    for (const auto& [w, h, r] : std::vector<std::array<int, 3>>{{1, 1, 12}, {7, 5, 0}, {7, 5, 2}, {9, 4, 6}, {1, 6, 3}}) {
        std::vector<double> plane(size_t(w * h));
        FloatPlane floats(plane.size());
        for (size_t i = 0; i < plane.size(); ++i) floats[i] = float(plane[i] = value(rng));
        const std::vector<double> sums = Imaging::boxSum(plane, w, h, r);
        const FloatPlane means = Imaging::boxBlur(floats, w, h, r);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double expected = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        expected += plane[size_t(std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1))];
                EXPECT_EQ(sums[size_t(y * w + x)], expected) << w << "x" << h << " r " << r;
                EXPECT_NEAR(means[size_t(y * w + x)], expected / ((2 * r + 1) * (2 * r + 1)), 1e-3);
            }
    }
    // A plane shorter than its size answers zeros rather than reading past its end.
    EXPECT_EQ(Imaging::boxSum(std::vector<double>(3, 1.0), 2, 2, 1), std::vector<double>(4, 0.0));
    EXPECT_EQ(Imaging::boxBlur(FloatPlane(3, 1.0f), 2, 2, 1), FloatPlane(3, 0.0f));
}

// A region's sums are the whole plane's, whichever rows and columns it starts from: at the
// plane's edges, inside it, a cell alone, and planes narrower or shorter than the box.
TEST(BoxSums, ARegionsWholeNumberSumsAreThePlanes) {
    struct Case {
        int w, h, radius, y0, y1, x0, x1;
    } cases[] = {
        {40, 30, 12, 0, 30, 0, 40},  {40, 30, 12, 0, 7, 0, 9},    {40, 30, 12, 13, 30, 25, 40},
        {40, 30, 12, 14, 15, 20, 21}, {40, 30, 3, 5, 20, 6, 33},  {60, 90, 12, 40, 70, 13, 47},
        {5, 70, 12, 30, 31, 0, 5},   {70, 4, 12, 1, 3, 50, 69},  {1, 1, 12, 0, 1, 0, 1},
        {9, 9, 0, 2, 7, 3, 8},
    };
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(0, 765);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " r " + std::to_string(c.radius) + " rows " +
                     std::to_string(c.y0) + ".." + std::to_string(c.y1) + " columns " + std::to_string(c.x0) + ".." +
                     std::to_string(c.x1));
        std::vector<int32_t> planes(size_t(3 * c.w * c.h));
        for (int32_t& v : planes) v = value(rng);
        const auto at = [&](int p, int y, int x) {
            return planes[size_t((p * c.h + std::clamp(y, 0, c.h - 1)) * c.w + std::clamp(x, 0, c.w - 1))];
        };
        int next = std::max(0, c.y0 - c.radius), emitted = c.y0;
        Inpainter::wholeBoxSums(
            c.w, c.h, c.radius, c.y0, c.y1, c.x0, c.x1,
            [&](int y, int c0, int c1, int32_t* a, int32_t* b, int32_t* d) {
                EXPECT_EQ(y, next++);
                for (int x = c0; x < c1; ++x) a[x - c0] = at(0, y, x), b[x - c0] = at(1, y, x), d[x - c0] = at(2, y, x);
            },
            [&](int y, const int32_t* a, const int32_t* b, const int32_t* d) {
                EXPECT_EQ(y, emitted++);
                const int32_t* sums[] = {a, b, d};
                for (int p = 0; p < 3; ++p)
                    for (int x = c.x0; x < c.x1; ++x) {
                        int32_t expected = 0;
                        for (int dy = -c.radius; dy <= c.radius; ++dy)
                            for (int dx = -c.radius; dx <= c.radius; ++dx) expected += at(p, y + dy, x + dx);
                        ASSERT_EQ(sums[p][x - c.x0], expected) << "plane " << p << " at " << x << "," << y;
                    }
            });
        EXPECT_EQ(emitted, c.y1);
        EXPECT_EQ(next, std::min(c.h, c.y1 + c.radius));
    }
}
