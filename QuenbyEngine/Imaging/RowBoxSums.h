#pragma once

// Box sums read a row at a time, for planes too large to hold whole (a long mark's crop).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Imaging {

// The sums `boxSum` gives, bit for bit, at the positions `at` only (indices into the w x h
// plane; those past it answer 0), in the order of `at`. The plane is read a row at a time, each
// row once and in order, by row(y, values) filling w values; only 2 radius + 2 summed rows are
// held, so no w x h plane need exist.
std::vector<double> boxSumAt(int64_t w, int64_t h, int64_t radius, std::span<const size_t> at,
                             const std::function<void(int64_t, std::span<double>)>& row);

}  // namespace Imaging
