#pragma once

// Four-lane float loops for hot row loops. The build's -O2 leaves the plain loops scalar; each
// lane here does exactly the scalar single-precision arithmetic, so results match the plain
// loops bit for bit.

#include <cstdint>
#include <cstring>

namespace Lanes {

using Float4 = float __attribute__((vector_size(16)));

// Whether the processor runs AVX, for loops built twice: once for any x86-64, once with
// __attribute__((target("avx"))) and no FMA, so both round alike. Asked once.
inline bool wide() {
#ifdef __x86_64__
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
#else
    return false;
#endif
}

// acc[x] += tap * src[x] for x < count.
inline void addScaled(float* __restrict acc, const float* __restrict src, float tap, int64_t count) {
    int64_t x = 0;
    for (; x + 4 <= count; x += 4) {
        Float4 a, b;
        std::memcpy(&a, acc + x, sizeof a);
        std::memcpy(&b, src + x, sizeof b);
        a += tap * b;
        std::memcpy(acc + x, &a, sizeof a);
    }
    for (; x < count; ++x) acc[x] += tap * src[x];
}

// out[x] = a[x] + t * (b[x] - a[x]) for x < count.
inline void lerp(float* __restrict out, const float* a, const float* b, float t, int64_t count) {
    int64_t x = 0;
    for (; x + 4 <= count; x += 4) {
        Float4 va, vb;
        std::memcpy(&va, a + x, sizeof va);
        std::memcpy(&vb, b + x, sizeof vb);
        va = va + t * (vb - va);
        std::memcpy(out + x, &va, sizeof va);
    }
    for (; x < count; ++x) out[x] = a[x] + t * (b[x] - a[x]);
}

}  // namespace Lanes
