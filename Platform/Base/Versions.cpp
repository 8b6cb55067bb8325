/*
 * Compares two version texts by reducing each to a list of numbers and finding the first position
 * where they differ.
 */
#include "Platform/Base/Versions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Platform/Base/Environment.h"

namespace Versions {

namespace {

// "v1.2.3-beta4" gives 1, 2, 3: the run ends at the first character that is neither digit nor dot.
std::vector<int64_t> parts(std::string_view version) {
    constexpr std::string_view numeric = "0123456789.";
    const size_t start = version.find_first_of(numeric);
    std::string_view run = version;
    if (start != std::string_view::npos) {
        run = version.substr(start);
        run = run.substr(0, run.find_first_not_of(numeric));
    }
    std::vector<int64_t> out;
    while (!run.empty()) {
        const size_t dot = run.find('.');
        const std::string_view piece = run.substr(0, dot);
        if (!piece.empty()) {
            auto value = Switches::parseInt(piece);
            // Text without any digit or dot arrives here whole, fails to parse and counts as 0.
            out.push_back(value && *value >= 0 ? *value : 0);
        }
        if (dot == std::string_view::npos) break;
        run.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace

bool older(std::string_view a, std::string_view b) {
    const auto x = parts(a), y = parts(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // Filling with 0 makes "1.2" and "1.2.0" equal, so neither is older.
        const int64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q;
    }
    return false;
}

}  // namespace Versions
