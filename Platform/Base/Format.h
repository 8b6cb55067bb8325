#pragma once

// printf-style formatting into a string, for log lines and failure texts.

#include <string>

namespace Text {

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);

}  // namespace Text
