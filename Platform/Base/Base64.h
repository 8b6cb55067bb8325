#pragma once

// Standard base64 (RFC 4648, with padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Base64 {

std::string encode(std::span<const uint8_t> bytes);
// nullopt when `text` is not valid padded base64 (line breaks are not accepted).
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace Base64
