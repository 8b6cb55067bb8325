// Boundary bleed: where a mark bleeds past its mask, the pixels just outside still stand out
// from the film in the mark's direction. Each mark's mask grows into them, judged against the
// local film level and spread from box sums, in at most three steps within a budget tied to the
// mark's size.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#ifdef __x86_64__
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Inpainter/MatchSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"
#include "QuenbyEngine/Inpainter/WholeBoxSums.h"

namespace Inpainter {

namespace {

constexpr int kRadius = 12;    // film statistics over 25 x 25
constexpr double kMinFilm = 24;  // more film pixels than this in a window make a measure
constexpr double kPictureShare = 0.22;  // film beyond one spread on the mark's side, at most
constexpr double kPictureStep = 4;      // and beyond this many levels, to count
constexpr double kRimReach = 2;         // a rim stands at most this many times as far out as the mark
constexpr double kCoreShare = 0.85;     // a rim stands out by at most this share of the mark's core
constexpr double kWideMark = 6;         // a mark this many pixels across on average is no thin line

constexpr uint8_t kMark = 1, kDropUp = 2, kDropDown = 4;  // a window cell's flags

// A window of this many cells (a long hair's) has its sums made in tiles side by side; a smaller
// one as one tile on its lane. The sums are whole numbers, so a tile's are the whole window's
// wherever it starts them.
constexpr int64_t kTiledCells = int64_t(1) << 16;
constexpr int kTileRows = 128, kTileCols = 256;  // the first sweep's tiles: every cell is judged
constexpr int kNearRows = 32, kNearCols = 64;    // the second's, cut down to the cells beside the mark
constexpr double kCellNanos = 12;  // making the sums of one cell and judging it

struct Candidate {
    size_t cell;
    double d;
};

// A pixel's brightness, (r + g + b) / 3, from a table by the sum of its channels.
struct Thirds {
    std::array<double, 3 * 255 + 1> of{};
    constexpr Thirds() {
        for (size_t k = 0; k < of.size(); ++k) of[k] = double(k) / 3;
    }
};
constexpr Thirds kThirds;

inline double brightness(const uint8_t* px) { return kThirds.of[size_t(px[0]) + px[1] + px[2]]; }

// The film's mean and spread from its sums, mean = s1 / 3n and spread sqrt(max(0, s2 / 9n -
// mean^2)), at cells 0 .. count - 1: several cells at a time, each lane doing the scalar
// arithmetic (division and square root are rounded exactly, and nothing is fused), so that all
// are the plain loop's bit for bit.
inline void meanAndSpreadAt(const int32_t* s1, const int32_t* s2, const int32_t* n, int x, double* mu, double* sd) {
    const double weight = n[x];
    mu[x] = double(s1[x]) / (3 * weight);
    sd[x] = std::sqrt(std::max(0.0, double(s2[x]) / (9 * weight) - mu[x] * mu[x]));
}

#ifdef __x86_64__
__attribute__((target("avx"))) void meanAndSpreadWide(const int32_t* s1, const int32_t* s2, const int32_t* n,
                                                      int count, double* mu, double* sd) {
    int x = 0;
    const __m256d zero = _mm256_setzero_pd(), three = _mm256_set1_pd(3), nine = _mm256_set1_pd(9);
#define LOAD4(p) _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))
    for (; x + 4 <= count; x += 4) {
        const __m256d weight = LOAD4(n + x);
        const __m256d mean = _mm256_div_pd(LOAD4(s1 + x), _mm256_mul_pd(weight, three));
        const __m256d var = _mm256_sub_pd(_mm256_div_pd(LOAD4(s2 + x), _mm256_mul_pd(weight, nine)),
                                          _mm256_mul_pd(mean, mean));
        _mm256_storeu_pd(mu + x, mean);
        _mm256_storeu_pd(sd + x, _mm256_sqrt_pd(_mm256_max_pd(var, zero)));
    }
#undef LOAD4
    for (; x < count; ++x) meanAndSpreadAt(s1, s2, n, x, mu, sd);
}
#endif

inline void meanAndSpread(const int32_t* s1, const int32_t* s2, const int32_t* n, int count, double* mu, double* sd) {
#ifdef __x86_64__
    if (Lanes::wide()) return meanAndSpreadWide(s1, s2, n, count, mu, sd);
#endif
    int x = 0;
#ifdef __SSE2__
    const __m128d zero = _mm_setzero_pd(), three = _mm_set1_pd(3), nine = _mm_set1_pd(9);
    const auto load = [](const int32_t* p) { return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); };
    for (; x + 2 <= count; x += 2) {
        const __m128d weight = load(n + x);
        const __m128d mean = _mm_div_pd(load(s1 + x), _mm_mul_pd(weight, three));
        const __m128d var = _mm_sub_pd(_mm_div_pd(load(s2 + x), _mm_mul_pd(weight, nine)), _mm_mul_pd(mean, mean));
        _mm_storeu_pd(mu + x, mean);
        // max(0, var) as std::max gives it: var where var > 0, else 0 (a NaN included).
        _mm_storeu_pd(sd + x, _mm_sqrt_pd(_mm_max_pd(var, zero)));
    }
#endif
    for (; x < count; ++x) meanAndSpreadAt(s1, s2, n, x, mu, sd);
}

// A region of the window whose sums one job makes.
struct Tile {
    int y0, y1, x0, x1;
};

// What a tile found, in row and column order: the film it judged and the cells dropped on each
// side, the mark's cells' film levels (first sweep) or the cells that join it (second), and
// where each of its rows' entries end, so that the tiles' are put together in row order.
struct TileFinds {
    int64_t filmCells = 0, removedUp = 0, removedDown = 0;
    std::vector<double> levels;
    std::vector<Candidate> found;
    std::vector<size_t> rowEnd;
};

// The tiles of rows y0 .. y1 - 1 and columns x0 .. x1 - 1, rows of tiles after one another.
std::vector<Tile> tilesOf(int y0, int y1, int x0, int x1, int rows, int cols) {
    std::vector<Tile> tiles;
    for (int ty = y0; ty < y1; ty += rows)
        for (int tx = x0; tx < x1; tx += cols) tiles.push_back({ty, std::min(y1, ty + rows), tx, std::min(x1, tx + cols)});
    return tiles;
}

// The tiles' entries (take(finds, from, to) for each) in row order: tiles that share rows are
// side by side, left to right.
template <class Take>
void inRowOrder(const std::vector<Tile>& tiles, const std::vector<TileFinds>& finds, const Take& take) {
    for (size_t first = 0; first < tiles.size();) {
        size_t last = first;
        while (last < tiles.size() && tiles[last].y0 == tiles[first].y0) ++last;
        for (int y = tiles[first].y0; y < tiles[first].y1; ++y)
            for (size_t t = first; t < last; ++t) {
                const std::vector<size_t>& ends = finds[t].rowEnd;
                const int r = y - tiles[t].y0;
                take(finds[t], r > 0 ? ends[size_t(r - 1)] : 0, ends[size_t(r)]);
            }
        first = last;
    }
}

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
        // The mark's core: its 10th and 90th percentile of brightness, as it came.
        double coreLo, coreHi;
        {
            std::vector<double> all;
            all.reserve(size_t(k));
            for (const Found& f : founds) all.insert(all.end(), f.bright.begin(), f.bright.end());
            const size_t lo = all.size() / 10, hi = all.size() - 1 - all.size() / 10;
            std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(lo), all.end());
            coreLo = all[lo];
            std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(hi), all.end());
            coreHi = all[hi];
        }
        int64_t budget = 3 * k < 200 ? 20 : (3 * k) / 10;
        // The film's values (three times the brightness, its square, its weight) at columns c0 ..
        // c1 - 1 of row y, leaving out the cells flagged `out`, made as the box sums read them:
        // no planes of them or of their sums are held. The first sweep reads the mark from the
        // mask, which its flags copy, as its tiles write the flags beside it.
        const auto filmRow = [&](uint8_t out) {
            return [&, out](int y, int c0, int c1, int32_t* v, int32_t* v2, int32_t* weight) {
                const uint8_t* flags = local.data() + size_t(y) * size_t(bw);
                const uint8_t* marked = mask.data() + (wy0 + y) * width + wx0;
                const uint8_t* px = rgba.data() + 4 * ((wy0 + y) * width + wx0 + c0);
                for (int x = c0; x < c1; ++x, px += 4) {
                    const bool film = out == kMark ? marked[x] == 0 : !(flags[x] & out);
                    const int32_t b = film ? int32_t(px[0]) + px[1] + px[2] : 0;
                    v[x - c0] = b;
                    v2[x - c0] = b * b;
                    weight[x - c0] = film ? 1 : 0;
                }
            };
        };
        // Tiles side by side in a window worth it, each on its own sums.
        const auto inTiles = [&](const std::vector<Tile>& tiles, int64_t work, const auto& job) {
            Dispatch::concurrentPerform(tiles.size(), Dispatch::Cost::each(size_t(work), kCellNanos), job);
        };
        // The columns a cell of row y beside the mark can take: those beside the mark's cells in
        // rows y - 1 .. y + 1, lo .. hi - 1 (none when lo >= hi).
        const auto besideMark = [&](int y) {
            int lo = bw, hi = 0;
            for (int r = std::max(0, y - 1); r <= std::min(bh - 1, y + 1); ++r)
                if (rowX1[size_t(r)] >= 0) lo = std::min(lo, rowX0[size_t(r)] - 1), hi = std::max(hi, rowX1[size_t(r)] + 2);
            return std::pair(std::max(lo, 0), std::min(hi, bw));
        };
        // The soft edge of picture of the mark's tone (a letter's side beside a blot) stands out
        // as a rim does, but it lies beside that picture's own core, film as far out as the
        // mark's: a rim lies between the mark and plain film. A thin mark (a hair) is left out:
        // what its mask missed of it (a fading end) is film of its tone that the bleed takes.
        const bool wide = double(b.area) >= kWideMark * double(std::max(b.width(), b.height()));
        const auto besidePictureOfItsTone = [&](int y, int x, double mu, double sign, double bar) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if ((dy == 0 && dx == 0) || yy < 0 || xx < 0 || yy >= bh || xx >= bw) continue;
                    if (local[size_t(yy) * bw + size_t(xx)] & kMark) continue;
                    if ((brightAt(yy, xx) - mu) * sign >= bar) return true;
                }
            return false;
        };
        const bool tiled = int64_t(cells) >= kTiledCells;
        const int tileRows = tiled ? kTileRows : bh, tileCols = tiled ? kTileCols : bw;
        const std::vector<Tile> judged = tilesOf(0, bh, 0, bw, tileRows, tileCols);
        std::vector<TileFinds> tileFinds(judged.size());
        // A tile's sums and judgements change from one step to the next only where a cell that
        // joined the mark lies within the box's reach of it: the others keep theirs (and their
        // cells' flags).
        const int tilesAcross = (bw + tileCols - 1) / tileCols;
        std::vector<uint8_t> changed(judged.size(), 1);
        for (int step = 1; step <= 3 && budget > 0; ++step) {
            double levelSum = 0;
            int64_t levelCount = 0;
            int64_t filmCells = 0, removedUp = 0, removedDown = 0;
            std::vector<size_t> redo;
            int64_t redoCells = 0;
            for (size_t i = 0; i < judged.size(); ++i)
                if (changed[i]) {
                    redo.push_back(i);
                    redoCells += int64_t(judged[i].y1 - judged[i].y0) * (judged[i].x1 - judged[i].x0);
                    changed[i] = 0;
                }
            Dispatch::concurrentPerform(redo.size(), Dispatch::Cost::each(size_t(redoCells), kCellNanos), [&](size_t r) {
                const size_t i = redo[r];
                const Tile& tile = judged[i];
                TileFinds& t = tileFinds[i];
                t = TileFinds{};
                t.rowEnd.reserve(size_t(tile.y1 - tile.y0));
                wholeBoxSums(bw, bh, kRadius, tile.y0, tile.y1, tile.x0, tile.x1, filmRow(kMark),
                         [&](int y, const int32_t* s1, const int32_t* s2, const int32_t* n) {
                    // The means and spreads a block of cells at a time, ahead of the judging.
                    constexpr int kBlock = 64;
                    double mus[kBlock], sds[kBlock];
                    uint8_t* flags = local.data() + size_t(y) * bw;
                    const uint8_t* px = rgba.data() + 4 * ((wy0 + y) * width + wx0);
                    for (int b0 = tile.x0; b0 < tile.x1; b0 += kBlock) {
                        const int b1 = std::min(tile.x1, b0 + kBlock), at = b0 - tile.x0;
                        meanAndSpread(s1 + at, s2 + at, n + at, b1 - b0, mus, sds);
                        // Grain puts a cell beyond a spread by chance: the flags and counts are set
                        // without branching on it.
                        for (int x = b0; x < b1; ++x) {
                            uint8_t f = flags[x] & kMark;
                            if (n[x - tile.x0] > kMinFilm) {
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
                    t.rowEnd.push_back(t.levels.size());
                });
            });
            for (const TileFinds& t : tileFinds)
                filmCells += t.filmCells, removedUp += t.removedUp, removedDown += t.removedDown;
            inRowOrder(judged, tileFinds, [&](const TileFinds& t, size_t from, size_t to) {
                for (size_t e = from; e < to; ++e) levelSum += t.levels[e];
                levelCount += int64_t(to - from);
            });
            if (levelCount == 0) break;
            // The mark's mean covers its pixels as they stand at this step, added ones included.
            const double sign = total / double(k) - levelSum / double(levelCount) >= 0 ? 1.0 : -1.0;
            const double core = sign > 0 ? coreHi - levelSum / double(levelCount) : levelSum / double(levelCount) - coreLo;
            const int64_t removed = sign > 0 ? removedUp : removedDown;
            // Grain puts about a sixth of the film beyond one spread on the mark's side. Much more
            // there is picture of the mark's tone (a stripe, an edge), into which the mark would
            // grow; its rim is left to the fill.
            if (double(removed) > kPictureShare * double(filmCells)) break;
            std::vector<Candidate> found;
            const uint8_t dropped = sign > 0 ? kDropUp : kDropDown;
            // A cell joins only beside the mark: the rows and columns one past its bounds, and in
            // each row the columns beside the mark's cells. A tile makes its sums only over the
            // rows and columns of the cells it holds that touch the mark.
            const int lo = std::max(0, mx0 - 1), hi = std::min(bw, mx1 + 2);
            const int ry0 = std::max(0, my0 - 1), ry1 = std::min(bh, my1 + 2);
            const std::vector<Tile> near = tilesOf(ry0, ry1, lo, hi, kNearRows, kNearCols);
            const auto touches = [&](int y, int x) {
                const size_t c = size_t(y) * bw + size_t(x);
                return (x > 0 && (local[c - 1] & kMark)) || (x + 1 < bw && (local[c + 1] & kMark)) ||
                       (y > 0 && (local[c - size_t(bw)] & kMark)) || (y + 1 < bh && (local[c + size_t(bw)] & kMark));
            };
            std::vector<TileFinds> nearFinds(near.size());
            inTiles(near, int64_t(ry1 - ry0) * (hi - lo) / 4, [&](size_t i) {
                const Tile& tile = near[i];
                TileFinds& t = nearFinds[i];
                t.rowEnd.assign(size_t(tile.y1 - tile.y0), 0);
                Tile r{tile.y1, tile.y0, tile.x1, tile.x0};
                for (int y = tile.y0; y < tile.y1; ++y) {
                    const auto [near0, near1] = besideMark(y);
                    const int a = std::max(tile.x0, near0), b = std::min(tile.x1, near1);
                    if (a >= b) continue;
                    int first = b, last = a - 1;
                    const auto take = [&](int x) {
                        if (!(local[size_t(y) * bw + size_t(x)] & kMark) && touches(y, x)) first = std::min(first, x), last = x;
                    };
                    // Eight cells at a time inside the row, most of them far from the mark.
                    const uint8_t* row = local.data() + size_t(y) * bw;
                    const uint8_t* up = y > 0 ? row - bw : row;
                    const uint8_t* down = y + 1 < bh ? row + bw : row;
                    int x = a;
                    for (; x < b && x < 1; ++x) take(x);
                    for (; x + 8 <= b && x + 9 <= bw; x += 8) {
                        uint64_t at, left, right, above, below;
                        std::memcpy(&at, row + x, 8), std::memcpy(&left, row + x - 1, 8), std::memcpy(&right, row + x + 1, 8);
                        std::memcpy(&above, up + x, 8), std::memcpy(&below, down + x, 8);
                        const uint64_t joins = (left | right | above | below) & ~at & 0x0101010101010101ull;
                        if (joins) {
                            first = std::min(first, x + __builtin_ctzll(joins) / 8);
                            last = std::max(last, x + (63 - __builtin_clzll(joins)) / 8);
                        }
                    }
                    for (; x < b; ++x) take(x);
                    if (first <= last)
                        r.y0 = std::min(r.y0, y), r.y1 = y + 1, r.x0 = std::min(r.x0, first), r.x1 = std::max(r.x1, last + 1);
                }
                if (r.y0 >= r.y1) return;
                wholeBoxSums(bw, bh, kRadius, r.y0, r.y1, r.x0, r.x1, filmRow(uint8_t(kMark | dropped)),
                         [&](int y, const int32_t* s1, const int32_t* s2, const int32_t* n) {
                    const auto [near0, near1] = besideMark(y);
                    for (int x = std::max(r.x0, near0); x < std::min(r.x1, near1); ++x) {
                        const size_t c = size_t(y) * bw + size_t(x);
                        const int at = x - r.x0;
                        if ((local[c] & kMark) || !(n[at] > kMinFilm) || !touches(y, x)) continue;
                        double mu, sd;
                        meanAndSpreadAt(s1 + at, s2 + at, n + at, 0, &mu, &sd);
                        const double d = (brightAt(y, x) - mu) * sign;
                        // A rim carries part of the mark, so it stands no further out than the mark
                        // does (twice its mean, which its own soft parts dilute); picture darker or
                        // brighter than that (a line the mark crosses) is no rim. Nor does a rim, the
                        // mark's soft part, stand out as far as the mark's opaque core; picture of the
                        // mark's tone beside it (a letter, a branch the speck lies on) does.
                        const double reach = kRimReach * (total / double(k) - mu) * sign;
                        if (d > std::max(2.5 * sd, 5.0) && d <= reach && d <= kCoreShare * core &&
                            !(wide && besidePictureOfItsTone(y, x, mu, sign, kCoreShare * core)))
                            t.found.push_back({c, d});
                    }
                    t.rowEnd[size_t(y - tile.y0)] = t.found.size();
                });
                // Rows past the last with sums end where it did.
                for (size_t row = 1; row < t.rowEnd.size(); ++row) t.rowEnd[row] = std::max(t.rowEnd[row], t.rowEnd[row - 1]);
            });
            inRowOrder(near, nearFinds, [&](const TileFinds& t, size_t from, size_t to) {
                found.insert(found.end(), t.found.begin() + std::ptrdiff_t(from), t.found.begin() + std::ptrdiff_t(to));
            });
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
                for (int ty = std::max(0, y - kRadius) / tileRows; ty <= std::min(bh - 1, y + kRadius) / tileRows; ++ty)
                    for (int tx = std::max(0, x - kRadius) / tileCols; tx <= std::min(bw - 1, x + kRadius) / tileCols; ++tx)
                        changed[size_t(ty * tilesAcross + tx)] = 1;
            }
            k += int64_t(found.size());
            budget -= int64_t(found.size());
            grew[j] = 1;
        }
    });
    return std::find(grew.begin(), grew.end(), 1) != grew.end();
}

}  // namespace Inpainter
