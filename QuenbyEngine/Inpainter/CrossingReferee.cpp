// The crossing referee of the section re-heal: between the first repair and the brush answer of
// a hard-edge section, it measures each against the straight line joining the clean film on
// either side of the mark, across its main axis, and lets the first repair win only when the
// brush answer has clearly more badly wrong pixels (counting its writes beyond the mark). A brush
// answer that scatters dark specks over the film, which no line across sees, is refused apart.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Base/OrderStatistics.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

std::optional<RefereeVerdict> crossingReferee(std::span<const PixelIndex> section, const BrushTrial& trial,
                                              int64_t x0, int64_t y0, int64_t cw, double ratioLimit,
                                              double roundUpTo) {
    using InpaintSupport::format;
    const int64_t count = int64_t(section.size());
    if (count < 24) {
        dlog("referee: " + std::to_string(count) + " px, too short");
        return std::nullopt;
    }
    double mx = 0, my = 0;
    for (PixelIndex p : section) {
        mx += double(p % trial.w);
        my += double(p / trial.w);
    }
    mx /= double(count);
    my /= double(count);
    double sxx = 0, syy = 0, sxy = 0;
    for (PixelIndex p : section) {
        const double dx = double(p % trial.w) - mx, dy = double(p / trial.w) - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double t = (sxx + syy) / 2, r = std::sqrt(std::max(0.0, t * t - (sxx * syy - sxy * sxy)));
    const double l1 = t + r, l2 = t - r, ratio = l2 / l1;
    const bool elongated = l1 > 0 && ratio < 0.15;
    if (!elongated && !(l1 > 0 && ratio <= roundUpTo)) {
        dlog(format("referee: not elongated (axis ratio %.2f, %d px)", ratio, int(count)));
        return std::nullopt;
    }
    if (!elongated) dlog(format("referee: axis ratio %.2f, each pixel measured across its narrowest way", ratio));
    const double theta = std::atan2(2 * sxy, sxx - syy) / 2, s = std::sin(theta), c = std::cos(theta);

    // The brush answer by picture pixel; a later entry replaces an earlier one. Entries outside
    // the picture are dropped.
    std::map<int64_t, std::array<uint8_t, 3>> table;
    if (cw > 0)
        for (const BrushPatch& e : trial.brush) {
            const int64_t x = e.index % cw + x0, y = e.index / cw + y0;
            if (e.index < 0 || x < 0 || y < 0 || x >= trial.w || y >= trial.h) continue;
            table[y * trial.w + x] = e.rgb;
        }
    auto channel = [](std::span<const uint8_t> picture, int64_t p, int ch) { return double(picture[size_t(4 * p + ch)]); };
    // The first pixel off the mask along (dx, dy) from (x, y) within 12 steps, and its distance.
    auto probe = [&](int64_t x, int64_t y, double dx, double dy) -> std::optional<std::pair<int64_t, int>> {
        for (int k = 1; k <= 12; ++k) {
            const int64_t px = int64_t(std::round(double(x) + k * dx)), py = int64_t(std::round(double(y) + k * dy));
            if (px < 0 || py < 0 || px >= trial.w || py >= trial.h) return std::nullopt;
            const int64_t p = py * trial.w + px;
            if (!trial.mask[size_t(p)]) return std::make_pair(p, k);
        }
        return std::nullopt;
    };
    int64_t measured = 0, firstWrong = 0, brushWrong = 0;
    double sumF = 0, sumB = 0;
    // The two ends of the line through (x, y): across the main axis, or (a rounder section: a
    // crossing, a bend, a line joined to a hair) across the narrowest of eight ways through the
    // pixel, as a line across its own stroke runs.
    using Ends = std::pair<std::pair<int64_t, int>, std::pair<int64_t, int>>;
    auto across = [&](int64_t x, int64_t y) -> std::optional<Ends> {
        std::optional<Ends> best;
        for (int k = 0; k < (elongated ? 1 : 8); ++k) {
            const double phi = double(k) * 3.14159265358979323846 / 8;
            const double dx = elongated ? -s : std::cos(phi), dy = elongated ? c : std::sin(phi);
            const auto a = probe(x, y, dx, dy);
            if (!a) continue;
            const auto b = probe(x, y, -dx, -dy);
            if (!b) continue;
            if (!best || a->second + b->second < best->first.second + best->second.second) best = Ends{*a, *b};
        }
        return best;
    };
    for (PixelIndex p : section) {
        const int64_t x = p % trial.w, y = p / trial.w;
        const std::optional<Ends> ends = across(x, y);
        if (!ends) continue;
        const auto* a = &ends->first;
        const auto* b = &ends->second;
        const auto found = table.find(p);
        double eF = 0, eB = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const double va = channel(trial.original, a->first, ch), vb = channel(trial.original, b->first, ch);
            const double line = va + (vb - va) * double(a->second) / double(a->second + b->second);
            const double f = channel(trial.first, p, ch);
            const double br = found != table.end() ? double(found->second[size_t(ch)]) : f;
            eF = std::max(eF, std::fabs(f - line));
            eB = std::max(eB, std::fabs(br - line));
        }
        ++measured;
        sumF += eF;
        sumB += eB;
        firstWrong += eF > 15;
        brushWrong += eB > 15;
    }
    if (measured < 16 || measured < count / 2) {
        dlog("referee: bridged " + std::to_string(measured) + " of " + std::to_string(count) + " px, too wide");
        return std::nullopt;
    }
    for (const auto& [p, rgb] : table) {
        if (trial.mask[size_t(p)]) continue;
        double brushOff = 0, firstOff = 0;
        for (int ch = 0; ch < 3; ++ch) {
            brushOff = std::max(brushOff, std::fabs(double(rgb[size_t(ch)]) - channel(trial.original, p, ch)));
            firstOff = std::max(firstOff, std::fabs(channel(trial.first, p, ch) - channel(trial.original, p, ch)));
        }
        brushWrong += brushOff > 15;
        firstWrong += firstOff > 15;
    }
    RefereeVerdict v;
    v.firstErr = sumF / double(measured);
    v.brushErr = sumB / double(measured);
    v.n = measured;
    v.firstWins = brushWrong >= 12 && double(brushWrong) > ratioLimit * double(firstWrong);
    dlog(format("referee: first %.1f, brush %.1f levels off the line across (%d of %d px); > 15 levels wrong in any "
                "channel: first %d px, brush %d -> %s",
                v.firstErr, v.brushErr, int(measured), int(count), int(firstWrong), int(brushWrong),
                v.firstWins ? "first" : "brush"));
    return v;
}

namespace {

// How much darker than the median of its eight neighbours a pixel is, at `c` in a plane of rows
// `stride` apart.
double speckDepthOf(const float* c, int64_t stride) {
    const int64_t cw = stride;
    float v[8] = {c[-cw - 1], c[-cw], c[-cw + 1], c[-1], c[1], c[cw - 1], c[cw], c[cw + 1]};
    // An 8-input sorting network: the sorted values of a full sort, without its branches (this
    // runs for every film pixel of every section's crop).
    auto order = [&v](int i, int j) {
        const float lo = std::min(v[i], v[j]), hi = std::max(v[i], v[j]);
        v[i] = lo;
        v[j] = hi;
    };
    order(0, 2), order(1, 3), order(4, 6), order(5, 7);
    order(0, 4), order(1, 5), order(2, 6), order(3, 7);
    order(0, 1), order(2, 3), order(4, 5), order(6, 7);
    order(2, 4), order(3, 5);
    order(1, 4), order(3, 6);
    order(1, 2), order(3, 4), order(5, 6);
    return (double(v[3]) + double(v[4])) / 2 - double(c[0]);
}

#ifdef __x86_64__
// The film loops of the speck test four pixels at a time, for processors with AVX: each lane does
// the two-lane loops' double arithmetic, and without FMA nothing is fused.

// luma() of the pixels x .. up to x1 - 1 of a row, rounded to float; answers where it stopped.
__attribute__((target("avx"))) int64_t lumaRowWide(const uint8_t* from, float* to, int64_t x, int64_t x1) {
    const __m128i takeR = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i takeG = _mm_setr_epi8(1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i takeB = _mm_setr_epi8(2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256d kr = _mm256_set1_pd(0.299), kg = _mm256_set1_pd(0.587), kb = _mm256_set1_pd(0.114);
    for (; x + 4 <= x1; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * x));
        const __m256d r = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_shuffle_epi8(pixels, takeR)));
        const __m256d g = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_shuffle_epi8(pixels, takeG)));
        const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_shuffle_epi8(pixels, takeB)));
        const __m256d l = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(kr, r), _mm256_mul_pd(kg, g)), _mm256_mul_pd(kb, b));
        _mm_storeu_ps(to + x, _mm256_cvtpd_ps(l));
    }
    return x;
}

__attribute__((target("avx"), always_inline)) inline __m256d quadAt(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

// 1 where the neighbour stands at `high` or above, else 0.
__attribute__((target("avx"), always_inline)) inline __m256d standsAbove(const float* p, __m256d high) {
    return _mm256_and_pd(_mm256_cmp_pd(quadAt(p), high, _CMP_GE_OQ), _mm256_set1_pd(1.0));
}

// How many of the eight neighbours of each pixel x .. up to x1 of a row stand 10 levels or more
// above it, one byte each; answers where it stopped.
__attribute__((target("avx"))) int64_t aboveCountsWide(const float* row, int64_t cw, int64_t x, int64_t x1,
                                                       uint8_t* counts) {
    const __m256d ten = _mm256_set1_pd(10.0);
    for (; x + 3 <= x1; x += 4) {
        const float* c = row + x;
        const __m256d high = _mm256_add_pd(quadAt(c), ten);
        const __m256d top = _mm256_add_pd(_mm256_add_pd(standsAbove(c - cw - 1, high), standsAbove(c - cw, high)),
                                          standsAbove(c - cw + 1, high));
        const __m256d side = _mm256_add_pd(standsAbove(c - 1, high), standsAbove(c + 1, high));
        const __m256d bottom = _mm256_add_pd(_mm256_add_pd(standsAbove(c + cw - 1, high), standsAbove(c + cw, high)),
                                             standsAbove(c + cw + 1, high));
        const __m128i n = _mm256_cvtpd_epi32(_mm256_add_pd(_mm256_add_pd(top, side), bottom));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(n, n), n);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(counts + x, &four, 4);
    }
    return x;
}
#endif

}  // namespace

std::optional<SpeckVerdict> brushSpecks(const BrushTrial& trial, int64_t x0, int64_t y0, int64_t cw, int64_t ch) {
    using InpaintSupport::format;
    if (cw < 3 || ch < 3) return std::nullopt;
    const size_t n = size_t(cw * ch);
    auto inside = [&](int64_t k) {
        const int64_t x = x0 + k % cw, y = y0 + k / cw;
        return x >= 0 && y >= 0 && x < trial.w && y < trial.h;
    };
    // Only the pixels in the picture are read; the rest stay 0 as the first repair's do.
    const std::unique_ptr<float[]> lumaPlane = std::make_unique_for_overwrite<float[]>(n);
    float* const lumaOriginal = lumaPlane.get();
    const bool wide = Lanes::wide();
    for (int64_t y = 0; y < ch; ++y) {
        float* to = lumaOriginal + y * cw;
        if (y0 + y < 0 || y0 + y >= trial.h) {
            std::fill_n(to, cw, 0.0f);
            continue;
        }
        const uint8_t* from = trial.original.data() + 4 * ((y0 + y) * trial.w + x0);
        int64_t x = std::max<int64_t>(0, -x0);
        const int64_t x1 = std::min(cw, trial.w - x0);
        std::fill_n(to, x, 0.0f);
        std::fill(to + std::max(x, x1), to + cw, 0.0f);
#ifdef __x86_64__
        if (wide) x = lumaRowWide(from, to, x, x1);
#endif
#ifdef __SSE2__
        // Two pixels at a time, each lane luma()'s products and sums in double, rounded to float.
        const __m128i zero = _mm_setzero_si128();
        const __m128d kr = _mm_set1_pd(0.299), kg = _mm_set1_pd(0.587), kb = _mm_set1_pd(0.114);
        for (; x + 2 <= x1; x += 2) {
            const __m128i pixels = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 4 * x));
            const __m128i bytes = _mm_unpacklo_epi8(pixels, zero);
            const __m128i first = _mm_unpacklo_epi16(bytes, zero), second = _mm_unpackhi_epi16(bytes, zero);
            const __m128i rg = _mm_unpacklo_epi32(first, second), ba = _mm_unpackhi_epi32(first, second);
            const __m128d r = _mm_cvtepi32_pd(rg), g = _mm_cvtepi32_pd(_mm_srli_si128(rg, 8)), b = _mm_cvtepi32_pd(ba);
            const __m128d l = _mm_add_pd(_mm_add_pd(_mm_mul_pd(kr, r), _mm_mul_pd(kg, g)), _mm_mul_pd(kb, b));
            _mm_storel_pi(reinterpret_cast<__m64*>(to + x), _mm_cvtpd_ps(l));
        }
#endif
        for (; x < x1; ++x) to[x] = float(luma(trial.original, (y0 + y) * trial.w + x0 + x));
    }
    // The crop pixels whose 3 x 3 lies in the picture, clear of the mask: the crop rows and
    // columns (1 .. size - 2) within the picture's one pixel in from its sides. Their depths are
    // counted as they come, not all kept: a crop holds some 250,000 of them.
    const int64_t fy0 = std::max<int64_t>(1, 1 - y0), fy1 = std::min<int64_t>(ch - 2, trial.h - 2 - y0);
    const int64_t fx0 = std::max<int64_t>(1, 1 - x0), fx1 = std::min<int64_t>(cw - 2, trial.w - 2 - x0);
    // A depth of 10 or more puts the fourth and fifth of the eight neighbours, and so four of
    // them, 10 levels or more above the pixel (the sums are exact in double): with fewer above,
    // the depth is under 10 and the sort is not needed. Most film pixels are told so.
    const auto above = [&](int64_t x, int64_t y) {
        const float* c = lumaOriginal + y * cw + x;
        const double high = double(c[0]) + 10.0;
        return int(double(c[-cw - 1]) >= high) + int(double(c[-cw]) >= high) + int(double(c[-cw + 1]) >= high) +
               int(double(c[-1]) >= high) + int(double(c[1]) >= high) + int(double(c[cw - 1]) >= high) +
               int(double(c[cw]) >= high) + int(double(c[cw + 1]) >= high);
    };
    // The values from 10 up are kept as they come: they hold the bar's rank when it can raise the
    // bar, and every value deeper than it.
    size_t filmCount = 0, under = 0;
    int64_t filmDeep = 0;
    std::vector<double> upper;
    // Per row: how many of each pixel's eight neighbours stand 10 levels above it, and whether
    // its 3 x 3 is clear of the mask.
    std::vector<uint8_t> aboveRow(size_t(cw) + 8, 0), clearRow(size_t(cw) + 8, 0);
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
    for (int64_t y = fy0; y <= fy1; ++y) {
        int64_t x = fx0;
#ifdef __x86_64__
        if (wide) x = aboveCountsWide(lumaOriginal + y * cw, cw, x, fx1, aboveRow.data());
#endif
#ifdef __SSE2__
        // Two pixels at a time: the same comparisons in double, each lane a pixel's.
        {
            const float* row = lumaOriginal + y * cw;
            auto pair = [](const float* p) {
                return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
            };
            const __m128d ten = _mm_set1_pd(10.0);
            for (; x + 1 <= fx1; x += 2) {
                const float* c = row + x;
                const __m128d high = _mm_add_pd(pair(c), ten);
                auto at = [&](const float* p) { return _mm_castpd_si128(_mm_cmpge_pd(pair(p), high)); };
                const __m128i top = _mm_add_epi64(_mm_add_epi64(at(c - cw - 1), at(c - cw)), at(c - cw + 1));
                const __m128i side = _mm_add_epi64(at(c - 1), at(c + 1));
                const __m128i bottom = _mm_add_epi64(_mm_add_epi64(at(c + cw - 1), at(c + cw)), at(c + cw + 1));
                // Each comparison adds -1 where it holds.
                const __m128i count = _mm_add_epi64(_mm_add_epi64(top, side), bottom);
                aboveRow[size_t(x)] = uint8_t(-_mm_cvtsi128_si64(count));
                aboveRow[size_t(x + 1)] = uint8_t(-_mm_cvtsi128_si64(_mm_unpackhi_epi64(count, count)));
            }
        }
#endif
        for (; x <= fx1; ++x) aboveRow[size_t(x)] = uint8_t(above(x, y));
        const uint8_t* up = trial.mask.data() + (y0 + y - 1) * trial.w + x0;
        const uint8_t* mid = up + trial.w;
        const uint8_t* down = mid + trial.w;
        // Whether each pixel's 3 x 3 is clear of the mask: eight pixels to a word of mask bytes
        // ORed over the 3 x 3, its zero bytes found without a carry across bytes.
        x = fx0;
        for (; x + 8 <= fx1 + 1; x += 8) {
            uint64_t any = 0;
            for (const uint8_t* row : {up, mid, down})
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    uint64_t word;
                    std::memcpy(&word, row + x + dx, 8);
                    any |= word;
                }
            const uint64_t clear = (~(((any & kLow7) + kLow7) | any) & kHigh) >> 7;
            std::memcpy(clearRow.data() + x, &clear, 8);
        }
        for (; x <= fx1; ++x)
            clearRow[size_t(x)] = !(up[x - 1] | up[x] | up[x + 1] | mid[x - 1] | mid[x] | mid[x + 1] | down[x - 1] |
                                    down[x] | down[x + 1]);
        auto deepAt = [&](int64_t at) {
            const double d = speckDepthOf(lumaOriginal + y * cw + at, cw);
            under += d < 10.0;
            filmDeep += d > 10.0;
            if (!(d < 10.0)) upper.push_back(d);
        };
        // Eight pixels to a word: the clear ones counted, and the clear ones with four or more
        // neighbours above (a count from 4 to 8 has its bit 2 or 3 set) visited in order.
        for (x = fx0; x + 8 <= fx1 + 1; x += 8) {
            uint64_t clear, counts;
            std::memcpy(&clear, clearRow.data() + x, 8);
            std::memcpy(&counts, aboveRow.data() + x, 8);
            const uint64_t deep = clear & ((counts >> 2) | (counts >> 3)) & kOnes;
            const size_t clearCount = size_t((clear * kOnes) >> 56), deepCount = size_t((deep * kOnes) >> 56);
            filmCount += clearCount;
            under += clearCount - deepCount;
            for (uint64_t left = deep; left; left &= left - 1) deepAt(x + std::countr_zero(left) / 8);
        }
        for (; x <= fx1; ++x) {
            const bool clear = clearRow[size_t(x)], deep = clear && aboveRow[size_t(x)] >= 4;
            filmCount += clear;
            under += clear && !deep;
            if (deep) deepAt(x);
        }
    }
    if (filmCount < 200) {
        dlog("specks: " + std::to_string(filmCount) + " px of film, not judged");
        return std::nullopt;
    }
    // The bar is the film's 99th percentile, 10 levels at least: when more of the film than that
    // rank lies under 10 levels the percentile cannot raise it, and no selection is needed;
    // otherwise the rank is found among the values from 10 up.
    const size_t rank = (filmCount * 99) / 100;
    double bar = 10.0;
    if (under <= rank) {
        bar = std::max(10.0, OrderStatistics::atRank(upper, rank - under));
        filmDeep = std::count_if(upper.begin(), upper.end(), [&](double d) { return d > bar; });
    }
    SpeckVerdict v;
    v.bar = bar;
    v.filmRate = double(filmDeep) / double(filmCount);

    // The written pixels, each once; a section writes a few thousand of a crop's 250,000. The
    // first repair's and the answer's luma are read only around them: over their box grown by
    // one, in the crop. Elsewhere the first repair's luma counts 0, as off the picture.
    auto valid = [&](const BrushPatch& e) { return e.index >= 0 && size_t(e.index) < n && inside(e.index); };
    int64_t bx0 = cw, by0 = ch, bx1 = -1, by1 = -1;
    for (const BrushPatch& e : trial.brush)
        if (valid(e)) {
            const int64_t x = e.index % cw, y = e.index / cw;
            bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y), by1 = std::max(by1, y);
        }
    if (bx1 >= 0) {
        const int64_t gx0 = std::max<int64_t>(0, bx0 - 1), gx1 = std::min(cw - 1, bx1 + 1);
        const int64_t gy0 = std::max<int64_t>(0, by0 - 1), gy1 = std::min(ch - 1, by1 + 1);
        const int64_t gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
        const size_t gn = size_t(gw * gh);
        auto local = [&](int64_t k) { return size_t((k / cw - gy0) * gw + k % cw - gx0); };
        BoolMask written(gn, 0);
        std::vector<size_t> writtenList;
        for (const BrushPatch& e : trial.brush)
            if (valid(e) && !written[local(e.index)]) {
                written[local(e.index)] = 1;
                writtenList.push_back(size_t(e.index));
            }
        std::vector<float> lumaFirst(gn, 0);
        {
            BoolMask known(gn, 0);
            for (size_t k : writtenList) {
                const int64_t x = int64_t(k) % cw, y = int64_t(k) / cw;
                for (int64_t yy = std::max<int64_t>(0, y - 1); yy <= std::min(ch - 1, y + 1); ++yy)
                    for (int64_t xx = std::max<int64_t>(0, x - 1); xx <= std::min(cw - 1, x + 1); ++xx) {
                        const size_t q = size_t((yy - gy0) * gw + xx - gx0);
                        if (known[q]) continue;
                        known[q] = 1;
                        if (inside(yy * cw + xx))
                            lumaFirst[q] = float(luma(trial.first, (y0 + yy) * trial.w + x0 + xx));
                    }
            }
        }
        std::vector<float> lumaBrush = lumaFirst;
        for (const BrushPatch& e : trial.brush)
            if (valid(e)) lumaBrush[local(e.index)] = float((0.299 * e.rgb[0] + 0.587 * e.rgb[1]) + 0.114 * e.rgb[2]);
        // A pixel on the crop's rim has depth 0.
        auto depth = [&](const std::vector<float>& plane, int64_t k) {
            const int64_t x = k % cw, y = k / cw;
            if (x < 1 || y < 1 || x >= cw - 1 || y >= ch - 1) return 0.0;
            return speckDepthOf(plane.data() + local(k), gw);
        };
        for (size_t k : writtenList) {
            ++v.written;
            v.brush += depth(lumaBrush, int64_t(k)) > bar;
            v.first += depth(lumaFirst, int64_t(k)) > bar;
        }
    }
    const double expected = std::max(double(v.first), v.filmRate * double(v.written));
    v.refuse = v.brush >= 12 && double(v.brush) > 2 * expected;
    dlog(format("specks: brush %d, first repair %d of %d px written, deeper than %.1f levels (the film's rate %.4f) -> "
                "%s",
                int(v.brush), int(v.first), int(v.written), bar, v.filmRate, v.refuse ? "refused" : "fine"));
    return v;
}

}  // namespace Inpainter
