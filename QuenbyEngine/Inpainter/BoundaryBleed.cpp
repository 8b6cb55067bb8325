// Boundary bleed: where a mark bleeds past its mask, the pixels just outside still stand out
// from the film in the mark's direction. Each mark's mask grows into them, judged against the
// local film level and spread from box sums, in at most three steps within a budget tied to the
// mark's size.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#ifdef __x86_64__
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/Lanes.h"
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

// A window of this many cells (a long hair's) has its sums made in chunks of 16 rows cut into
// strips of 128 columns, side by side where the chunk's work is worth it; a smaller one a row at
// a time on its lane. Larger chunks held more rows of sums for no less time.
constexpr int64_t kBandCells = int64_t(1) << 16;
constexpr Imaging::SumBands kBands{16, 128, 6, 12};

struct Candidate {
    size_t cell;
    double d;
};

// A pixel's brightness, (r + g + b) / 3, by the sum of its channels: the division done once
// for each sum instead of once for each cell a sweep reads.
struct Thirds {
    std::array<double, 3 * 255 + 1> of{};
    constexpr Thirds() {
        for (size_t k = 0; k < of.size(); ++k) of[k] = double(k) / 3;
    }
};
constexpr Thirds kThirds;

inline double brightness(const uint8_t* px) { return kThirds.of[size_t(px[0]) + px[1] + px[2]]; }

// The film's mean and spread, s1 / 3n and sqrt(max(0, s2 / 9n - mean^2)), at cells 0 .. count - 1
// of rows of sums: several cells at a time, each lane doing the scalar arithmetic (division and
// square root are rounded exactly, and nothing is fused), so that all are the plain loop's bit
// for bit.
#ifdef __x86_64__
__attribute__((target("avx"))) void meanAndSpreadWide(const double* s1, const double* s2, const double* n, int count,
                                                      double* mu, double* sd) {
    int x = 0;
    const __m256d zero = _mm256_setzero_pd(), three = _mm256_set1_pd(3), nine = _mm256_set1_pd(9);
    for (; x + 4 <= count; x += 4) {
        const __m256d weight = _mm256_loadu_pd(n + x);
        const __m256d mean = _mm256_div_pd(_mm256_loadu_pd(s1 + x), _mm256_mul_pd(weight, three));
        const __m256d var = _mm256_sub_pd(_mm256_div_pd(_mm256_loadu_pd(s2 + x), _mm256_mul_pd(weight, nine)),
                                          _mm256_mul_pd(mean, mean));
        _mm256_storeu_pd(mu + x, mean);
        _mm256_storeu_pd(sd + x, _mm256_sqrt_pd(_mm256_max_pd(var, zero)));
    }
    for (; x < count; ++x) {
        mu[x] = s1[x] / (3 * n[x]);
        sd[x] = std::sqrt(std::max(0.0, s2[x] / (9 * n[x]) - mu[x] * mu[x]));
    }
}

#endif

inline void meanAndSpread(const double* s1, const double* s2, const double* n, int count, double* mu, double* sd) {
#ifdef __x86_64__
    if (Lanes::wide()) return meanAndSpreadWide(s1, s2, n, count, mu, sd);
#endif
    int x = 0;
#ifdef __SSE2__
    const __m128d zero = _mm_setzero_pd(), three = _mm_set1_pd(3), nine = _mm_set1_pd(9);
    for (; x + 2 <= count; x += 2) {
        const __m128d weight = _mm_loadu_pd(n + x);
        const __m128d mean = _mm_div_pd(_mm_loadu_pd(s1 + x), _mm_mul_pd(weight, three));
        const __m128d var = _mm_sub_pd(_mm_div_pd(_mm_loadu_pd(s2 + x), _mm_mul_pd(weight, nine)), _mm_mul_pd(mean, mean));
        _mm_storeu_pd(mu + x, mean);
        // max(0, var) as std::max gives it: var where var > 0, else 0 (a NaN included).
        _mm_storeu_pd(sd + x, _mm_sqrt_pd(_mm_max_pd(var, zero)));
    }
#endif
    for (; x < count; ++x) {
        mu[x] = s1[x] / (3 * n[x]);
        sd[x] = std::sqrt(std::max(0.0, s2[x] / (9 * n[x]) - mu[x] * mu[x]));
    }
}

// What a strip of one row of the first sweep found: the film it judged, the cells dropped on
// each side, and the mark's cells' film levels, in column order.
struct Tally {
    int64_t filmCells = 0, removedUp = 0, removedDown = 0;
    std::vector<double> levels;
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
            return brightness(rgba.data() + 4 * ((wy0 + y) * width + wx0 + x));
        };
        // A cell's flags: in the mark, and dropped from the film at this step were the mark
        // brighter or darker than the film (both are judged in one sweep, before the sign is known).
        const std::unique_ptr<uint8_t[]> flagCells(new uint8_t[cells]);
        const std::span<uint8_t> local(flagCells.get(), cells);
        int64_t k = 0;
        double total = 0;
        // The mark's cells' bounds in the window, and in each of its rows: only cells beside them
        // can join it.
        int mx0 = bw, mx1 = -1, my0 = bh, my1 = -1;
        std::vector<int> rowX0(size_t(bh), bw), rowX1(size_t(bh), -1);
        // The mark's cells are found in bands of rows side by side; their brightness is added up
        // after, in row order, as one pass over the window would add it.
        struct Found {
            int64_t k = 0;
            int mx0, mx1, my0, my1;
            std::vector<double> bright;
        };
        const std::vector<std::pair<int, int>> rowBands = Dispatch::bands(bh, 64);
        std::vector<Found> founds(rowBands.size(), Found{0, bw, -1, bh, -1, {}});
        Dispatch::concurrentPerform(rowBands.size(), Dispatch::Cost::each(cells, 1), [&](size_t i) {
            Found& f = founds[i];
            for (int y = rowBands[i].first; y < rowBands[i].second; ++y) {
                const uint8_t* marked = mask.data() + (wy0 + y) * width + wx0;
                uint8_t* flags = local.data() + size_t(y) * bw;
                for (int x = 0; x < bw; ++x) {
                    flags[x] = marked[x] != 0 ? kMark : 0;
                    if (flags[x]) {
                        rowX0[size_t(y)] = std::min(rowX0[size_t(y)], x), rowX1[size_t(y)] = x;
                        ++f.k;
                        f.bright.push_back(brightAt(y, x));
                        f.mx0 = std::min(f.mx0, x), f.mx1 = std::max(f.mx1, x);
                        f.my0 = std::min(f.my0, y), f.my1 = std::max(f.my1, y);
                    }
                }
            }
        });
        for (const Found& f : founds) {
            k += f.k;
            for (double v : f.bright) total += v;
            mx0 = std::min(mx0, f.mx0), mx1 = std::max(mx1, f.mx1), my0 = std::min(my0, f.my0), my1 = std::max(my1, f.my1);
        }
        if (k < 25) return;
        int64_t budget = 3 * k < 200 ? 20 : (3 * k) / 10;
        // The film's values (three times the brightness, the channels' sum, its square and its
        // weight: whole numbers, whose sums are exact whichever rows and columns they start from)
        // are made a row at a time as the box sums read them, leaving out the cells flagged
        // `out`: no planes of them or of their sums are held, only 2 radius + 3 rows of sums
        // (2 radius + 33 in a window cut into bands).
        const auto filmRows = [&](uint8_t out) {
            return [&, out](int64_t y, std::span<double> values) {
                double* v = values.data();
                double* v2 = v + bw;
                double* weight = v2 + bw;
                const uint8_t* flags = local.data() + size_t(y) * size_t(bw);
                const uint8_t* px = rgba.data() + 4 * ((wy0 + y) * width + wx0);
                for (int x = 0; x < bw; ++x, px += 4) {
                    const bool film = !(flags[x] & out);
                    const double b = film ? double(int(px[0]) + px[1] + px[2]) : 0;
                    v[x] = b;
                    v2[x] = b * b;
                    weight[x] = film ? 1 : 0;
                }
            };
        };
        // The film's box sums (brightness, its square, its weight), leaving out the cells flagged
        // `out`, for rows 0 .. rows - 1 and columns lo .. hi - 1: each(slot, y, x0, x1, s1, s2, n)
        // for each row's strip of columns x0 .. x1 - 1, strips side by side, then done(y0, y1) for
        // each chunk of rows, in order. A strip writes only its own cells' flags, and the sums
        // read only the mark's flag; `slot` keeps a strip's findings apart until `done` takes
        // the chunk's in row and column order.
        const Imaging::SumBands bands = int64_t(cells) >= kBandCells ? kBands : Imaging::SumBands{};
        const int64_t strips = (bw + std::min<int64_t>(bands.stripCols, bw) - 1) / std::min<int64_t>(bands.stripCols, bw);
        const auto slotOf = [&](int64_t strip, int64_t y) { return size_t((y % bands.chunkRows) * strips + strip); };
        const size_t slots = size_t(bands.chunkRows * strips);
        const auto sweep = [&](uint8_t out, int rows, int lo, int hi, const auto& each, const Imaging::SumBands::Done& done,
                               const Imaging::SumBands::Until& until = {}) {
            Imaging::boxSumBands(bw, bh, kRadius, 3, filmRows(out), lo, hi, rows, bands,
                                 [&](int64_t strip, int64_t y, int64_t x0, int64_t x1, const double* s1) {
                                     each(slotOf(strip, y), int(y), int(x0), int(x1), s1, s1 + bw, s1 + 2 * bw);
                                 },
                                 done, until);
        };
        // The columns a cell of row y beside the mark can take: those beside the mark's cells in
        // rows y - 1 .. y + 1, lo .. hi - 1 (none when lo >= hi).
        const auto besideMark = [&](int y) {
            int lo = bw, hi = 0;
            for (int r = std::max(0, y - 1); r <= std::min(bh - 1, y + 1); ++r)
                if (rowX1[size_t(r)] >= 0) lo = std::min(lo, rowX0[size_t(r)] - 1), hi = std::max(hi, rowX1[size_t(r)] + 2);
            return std::pair(std::max(lo, 0), std::min(hi, bw));
        };
        // A strip of columns x0 .. x1 - 1 takes cells beside the mark down to the row after the
        // mark's last one there: its sums are not needed below it.
        const Imaging::SumBands::Until besideUntil = [&](int64_t x0, int64_t x1) {
            int64_t last = 0;
            for (int y = 0; y < bh; ++y)
                if (rowX1[size_t(y)] >= 0 && rowX0[size_t(y)] - 1 < x1 && rowX1[size_t(y)] + 1 >= x0) last = y + 2;
            return last;
        };
        std::vector<Tally> tallies(slots);
        std::vector<std::vector<Candidate>> finds(slots);
        for (int step = 1; step <= 3 && budget > 0; ++step) {
            double levelSum = 0;
            int64_t levelCount = 0;
            int64_t filmCells = 0, removedUp = 0, removedDown = 0;
            sweep(kMark, bh, 0, bw, [&](size_t slot, int y, int x0, int x1, const double* s1, const double* s2, const double* n) {
                Tally& t = tallies[slot];
                // The means and spreads a block of cells at a time, ahead of the judging.
                constexpr int kBlock = 64;
                double mus[kBlock], sds[kBlock];
                uint8_t* flags = local.data() + size_t(y) * bw;
                const uint8_t* px = rgba.data() + 4 * ((wy0 + y) * width + wx0);
                for (int b0 = x0; b0 < x1; b0 += kBlock) {
                    const int b1 = std::min(x1, b0 + kBlock);
                    meanAndSpread(s1 + b0, s2 + b0, n + b0, b1 - b0, mus, sds);
                    // Grain puts a cell beyond a spread by chance: the flags and counts are set
                    // without branching on it.
                    for (int x = b0; x < b1; ++x) {
                        uint8_t f = flags[x] & kMark;
                        if (n[x] > kMinFilm) {
                            const double mu = mus[x - b0], sd = sds[x - b0];
                            if (f) {
                                t.levels.push_back(mu);
                            } else {
                                ++t.filmCells;
                                const double up = brightness(px + 4 * x) - mu, down = -up;
                                const bool isUp = up > sd, isDown = down > sd;
                                f |= uint8_t((isUp ? kDropUp : 0) | (isDown ? kDropDown : 0));
                                // Quantised, nearly flat film puts whole levels beyond a spread under one level.
                                t.removedUp += isUp & (up > kPictureStep);
                                t.removedDown += isDown & (down > kPictureStep);
                            }
                        }
                        flags[x] = f;
                    }
                }
            }, [&](int64_t y0, int64_t y1) {
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t strip = 0; strip < strips; ++strip) {
                        Tally& t = tallies[slotOf(strip, y)];
                        for (double level : t.levels) levelSum += level;
                        levelCount += int64_t(t.levels.size());
                        filmCells += t.filmCells, removedUp += t.removedUp, removedDown += t.removedDown;
                        t.levels.clear();
                        t.filmCells = t.removedUp = t.removedDown = 0;
                    }
            });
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
            sweep(uint8_t(kMark | dropped), std::min(bh, my1 + 2), lo, hi, [&](size_t slot, int y, int x0, int x1, const double* s1, const double* s2, const double* n) {
                if (y < my0 - 1) return;
                const auto [near0, near1] = besideMark(y);
                for (int x = std::max(x0, near0); x < std::min(x1, near1); ++x) {
                    const size_t c = size_t(y) * bw + size_t(x);
                    if ((local[c] & kMark) || !(n[x] > kMinFilm)) continue;
                    const bool touches = (x > 0 && (local[c - 1] & kMark)) || (x + 1 < bw && (local[c + 1] & kMark)) ||
                                         (y > 0 && (local[c - size_t(bw)] & kMark)) ||
                                         (y + 1 < bh && (local[c + size_t(bw)] & kMark));
                    if (!touches) continue;
                    const double mu = s1[x] / (3 * n[x]);
                    const double sd = std::sqrt(std::max(0.0, s2[x] / (9 * n[x]) - mu * mu));
                    const double d = (brightAt(y, x) - mu) * sign;
                    // A rim carries part of the mark, so it stands no further out than the mark
                    // does (twice its mean, which its own soft parts dilute); picture darker or
                    // brighter than that (a line the mark crosses) is no rim.
                    const double reach = kRimReach * (total / double(k) - mu) * sign;
                    if (d > std::max(2.5 * sd, 5.0) && d <= reach) finds[slot].push_back({c, d});
                }
            }, [&](int64_t y0, int64_t y1) {
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t strip = 0; strip < strips; ++strip) {
                        std::vector<Candidate>& f = finds[slotOf(strip, y)];
                        found.insert(found.end(), f.begin(), f.end());
                        f.clear();
                    }
            }, besideUntil);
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
                rowX0[size_t(y)] = std::min(rowX0[size_t(y)], x), rowX1[size_t(y)] = std::max(rowX1[size_t(y)], x);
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
