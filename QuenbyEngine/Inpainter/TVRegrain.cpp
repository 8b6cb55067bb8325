// The re-grain after total-variation refinement: the refined patch has the right tone but no
// grain. The film's grain band (the picture above a small blur) is copied onto the hole from a
// nearby displacement whose grain strength matches the ring around the hole, scaled per tone
// and evened out locally against the ring. All planes cover the hole's work region only.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"
#include "QuenbyEngine/Inpainter/GrainSupport.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

namespace {

constexpr uint64_t kZeroSeed = 0x9E3779B97F4A7C15ull;

// The displacement search's own generator: 64-bit xorshift, uniform draws in steps of 1e-5.
struct Xorshift {
    uint64_t state;
    explicit Xorshift(uint64_t seed) : state(seed ? seed : kZeroSeed) {}
    double uniform() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return double(state % 100000) / 100000.0;
    }
};

int toneBin(double r, double g, double b) { return std::clamp(int((r + g + b) / 3 / 256 * 8), 0, 7); }

double median(std::vector<double>& values) { return GrainSupport::upperMedian(values); }

// A displacement drawn at `distance` plus up to `range` in a random direction.
std::pair<int64_t, int64_t> drawOffset(Xorshift& rng, double distance, double range) {
    const double angle = rng.uniform() * 2 * std::numbers::pi;
    const double d = distance + range * rng.uniform();
    return {int64_t(std::round(d * std::cos(angle))), int64_t(std::round(d * std::sin(angle)))};
}

}  // namespace

void tvRegrain(std::span<double> patch, std::span<const uint8_t> rgba, int width, int height, const PatchPlace& place, std::span<const uint8_t> hole, const GrainParams& params) {
    if (place.pw <= 0 || place.ph <= 0 || hole.size() < size_t(place.pw) * size_t(place.ph) ||
        patch.size() < size_t(place.pw) * size_t(place.ph) * 3)
        return;
    const size_t cells = size_t(place.pw) * size_t(place.ph);
    std::vector<double> fill;
    for (size_t j = 0; j < cells; ++j)
        if (hole[j]) fill.insert(fill.end(), patch.begin() + std::ptrdiff_t(j * 3), patch.begin() + std::ptrdiff_t(j * 3 + 3));
    tvRegrainHoles(fill, rgba, width, height, {place.x0, place.y0, place.pw, place.ph}, hole, params);
    size_t k = 0;
    for (size_t j = 0; j < cells; ++j)
        if (hole[j]) std::copy_n(fill.begin() + std::ptrdiff_t(3 * k++), 3, patch.begin() + std::ptrdiff_t(j * 3));
}

void tvRegrainHoles(std::span<double> fill, std::span<const uint8_t> rgba, int width, int height, const PatchPlace& place, std::span<const uint8_t> hole, const GrainParams& params) {
    if (place.pw <= 0 || place.ph <= 0 || hole.size() < size_t(place.pw) * size_t(place.ph)) return;
    // The hole cells in raster order, with where each patch row's cells start among them: the
    // rows counted, then filled, in bands (a long mark's patch runs to megapixels).
    std::vector<size_t> rowStart(size_t(place.ph) + 1, 0);
    const Dispatch::Cost scan = Dispatch::Cost::each(size_t(place.pw) * size_t(place.ph), 1);
    Dispatch::forEachBand(place.ph, 64, scan, [&](int y0, int y1) {
        for (int64_t py = y0; py < y1; ++py)
            rowStart[size_t(py) + 1] = size_t(std::count_if(hole.begin() + std::ptrdiff_t(py * place.pw),
                                                            hole.begin() + std::ptrdiff_t((py + 1) * place.pw),
                                                            [](uint8_t h) { return h != 0; }));
    });
    for (size_t py = 0; py < size_t(place.ph); ++py) rowStart[py + 1] += rowStart[py];
    std::vector<size_t> holeCells(rowStart.back());
    Dispatch::forEachBand(place.ph, 64, scan, [&](int y0, int y1) {
        for (int64_t py = y0; py < y1; ++py) {
            size_t k = rowStart[size_t(py)];
            for (int64_t px = 0; px < place.pw; ++px)
                if (hole[size_t(py * place.pw + px)]) holeCells[k++] = size_t(py * place.pw + px);
        }
    });
    if (holeCells.empty() || fill.size() < holeCells.size() * 3) return;
    // Step 1: hole box, work region.
    int64_t minX = place.pw, maxX = -1, minY = int64_t(holeCells.front()) / place.pw,
            maxY = int64_t(holeCells.back()) / place.pw;
    for (size_t j : holeCells) {
        minX = std::min(minX, int64_t(j % size_t(place.pw)));
        maxX = std::max(maxX, int64_t(j % size_t(place.pw)));
    }
    const int64_t bw = maxX - minX + 1, bh = maxY - minY + 1, side = std::max(bw, bh);
    const int64_t margin = side + 24;
    const int64_t gx0 = std::max<int64_t>(0, place.x0 - margin),
                  gx1 = std::min<int64_t>(width - 1, place.x0 + place.pw - 1 + margin);
    const int64_t gy0 = std::max<int64_t>(0, place.y0 - margin),
                  gy1 = std::min<int64_t>(height - 1, place.y0 + place.ph - 1 + margin);
    const int64_t gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
    if (gw < 8 || gh < 8) return;
    const size_t cells = size_t(gw * gh);
    const int64_t passes = params.tvBandPasses;
    const bool useMid = params.tvMid && (side >= 48 || bw * bh >= 600);
    const bool localGain = params.tvLocalGain;
    // The region of a long mark runs to many megapixels, of which only the ring, the hole and
    // their displacements are read: with one blur pass and no mid band, the region and its grain
    // band are computed where they are read, value for value as the planes would hold them, and
    // no plane of the region or the patch is kept.
    const bool lazy = passes == 1 && !useMid;
    // Without the local gain the transplant adds to the hole as it goes, while the grain band
    // still reads the hole as it was.
    const std::vector<double> valuesBefore =
        lazy && !localGain ? std::vector<double>(fill.begin(), fill.begin() + std::ptrdiff_t(3 * holeCells.size()))
                           : std::vector<double>();
    const std::span<const double> before = valuesBefore.empty() ? std::span<const double>(fill) : valuesBefore;

    // The hole at region cell (rx, ry): the patch's hole plane where the patch covers it.
    auto inHoleAt = [&](int64_t rx, int64_t ry) {
        const int64_t px = rx + gx0 - place.x0, py = ry + gy0 - place.y0;
        return px >= 0 && py >= 0 && px < place.pw && py < place.ph && hole[size_t(py * place.pw + px)] != 0;
    };
    // The number of the hole cell at patch cell (px, py) among `holeCells`.
    auto holeNumber = [&](int64_t px, int64_t py) {
        const auto first = holeCells.begin() + std::ptrdiff_t(rowStart[size_t(py)]);
        const auto last = holeCells.begin() + std::ptrdiff_t(rowStart[size_t(py) + 1]);
        return size_t(std::lower_bound(first, last, size_t(py * place.pw + px)) - holeCells.begin());
    };
    // Step 1 (continued): the region, the picture with the refined fill in the hole. The hole
    // holds the refined fill, not the dust the picture shows there: dust would leak into the low
    // plane and pass for grain in the ring next to the hole.
    auto pictureAt = [&](int64_t i, size_t c) -> double {
        const int64_t rx = i % gw, ry = i / gw;
        if (inHoleAt(rx, ry)) return before[holeNumber(rx + gx0 - place.x0, ry + gy0 - place.y0) * 3 + c];
        return rgba[size_t(4 * ((gy0 + ry) * width + gx0 + rx)) + c];
    };
    std::vector<double> region, band, mid;
    if (!lazy) {
        region.resize(cells * 3);
        for (int64_t ry = 0; ry < gh; ++ry)
            for (int64_t rx = 0; rx < gw; ++rx) {
                const uint8_t* v = rgba.data() + 4 * ((gy0 + ry) * width + gx0 + rx);
                for (size_t c = 0; c < 3; ++c) region[size_t(ry * gw + rx) * 3 + c] = v[c];
            }
        for (size_t k = 0; k < holeCells.size(); ++k) {
            const int64_t rx = place.x0 + int64_t(holeCells[k] % size_t(place.pw)) - gx0;
            const int64_t ry = place.y0 + int64_t(holeCells[k] / size_t(place.pw)) - gy0;
            if (rx < 0 || ry < 0 || rx >= gw || ry >= gh) continue;
            for (size_t c = 0; c < 3; ++c) region[size_t(ry * gw + rx) * 3 + c] = fill[k * 3 + c];
        }
        // Step 2: low plane and grain band.
        std::vector<double> low = region;
        for (int64_t i = 0; i < passes; ++i) Imaging::blurSeparable(low, gw, gh);
        band.resize(cells * 3);
        for (size_t i = 0; i < band.size(); ++i) band[i] = region[i] - low[i];

        // Step 3: the optional mid band.
        if (useMid) {
            std::vector<double> coarse = region;
            Imaging::boxBlurRGB(coarse, gw, gh, 10);
            Imaging::boxBlurRGB(coarse, gw, gh, 10);
            mid.resize(cells * 3);
            for (size_t i = 0; i < mid.size(); ++i) mid[i] = low[i] - coarse[i];
        }
    }
    auto regionAt = [&](int64_t i, size_t c) -> double { return lazy ? pictureAt(i, c) : region[size_t(i) * 3 + c]; };
    // The grain band at one cell: the region less its blur (`Imaging::blurSeparable`'s taps, edges
    // repeated, summed in its order: along the row first, then down the column).
    auto bandAt = [&](int64_t i, size_t c) -> double {
        if (!lazy) return band[size_t(i) * 3 + c];
        const int64_t rx = i % gw, ry = i / gw;
        double low = 0;
        for (int64_t o = 0; o < 7; ++o) {
            const int64_t row = std::clamp<int64_t>(ry + o - 3, 0, gh - 1) * gw;
            double across = 0;
            for (int64_t q = 0; q < 7; ++q)
                across += Imaging::kBlurTaps[q] * pictureAt(row + std::clamp<int64_t>(rx + q - 3, 0, gw - 1), c);
            low += Imaging::kBlurTaps[o] * across;
        }
        return pictureAt(i, c) - low;
    };
    // All three channels of `bandAt`, each summed as there: the cells are looked up once.
    auto bandAt3 = [&](int64_t i, double* out) {
        if (!lazy) return (void)std::copy_n(band.begin() + std::ptrdiff_t(i * 3), 3, out);
        const int64_t rx = i % gw, ry = i / gw;
        double low[3] = {0, 0, 0};
        const auto at = [&](int64_t cell, double* v) {
            const int64_t cx = cell % gw, cy = cell / gw;
            if (inHoleAt(cx, cy)) {
                const size_t k = holeNumber(cx + gx0 - place.x0, cy + gy0 - place.y0);
                std::copy_n(before.begin() + std::ptrdiff_t(k * 3), 3, v);
            } else {
                const uint8_t* p = rgba.data() + 4 * ((gy0 + cy) * width + gx0 + cx);
                for (size_t c = 0; c < 3; ++c) v[c] = p[c];
            }
        };
        double v[3];
        for (int64_t o = 0; o < 7; ++o) {
            const int64_t row = std::clamp<int64_t>(ry + o - 3, 0, gh - 1) * gw;
            double across[3] = {0, 0, 0};
            for (int64_t q = 0; q < 7; ++q) {
                at(row + std::clamp<int64_t>(rx + q - 3, 0, gw - 1), v);
                for (size_t c = 0; c < 3; ++c) across[c] += Imaging::kBlurTaps[q] * v[c];
            }
            for (size_t c = 0; c < 3; ++c) low[c] += Imaging::kBlurTaps[o] * across[c];
        }
        at(i, v);
        for (size_t c = 0; c < 3; ++c) out[c] = v[c] - low[c];
    };

    // Step 4: the ring, pixels outside the hole within Chebyshev distance 8 of it, found in the
    // hole's box grown by 8: per row the columns within 8 of a hole in that row, then per column
    // how many of the rows within 8 have one.
    std::vector<int64_t> holeList;  // region indices, row-major
    holeList.reserve(holeCells.size());
    for (size_t j : holeCells) {
        const int64_t rx = place.x0 + int64_t(j % size_t(place.pw)) - gx0,
                      ry = place.y0 + int64_t(j / size_t(place.pw)) - gy0;
        if (rx >= 0 && ry >= 0 && rx < gw && ry < gh) holeList.push_back(ry * gw + rx);
    }
    std::vector<int64_t> ring;
    if (!holeList.empty()) {
        int64_t hx0 = gw, hx1 = -1;
        for (int64_t i : holeList) hx0 = std::min(hx0, i % gw), hx1 = std::max(hx1, i % gw);
        const int64_t hy0 = holeList.front() / gw, hy1 = holeList.back() / gw;
        const int64_t bx0 = std::max<int64_t>(hx0 - 8, 0), bx1 = std::min<int64_t>(hx1 + 8, gw - 1);
        const int64_t by0 = std::max<int64_t>(hy0 - 8, 0), by1 = std::min<int64_t>(hy1 + 8, gh - 1);
        const size_t span = size_t(bx1 - bx0 + 1);
        // The rows go in bands side by side, each band's window first marked with the rows above
        // it that it holds, and their ring cells follow each other in band order.
        const std::vector<std::pair<int, int>> rowBands = Dispatch::bands(int(by1 - by0 + 1), 64);
        std::vector<std::vector<int64_t>> found(rowBands.size());
        const Dispatch::Cost cost = Dispatch::Cost::each(size_t(by1 - by0 + 1) * span, 3);
        Dispatch::concurrentPerform(rowBands.size(), cost, [&](size_t n) {
            const int64_t y0 = by0 + rowBands[n].first, y1 = by0 + rowBands[n].second;
            // Near rows of the 17 rows a window holds, by row modulo 17, and the window's column counts.
            std::vector<uint8_t> near(17 * span, 0);
            std::vector<int32_t> starts(span + 1), count(span, 0);
            int64_t lo = std::max(by0, y0 - 8), hi = lo - 1;  // rows lo.. of the window marked so far
            // The first entry of holeList in a row not yet marked.
            size_t next = size_t(std::lower_bound(holeList.begin(), holeList.end(), lo * gw) - holeList.begin());
            const auto mark = [&](int64_t ry, int32_t sign) {
                uint8_t* row = near.data() + size_t(ry % 17) * span;
                if (sign > 0) {
                    std::fill(starts.begin(), starts.end(), 0);
                    for (; next < holeList.size() && holeList[next] / gw == ry; ++next) {
                        const int64_t rx = holeList[next] % gw;
                        ++starts[size_t(std::max<int64_t>(rx - 8, 0) - bx0)];
                        --starts[size_t(std::min<int64_t>(rx + 8, gw - 1) + 1 - bx0)];
                    }
                    int32_t run = 0;
                    for (size_t x = 0; x < span; ++x) {
                        run += starts[x];
                        row[x] = run > 0 ? 1 : 0;
                    }
                }
                for (size_t x = 0; x < span; ++x) count[x] += sign * row[x];
            };
            for (int64_t ry = y0; ry < y1; ++ry) {
                for (; lo < ry - 8; ++lo) mark(lo, -1);
                while (hi < std::min(ry + 8, by1)) mark(++hi, 1);
                for (int64_t rx = bx0; rx <= bx1; ++rx)
                    if (count[size_t(rx - bx0)] > 0 && !inHoleAt(rx, ry)) found[n].push_back(ry * gw + rx);
            }
        });
        size_t cellsFound = 0;
        for (const std::vector<int64_t>& cellsOfBand : found) cellsFound += cellsOfBand.size();
        ring.reserve(cellsFound);
        for (std::vector<int64_t>& cellsOfBand : found) {
            ring.insert(ring.end(), cellsOfBand.begin(), cellsOfBand.end());
            Dispatch::release(cellsOfBand);
        }
    }
    if (ring.size() < 32) return;
    // Runs body(k0, k1) over 0..count-1, a long mark's in chunks side by side: each k writes only
    // its own outputs.
    const auto perCell = [&](size_t count, const std::function<void(size_t, size_t)>& body) {
        constexpr size_t kChunk = 4096;
        if (!lazy || count < 2 * kChunk) return body(0, count);
        Dispatch::concurrentPerform((count + kChunk - 1) / kChunk,
                                    [&](size_t n) { body(n * kChunk, std::min(count, (n + 1) * kChunk)); });
    };
    // The ring's grain band, read by both strength measures (red by step 5, all three by step 10).
    std::vector<double> ringBand(ring.size() * 3);
    perCell(ring.size(), [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r)
            if (localGain) bandAt3(ring[r], &ringBand[r * 3]);
            else ringBand[r * 3] = bandAt(ring[r], 0);
    });

    // Step 5: the ring's grain strength, overall and per tone (red channel).
    auto bandRed = [&](int64_t i) { return std::fabs(bandAt(i, 0)); };
    std::vector<double> values;
    values.reserve(std::max(ring.size(), holeList.size()));
    for (size_t r = 0; r < ring.size(); ++r) values.push_back(std::fabs(ringBand[r * 3]));
    const double sigma = 1.4826 * median(values);
    const bool toneGain = params.tvToneGain;
    std::array<double, 8> toneSum{}, toneSigma;
    std::array<int64_t, 8> toneCount{};
    // The ring's tone bins side by side; their sums in ring order.
    std::vector<uint8_t> ringBin(ring.size());
    perCell(ring.size(), [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) {
            const int64_t i = ring[r];
            ringBin[r] = uint8_t(toneBin(regionAt(i, 0), regionAt(i, 1), regionAt(i, 2)));
        }
    });
    for (size_t r = 0; r < ring.size(); ++r) {
        toneSum[ringBin[r]] += std::fabs(ringBand[r * 3]);
        ++toneCount[ringBin[r]];
    }
    Dispatch::release(ringBin);
    toneSigma.fill(sigma);
    for (size_t b = 0; b < 8; ++b)
        if (toneCount[b] >= 8) toneSigma[b] = 1.4826 * toneSum[b] / double(toneCount[b]);
    std::optional<size_t> lastFull;
    for (size_t b = 0; b < 8; ++b) {
        if (toneCount[b] >= 8) lastFull = b;
        else if (lastFull) toneSigma[b] = toneSigma[*lastFull];
    }
    lastFull.reset();
    for (size_t b = 8; b-- > 0;) {
        if (toneCount[b] >= 8) lastFull = b;
        else if (lastFull) toneSigma[b] = toneSigma[*lastFull];
    }

    // Step 6: the main displacement.
    const int64_t frameX = int64_t(place.x0) + params.frameOrigin.first;
    const int64_t frameY = int64_t(place.y0) + params.frameOrigin.second;
    const uint64_t seed = (uint64_t(frameY) * 73856093ull) ^ (uint64_t(frameX) * 19349663ull);
    Xorshift rng(seed);
    const int64_t shortSide = std::min(bw, bh);
    const double minDistance = double(6 * shortSide >= 40 ? 6 * shortSide / 10 : 4);
    const double range = double(margin / 2);
    auto fitsAt = [&](int64_t i, int64_t dx, int64_t dy) {
        const int64_t rx = i % gw + dx, ry = i / gw + dy;
        return rx >= 0 && ry >= 0 && rx < gw && ry < gh && !inHoleAt(rx, ry);
    };
    std::optional<std::pair<int64_t, int64_t>> best;
    double bestScore = 0;
    // A mark that runs from one edge of the frame to the other (a scanner line, a long hair)
    // leaves no room along itself: nearly every drawn direction moves part of it off the frame,
    // and without a displacement the refined fill kept no grain at all. Once the drawn directions
    // have all failed, the displacement is sought along the rows and columns, nearest first: a
    // far one brings the texture of other picture for grain.
    const int64_t nearest = int64_t(minDistance), farthest = int64_t(minDistance + range);
    const int64_t axisTries = params.tvAxisRegrain ? 4 * (farthest - nearest + 1) : 0;
    // The draws use the generator alone, so all of them are taken up front, in order.
    std::array<std::pair<int64_t, int64_t>, 64> drawn;
    for (auto& offset : drawn) offset = drawOffset(rng, minDistance, range);
    auto offsetOf = [&](int64_t attempt) -> std::pair<int64_t, int64_t> {
        if (attempt < 64) return drawn[size_t(attempt)];
        const int64_t d = nearest + (attempt - 64) / 4, way = attempt % 4;
        return {way == 0 ? d : way == 1 ? -d : 0, way == 2 ? d : way == 3 ? -d : 0};
    };
    // How far the grain strength the hole would take from `offset` is from the ring's; none when
    // part of the hole would come from outside the region or from the hole itself.
    // The hole's box in the region: a displacement that moves it off the region fails at once.
    int64_t holeX0 = gw, holeX1 = -1;
    for (int64_t i : holeList) holeX0 = std::min(holeX0, i % gw), holeX1 = std::max(holeX1, i % gw);
    const int64_t holeY0 = holeList.front() / gw, holeY1 = holeList.back() / gw;
    // A long mark's drawn displacements nearly all fail, so the whole hole is tested to fit
    // before any grain band is read.
    auto scoreOf = [&](std::pair<int64_t, int64_t> offset, std::vector<double>& taken) -> std::optional<double> {
        const auto [dx, dy] = offset;
        if (holeX0 + dx < 0 || holeY0 + dy < 0 || holeX1 + dx >= gw || holeY1 + dy >= gh) return std::nullopt;
        for (int64_t i : holeList)
            if (!fitsAt(i, dx, dy)) return std::nullopt;
        taken.clear();
        for (int64_t i : holeList) taken.push_back(bandRed(i + dy * gw + dx));
        return std::fabs(1.4826 * median(taken) - sigma);
    };
    // The displacements are weighed in draw order; the first of the lowest score wins, and one
    // within a tenth of the ring's strength ends the search. A long mark's displacements are
    // scored side by side, a batch at a time (each score reads its own displacement only), then
    // weighed in the same order: the same one wins, and at most a batch is scored past it.
    constexpr int64_t kBatch = 16;
    const bool sideBySide = holeList.size() >= 2048;
    std::vector<std::optional<double>> scores(size_t(sideBySide ? kBatch : 1));
    for (int64_t attempt = 0; attempt < 64 + axisTries;) {
        if (attempt == 64 && best) break;
        const int64_t end = sideBySide ? std::min(attempt < 64 ? 64 : 64 + axisTries, attempt + kBatch) : attempt + 1;
        if (sideBySide) {
            Dispatch::concurrentPerform(size_t(end - attempt), [&](size_t k) {
                std::vector<double> taken;
                taken.reserve(holeList.size());
                scores[k] = scoreOf(offsetOf(attempt + int64_t(k)), taken);
            });
        } else {
            scores[0] = scoreOf(offsetOf(attempt), values);
        }
        bool found = false;
        for (int64_t k = 0; k < end - attempt && !found; ++k) {
            const std::optional<double> score = scores[size_t(k)];
            if (!score) continue;
            if (!best || *score < bestScore) {
                best = offsetOf(attempt + k);
                bestScore = *score;
            }
            found = bestScore < 0.1 * sigma;
        }
        if (found) break;
        attempt = end;
    }
    if (!best) return;
    const int64_t dx = best->first, dy = best->second;  // not a binding: the chunked steps capture them
    const int64_t mainShift = dy * gw + dx;

    // Steps 7 and 8: mid-band displacements per segment along the long axis, and its gain.
    const int64_t segments = side >= 144 ? side / 24 : 1;
    const bool alongX = bw >= bh;
    auto positionOf = [&](int64_t px, int64_t py) { return alongX ? px - minX : py - minY; };
    auto segmentOf = [&](int64_t pos) { return std::clamp<int64_t>(pos * segments / side, 0, segments - 1); };
    std::vector<std::pair<int64_t, int64_t>> bandOffsets;
    double midGain = 1, midLimit = 3 * sigma + 1;
    std::array<double, 3> midMean{0, 0, 0};
    if (useMid) {
        for (int64_t b = 0; b < segments; ++b) {
            Xorshift segmentRng((uint64_t(b) * 83492791ull) ^ seed);
            std::optional<std::pair<int64_t, int64_t>> found;
            for (int attempt = 0; attempt < 40 && !found; ++attempt) {
                const auto [sx, sy] = drawOffset(segmentRng, 24, range);
                bool valid = true;
                for (int64_t i : holeList) {
                    const int64_t px = i % gw + gx0 - place.x0, py = i / gw + gy0 - place.y0;
                    if (segmentOf(positionOf(px, py)) == b && !fitsAt(i, sx, sy)) {
                        valid = false;
                        break;
                    }
                }
                if (valid) found = {sx, sy};
            }
            bandOffsets.push_back(found.value_or(*best));
        }
        std::vector<double> ringValues, sourceValues;
        for (int64_t i : ring) ringValues.push_back(std::fabs(mid[size_t(i) * 3]));
        for (int64_t i : holeList) {
            const size_t s = size_t(i + mainShift) * 3;
            sourceValues.push_back(std::fabs(mid[s]));
            for (size_t c = 0; c < 3; ++c) midMean[c] += mid[s + c];
        }
        if (!holeList.empty())
            for (double& m : midMean) m /= double(holeList.size());
        if (!ringValues.empty() && !sourceValues.empty()) {
            const double mR = median(ringValues), mS = median(sourceValues);
            midGain = mS <= 0.05 ? 1 : std::clamp(mR / mS, 0.5, 3.0);
            midLimit = mR * 1.4826 * 3 + 1;
        }
    }

    // Step 9: the transplant.
    const double limit = 3 * sigma + 1;
    std::vector<double> buffer(localGain ? holeCells.size() * 3 : 0, 0.0);  // per hole cell
    // Each hole cell writes only its own values, and reads the grain band from the hole as it was.
    const auto transplant = [&](size_t k) {
        const int64_t px = int64_t(holeCells[k] % size_t(place.pw)), py = int64_t(holeCells[k] / size_t(place.pw));
        const int64_t rx = place.x0 + px - gx0, ry = place.y0 + py - gy0;
        if (rx < 0 || ry < 0 || rx >= gw || ry >= gh) return;
        const size_t source = size_t((ry + dy) * gw + rx + dx);
        double* out = fill.data() + k * 3;
        double gain = 1;
        if (toneGain) {
            const int64_t src = int64_t(source);
            const double target = toneSigma[size_t(toneBin(out[0], out[1], out[2]))];
            const double from = toneSigma[size_t(toneBin(regionAt(src, 0), regionAt(src, 1), regionAt(src, 2)))];
            gain = std::clamp(target / (from <= 0.05 ? 0.05 : from), 0.4, 2.5);
        }
        double sourceBand[3];
        bandAt3(int64_t(source), sourceBand);
        for (size_t c = 0; c < 3; ++c) {
            const double grain = std::clamp(gain * sourceBand[c], -limit, limit);
            if (localGain) buffer[k * 3 + c] = grain;
            else out[c] += grain;
            if (!useMid) continue;
            double m;
            if (segments == 1) {
                m = midGain * (mid[source * 3 + c] - midMean[c]);
            } else {
                const int64_t pos = positionOf(px, py);
                const int64_t b = segmentOf(pos);
                const double length = double(side) / double(segments);
                const double f = std::clamp((double(pos) - double(b) * length) / length, 0.0, 1.0);
                auto sample = [&](std::pair<int64_t, int64_t> o) {
                    const int64_t sx = rx + o.first, sy = ry + o.second;
                    if (sx < 0 || sy < 0 || sx >= gw || sy >= gh) return 0.0;
                    return mid[size_t(sy * gw + sx) * 3 + c] - midMean[c];
                };
                m = midGain * ((1 - f) * sample(bandOffsets[size_t(b)]) +
                               f * sample(bandOffsets[size_t(std::min(b + 1, segments - 1))]));
            }
            out[c] += std::clamp(m, -midLimit, midLimit);
        }
    };
    perCell(holeCells.size(), [&](size_t k0, size_t k1) {
        for (size_t k = k0; k < k1; ++k) transplant(k);
    });
    if (!localGain) return;

    // Step 10: even the grain strength out against the ring nearby. The window sums are wanted at
    // the hole's cells only, and summed a row at a time from the ring's and the hole's cells in
    // raster order: a long mark's patch runs to megapixels.
    std::vector<std::pair<size_t, double>> ringCells;  // patch cell, strength
    for (size_t r = 0; r < ring.size(); ++r) {
        const int64_t i = ring[r];
        const int64_t px = i % gw + gx0 - place.x0, py = i / gw + gy0 - place.y0;
        if (px < 0 || py < 0 || px >= place.pw || py >= place.ph) continue;
        double s = 0;
        for (size_t c = 0; c < 3; ++c) s += std::min(std::fabs(ringBand[r * 3 + c]), limit);
        ringCells.emplace_back(size_t(py * place.pw + px), s / 3);
    }
    // The rows of a plane zero but at `cells` (ascending), where the k-th takes value(k).
    const auto sums = [&](std::span<const size_t> cellsAt, auto value) {
        size_t next = 0;
        return Imaging::boxSumAt(place.pw, place.ph, 16, holeCells, [&](int64_t y, std::span<double> row) {
            std::fill(row.begin(), row.end(), 0.0);
            const size_t from = size_t(y * place.pw), to = from + size_t(place.pw);
            for (; next < cellsAt.size() && cellsAt[next] < from; ++next) {
            }
            for (; next < cellsAt.size() && cellsAt[next] < to; ++next) row[cellsAt[next] - from] = value(next);
        });
    };
    std::vector<size_t> ringAt(ringCells.size());
    for (size_t r = 0; r < ringCells.size(); ++r) ringAt[r] = ringCells[r].first;
    // The four sums are apart from each other: a long mark's go side by side.
    std::vector<double> ringS, ringN, grainS, grainN;
    const std::array<std::function<void()>, 4> sweeps{
        [&] { ringS = sums(ringAt, [&](size_t r) { return ringCells[r].second; }); },
        [&] { ringN = sums(ringAt, [](size_t) { return 1.0; }); },
        [&] {
            grainS = sums(holeCells, [&](size_t k) {
                return (std::fabs(buffer[k * 3]) + std::fabs(buffer[k * 3 + 1]) + std::fabs(buffer[k * 3 + 2])) / 3;
            });
        },
        [&] { grainN = sums(holeCells, [](size_t) { return 1.0; }); }};
    Dispatch::concurrentPerform(sweeps.size(), Dispatch::Cost::each(4 * size_t(place.pw) * size_t(place.ph), 1),
                                [&](size_t s) { sweeps[s](); });
    for (size_t k = 0; k < holeCells.size(); ++k) {
        double gain = 1;
        const double grainMean = grainN[k] >= 1 ? grainS[k] / grainN[k] : 0;
        if (ringN[k] >= 24 && grainN[k] >= 1 && grainMean > 0.05)
            gain = std::clamp((ringS[k] / ringN[k]) / grainMean, 0.7, 2.0);
        for (size_t c = 0; c < 3; ++c) fill[k * 3 + c] += std::clamp(buffer[k * 3 + c] * gain, -limit, limit);
    }
}

}  // namespace Inpainter
