#pragma once

// Box sums of whole numbers made over a region of a plane only.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Inpainter {

namespace WholeBoxSumsDetail {

using Int4 = int32_t __attribute__((vector_size(16)));

// acc[i] += a[i], or acc[i] += a[i] - b[i], for i < count, four at a time.
inline void addInts(int32_t* __restrict acc, const int32_t* __restrict a, const int32_t* __restrict b, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Int4 u, v, w{};
        std::memcpy(&u, acc + i, sizeof u);
        std::memcpy(&v, a + i, sizeof v);
        if (b) std::memcpy(&w, b + i, sizeof w);
        u += v - w;
        std::memcpy(acc + i, &u, sizeof u);
    }
    for (; i < count; ++i) acc[i] += a[i] - (b ? b[i] : 0);
}

}  // namespace WholeBoxSumsDetail

// The box sums of three w x h planes of whole numbers (their edges repeated past them, as
// `Imaging::boxSum` has them) over cells x0 .. x1 - 1 of rows y0 .. y1 - 1 only: whole-number
// sums are the same whichever rows and columns they start from, so a region's are the whole
// plane's. The caller keeps (2 radius + 1)^2 of its values below 2^31. fill(y, c0, c1, a, b, c)
// gives input row y of the three planes at columns c0 .. c1 - 1 (a[0] at c0), each row once and
// in order; emit(y, a, b, c) takes output row y (a[0] at x0), valid until the next call. Holds
// 2 radius + 2 rows of sums along the rows, of the region's columns and no more.
template <class Fill, class Emit>
void wholeBoxSums(int w, int h, int radius, int y0, int y1, int x0, int x1, const Fill& fill, const Emit& emit) {
    if (y0 >= y1 || x0 >= x1) return;
    const int ow = x1 - x0, pw = ow + 2 * radius;
    const int c0 = std::max(0, x0 - radius), c1 = std::min(w, x1 + radius), at = c0 - (x0 - radius);
    const int kept = std::min(2 * radius + 2, h);
    std::vector<int32_t> input(size_t(3 * pw)), ring(size_t(kept) * 3 * size_t(ow)), acc(size_t(3 * ow));
    int made = std::max(0, y0 - radius);
    const auto summed = [&](int r) {
        for (; made <= r; ++made) {
            int32_t* in = input.data();
            fill(made, c0, c1, in + at, in + pw + at, in + 2 * pw + at);
            for (int p = 0; p < 3; ++p) {
                int32_t* v = in + p * pw;
                std::fill(v, v + at, v[at]);
                std::fill(v + at + (c1 - c0), v + pw, v[at + (c1 - c0) - 1]);
            }
            int32_t* dst = ring.data() + size_t(made % kept) * 3 * size_t(ow);
            const int32_t *a = in, *b = in + pw, *c = in + 2 * pw;
            int32_t sa = 0, sb = 0, sc = 0;
            for (int i = 0; i <= 2 * radius; ++i) sa += a[i], sb += b[i], sc += c[i];
            for (int i = 0;;) {
                dst[i] = sa, dst[ow + i] = sb, dst[2 * ow + i] = sc;
                if (++i == ow) break;
                sa += a[i + 2 * radius] - a[i - 1], sb += b[i + 2 * radius] - b[i - 1], sc += c[i + 2 * radius] - c[i - 1];
            }
        }
        return static_cast<const int32_t*>(ring.data() + size_t(r % kept) * 3 * size_t(ow));
    };
    for (int y = y0; y < y1; ++y) {
        if (y == y0) {
            for (int j = -radius; j <= radius; ++j)
                WholeBoxSumsDetail::addInts(acc.data(), summed(std::clamp(y + j, 0, h - 1)), nullptr, 3 * ow);
        } else {
            const int32_t* enter = summed(std::min(y + radius, h - 1));
            const int32_t* leave = summed(std::max(y - 1 - radius, 0));
            WholeBoxSumsDetail::addInts(acc.data(), enter, leave, 3 * ow);
        }
        emit(y, acc.data(), acc.data() + ow, acc.data() + 2 * ow);
    }
}

}  // namespace Inpainter
