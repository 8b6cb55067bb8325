#pragma once

// Pieces shared by the detection sources; not part of the engine's interface.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace detail {

// The user-defaults value of `key` when it holds a Boolean (a stored number counts, as a
// defaults store bridges numbers to Booleans); nullopt otherwise.
std::optional<bool> storedBoolean(std::string_view key);

// One output coordinate of a bilinear sample: the two source samples and the weight of the
// second (already clamped and made single precision).
struct BilinearTap {
    int lo = 0;
    int hi = 0;
    float frac = 0;
};

// The taps of every output coordinate 0..dst-1 when `src` samples are stretched over `dst`.
std::vector<BilinearTap> bilinearTaps(int src, int dst);

inline float bilinearSample(std::span<const float> map, int mapWidth, const BilinearTap& tx, const BilinearTap& ty) {
    const float* r0 = map.data() + static_cast<size_t>(ty.lo) * mapWidth;
    const float* r1 = map.data() + static_cast<size_t>(ty.hi) * mapWidth;
    const float top = r0[tx.lo] + tx.frac * (r0[tx.hi] - r0[tx.lo]);
    const float bottom = r1[tx.lo] + tx.frac * (r1[tx.hi] - r1[tx.lo]);
    return top + ty.frac * (bottom - top);
}

}  // namespace detail
