#pragma once

// A colour as the element layer takes it: 8-bit red, green, blue and alpha (255 opaque). Plain
// data with no Qt type, so that palettes and other headless code can hold colours.

#include <cstdint>

namespace UI {

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;

    static constexpr Color rgb(uint32_t hex) {
        return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), 255};
    }
    static constexpr Color argb(uint32_t hex) {
        return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), uint8_t(hex >> 24)};
    }
    constexpr Color withAlpha(uint8_t alpha) const { return {r, g, b, alpha}; }
    constexpr bool operator==(const Color&) const = default;
};

inline constexpr Color transparent{0, 0, 0, 0};
inline constexpr Color black{0, 0, 0, 255};
inline constexpr Color white{255, 255, 255, 255};

}  // namespace UI
