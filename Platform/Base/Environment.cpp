/*
 * Reads environment variables and parses numbers strictly. The typed readers all go through `env`,
 * and the numeric ones pass its text on to the parsers, so an absent key and an unreadable number
 * both come back as nullopt.
 */
#include "Platform/Base/Environment.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace Switches {

std::optional<std::string> env(std::string_view key) {
    const std::string name(key);
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

std::optional<int64_t> parseInt(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Catches both an empty text and a lone sign.
    if (i == text.size()) return std::nullopt;
    // Accumulate towards the negative side so that INT64_MIN parses too.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The division rounds
        // towards zero: at -922337203685477580 a further 8 still fits and gives INT64_MIN, while a
        // 9 is refused.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // 9223372036854775808 without a minus has no positive 64-bit form.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod would skip leading blanks by itself, so they are refused here; the end check below
    // catches trailing ones.
    if (std::isspace(first)) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

bool envIs(std::string_view key, std::string_view value) {
    auto found = env(key);
    return found && *found == value;
}

bool envFlagOn(std::string_view key) { return envIs(key, "1"); }

bool envFlagNotOff(std::string_view key) { return !envIs(key, "0"); }

std::optional<int64_t> envInt(std::string_view key) {
    auto found = env(key);
    return found ? parseInt(*found) : std::nullopt;
}

std::optional<double> envDouble(std::string_view key) {
    auto found = env(key);
    return found ? parseDouble(*found) : std::nullopt;
}

}  // namespace Switches
