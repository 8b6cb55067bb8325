#pragma once

// Tolerant reads of single JSON values for stored records. Each reader gives nullopt when the
// value is not of the asked type, so the caller can fall back to the field's default:
//   integer  a whole number that fits in 64 bits, also when written with a fraction or an
//            exponent ("5.0", "1e3"); anything else (text, Boolean, 5.5, 2^63) is refused
//   real     any finite number; integers are widened
//   boolean  only true and false (not 0/1, not "yes")
//   text     only a JSON string
// Lists and maps fail as a whole when one element fails.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace JSONRead {

std::optional<int64_t> integer(const nlohmann::json& value);
std::optional<double> real(const nlohmann::json& value);
std::optional<bool> boolean(const nlohmann::json& value);
std::optional<std::string> text(const nlohmann::json& value);
std::optional<std::vector<std::string>> textList(const nlohmann::json& value);
std::optional<std::map<std::string, bool>> booleanMap(const nlohmann::json& value);

// A list of records, each decoded by `decode` (which gives nullopt on failure).
template <typename T, typename Decode>
std::optional<std::vector<T>> list(const nlohmann::json& value, Decode decode) {
    if (!value.is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        std::optional<T> decoded = decode(item);
        if (!decoded) return std::nullopt;
        out.push_back(std::move(*decoded));
    }
    return out;
}

// The value under `key` of an object, or nullptr when the key is absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// True when every number in the tree is finite (JSON has no form for the others).
bool allNumbersFinite(const nlohmann::json& value);

}  // namespace JSONRead
