#pragma once

// 32 bits of an FNV-1a hash of a result's bytes (repaired pixels, a map), to tell at a glance
// that two builds answer alike; printed in full as hex in a benchmark's label, since a counter
// shows six digits.

#include <cstdint>
#include <cstdio>
#include <string>

class Fnv {
public:
    void mix(const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i) h_ = (h_ ^ p[i]) * 1099511628211ull;
    }
    uint32_t value() const { return uint32_t(h_ ^ (h_ >> 32)); }

private:
    uint64_t h_ = 1469598103934665603ull;
};

inline std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}
