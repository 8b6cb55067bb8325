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

// The rows of a map stretched to `width` x `height` by bilinear sampling, made one output row at a
// time for one band of rows. Each source row is interpolated across once per band and kept
// while the rows below still need it; every value is bit for bit the two-step sample
// top = a + fx (b - a), bottom likewise, value = top + fy (bottom - top).
class BilinearRows {
public:
    BilinearRows(std::span<const float> map, int mapWidth, const std::vector<BilinearTap>& xs,
                 const std::vector<BilinearTap>& ys);
    // Output row y (0 <= y < ys.size()); valid until the next call.
    const float* row(int y);

private:
    const float* across(int sourceRow, int keep);

    std::span<const float> map_;
    int mapWidth_;
    const std::vector<BilinearTap>& xs_;
    const std::vector<BilinearTap>& ys_;
    int cachedRow_[2] = {-1, -1};
    std::vector<float> cached_[2];
    std::vector<float> out_;
};

}  // namespace detail
