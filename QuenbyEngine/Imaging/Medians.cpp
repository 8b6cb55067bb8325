// Median filters: the running-histogram median of a plane quantised to 0..255 (the background of
// the lint finder and the mark tests), and the plain window median of a double plane.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace Imaging {

namespace {

uint8_t quantise(float value) {
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;  // also NaN
    if (r >= 255.0f) return 255;
    return uint8_t(r);
}

// One output row: a running histogram along the row, columns leaving and entering the window.
// Instead of searching the histogram at every pixel, the median m is tracked with the count of
// window values below it and stepped up or down after each move; neighbouring windows have
// nearly the same median, so it moves a few bins at most. The answer is the same value a full
// search finds: the smallest v whose count of values <= v exceeds count / 2. Columns xFrom..xTo
// of the row are written, to out[0 ..].
template <typename Out>
void medianRow(const uint8_t* q, int64_t width, int64_t height, int64_t r, int64_t y, int64_t xFrom, int64_t xTo,
               Out* out) {
    std::array<uint32_t, 256> fine{};
    const int64_t y0 = std::max<int64_t>(0, y - r);
    const int64_t y1 = std::min(height - 1, y + r);
    const int64_t windowRows = y1 - y0 + 1;
    const uint8_t* top = q + y0 * width;
    const int64_t firstColumn = std::max<int64_t>(0, xFrom - r), lastColumn = std::min(width - 1, xFrom + r);
    for (int64_t yy = 0; yy < windowRows; ++yy)
        for (int64_t x = firstColumn; x <= lastColumn; ++x) ++fine[top[yy * width + x]];
    uint64_t count = uint64_t(windowRows) * uint64_t(lastColumn - firstColumn + 1);

    int m = 0;
    int64_t below = 0;  // window values < m
    auto settle = [&] {
        const int64_t half = int64_t(count / 2);
        while (below > half) below -= fine[size_t(--m)];
        while (below + int64_t(fine[size_t(m)]) <= half) below += fine[size_t(m++)];
    };
    settle();
    out[0] = Out(m);
    for (int64_t x = xFrom + 1; x <= xTo; ++x) {
        const int64_t leave = x - r - 1, enter = x + r;
        if (leave >= 0 && enter < width) {
            // The usual step: one column out and one in, walked together.
            const uint8_t* in = top + enter;
            const uint8_t* outgoing = top + leave;
            for (int64_t yy = 0; yy < windowRows; ++yy, in += width, outgoing += width) {
                --fine[*outgoing];
                ++fine[*in];
                below += int64_t(*in < m) - int64_t(*outgoing < m);
            }
        } else if (leave >= 0) {
            const uint8_t* p = top + leave;
            for (int64_t yy = 0; yy < windowRows; ++yy, p += width) {
                --fine[*p];
                below -= *p < m;
            }
            count -= uint64_t(windowRows);
        } else if (enter < width) {
            const uint8_t* p = top + enter;
            for (int64_t yy = 0; yy < windowRows; ++yy, p += width) {
                ++fine[*p];
                below += *p < m;
            }
            count += uint64_t(windowRows);
        }
        settle();
        out[x - xFrom] = Out(m);
    }
}

}  // namespace

FloatPlane medianBackground(std::span<const float> plane, int64_t width, int64_t height,
                            int64_t radius, const ShouldContinue& shouldContinue) {
    const int64_t n = PixelCount::checked("medianBackground", width, height);
    if (radius < 0) throw Failure("medianBackground: negative radius " + std::to_string(radius));
    FloatPlane out(size_t(n), 0.0f);
    if (n == 0) return out;
    PixelCount::require("medianBackground", "plane", plane.size(), n);
    // A window wider than the picture sees the same pixels as one just covering it.
    const int64_t r = std::min(radius, std::max(width, height));

    std::vector<uint8_t> q(static_cast<size_t>(n));
    // Some 7 ns a pixel to quantise and 100 ns to take its median: a crop's rows run on this thread.
    Dispatch::forEachBand(int(height), 64, Dispatch::Cost::each(size_t(n), 7), [&](int b0, int b1) {
        for (int64_t i = int64_t(b0) * width; i < int64_t(b1) * width; ++i) q[size_t(i)] = quantise(plane[size_t(i)]);
    });

    // Rows go out in chunks; the polls of a chunk (one per 32 rows) are asked on this thread
    // before its rows run in parallel, so a cancel leaves exactly the rows before its poll.
    constexpr int64_t pollRows = 32;
    constexpr int64_t chunkRows = pollRows * 16;
    for (int64_t start = 0; start < height; start += chunkRows) {
        int64_t stop = std::min(height, start + chunkRows);
        bool cancelled = false;
        for (int64_t y = start; y < stop; y += pollRows) {
            if (shouldContinue && !shouldContinue()) {
                stop = y;
                cancelled = true;
                break;
            }
        }
        const Dispatch::Cost rows = Dispatch::Cost::each(size_t((stop - start) * width), 100);
        Dispatch::forEachBand(int(stop - start), 4, rows, [&](int b0, int b1) {
            for (int64_t y = start + b0; y < start + b1; ++y)
                medianRow(q.data(), width, height, r, y, 0, width - 1, out.data() + y * width);
        });
        if (cancelled) break;
    }
    return out;
}

void medianSpan(std::span<const uint8_t> levels, int64_t width, int64_t height, int64_t radius, int64_t y,
                int64_t x0, int64_t x1, std::span<uint8_t> out) {
    const int64_t r = std::min(radius, std::max(width, height));
    medianRow(levels.data(), width, height, r, y, x0, x1, out.data());
}

namespace {

// The plain form: a selection over the window at every pixel.
std::vector<double> medianPlaneBySelection(std::span<const double> plane, int width, int height, int radius) {
    std::vector<double> out(size_t(width) * size_t(height));
    std::vector<double> window;
    window.reserve(size_t(2 * radius + 1) * size_t(2 * radius + 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            window.clear();
            for (int yy = std::max(0, y - radius); yy <= std::min(height - 1, y + radius); ++yy)
                for (int xx = std::max(0, x - radius); xx <= std::min(width - 1, x + radius); ++xx)
                    window.push_back(plane[size_t(yy) * width + xx]);
            auto middle = window.begin() + ptrdiff_t(window.size() / 2);
            std::nth_element(window.begin(), middle, window.end());
            out[size_t(y) * width + x] = *middle;
        }
    return out;
}

}  // namespace

namespace {

// The value at 0-based `rank` (below `k`, k >= 1) of v[0 .. k), as a sort would place it: a
// window's few values in the middle bin are counted against each other, which for a handful
// costs less than a selection's call; more are selected (and reordered).
double atRankOfFew(double* v, size_t k, size_t rank) {
    if (k > 12) {
        std::nth_element(v, v + rank, v + k);
        return v[rank];
    }
    // The value with fewer than rank + 1 below it and more than rank at or below it; the last
    // value is it when none before is.
    for (size_t j = 0; j + 1 < k; ++j) {
        size_t less = 0, notMore = 0;
        for (size_t i = 0; i < k; ++i) {
            less += v[i] < v[j];
            notMore += v[i] <= v[j];
        }
        if (less <= rank && rank < notMore) return v[j];
    }
    return v[k - 1];
}

// The window medians of a finite plane, handed to `take(i, median)` at the pixels `wanted` sets
// (all when empty) whose own value's bin is at least the middle bin, if `aboveOnly`; otherwise
// at every wanted pixel. Each value falls in one of 256 bins of the plane's range, in order (a
// larger value never in a lower bin). A running histogram of the window's bins, slid along the
// row, finds the bin of the middle rank; the window's few values in that bin give the value of
// that rank, the one a selection over the whole window finds. A pixel in a lower bin than the
// middle one lies below every value from that bin up, so at or below the median.
template <typename Take>
void windowMedians(std::span<const double> plane, int width, int height, int radius, double low, double high,
                   std::span<const uint8_t> wanted, bool aboveOnly, Take take) {
    const size_t n = size_t(width) * size_t(height);
    constexpr int kBins = 256;
    const double scale = double(kBins) / (high - low);
    // Eight bytes of slack: a window row's bins are read eight at a time.
    std::vector<uint8_t> bins(n + 8);
    for (size_t i = 0; i < n; ++i) bins[i] = uint8_t(std::min(kBins - 1, int((plane[i] - low) * scale)));
    // Windows up to 8 wide and 8 high flag their bins equal to the middle one in one word, a byte
    // per window row (no carry crosses a byte in the test), and gather just those values.
    const bool byWord = 2 * radius + 1 <= 8 && std::endian::native == std::endian::little;
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
    constexpr uint64_t kGather = 0x0102040810204080ull;  // bit 8c of a byte-flag word to bit 56 + c
    // The window's values in the middle bin, gathered in window order (wider windows without a branch
    // per value).
    std::vector<double> same(size_t(2 * radius + 1) * size_t(2 * radius + 1));
    std::array<int, kBins> count{};
    for (int y = 0; y < height; ++y) {
        const int ya = std::max(0, y - radius), yb = std::min(height - 1, y + radius);
        auto column = [&](int x, int step) {
            for (int yy = ya; yy <= yb; ++yy) count[bins[size_t(yy) * size_t(width) + size_t(x)]] += step;
        };
        count.fill(0);
        for (int x = 0; x <= std::min(width - 1, radius); ++x) column(x, 1);
        int m = 0, below = 0;  // the bin tracked, and the window's values in the bins under it
        for (int x = 0; x < width; ++x) {
            const int xa = std::max(0, x - radius), xb = std::min(width - 1, x + radius);
            if (x > 0) {
                // The column leaving and the one entering, each bin read once.
                if (x - radius - 1 >= 0) {
                    const uint8_t* p = bins.data() + size_t(ya) * size_t(width) + size_t(x - radius - 1);
                    for (int yy = ya; yy <= yb; ++yy, p += width) {
                        const int b = *p;
                        below -= b < m;
                        --count[size_t(b)];
                    }
                }
                if (x + radius < width) {
                    const uint8_t* p = bins.data() + size_t(ya) * size_t(width) + size_t(x + radius);
                    for (int yy = ya; yy <= yb; ++yy, p += width) {
                        const int b = *p;
                        below += b < m;
                        ++count[size_t(b)];
                    }
                }
            }
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            // Any bin serves as the next pixel's start: the walk below finds the middle from it.
            if (!wanted.empty() && !wanted[i]) continue;
            const int rank = (yb - ya + 1) * (xb - xa + 1) / 2;
            while (below > rank) below -= count[size_t(--m)];
            while (below + count[size_t(m)] <= rank) below += count[size_t(m++)];
            if (aboveOnly && bins[i] < m) continue;
            size_t k = 0;
            if (byWord) {
                const uint64_t pattern = kOnes * uint64_t(m), columns = (uint64_t(1) << (xb - xa + 1)) - 1;
                uint64_t flags = 0;
                int yy = ya;
#ifdef __SSE2__
                // Two window rows to a register, their equal bytes flagged by one compare.
                const __m128i middle = _mm_set1_epi8(char(m));
                for (; yy + 1 <= yb; yy += 2) {
                    const uint8_t* at = bins.data() + size_t(yy) * size_t(width) + size_t(xa);
                    const __m128i pair = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + width)));
                    const uint64_t equal = uint64_t(_mm_movemask_epi8(_mm_cmpeq_epi8(pair, middle)));
                    flags |= (equal & (columns | columns << 8)) << (8 * (yy - ya));
                }
#endif
                for (; yy <= yb; ++yy) {
                    uint64_t word;
                    std::memcpy(&word, bins.data() + size_t(yy) * size_t(width) + size_t(xa), 8);
                    word ^= pattern;
                    const uint64_t zero = ~(((word & kLow7) + kLow7) | word) & kHigh;
                    flags |= ((((zero >> 7) * kGather) >> 56) & columns) << (8 * (yy - ya));
                }
                for (; flags; flags &= flags - 1) {
                    const int at = std::countr_zero(flags);
                    same[k++] = plane[size_t(ya + at / 8) * size_t(width) + size_t(xa + at % 8)];
                }
            } else {
                for (int yy = ya; yy <= yb; ++yy) {
                    const size_t row = size_t(yy) * size_t(width);
                    const uint8_t* b = bins.data() + row;
                    const double* v = plane.data() + row;
                    for (int xx = xa; xx <= xb; ++xx) {
                        same[k] = v[xx];
                        k += b[xx] == m;
                    }
                }
            }
            take(i, atRankOfFew(same.data(), k, size_t(rank - below)));
        }
    }
}

}  // namespace

std::vector<double> medianPlane(std::span<const double> plane, int width, int height, int radius) {
    const size_t n = size_t(width) * size_t(height);
    if (n == 0) return {};
    const auto [lowest, highest] = std::minmax_element(plane.begin(), plane.begin() + ptrdiff_t(n));
    const double low = *lowest, high = *highest;
    if (!std::isfinite(low) || !std::isfinite(high)) return medianPlaneBySelection(plane, width, height, radius);
    if (low == high) return std::vector<double>(n, low);
    std::vector<double> out(n);
    windowMedians(plane, width, height, radius, low, high, {}, false,
                  [&](size_t i, double median) { out[i] = median; });
    return out;
}

std::vector<double> excessOverMedian(std::span<const double> plane, int width, int height, int radius,
                                     std::span<const uint8_t> wanted) {
    const size_t n = size_t(width) * size_t(height);
    std::vector<double> out(n, 0.0);
    if (n == 0) return out;
    const auto [lowest, highest] = std::minmax_element(plane.begin(), plane.begin() + ptrdiff_t(n));
    const double low = *lowest, high = *highest;
    if (!std::isfinite(low) || !std::isfinite(high)) {
        const std::vector<double> median = medianPlaneBySelection(plane, width, height, radius);
        for (size_t i = 0; i < n; ++i)
            if (wanted[i]) out[i] = std::max(0.0, plane[i] - median[i]);
        return out;
    }
    // A flat plane has no excess anywhere.
    if (low == high) return out;
    windowMedians(plane, width, height, radius, low, high, wanted, true,
                  [&](size_t i, double median) { out[i] = std::max(0.0, plane[i] - median); });
    return out;
}

}  // namespace Imaging
