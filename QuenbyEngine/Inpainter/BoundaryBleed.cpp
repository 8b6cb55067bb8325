// Boundary bleed: where a mark bleeds past its mask, the pixels just outside still stand out
// from the film in the mark's direction. Each mark's mask grows into them, judged against the
// local film level and spread from box sums, in at most three steps within a budget tied to the
// mark's size.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

constexpr int kRadius = 12;    // film statistics over 25 x 25
constexpr double kMinFilm = 24;  // more film pixels than this in a window make a measure
constexpr double kPictureShare = 0.22;  // film beyond one spread on the mark's side, at most
constexpr double kPictureStep = 4;      // and beyond this many levels, to count
constexpr double kRimReach = 2;         // a rim stands at most this many times as far out as the mark

struct Candidate {
    size_t cell;
    double d;
};

}  // namespace

bool bleedBoundary(std::span<const uint8_t> rgba, int width, int height, std::span<uint8_t> mask,
                   std::span<const Box> boxes) {
    // A mark grows only inside its window, reading the mask there as the marks before it left it:
    // in waves of windows apart, marks side by side give the marks-in-order result.
    std::vector<MatchSupport::Window> windows;
    windows.reserve(boxes.size());
    for (const Box& b : boxes)
        windows.push_back(b.area <= 24 ? MatchSupport::Window{0, 0, -1, -1}
                                       : InpaintSupport::grown(b, 24, width, height));
    std::vector<uint8_t> grew(boxes.size(), 0);
    MatchSupport::inWaves(windows, [&](size_t j, MatchSupport::Notes&) {
        const Box& b = boxes[j];
        if (b.area <= 24) return;
        const int64_t wx0 = windows[j].x0, wy0 = windows[j].y0;
        const int bw = int(windows[j].width()), bh = int(windows[j].height());
        if (bw < 2 || bh < 2) return;
        const size_t cells = size_t(bw) * size_t(bh);
        // A cell's brightness is read from the picture each time: a plane of it would be one
        // more double per cell at the repair's peak, which a mark across the frame reaches.
        const auto bright = [&](size_t cell) {
            const uint8_t* px = rgba.data() + 4 * ((wy0 + int64_t(cell / size_t(bw))) * width + wx0 + int64_t(cell % size_t(bw)));
            return (double(px[0]) + double(px[1]) + double(px[2])) / 3;
        };
        std::vector<uint8_t> local(cells);
        int64_t k = 0;
        double total = 0;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const size_t cell = size_t(y) * bw + size_t(x);
                const int64_t p = (wy0 + y) * width + wx0 + x;
                local[cell] = mask[size_t(p)] != 0;
                if (local[cell]) {
                    ++k;
                    total += bright(cell);
                }
            }
        if (k < 25) return;
        int64_t budget = 3 * k < 200 ? 20 : (3 * k) / 10;
        std::vector<double> v(cells), v2(cells), weight(cells);
        for (int step = 1; step <= 3 && budget > 0; ++step) {
            for (size_t c = 0; c < cells; ++c) {
                const bool film = !local[c];
                const double b = film ? bright(c) : 0;
                v[c] = b;
                v2[c] = b * b;
                weight[c] = film ? 1 : 0;
            }
            std::vector<double> s1 = Imaging::boxSum(v, bw, bh, kRadius), s2 = Imaging::boxSum(v2, bw, bh, kRadius),
                                n = Imaging::boxSum(weight, bw, bh, kRadius);
            double levelSum = 0;
            int64_t levelCount = 0;
            for (size_t c = 0; c < cells; ++c)
                if (local[c] && n[c] > kMinFilm) {
                    levelSum += s1[c] / n[c];
                    ++levelCount;
                }
            if (levelCount == 0) break;
            // The mark's mean covers its pixels as they stand at this step, added ones included.
            const double sign = total / double(k) - levelSum / double(levelCount) >= 0 ? 1.0 : -1.0;
            int64_t filmCells = 0, removed = 0;
            for (size_t c = 0; c < cells; ++c) {
                if (!weight[c] || !(n[c] > kMinFilm)) continue;
                ++filmCells;
                const double mu = s1[c] / n[c];
                const double sd = std::sqrt(std::max(0.0, s2[c] / n[c] - mu * mu));
                const double beyond = (v[c] - mu) * sign;
                if (beyond > sd) {
                    v[c] = v2[c] = weight[c] = 0;
                    // Quantised, nearly flat film puts whole levels beyond a spread under one level.
                    removed += beyond > kPictureStep;
                }
            }
            // Grain puts about a sixth of the film beyond one spread on the mark's side. Much more
            // there is picture of the mark's tone (a stripe, an edge), into which the mark would
            // grow; its rim is left to the fill.
            if (double(removed) > kPictureShare * double(filmCells)) break;
            // The first sums go before the second are made: both sets side by side were the
            // bleed's largest hold.
            std::vector<double>().swap(s1);
            std::vector<double>().swap(s2);
            std::vector<double>().swap(n);
            s1 = Imaging::boxSum(v, bw, bh, kRadius);
            s2 = Imaging::boxSum(v2, bw, bh, kRadius);
            n = Imaging::boxSum(weight, bw, bh, kRadius);
            std::vector<Candidate> found;
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    const size_t c = size_t(y) * bw + size_t(x);
                    if (local[c] || !(n[c] > kMinFilm)) continue;
                    const bool touches = (x > 0 && local[c - 1]) || (x + 1 < bw && local[c + 1]) ||
                                         (y > 0 && local[c - size_t(bw)]) || (y + 1 < bh && local[c + size_t(bw)]);
                    if (!touches) continue;
                    const double mu = s1[c] / n[c];
                    const double sd = std::sqrt(std::max(0.0, s2[c] / n[c] - mu * mu));
                    const double d = (bright(c) - mu) * sign;
                    // A rim carries part of the mark, so it stands no further out than the mark
                    // does (twice its mean, which its own soft parts dilute); picture darker or
                    // brighter than that (a line the mark crosses) is no rim.
                    const double reach = kRimReach * (total / double(k) - mu) * sign;
                    if (d > std::max(2.5 * sd, 5.0) && d <= reach) found.push_back({c, d});
                }
            if (found.empty()) break;
            if (int64_t(found.size()) > budget) {
                std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.d > b.d; });
                found.resize(size_t(budget));
            }
            for (const Candidate& c : found) {
                local[c.cell] = 1;
                const int64_t y = int64_t(c.cell) / bw, x = int64_t(c.cell) % bw;
                mask[size_t((wy0 + y) * width + wx0 + x)] = 1;
                total += bright(c.cell);
            }
            k += int64_t(found.size());
            budget -= int64_t(found.size());
            grew[j] = 1;
        }
    });
    return std::find(grew.begin(), grew.end(), 1) != grew.end();
}

}  // namespace Inpainter
