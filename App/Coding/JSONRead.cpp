#include "App/Coding/JSONRead.h"

#include <cmath>
#include <limits>

using nlohmann::json;

namespace JSONRead {

std::optional<int64_t> integer(const json& value) {
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // -2^63 is exact as a double; 2^63 is the first value that no longer fits.
        if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

std::optional<double> real(const json& value) {
    if (!value.is_number()) return std::nullopt;
    double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<bool> boolean(const json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::string> text(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::vector<std::string>> textList(const json& value) { return list<std::string>(value, text); }

std::optional<std::map<std::string, bool>> booleanMap(const json& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, bool> out;
    for (const auto& [key, item] : value.items()) {
        if (!item.is_boolean()) return std::nullopt;
        out.emplace(key, item.get<bool>());
    }
    return out;
}

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool allNumbersFinite(const json& value) {
    // Iterative, so that no stored record can exhaust the stack.
    std::vector<const json*> pending{&value};
    while (!pending.empty()) {
        const json* node = pending.back();
        pending.pop_back();
        if (node->is_number_float() && !std::isfinite(node->get<double>())) return false;
        if (node->is_structured())
            for (const auto& child : *node) pending.push_back(&child);
    }
    return true;
}

}  // namespace JSONRead
