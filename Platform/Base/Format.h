#pragma once

// printf-style formatting into a string, for log lines and failure texts, and the time stamps
// they carry.

#include <string>

namespace Text {

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);

// The time now in ISO 8601, UTC, to the second ("2025-03-01T09:30:00Z").
std::string isoNowUTC();

}  // namespace Text
