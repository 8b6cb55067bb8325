#include "App/Models/DetectorStages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Platform/Dispatch/Dispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Rows a band: 16 bands of a 1,024 tile. Each band works from its own rows and a margin of
// them, so that a stage is one parallel-for rather than one a pass.
constexpr int bandRows = 64;
// Growth steps a band takes between parallel-fors (its margin grows with them).
constexpr int stepsAtOnce = 8;

// The larger or smaller of two floats as the scalar comparison `a < b ? b : a` (`b < a ? b : a`)
// picks it, four at a time: the lane instructions pick the same operand, so every bit agrees.
// Windows clipped to the tile are windows over rows padded with the operation's identity (an
// infinity), which no value beats.
struct MaxOf {
    static constexpr bool isMax = true;
    static float identity() { return -std::numeric_limits<float>::infinity(); }
    static float one(float a, float b) { return a < b ? b : a; }
#if defined(__SSE__)
    static __m128 four(__m128 a, __m128 b) { return _mm_max_ps(b, a); }
#endif
};
struct MinOf {
    static constexpr bool isMax = false;
    static float identity() { return std::numeric_limits<float>::infinity(); }
    static float one(float a, float b) { return b < a ? b : a; }
#if defined(__SSE__)
    static __m128 four(__m128 a, __m128 b) { return _mm_min_ps(b, a); }
#endif
};

// out[x] = Op(a[x], b[x]) for x < count; `out` may be `a` or `b`, or lie before them in the
// same buffer (each value is read before any later one is written).
template <typename Op>
void applyPlain(float* out, const float* a, const float* b, int64_t count) {
    int64_t x = 0;
#if defined(__SSE__)
    for (; x + 4 <= count; x += 4) _mm_storeu_ps(out + x, Op::four(_mm_loadu_ps(a + x), _mm_loadu_ps(b + x)));
#endif
    for (; x < count; ++x) out[x] = Op::one(a[x], b[x]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same eight at a time where the processor has the wider lanes (same picks, same bits).
template <typename Op>
__attribute__((target("avx"))) void applyWide(float* out, const float* a, const float* b, int64_t count) {
    int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 va = _mm256_loadu_ps(a + x), vb = _mm256_loadu_ps(b + x);
        _mm256_storeu_ps(out + x, Op::isMax ? _mm256_max_ps(vb, va) : _mm256_min_ps(vb, va));
    }
    for (; x < count; ++x) out[x] = Op::one(a[x], b[x]);
}

bool wideLanes() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return wide;
}

template <typename Op>
void apply(float* out, const float* a, const float* b, int64_t count) {
    if (wideLanes()) applyWide<Op>(out, a, b, count);
    else applyPlain<Op>(out, a, b, count);
}
#else
template <typename Op>
void apply(float* out, const float* a, const float* b, int64_t count) {
    applyPlain<Op>(out, a, b, count);
}
#endif

// The Op of each window of `width` consecutive elements of `stride` floats, by doubling, in
// place: `buffer` holds count + width - 1 elements and window k is left at element k. About
// log2(width) + 1 passes instead of width - 1; the Op of a window is the same whatever the
// grouping.
template <typename Op>
void windows(float* buffer, int64_t count, int width, int64_t stride) {
    int span = 1;
    for (; span * 2 <= width; span *= 2)
        apply<Op>(buffer, buffer, buffer + span * stride, (count + width - 2 * span) * stride);
    if (span < width) apply<Op>(buffer, buffer, buffer + (width - span) * stride, count * stride);
}

// Rows [y0, y1) of the Op over square windows of side 2 r + 1, clipped to the n x n tile, of
// the plane whose rows `source` holds from row `from` on (at least rows [y0 - r, y1 + r) that lie
// in the tile): along the rows, then across them. They are left at the start of `buffer`.
template <typename Op>
void squares(const float* source, int from, int n, int y0, int y1, int r, std::vector<float>& buffer,
             std::vector<float>& row) {
    const int width = 2 * r + 1, total = y1 - y0 + 2 * r;
    buffer.resize(size_t(total) * n);
    row.resize(size_t(n) + 2 * r);
    for (int k = 0; k < total; ++k) {
        const int y = y0 - r + k;
        float* dst = buffer.data() + size_t(k) * n;
        if (y < 0 || y >= n) {
            std::fill(dst, dst + n, Op::identity());
            continue;
        }
        std::fill(row.begin(), row.begin() + r, Op::identity());
        std::memcpy(row.data() + r, source + size_t(y - from) * n, size_t(n) * sizeof(float));
        std::fill(row.end() - r, row.end(), Op::identity());
        windows<Op>(row.data(), n, width, 1);
        std::memcpy(dst, row.data(), size_t(n) * sizeof(float));
    }
    windows<Op>(buffer.data(), y1 - y0, width, n);
}

// Rows [y0, y1) of Second's squares of First's squares of `plane` (an opening: min then max; a
// closing: max then min), at the start of `out`.
template <typename First, typename Second>
void openOrClose(const float* plane, int n, int y0, int y1, int r, std::vector<float>& inner, std::vector<float>& out,
                 std::vector<float>& row) {
    const int b0 = std::max(0, y0 - r), b1 = std::min(n, y1 + r);
    squares<First>(plane, 0, n, b0, b1, r, inner, row);
    squares<Second>(inner.data(), b0, n, y0, y1, r, out, row);
}

}  // namespace

std::vector<float> DetectorStages::features(std::span<const float> rgb, int tile) const {
    const size_t plane = size_t(tile) * tile;
    std::vector<float> out(featurePlanes() * plane);
    std::vector<float> mean(plane);
    const float* red = rgb.data();
    const float* green = red + plane;
    const float* blue = green + plane;
    Dispatch::forEachBand(tile, bandRows, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * tile; i < size_t(y1) * tile; ++i) {
            mean[i] = (red[i] + green[i] + blue[i]) / 3.0f;
            out[i] = red[i] - centre;
            out[plane + i] = green[i] - centre;
            out[2 * plane + i] = blue[i] - centre;
        }
    });
    Dispatch::forEachBand(tile, bandRows, [&](int y0, int y1) {
        std::vector<float> inner, shaped, row;
        const float* m = mean.data() + size_t(y0) * tile;
        const size_t count = size_t(y1 - y0) * tile;
        for (size_t k = 0; k < radii.size(); ++k) {
            float* white = out.data() + (3 + 2 * k) * plane + size_t(y0) * tile;
            float* black = white + plane;
            openOrClose<MinOf, MaxOf>(mean.data(), tile, y0, y1, radii[k], inner, shaped, row);
            for (size_t i = 0; i < count; ++i) white[i] = (m[i] - shaped[i]) * gain;
            openOrClose<MaxOf, MinOf>(mean.data(), tile, y0, y1, radii[k], inner, shaped, row);
            for (size_t i = 0; i < count; ++i) black[i] = (shaped[i] - m[i]) * gain;
        }
    });
    return out;
}

void DetectorStages::grow(std::vector<float>& logits, std::span<const float> ceiling, int tile) const {
    const int n = tile;
    std::vector<float> next(logits.size());
    for (int done = 0; done < growSteps; done += stepsAtOnce) {
        const int steps = std::min(stepsAtOnce, growSteps - done);
        const float* in = logits.data();
        Dispatch::forEachBand(n, bandRows, [&](int y0, int y1) {
            // The band's rows and `steps` more on each side; after each step the rows that
            // still had all their neighbours are right, one fewer on each open side.
            int lo = std::max(0, y0 - steps), hi = std::min(n, y1 + steps);
            std::vector<float> cur(in + size_t(lo) * n, in + size_t(hi) * n), upd(cur.size()), column(static_cast<size_t>(n));
            float* c = column.data();
            for (int s = 0; s < steps; ++s) {
                const int r0 = lo == 0 ? 0 : lo + 1, r1 = hi == n ? n : hi - 1;
                for (int y = r0; y < r1; ++y) {
                    const float* mid = cur.data() + size_t(y - lo) * n;
                    apply<MaxOf>(c, mid, y > 0 ? mid - n : mid, n);
                    if (y + 1 < n) apply<MaxOf>(c, c, mid + n, n);
                    float* dst = upd.data() + size_t(y - r0) * n;
                    dst[0] = c[0];
                    apply<MaxOf>(dst + 1, c + 1, c, n - 1);
                    apply<MaxOf>(dst, dst, c + 1, n - 1);
                    apply<MinOf>(dst, ceiling.data() + size_t(y) * n, dst, n);
                }
                cur.swap(upd);
                lo = r0;
                hi = r1;
            }
            std::memcpy(next.data() + size_t(y0) * n, cur.data() + size_t(y0 - lo) * n, size_t(y1 - y0) * n * sizeof(float));
        });
        logits.swap(next);
    }
}
