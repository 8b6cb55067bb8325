#pragma once

// Values at given ranks of a list, as a full ascending sort would place them, found by partial
// selection instead (linear time rather than n log n). The list is reordered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace OrderStatistics {

// The value at 0-based `rank` (below values.size()).
template <typename T>
T atRank(std::vector<T>& values, size_t rank) {
    const auto at = values.begin() + std::ptrdiff_t(rank);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The values at ranks `low` <= `high` (below values.size()): the second selection only searches
// what lies below the first.
template <typename T>
std::pair<T, T> atRanks(std::vector<T>& values, size_t low, size_t high) {
    const auto top = values.begin() + std::ptrdiff_t(high);
    std::nth_element(values.begin(), top, values.end());
    const T highValue = *top;
    const auto bottom = values.begin() + std::ptrdiff_t(low);
    if (low < high) std::nth_element(values.begin(), bottom, top);
    return {*bottom, highValue};
}

// The value at 0-based `rank` (below the counts' total) of a list given as its values, each with
// the times it occurs (pairs of value and count; reordered): the value `atRank` finds in the list,
// for lists of a few distinct values (whole greys) too long to hold.
template <typename T>
T atRankOfCounted(std::vector<std::pair<T, int64_t>>& counted, int64_t rank) {
    std::sort(counted.begin(), counted.end());
    int64_t below = 0;
    for (const auto& [value, count] : counted) {
        below += count;
        if (below > rank) return value;
    }
    return counted.empty() ? T{} : counted.back().first;
}

}  // namespace OrderStatistics
