#pragma once

// Ordering of version texts ("1.0.9" before "1.0.10"), for notices and application updates.

#include <string_view>

namespace Versions {

// Whether version `a` is older than version `b`. A version's parts are the numbers of its first
// run of digits and dots (leading other characters skipped; the whole text when it has no such
// run), split on "." with empty pieces dropped, a piece too long to read counting 0. The lists
// are compared position by position, a missing part counting 0; equal lists are not older.
bool older(std::string_view a, std::string_view b);

}  // namespace Versions
