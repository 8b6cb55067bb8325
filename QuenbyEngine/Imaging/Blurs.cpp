// Blurs and box sums: running box sums in single and double precision (one sliding kernel for
// the box mean and the box sums, so the two agree on edges and update order), the box blur of
// interleaved R, G, B doubles, the repeated box blur with double running sums, and the Gaussian
// blurs, each with its own taps, precision and edge rule (one of them normalised over the cells a
// mask leaves).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "Platform/Base/Failure.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/Lanes.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Imaging/RowBoxSums.h"

namespace Imaging {

namespace {

// Calls body(begin, end) over 0..count-1: at once for planes under 65,536 pixels, otherwise in
// bands side by side (Dispatch's edges, which depend only on `count`). For passes whose every
// row or column is computed on its own, so the result does not depend on the thread count.
void inRanges(int64_t count, int64_t pixels, const std::function<void(int64_t, int64_t)>& body) {
    if (pixels < (int64_t(1) << 16) || count < 2) {
        body(0, count);
        return;
    }
    Dispatch::forEachBand(int(count), 16, [&](int a, int b) { body(a, b); });
}

// Two passes of running sums over (2 radius + 1) values, indices clamped to the plane; each pass
// writes `finish(sum)`, then adds the difference of the entering and the leaving value. The
// result holds `size` values (at least w x h), those past w x h 0.
template <typename T, typename Finish>
std::vector<T> slidingBox(std::span<const T> plane, int64_t w, int64_t h, int64_t radius, size_t size, Finish finish) {
    std::vector<T> out(size, T(0));
    std::vector<T> work(size_t(w * h));
    // Rows in bands, then columns in strips, side by side on large planes: every row and every
    // column is summed on its own, in the same order whatever the thread count.
    inRanges(h, w * h, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const T* row = plane.data() + y * w;
            T* dst = work.data() + y * w;
            T sum = 0;
            for (int64_t j = -radius; j <= radius; ++j) sum += row[std::clamp<int64_t>(j, 0, w - 1)];
            for (int64_t x = 0; x < w; ++x) {
                dst[x] = finish(sum);
                sum += row[std::min(x + radius + 1, w - 1)] - row[std::max(x - radius, int64_t(0))];
            }
        }
    });
    // One accumulator per column, advanced a row at a time.
    inRanges(w, w * h, [&](int64_t x0, int64_t x1) {
        std::vector<T> acc(size_t(x1 - x0), T(0));
        for (int64_t j = -radius; j <= radius; ++j) {
            const T* row = work.data() + std::clamp<int64_t>(j, 0, h - 1) * w;
            for (int64_t x = x0; x < x1; ++x) acc[size_t(x - x0)] += row[x];
        }
        for (int64_t y = 0; y < h; ++y) {
            T* dst = out.data() + y * w;
            for (int64_t x = x0; x < x1; ++x) dst[x] = finish(acc[size_t(x - x0)]);
            const T* enter = work.data() + std::min(y + radius + 1, h - 1) * w;
            const T* leave = work.data() + std::max(y - radius, int64_t(0)) * w;
            for (int64_t x = x0; x < x1; ++x) acc[size_t(x - x0)] += enter[x] - leave[x];
        }
    });
    return out;
}

bool fits(size_t planeSize, int64_t w, int64_t h, int64_t radius) {
    return w > 0 && h > 0 && radius >= 0 && w <= INT32_MAX && h <= INT32_MAX && planeSize >= size_t(w) * size_t(h);
}

// Running sums are kept in doubles: a constant plane then blurs back to exactly itself, and a
// long row does not drift.

// The window sum at position 0: positions -r..r clamped to 0..count-1, in O(min(r, count)).
template <typename At>
double firstSum(At at, int64_t count, int64_t r) {
    double sum = double(at(0)) * double(r + 1);
    const int64_t inside = std::min(r, count - 1);
    for (int64_t k = 1; k <= inside; ++k) sum += at(k);
    if (r > count - 1) sum += double(at(count - 1)) * double(r - (count - 1));
    return sum;
}

void horizontal(const float* src, float* dst, int64_t w, int64_t h, int64_t r) {
    const double factor = 1.0 / double(2 * r + 1);
    // Four rows at a time: their running sums are independent chains the core can overlap.
    constexpr int64_t group = 4;
    Dispatch::forEachBand(int(h), 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; y += group) {
            const int64_t rows = std::min<int64_t>(group, y1 - y);
            double sums[group] = {0, 0, 0, 0};
            const float* in[group];
            float* out[group];
            for (int64_t k = 0; k < group; ++k) {
                const int64_t row = y + std::min(k, rows - 1);  // short groups repeat their last row
                in[k] = src + row * w;
                out[k] = dst + row * w;
                sums[k] = firstSum([&](int64_t i) { return in[k][i]; }, w, r);
                out[k][0] = float(sums[k] * factor);
            }
            for (int64_t x = 1; x < w; ++x) {
                const int64_t enter = std::min(x + r, w - 1), leave = std::max<int64_t>(x - r - 1, 0);
                for (int64_t k = 0; k < group; ++k) {
                    sums[k] += double(in[k][enter]) - double(in[k][leave]);
                    out[k][x] = float(sums[k] * factor);
                }
            }
        }
    });
}

// sums[x] += enter[x] - leave[x]; out[x] = sums[x] * factor, two lanes at a time (the build's
// -O2 does not vectorise it); each lane does exactly the scalar arithmetic.
void stepColumns(double* __restrict sums, const float* __restrict enter, const float* __restrict leave,
                 float* __restrict out, int64_t count, double factor) {
    typedef double Lanes __attribute__((vector_size(16)));
    int64_t x = 0;
    for (; x + 2 <= count; x += 2) {
        Lanes s;
        std::memcpy(&s, sums + x, sizeof s);
        const Lanes in = {double(enter[x]), double(enter[x + 1])};
        const Lanes out2 = {double(leave[x]), double(leave[x + 1])};
        s += in - out2;
        std::memcpy(sums + x, &s, sizeof s);
        const Lanes scaled = s * factor;
        out[x] = float(scaled[0]);
        out[x + 1] = float(scaled[1]);
    }
    for (; x < count; ++x) {
        sums[x] += double(enter[x]) - double(leave[x]);
        out[x] = float(sums[x] * factor);
    }
}

void vertical(const float* src, float* dst, int64_t w, int64_t h, int64_t r) {
    const double factor = 1.0 / double(2 * r + 1);
    constexpr int64_t stripColumns = 256;
    const int64_t strips = (w + stripColumns - 1) / stripColumns;
    Dispatch::concurrentPerform(size_t(strips), [&](size_t strip) {
        const int64_t x0 = int64_t(strip) * stripColumns, x1 = std::min(w, x0 + stripColumns);
        std::vector<double> sums(size_t(x1 - x0));
        for (int64_t x = x0; x < x1; ++x) {
            sums[size_t(x - x0)] = firstSum([&](int64_t k) { return src[k * w + x]; }, h, r);
            dst[x] = float(sums[size_t(x - x0)] * factor);
        }
        for (int64_t y = 1; y < h; ++y) {
            const float* enter = src + std::min(y + r, h - 1) * w + x0;
            const float* leave = src + std::max<int64_t>(y - r - 1, 0) * w + x0;
            stepColumns(sums.data(), enter, leave, dst + y * w + x0, x1 - x0, factor);
        }
    });
}

// Far above any grain correlation a film shows (the measured ones stay below 2), small enough
// to keep the kernel of a mistyped setting cheap.
constexpr float kMaxSigma = 16.0f;

struct Kernel {
    int64_t radius = 0;
    std::vector<float> taps;  // 2 radius + 1, summing to 1
};

std::optional<Kernel> gaussianKernel(float sigma) {
    if (!std::isfinite(sigma) || sigma <= 0) return std::nullopt;
    sigma = std::min(sigma, kMaxSigma);
    Kernel k;
    k.radius = std::max<int64_t>(1, int64_t(std::ceil(3.0f * sigma)));
    const float d = (sigma + sigma) * sigma;
    k.taps.resize(size_t(2 * k.radius + 1));
    float sum = 0;
    for (int64_t i = -k.radius; i <= k.radius; ++i) {
        const float t = std::exp(-float(i * i) / d);
        k.taps[size_t(i + k.radius)] = t;
        sum += t;
    }
    for (float& t : k.taps) t /= sum;
    return k;
}

// The two passes with repeated edges; every output of the second pass is divided by `divisor`,
// or, with `subtract`, taken from the plane's own value (the row it replaces is still unwritten
// then). Each output row of either pass is made from its own inputs alone (the second pass reads only
// the first's plane), so bands of rows run side by side with the one-band arithmetic; a plane of
// fewer than kBandPixels pixels a band is one band, on the calling thread.
void separablePass(std::span<float> plane, int64_t w, int64_t h, const Kernel& k, float divisor, bool subtract = false) {
    constexpr int64_t kBandPixels = int64_t(1) << 16;
    const int64_t r = k.radius;
    const size_t taps = k.taps.size();
    const int minRows = int(std::clamp<int64_t>((kBandPixels + w - 1) / w, 64, h));
    // The row pass of plane row y into `dst`, with the row's edge values carried out r columns.
    const auto rowPass = [&](int64_t y, std::vector<float>& padded, float* dst) {
        const float* row = plane.data() + y * w;
        for (int64_t x = -r; x < w + r; ++x) padded[size_t(x + r)] = row[std::clamp<int64_t>(x, 0, w - 1)];
        // Eight outputs at a time in two lane quadruples, each lane adding its taps in order
        // onto 0 as the scalar loop does.
        int64_t x = 0;
        for (; x + 8 <= w; x += 8) {
            const float* src = padded.data() + x;
            Lanes::Float4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
            for (size_t i = 0; i < taps; ++i) {
                Lanes::Float4 va, vb;
                std::memcpy(&va, src + i, sizeof va);
                std::memcpy(&vb, src + i + 4, sizeof vb);
                a += k.taps[i] * va;
                b += k.taps[i] * vb;
            }
            std::memcpy(dst + x, &a, sizeof a);
            std::memcpy(dst + x + 4, &b, sizeof b);
        }
        for (; x < w; ++x) {
            const float* src = padded.data() + x;
            float sum = 0;
            for (size_t i = 0; i < taps; ++i) sum += k.taps[i] * src[i];
            dst[x] = sum;
        }
    };
    // The column pass writes the plane in place, a band of rows at a time, from the row pass of
    // the 2 r + 1 rows it reads, kept in a ring. A band reads r rows of each neighbouring band
    // that the neighbour may already have written, so those are row-passed first, for every band,
    // before any band writes: no plane-sized copy is held.
    const std::vector<std::pair<int, int>> bands = Dispatch::bands(int(h), minRows);
    struct Edges {
        int64_t above = 0, below = 0;  // first row of each
        std::vector<float> rows;       // the rows above the band, then the rows below it
    };
    std::vector<Edges> edges(bands.size());
    Dispatch::concurrentPerform(bands.size(), [&](size_t b) {
        const int64_t y0 = bands[b].first, y1 = bands[b].second;
        Edges& e = edges[b];
        e.above = std::max<int64_t>(0, y0 - r);
        e.below = std::min<int64_t>(h, y1 + r);
        e.rows.resize(size_t((y0 - e.above + e.below - y1) * w));
        std::vector<float> padded(size_t(w + 2 * r));
        float* dst = e.rows.data();
        for (int64_t y = e.above; y < y0; ++y, dst += w) rowPass(y, padded, dst);
        for (int64_t y = y1; y < e.below; ++y, dst += w) rowPass(y, padded, dst);
    });
    Dispatch::concurrentPerform(bands.size(), [&](size_t b) {
        const int64_t y0 = bands[b].first, y1 = bands[b].second;
        const Edges& e = edges[b];
        std::vector<float> padded(size_t(w + 2 * r)), ring(taps * size_t(w)), acc(static_cast<size_t>(w));
        const auto slot = [&](int64_t y) { return ring.data() + size_t(y % int64_t(taps)) * size_t(w); };
        // Row y of the row pass into its ring slot: the band's own rows from the plane, which holds
        // them unwritten until their turn, the neighbours' from the edges.
        const auto load = [&](int64_t y) {
            if (y < y0) std::copy_n(e.rows.data() + (y - e.above) * w, w, slot(y));
            else if (y >= y1) std::copy_n(e.rows.data() + (y0 - e.above + y - y1) * w, w, slot(y));
            else rowPass(y, padded, slot(y));
        };
        for (int64_t y = std::max<int64_t>(0, y0 - r); y < std::min<int64_t>(h, y0 + r); ++y) load(y);
        for (int64_t y = y0; y < y1; ++y) {
            if (y + r < h) load(y + r);
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (size_t i = 0; i < taps; ++i) {
                const int64_t yy = std::clamp<int64_t>(y + int64_t(i) - r, 0, h - 1);
                Lanes::addScaled(acc.data(), slot(yy), k.taps[i], w);
            }
            float* dst = plane.data() + y * w;
            if (subtract)
                for (int64_t x = 0; x < w; ++x) dst[x] -= acc[size_t(x)];
            else if (divisor == 1.0f) std::copy(acc.begin(), acc.end(), dst);
            else
                for (int64_t x = 0; x < w; ++x) dst[x] = acc[size_t(x)] / divisor;
        }
    });
}

}  // namespace

FloatPlane boxBlur(std::span<const float> plane, int width, int height, int radius) {
    if (!fits(plane.size(), width, height, radius)) return FloatPlane(plane.size(), 0.0f);
    const float divisor = float(2 * radius + 1);
    return slidingBox<float>(plane, width, height, radius, plane.size(), [divisor](float sum) { return sum / divisor; });
}

std::vector<double> boxSum(std::span<const double> plane, int64_t w, int64_t h, int64_t radius) {
    const size_t size = (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) ? size_t(w) * size_t(h) : 0;
    if (!fits(plane.size(), w, h, radius)) return std::vector<double>(size, 0.0);
    return slidingBox<double>(plane, w, h, radius, size, [](double sum) { return sum; });
}

namespace {

using Double2 = double __attribute__((vector_size(16)));

inline Double2 load2(const double* p) {
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// acc[x] += a[x], or acc[x] += a[x] - b[x], for lo <= x < hi: two lanes at a time (four with
// AVX), each doing the scalar arithmetic, so the sums are the plain loop's bit for bit.
using Double4x = double __attribute__((vector_size(32)));

__attribute__((target("avx"))) void addRowWide(double* __restrict acc, const double* __restrict a, int64_t lo,
                                               int64_t hi) {
    int64_t x = lo;
    for (; x + 4 <= hi; x += 4) {
        Double4x u, v;
        std::memcpy(&u, acc + x, sizeof u);
        std::memcpy(&v, a + x, sizeof v);
        u += v;
        std::memcpy(acc + x, &u, sizeof u);
    }
    for (; x < hi; ++x) acc[x] += a[x];
}

__attribute__((target("avx"))) void addDifferenceWide(double* __restrict acc, const double* __restrict a,
                                                      const double* __restrict b, int64_t lo, int64_t hi) {
    int64_t x = lo;
    for (; x + 4 <= hi; x += 4) {
        Double4x u, v, w;
        std::memcpy(&u, acc + x, sizeof u);
        std::memcpy(&v, a + x, sizeof v);
        std::memcpy(&w, b + x, sizeof w);
        u += v - w;
        std::memcpy(acc + x, &u, sizeof u);
    }
    for (; x < hi; ++x) acc[x] += a[x] - b[x];
}

inline void addRow(double* __restrict acc, const double* __restrict a, int64_t lo, int64_t hi) {
    if (Lanes::wide()) return addRowWide(acc, a, lo, hi);
    int64_t x = lo;
    for (; x + 2 <= hi; x += 2) {
        const Double2 v = load2(acc + x) + load2(a + x);
        std::memcpy(acc + x, &v, sizeof v);
    }
    for (; x < hi; ++x) acc[x] += a[x];
}

inline void addDifference(double* __restrict acc, const double* __restrict a, const double* __restrict b, int64_t lo,
                          int64_t hi) {
    if (Lanes::wide()) return addDifferenceWide(acc, a, b, lo, hi);
    int64_t x = lo;
    for (; x + 2 <= hi; x += 2) {
        const Double2 v = load2(acc + x) + (load2(a + x) - load2(b + x));
        std::memcpy(acc + x, &v, sizeof v);
    }
    for (; x < hi; ++x) acc[x] += a[x] - b[x];
}

}  // namespace

BoxSumRows::BoxSumRows(int64_t w, int64_t h, int64_t radius, int64_t planes, Row row)
    : BoxSumRows(w, h, radius, planes, std::move(row), 0, w) {}

BoxSumRows::BoxSumRows(int64_t w, int64_t h, int64_t radius, int64_t planes, Row row, int64_t lo, int64_t hi)
    : w_(w), h_(h), radius_(radius), planes_(planes), kept_(std::min<int64_t>(2 * radius + 2, h)),
      lo_(std::clamp<int64_t>(lo, 0, w)), hi_(std::clamp<int64_t>(hi, lo_, w)), row_(std::move(row)),
      ring_(size_t(kept_ * planes * w)), input_(size_t(planes * w)), acc_(size_t(planes * w), 0.0) {}

namespace {

// Input rows of `planes` planes summed along (the row pass of `boxSum`) into dst, columns
// 0 .. hi - 1, one row or two at once. Each sum runs on from the row's start, so a column is made
// with every one left of it. Up to three planes' sums run in one loop, each its own chain of
// additions, so that one sum's additions wait less on the one before. With two rows each lane of
// a vector pair is one row's sum doing the one row's scalar arithmetic, so each row's sums are
// its own bit for bit.
template <int Rows>
void sumAlongRows(const std::array<const double*, Rows>& input, const std::array<double*, Rows>& dst, int64_t w,
                  int64_t radius, int64_t planes, int64_t hi) {
    static_assert(Rows == 1 || Rows == 2);
    using Sum = std::conditional_t<Rows == 1, double, Double2>;
    struct Lane {
        const double* src[Rows];
        double* out[Rows];
        Sum sum;
        Sum at(int64_t x) const {
            if constexpr (Rows == 1) return src[0][x];
            else return Double2{src[0][x], src[1][x]};
        }
        void store(int64_t x) const {
            if constexpr (Rows == 1) out[0][x] = sum;
            else out[0][x] = sum[0], out[1][x] = sum[1];
        }
    };
    const int64_t inner0 = std::min(radius, hi), inner1 = std::max(inner0, std::min(w - radius - 1, hi));
    const auto run = [&](int64_t p, auto lanes) {
        constexpr int64_t n = decltype(lanes)::value;
        Lane l[n];
#pragma GCC unroll 3
        for (int64_t q = 0; q < n; ++q) {
            for (int r = 0; r < Rows; ++r) {
                l[q].src[r] = input[size_t(r)] + (p + q) * w;
                l[q].out[r] = dst[size_t(r)] + (p + q) * w;
            }
            l[q].sum = Sum{};
            for (int64_t j = -radius; j <= radius; ++j) l[q].sum += l[q].at(std::clamp<int64_t>(j, 0, w - 1));
        }
        const auto span = [&](int64_t from, int64_t to, bool clamp) {
            for (int64_t x = from; x < to; ++x) {
                const int64_t in = clamp ? std::min(x + radius + 1, w - 1) : x + radius + 1;
                const int64_t out = clamp ? std::max(x - radius, int64_t(0)) : x - radius;
#pragma GCC unroll 3
                for (int64_t q = 0; q < n; ++q) {
                    l[q].store(x);
                    l[q].sum += l[q].at(in) - l[q].at(out);
                }
            }
        };
        // Columns radius .. w - radius - 2 read inside the row on both sides.
        span(0, inner0, true);
        span(inner0, inner1, false);
        span(inner1, hi, true);
    };
    for (int64_t p = 0; p < planes; p += 3) {
        const int64_t together = std::min<int64_t>(3, planes - p);
        if (together == 3) run(p, std::integral_constant<int64_t, 3>());
        else if (together == 2) run(p, std::integral_constant<int64_t, 2>());
        else run(p, std::integral_constant<int64_t, 1>());
    }
}

void sumAlong(const double* input, double* dst, int64_t w, int64_t radius, int64_t planes, int64_t hi) {
    sumAlongRows<1>({input}, {dst}, w, radius, planes, hi);
}

}  // namespace

// Input row y summed along, made when first needed and kept while a column window may still use
// it: the rows max(y - radius, 0) .. min(y + radius + 1, h - 1) at output row y.
const double* BoxSumRows::summed(int64_t y) {
    for (; made_ <= y; ++made_) {
        row_(made_, input_);
        sumAlong(input_.data(), slot(made_), w_, radius_, planes_, hi_);
    }
    return slot(y);
}

// The column pass of `boxSum`, one accumulator per column, with its additions in its order.
std::span<const double> BoxSumRows::next() {
    double* const acc = acc_.data();
    if (y_ < 0) {
        for (int64_t j = -radius_; j <= radius_; ++j) {
            const double* r = summed(std::clamp<int64_t>(j, 0, h_ - 1));
            for (int64_t p = 0; p < planes_; ++p) addRow(acc + p * w_, r + p * w_, lo_, hi_);
        }
    } else {
        const double* enter = summed(std::min(y_ + radius_ + 1, h_ - 1));
        const double* leave = summed(std::max(y_ - radius_, int64_t(0)));
        for (int64_t p = 0; p < planes_; ++p) addDifference(acc + p * w_, enter + p * w_, leave + p * w_, lo_, hi_);
    }
    ++y_;
    return acc_;
}

void boxSumBands(int64_t w, int64_t h, int64_t radius, int64_t planes, const BoxSumRows::Row& row, int64_t lo,
                 int64_t hi, int64_t rows, const SumBands& bands, const SumBands::Each& each,
                 const SumBands::Done& done, const SumBands::Until& until) {
    lo = std::clamp<int64_t>(lo, 0, w);
    hi = std::clamp<int64_t>(hi, lo, w);
    rows = std::min(rows, h);
    if (w < 1 || h < 1 || radius < 0 || rows < 1) return;
    const int64_t chunk = std::max<int64_t>(1, bands.chunkRows);
    const int64_t stripCols = std::max<int64_t>(1, bands.stripCols);
    // The input rows of one chunk are summed along while the chunk before runs its columns
    // down: that chunk reads input rows max(y0 - radius - 1, 0) .. y1 - 1 + radius, the next one
    // writes up to y1 + chunk - 1 + radius, so that many kept rows never meet in the ring.
    const int64_t kept = std::min<int64_t>(2 * chunk + 2 * radius + 1, h), stride = planes * w;
    std::vector<double> ring(size_t(kept * stride)), acc(size_t(stride), 0.0);
    const auto summed = [&](int64_t y) { return ring.data() + (y % kept) * stride; };
    const int64_t strips = hi > lo ? (hi - lo - 1) / stripCols + 1 : 1;
    const int64_t chunks = (rows + chunk - 1) / chunk;
    const auto columnsOf = [&](int64_t s) { return std::pair(lo + s * (hi - lo) / strips, lo + (s + 1) * (hi - lo) / strips); };
    std::vector<int64_t> lastRow(size_t(strips), rows);
    if (until)
        for (int64_t s = 0; s < strips; ++s) {
            const auto [x0, x1] = columnsOf(s);
            lastRow[size_t(s)] = std::clamp<int64_t>(until(x0, x1), 0, rows);
        }
    // Input rows from .. to - 1 read and summed along two at a time, every `step`-th pair from
    // pair `first` on, through one buffer.
    const auto pairs = [&](int64_t first, int64_t step, int64_t from, int64_t to) {
        const std::unique_ptr<double[]> input(new double[size_t(2 * stride)]);
        const std::span<double> a(input.get(), size_t(stride)), b(input.get() + stride, size_t(stride));
        for (int64_t y = from + 2 * first; y < to; y += 2 * step) {
            row(y, a);
            if (y + 1 == to) {
                sumAlong(a.data(), summed(y), w, radius, planes, hi);
                break;
            }
            row(y + 1, b);
            sumAlongRows<2>({a.data(), b.data()}, {summed(y), summed(y + 1)}, w, radius, planes, hi);
        }
    };
    // The column pass of one strip down rows y0 .. y1 - 1, each column's additions in the order
    // `next` makes them.
    const auto strip = [&](int64_t s, int64_t y0, int64_t y1) {
        const auto [x0, x1] = columnsOf(s);
        for (int64_t y = y0; y < std::min(y1, lastRow[size_t(s)]); ++y) {
            if (y == 0) {
                for (int64_t j = -radius; j <= radius; ++j) {
                    const double* r = summed(std::clamp<int64_t>(j, 0, h - 1));
                    for (int64_t p = 0; p < planes; ++p) addRow(acc.data() + p * w, r + p * w, x0, x1);
                }
            } else {
                const double* enter = summed(std::min(y + radius, h - 1));
                const double* leave = summed(std::max(y - 1 - radius, int64_t(0)));
                for (int64_t p = 0; p < planes; ++p) addDifference(acc.data() + p * w, enter + p * w, leave + p * w, x0, x1);
            }
            each(s, y, x0, x1, acc.data());
        }
    };
    int64_t made = 0;  // input rows 0 .. made - 1 are summed along
    for (int64_t c = 0; c <= chunks; ++c) {
        // Chunk c's new input rows and chunk c - 1's strips, side by side.
        const int64_t from = made, to = c < chunks ? std::min(std::min(rows, (c + 1) * chunk) - 1 + radius, h - 1) + 1 : made;
        const int64_t y0 = (c - 1) * chunk, y1 = std::min(rows, c * chunk);
        // At most kRowTasks buffers of input rows at once.
        constexpr int64_t kRowTasks = 8;
        const int64_t rowTasks = std::min(kRowTasks, (to - from + 1) / 2), columns = c > 0 ? strips : 0;
        const double nanos = double((to - from) * w) * bands.rowNanos + double(c > 0 ? (y1 - y0) * (hi - lo) : 0) * bands.cellNanos;
        Dispatch::concurrentPerform(size_t(rowTasks + columns), Dispatch::Cost{nanos}, [&](size_t i) {
            if (int64_t(i) < rowTasks) pairs(int64_t(i), rowTasks, from, to);
            else strip(int64_t(i) - rowTasks, y0, y1);
        });
        made = to;
        if (c > 0 && done) done(y0, y1);
    }
}

std::vector<std::vector<double>> boxSumsAt(int64_t w, int64_t h, int64_t radius, int64_t planes,
                                           std::span<const size_t> at,
                                           const std::function<void(int64_t, std::span<double>)>& row) {
    std::vector<std::vector<double>> out(size_t(std::max<int64_t>(planes, 0)), std::vector<double>(at.size(), 0.0));
    if (w < 1 || h < 1 || radius < 0 || planes < 1 || w > INT32_MAX || h > INT32_MAX || at.empty()) return out;
    const size_t n = size_t(w) * size_t(h);
    // The asked positions in plane order, so that one sweep down the rows serves them all.
    std::vector<size_t> order;
    order.reserve(at.size());
    for (size_t k = 0; k < at.size(); ++k)
        if (at[k] < n) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return at[a] < at[b]; });
    if (order.empty()) return out;
    // Only the asked columns are summed down the rows.
    int64_t lo = w, hi = 0;
    for (size_t k : order) {
        const int64_t x = int64_t(at[k] % size_t(w));
        lo = std::min(lo, x);
        hi = std::max(hi, x + 1);
    }
    BoxSumRows sums(w, h, radius, planes, row, lo, hi);
    const int64_t lastRow = int64_t(at[order.back()] / size_t(w));
    size_t next = 0;
    for (int64_t y = 0; y <= lastRow; ++y) {
        const std::span<const double> acc = sums.next();
        for (; next < order.size() && int64_t(at[order[next]] / size_t(w)) == y; ++next) {
            const size_t k = order[next], x = at[k] % size_t(w);
            for (size_t p = 0; p < out.size(); ++p) out[p][k] = acc[p * size_t(w) + x];
        }
    }
    return out;
}

std::vector<double> boxSumAt(int64_t w, int64_t h, int64_t radius, std::span<const size_t> at,
                             const std::function<void(int64_t, std::span<double>)>& row) {
    return std::move(boxSumsAt(w, h, radius, 1, at, row).front());
}

void boxBlurRGB(std::span<double> plane, int64_t w, int64_t h, int64_t radius) {
    if (radius < 1 || 2 * radius >= w || 2 * radius >= h || plane.size() < size_t(w * h * 3)) return;
    const double taps = double(2 * radius + 1);
    std::vector<double> copy(size_t(w * h * 3));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t c = 0; c < 3; ++c) {
            auto at = [&](int64_t x) { return plane[size_t((y * w + std::clamp<int64_t>(x, 0, w - 1)) * 3 + c)]; };
            double sum = 0;
            for (int64_t i = -radius; i <= radius; ++i) sum += at(i);
            for (int64_t x = 0; x < w; ++x) {
                copy[size_t((y * w + x) * 3 + c)] = sum / taps;
                sum += at(x + radius + 1) - at(x - radius);
            }
        }
    for (int64_t x = 0; x < w; ++x)
        for (int64_t c = 0; c < 3; ++c) {
            auto at = [&](int64_t y) { return copy[size_t((std::clamp<int64_t>(y, 0, h - 1) * w + x) * 3 + c)]; };
            double sum = 0;
            for (int64_t i = -radius; i <= radius; ++i) sum += at(i);
            for (int64_t y = 0; y < h; ++y) {
                plane[size_t((y * w + x) * 3 + c)] = sum / taps;
                sum += at(y + radius + 1) - at(y - radius);
            }
        }
}

void repeatedBoxBlurInPlace(FloatPlane& plane, int64_t w, int64_t h, int64_t kernel, int passes, FloatPlane& scratch) {
    if (kernel < 0 || kernel > (int64_t(1) << 30)) throw Failure("boxBlur: radius " + std::to_string(kernel) + " out of range");
    const int64_t n = w * h;
    if (n == 0 || passes <= 0) return;
    scratch.resize(size_t(n));
    for (int pass = 0; pass < passes; ++pass) {
        horizontal(plane.data(), scratch.data(), w, h, kernel);
        vertical(scratch.data(), plane.data(), w, h, kernel);
    }
}

FloatPlane repeatedBoxBlur(std::span<const float> plane, int64_t w, int64_t h, int64_t kernel, int passes) {
    const int64_t n = PixelCount::checked("boxBlur", w, h);
    PixelCount::require("boxBlur", "plane", plane.size(), n);
    FloatPlane out(plane.begin(), plane.begin() + n);
    FloatPlane scratch;
    repeatedBoxBlurInPlace(out, w, h, kernel, passes, scratch);
    return out;
}

namespace {

// With `room` (holding `plane`), the column pass writes into it once the row pass has read it.
FloatPlane gaussianBlurOf(std::span<const float> plane, FloatPlane* room, int64_t width, int64_t height,
                          double sigma) {
    const int64_t n = PixelCount::checked("blur", width, height);
    if (!(sigma > 0.0) || !std::isfinite(sigma)) throw Failure("blur: sigma must be positive and finite");
    if (n == 0) return FloatPlane();
    PixelCount::require("blur", "plane", plane.size(), n);

    // A kernel far wider than the picture only ever reads edge samples beyond it; cap it so the
    // padded rows stay bounded.
    const int64_t r = std::min<int64_t>(std::max<int64_t>(1, std::llround(3.0 * sigma)), int64_t(1) << 20);
    const int64_t taps = 2 * r + 1;
    std::vector<float> k(static_cast<size_t>(taps));
    float sum = 0.0f;
    for (int64_t j = -r; j <= r; ++j) {
        k[size_t(j + r)] = float(std::exp(-double(j * j) / (2.0 * sigma * sigma)));
        sum += k[size_t(j + r)];
    }
    for (auto& tap : k) tap /= sum;

    // Horizontal pass over a padded copy of each row, so the kernel loop has no edge branches.
    // Either pass costs about half a nanosecond a tap and pixel: a mark's small crop stays on
    // this thread.
    const Dispatch::Cost pass = Dispatch::Cost::each(size_t(n), 0.5 * double(taps));
    FloatPlane t(static_cast<size_t>(n));
    Dispatch::forEachBand(int(height), 16, pass, [&](int b0, int b1) {
        std::vector<float> pad(size_t(width + 2 * r));
        for (int64_t y = b0; y < b1; ++y) {
            const float* row = plane.data() + y * width;
            std::fill(pad.begin(), pad.begin() + r, row[0]);
            std::copy(row, row + width, pad.begin() + r);
            std::fill(pad.begin() + r + width, pad.end(), row[width - 1]);
            float* acc = t.data() + y * width;
            std::fill(acc, acc + width, 0.0f);
            for (int64_t jj = 0; jj < taps; ++jj) {
                Lanes::addScaled(acc, pad.data() + jj, k[size_t(jj)], width);
            }
        }
    });
    FloatPlane out = room ? std::move(*room) : FloatPlane();
    out.resize(size_t(n));
    // Vertical pass: whole rows at a time, in the same tap order for every pixel.
    Dispatch::forEachBand(int(height), 16, pass, [&](int b0, int b1) {
        for (int64_t y = b0; y < b1; ++y) {
            float* acc = out.data() + y * width;
            std::fill(acc, acc + width, 0.0f);
            for (int64_t jj = 0; jj < taps; ++jj) {
                const int64_t sy = std::clamp<int64_t>(y + jj - r, 0, height - 1);
                Lanes::addScaled(acc, t.data() + sy * width, k[size_t(jj)], width);
            }
        }
    });
    return out;
}

}  // namespace

FloatPlane gaussianBlur(std::span<const float> plane, int64_t width, int64_t height, double sigma) {
    return gaussianBlurOf(plane, nullptr, width, height, sigma);
}

FloatPlane gaussianBlur(FloatPlane&& plane, int64_t width, int64_t height, double sigma) {
    return gaussianBlurOf(plane, &plane, width, height, sigma);
}

FloatPlane gaussBlur(std::span<const float> plane, int64_t w, int64_t h, float sigma) {
    FloatPlane out(plane.begin(), plane.end());
    if (!(sigma > 0) || !std::isfinite(sigma) || w < 1 || h < 1 || int64_t(plane.size()) < w * h) return out;
    const int64_t r = std::min<int64_t>(4096, int64_t(4 * double(sigma) + 0.5));
    if (r == 0) return out;
    std::vector<float> k(size_t(2 * r + 1));
    float sum = 0;
    for (int64_t i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-float(i * i) / (2 * sigma * sigma));
    for (float& v : k) v /= sum;
    // Mirrored with the edge sample repeated: the pattern repeats every 2n samples.
    auto mirror = [](int64_t m, int64_t n) {
        m %= 2 * n;
        if (m < 0) m += 2 * n;
        return m < n ? m : 2 * n - m - 1;
    };
    FloatPlane tmp(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            float s = 0;
            for (int64_t i = -r; i <= r; ++i) s += k[size_t(i + r)] * plane[size_t(y * w + mirror(x + i, w))];
            tmp[size_t(y * w + x)] = s;
        }
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            float s = 0;
            for (int64_t i = -r; i <= r; ++i) s += k[size_t(i + r)] * tmp[size_t(mirror(y + i, h) * w + x)];
            out[size_t(y * w + x)] = s;
        }
    return out;
}

void blurGaussianF(std::span<float> plane, int64_t w, int64_t h, float sigma, float divisor) {
    if (w <= 0 || h <= 0 || plane.size() < size_t(w * h)) return;
    const std::optional<Kernel> k = gaussianKernel(sigma);
    if (k) separablePass(plane, w, h, *k, divisor);
}

void blurGaussianF(std::span<float> plane, int64_t w, int64_t h, float sigma) { blurGaussianF(plane, w, h, sigma, 1.0f); }

void subtractGaussianF(std::span<float> plane, int64_t w, int64_t h, float sigma) {
    if (w <= 0 || h <= 0 || plane.size() < size_t(w * h)) {
        for (float& v : plane) v -= v;
        return;
    }
    const std::optional<Kernel> k = gaussianKernel(sigma);
    if (k) separablePass(plane, w, h, *k, 1.0f, true);
    else
        for (float& v : plane.first(size_t(w * h))) v -= v;
}

std::vector<float> gaussianTapsF(float sigma) {
    std::optional<Kernel> k = gaussianKernel(sigma);
    return k ? std::move(k->taps) : std::vector<float>();
}

float gaussianTapSquares(float sigma) {
    const std::optional<Kernel> k = gaussianKernel(sigma);
    if (!k) return 0;
    float squares = 0;
    for (float t : k->taps) squares += t * t;
    return squares;
}

namespace {

// `sevenTaps` four lanes at a time, for processors with AVX: its lanes round as the scalar
// operations do, and without FMA nothing is fused.
using Double4 = double __attribute__((vector_size(32)));

__attribute__((target("avx"), always_inline)) inline Double4 load4(const double* p) {
    Double4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx"), always_inline)) inline void fourTaps(double* __restrict out,
                                                                   const double* const taps[7], int64_t i) {
    Double4 sum = Double4{0, 0, 0, 0} + kBlurTaps[0] * load4(taps[0] + i);
    sum += kBlurTaps[1] * load4(taps[1] + i);
    sum += kBlurTaps[2] * load4(taps[2] + i);
    sum += kBlurTaps[3] * load4(taps[3] + i);
    sum += kBlurTaps[4] * load4(taps[4] + i);
    sum += kBlurTaps[5] * load4(taps[5] + i);
    sum += kBlurTaps[6] * load4(taps[6] + i);
    std::memcpy(out + i, &sum, sizeof sum);
}

__attribute__((target("avx"))) void sevenTapsWide(double* __restrict out, const double* const taps[7],
                                                  int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        fourTaps(out, taps, i);
        fourTaps(out, taps, i + 4);
    }
    for (; i + 4 <= count; i += 4) fourTaps(out, taps, i);
    for (; i < count; ++i) {
        double sum = 0;
        for (int64_t o = 0; o < 7; ++o) sum += kBlurTaps[o] * taps[o][i];
        out[i] = sum;
    }
}

// out[i] = sum over o of kBlurTaps[o] * taps[o][i] for i < count, the taps added in the order
// 0 .. 6 onto 0 in every lane, as the scalar loop does: eight outputs at a time, bit for bit.
inline void sevenTaps(double* __restrict out, const double* const taps[7], int64_t count) {
    if (Lanes::wide()) {
        sevenTapsWide(out, taps, count);
        return;
    }
    const double* const t0 = taps[0];
    const double* const t1 = taps[1];
    const double* const t2 = taps[2];
    const double* const t3 = taps[3];
    const double* const t4 = taps[4];
    const double* const t5 = taps[5];
    const double* const t6 = taps[6];
    auto two = [&](int64_t i) {
        Double2 sum = Double2{0, 0} + kBlurTaps[0] * load2(t0 + i);
        sum += kBlurTaps[1] * load2(t1 + i);
        sum += kBlurTaps[2] * load2(t2 + i);
        sum += kBlurTaps[3] * load2(t3 + i);
        sum += kBlurTaps[4] * load2(t4 + i);
        sum += kBlurTaps[5] * load2(t5 + i);
        sum += kBlurTaps[6] * load2(t6 + i);
        std::memcpy(out + i, &sum, sizeof sum);
    };
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        two(i);
        two(i + 2);
        two(i + 4);
        two(i + 6);
    }
    for (; i + 2 <= count; i += 2) two(i);
    for (; i < count; ++i) {
        double sum = 0;
        for (int64_t o = 0; o < 7; ++o) sum += kBlurTaps[o] * taps[o][i];
        out[i] = sum;
    }
}

// One row's pass along it: every sum adds its taps in the order -3 .. +3, clamped to the edges;
// the pixels at least three from both ends need no clamp and go through the lanes straight from
// the row.
template <int64_t channels>
void blurRow(const double* row, double* out, int64_t w) {
    const int64_t lo = std::min<int64_t>(3, w), hi = std::max<int64_t>(lo, w - 3);
    auto clamped = [&](int64_t x) {
        for (int64_t c = 0; c < channels; ++c) {
            double sum = 0;
            for (int64_t o = 0; o < 7; ++o)
                sum += kBlurTaps[o] * row[channels * std::clamp<int64_t>(x + o - 3, 0, w - 1) + c];
            out[channels * x + c] = sum;
        }
    };
    for (int64_t x = 0; x < lo; ++x) clamped(x);
    if (hi > lo) {
        const double* taps[7];
        for (int64_t o = 0; o < 7; ++o) taps[o] = row + channels * (lo + o - 3);
        sevenTaps(out + channels * lo, taps, channels * (hi - lo));
    }
    for (int64_t x = hi; x < w; ++x) clamped(x);
}

// Only rows [from, to) of the result are made (all of them by default); they read the rows within
// three of them, which are blurred along.
template <int64_t channels>
void blurChannels(std::span<double> plane, int64_t w, int64_t h, double* scratch = nullptr, int64_t from = 0,
                  int64_t to = -1) {
    if (w < 1 || h < 1 || plane.size() < size_t(w * h * channels)) return;
    if (to < 0) to = h;
    // Every entry of `tmp` that is read is written first.
    const int64_t stride = channels * w;
    std::unique_ptr<double[]> own(scratch ? nullptr : new double[size_t(w * h * channels)]);
    double* const tmp = scratch ? scratch : own.get();
    const int64_t along0 = std::max<int64_t>(from - 3, 0), along1 = std::min(to + 3, h);
    inRanges(along1 - along0, w * (along1 - along0), [&](int64_t y0, int64_t y1) {
        for (int64_t y = along0 + y0; y < along0 + y1; ++y)
            blurRow<channels>(plane.data() + y * stride, tmp + y * stride, w);
    });
    inRanges(to - from, w * (to - from), [&](int64_t y0, int64_t y1) {
        const double* rows[7];
        for (int64_t y = from + y0; y < from + y1; ++y) {
            for (int64_t o = 0; o < 7; ++o) rows[o] = tmp + std::clamp<int64_t>(y + o - 3, 0, h - 1) * stride;
            sevenTaps(plane.data() + y * stride, rows, stride);
        }
    });
}

// `blurChannels` of `from` into `to` (another plane): each band of output rows blurs the rows it
// reads along them into a ring of seven as the column taps reach them, so the rows blurred along
// never go out to memory and back. A band's first rows blur along the three rows above it again:
// the same sums, bit for bit.
template <int64_t channels>
void blurChannelsInto(const double* from, double* to, int64_t w, int64_t h, int64_t first, int64_t last) {
    const int64_t stride = channels * w;
    const auto band = [&](int64_t y0, int64_t y1) {
        const std::unique_ptr<double[]> ring(new double[size_t(7 * stride)]);
        int64_t next = std::max<int64_t>(y0 - 3, 0);
        const double* rows[7];
        for (int64_t y = y0; y < y1; ++y) {
            for (; next <= std::min(y + 3, h - 1); ++next)
                blurRow<channels>(from + next * stride, ring.get() + (next % 7) * stride, w);
            for (int64_t o = 0; o < 7; ++o)
                rows[o] = ring.get() + (std::clamp<int64_t>(y + o - 3, 0, h - 1) % 7) * stride;
            sevenTaps(to + y * stride, rows, stride);
        }
    };
    const int64_t rows = last - first;
    if (w * rows < (int64_t(1) << 16) || rows < 2) band(first, last);
    else Dispatch::forEachBand(int(rows), 24, [&](int y0, int y1) { band(first + y0, first + y1); });
}

template <int64_t channels>
void blurRepeated(std::span<double> plane, int64_t w, int64_t h, int64_t passes, std::span<double> scratch,
                  int64_t need0, int64_t need1) {
    if (w < 1 || h < 1 || plane.size() < size_t(w * h * channels) || passes < 1) return;
    if (scratch.size() < size_t(w * h * channels)) {
        for (int64_t i = 0; i < passes; ++i) blurChannels<channels>(plane, w, h);
        return;
    }
    // Pass i makes the rows the passes after it read: those within 3 a pass of the rows wanted.
    need0 = std::clamp<int64_t>(need0, 0, h);
    need1 = need1 < 0 ? h : std::clamp<int64_t>(need1, need0, h);
    const auto first = [&](int64_t i) { return std::max<int64_t>(need0 - 3 * (passes - 1 - i), 0); };
    const auto last = [&](int64_t i) { return std::min<int64_t>(need1 + 3 * (passes - 1 - i), h); };
    // An odd count's first pass stays in the plane; the others go there and back.
    if (passes % 2) blurChannels<channels>(plane, w, h, scratch.data(), first(0), last(0));
    for (int64_t i = passes % 2; i < passes; i += 2) {
        blurChannelsInto<channels>(plane.data(), scratch.data(), w, h, first(i), last(i));
        blurChannelsInto<channels>(scratch.data(), plane.data(), w, h, first(i + 1), last(i + 1));
    }
}

}  // namespace

void blurSeparable(std::span<double> plane, int64_t w, int64_t h) { blurChannels<3>(plane, w, h); }

void blurSeparable(std::span<double> plane, int64_t w, int64_t h, int64_t channels) {
    if (channels == 3) blurChannels<3>(plane, w, h);
    else if (channels == 1) blurChannels<1>(plane, w, h);
}

void blurSeparableRepeated(std::span<double> plane, int64_t w, int64_t h, int64_t channels, int64_t passes,
                           std::span<double> scratch, int64_t need0, int64_t need1) {
    if (channels == 3) blurRepeated<3>(plane, w, h, passes, scratch, need0, need1);
    else if (channels == 1) blurRepeated<1>(plane, w, h, passes, scratch, need0, need1);
}

void blurSeparable(std::span<double> plane, int64_t w, int64_t h, int64_t channels, std::span<double> scratch) {
    if (w < 1 || h < 1 || scratch.size() < size_t(w * h * channels)) blurSeparable(plane, w, h, channels);
    else if (channels == 3) blurChannels<3>(plane, w, h, scratch.data());
    else if (channels == 1) blurChannels<1>(plane, w, h, scratch.data());
}

std::vector<double> gaussianClamped(std::span<const double> plane, int64_t w, int64_t h, double sigma) {
    int64_t r = int64_t(std::ceil(3 * sigma));
    if (r < 2) r = 1;
    std::vector<double> k(size_t(2 * r + 1));
    double sum = 0;
    for (int64_t j = -r; j <= r; ++j) sum += k[size_t(j + r)] = std::exp(-double(j * j) / (2 * sigma * sigma));
    for (double& v : k) v /= sum;
    std::vector<double> tmp(plane.size()), out(plane.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double s = 0;
            for (int64_t j = -r; j <= r; ++j) s += k[size_t(j + r)] * plane[size_t(y * w + std::clamp<int64_t>(x + j, 0, w - 1))];
            tmp[size_t(y * w + x)] = s;
        }
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double s = 0;
            for (int64_t j = -r; j <= r; ++j) s += k[size_t(j + r)] * tmp[size_t(std::clamp<int64_t>(y + j, 0, h - 1) * w + x)];
            out[size_t(y * w + x)] = s;
        }
    return out;
}

FloatPlane gaussianClampedFloat(std::span<const float> v, int64_t w, int64_t h, double sigma) {
    if (v.empty()) return {};
    const int bands = int(std::min<int64_t>(h, 1 << 30));
    const int64_t r = std::max<int64_t>(1, int64_t(std::round(3 * sigma)));
    std::vector<float> k(size_t(2 * r + 1));
    float total = 0;
    for (int64_t i = -r; i <= r; ++i) total += k[size_t(i + r)] = float(std::exp(-double(i * i) / (2 * sigma * sigma)));
    for (float& x : k) x /= total;
    std::vector<float> rows(v.size()), out(v.size());
    Dispatch::forEachBand(bands, 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 0; x < w; ++x) {
                float s = 0;
                for (int64_t i = -r; i <= r; ++i) s += k[size_t(i + r)] * v[size_t(y * w + std::clamp(x + i, int64_t(0), w - 1))];
                rows[size_t(y * w + x)] = s;
            }
    });
    Dispatch::forEachBand(bands, 16, [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 0; x < w; ++x) {
                float s = 0;
                for (int64_t i = -r; i <= r; ++i) s += k[size_t(i + r)] * rows[size_t(std::clamp(y + i, int64_t(0), h - 1) * w + x)];
                out[size_t(y * w + x)] = s;
            }
    });
    return out;
}

std::vector<float> maskedGaussian(std::span<const float> value, std::span<const uint8_t> skip, int a, int b,
                                  double sigma) {
    const int r = std::max(1, int(std::ceil(2.5 * sigma)));
    std::vector<float> kernel(size_t(2 * r + 1));
    for (int i = -r; i <= r; ++i) kernel[size_t(i + r)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    const size_t cells = size_t(a) * size_t(b);
    std::vector<float> sum(cells, 0), weight(cells, 0), sum2(cells, 0), weight2(cells, 0);
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            float s = 0, w = 0;
            for (int i = std::max(-r, -x); i <= std::min(r, a - 1 - x); ++i) {
                const size_t q = size_t(y) * size_t(a) + size_t(x + i);
                if (skip[q]) continue;
                s += kernel[size_t(i + r)] * value[q];
                w += kernel[size_t(i + r)];
            }
            sum[size_t(y) * size_t(a) + size_t(x)] = s;
            weight[size_t(y) * size_t(a) + size_t(x)] = w;
        }
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            float s = 0, w = 0;
            for (int i = std::max(-r, -y); i <= std::min(r, b - 1 - y); ++i) {
                const size_t q = size_t(y + i) * size_t(a) + size_t(x);
                s += kernel[size_t(i + r)] * sum[q];
                w += kernel[size_t(i + r)] * weight[q];
            }
            sum2[size_t(y) * size_t(a) + size_t(x)] = s;
            weight2[size_t(y) * size_t(a) + size_t(x)] = w;
        }
    std::vector<float> out(cells, 0);
    for (size_t q = 0; q < cells; ++q) out[q] = weight2[q] > 1e-6f ? sum2[q] / weight2[q] : 0;
    return out;
}

}  // namespace Imaging
