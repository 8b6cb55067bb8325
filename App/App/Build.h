#pragma once

// What this build is: its version, and when and from what it was made.

#include <string>

namespace Build {

inline constexpr const char* version = "1.0.35";
std::string stamp();

}  // namespace Build
