#include <cstring>

#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace EditsPayload {

uint16_t halfFromFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7fffffffu;

    if (magnitude >= 0x7f800000u) {
        if (magnitude == 0x7f800000u) return sign | 0x7c00u;
        // Keep the top payload bits and force the quiet bit, so no NaN turns into infinity.
        return uint16_t(sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu));
    }
    if (magnitude >= 0x477ff000u) return sign | 0x7c00u;  // 65520 and up round to infinity

    if (magnitude < 0x38800000u) {  // below 2^-14: a half subnormal or zero
        const uint32_t exponent = magnitude >> 23;
        const uint32_t shift = 126 - exponent;  // value / 2^-24 = mantissa >> shift
        if (shift > 24) return sign;
        const uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        uint32_t result = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (result & 1u))) ++result;
        return uint16_t(sign | result);
    }

    uint32_t result = (magnitude - 0x38000000u) >> 13;  // rebias the exponent, keep 10 mantissa bits
    const uint32_t rest = magnitude & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u))) ++result;  // a carry moves the exponent up
    return uint16_t(sign | result);
}

float floatFromHalf(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1fu;
    const uint32_t mantissa = half & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is mantissa x 2^-24, exact in a float.
            const float magnitude = float(mantissa) * 0x1p-24f;
            std::memcpy(&bits, &magnitude, sizeof bits);
            bits |= sign;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace EditsPayload
