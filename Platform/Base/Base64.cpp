/*
 * Converts bytes to padded base64 text and back, three bytes to four characters. Both directions
 * rest on the one alphabet string: encoding indexes it directly, and decoding inverts it into a
 * lookup table. Each group passes through a 24-bit integer, from which the pieces of 6 or 8 bits
 * are shifted out.
 */
#include "Platform/Base/Base64.h"

#include <array>

namespace Base64 {

static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may remain; the missing ones count as zero bits and '=' fills the group.
    // The single byte 0x4D gives 19 and 16, so "TQ==".
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    // Built once, on the first call; -1 marks a character outside the alphabet.
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only in the last two places of the last group; elsewhere '=' meets
            // the table's -1 and is refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            // Nothing may follow a '=' but another '=', so "TQ=x" is refused.
            if (pad > 0) return std::nullopt;
            v[k] = table[static_cast<uint8_t>(c)];
            if (v[k] < 0) return std::nullopt;
        }
        uint32_t word = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(word >> 16));
        // Each '=' takes away one output byte: "TQ==" yields only 0x4D.
        if (pad < 2) out.push_back(static_cast<uint8_t>(word >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(word));
    }
    return out;
}

}  // namespace Base64
