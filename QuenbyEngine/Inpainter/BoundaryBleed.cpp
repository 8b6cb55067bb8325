// Boundary bleed: where a mark bleeds past its mask, the pixels just outside still stand out
// from the film in the mark's direction. Each mark's mask grows into them, judged against the
// local film level and spread from box sums, in at most three steps within a budget tied to the
// mark's size.

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

namespace {

constexpr int kRadius = 12;    // film statistics over 25 x 25
constexpr double kMinFilm = 24;  // more film pixels than this in a window make a measure
constexpr double kPictureShare = 0.22;  // film beyond one spread on the mark's side, at most
constexpr double kPictureStep = 4;      // and beyond this many levels, to count
constexpr double kRimReach = 2;         // a rim stands at most this many times as far out as the mark

constexpr uint8_t kMark = 1, kDropUp = 2, kDropDown = 4;  // a window cell's flags

struct Candidate {
    size_t cell;
    double d;
};

}  // namespace

bool bleedBoundary(std::span<const uint8_t> rgba, int width, int height, std::span<uint8_t> mask,
                   std::span<const Box> boxes) {
    // A mark grows only inside its window, reading the mask there as the marks before it left it:
    // each mark starts once the earlier marks whose windows meet its own are done, so marks side
    // by side give the marks-in-order result. Marks in flight have windows apart, so their flags
    // together never exceed a cell of the picture each.
    std::vector<MatchSupport::Window> windows;
    windows.reserve(boxes.size());
    for (const Box& b : boxes)
        windows.push_back(b.area <= 24 ? MatchSupport::Window{0, 0, -1, -1}
                                       : InpaintSupport::grown(b, 24, width, height));
    std::vector<uint8_t> grew(boxes.size(), 0);
    const size_t lanes = boxes.size() > 1 ? Dispatch::parallelism() : 1;
    InpaintSupport::afterOverlaps(windows, lanes, {}, [&](size_t j) {
        const Box& b = boxes[j];
        if (b.area <= 24) return;
        const int64_t wx0 = windows[j].x0, wy0 = windows[j].y0;
        const int bw = int(windows[j].width()), bh = int(windows[j].height());
        if (bw < 2 || bh < 2) return;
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
        if (k < 25) return;
        int64_t budget = 3 * k < 200 ? 20 : (3 * k) / 10;
        // The film's brightness, its square and its weight are made a row at a time as the box
        // sums read them, leaving out the cells flagged `out`: no planes of them or of their sums
        // are held, only 2 radius + 2 rows.
        const auto filmRows = [&](uint8_t out) {
            return [&, out](int64_t y, std::span<double> values) {
                double* v = values.data();
                double* v2 = v + bw;
                double* weight = v2 + bw;
                const uint8_t* flags = local.data() + size_t(y) * size_t(bw);
                const uint8_t* px = rgba.data() + 4 * ((wy0 + y) * width + wx0);
                for (int x = 0; x < bw; ++x, px += 4) {
                    const bool film = !(flags[x] & out);
                    const double b = film ? (double(px[0]) + double(px[1]) + double(px[2])) / 3 : 0;
                    v[x] = b;
                    v2[x] = b * b;
                    weight[x] = film ? 1 : 0;
                }
            };
        };
        // Each row of the film's box sums (brightness, its square, its weight), leaving out the
        // cells flagged `out`, in order, for rows 0 .. rows - 1 and columns lo .. hi - 1.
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
                        levelSum += s1[x] / n[x];
                        ++levelCount;
                        continue;
                    }
                    ++filmCells;
                    const double mu = s1[x] / n[x];
                    const double sd = std::sqrt(std::max(0.0, s2[x] / n[x] - mu * mu));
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
                    const double mu = s1[x] / n[x];
                    const double sd = std::sqrt(std::max(0.0, s2[x] / n[x] - mu * mu));
                    const double d = (brightAt(y, x) - mu) * sign;
                    // A rim carries part of the mark, so it stands no further out than the mark
                    // does (twice its mean, which its own soft parts dilute); picture darker or
                    // brighter than that (a line the mark crosses) is no rim.
                    const double reach = kRimReach * (total / double(k) - mu) * sign;
                    if (d > std::max(2.5 * sd, 5.0) && d <= reach) found.push_back({c, d});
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
            grew[j] = 1;
        }
    });
    return std::find(grew.begin(), grew.end(), 1) != grew.end();
}

}  // namespace Inpainter
