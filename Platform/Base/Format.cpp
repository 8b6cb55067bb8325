/*
 * Builds printf-style strings of any length by measuring first and writing second, and formats the
 * current UTC time.
 */
#include "Platform/Base/Format.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace Text {

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    // The measuring call uses up `args`, so the writing call needs its own copy.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(size > 0 ? size_t(size) : 0, '\0');
    // The extra byte is the string's own terminator.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string isoNowUTC() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace Text
