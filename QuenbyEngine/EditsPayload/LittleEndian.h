#pragma once

// Little-endian reads and appends shared by the saved-edit codecs. Readers trust their offsets:
// callers check lengths first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace EditsPayload::LittleEndian {

template <typename T>
inline T read(std::span<const uint8_t> data, size_t offset) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= T(data[offset + i]) << (8 * i);
    return value;
}

template <typename T>
inline void append(std::vector<uint8_t>& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

// Sets *why (when asked for) and answers nothing: the decoders' one way to refuse.
inline std::nullopt_t refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return std::nullopt;
}

}  // namespace EditsPayload::LittleEndian
