#pragma once

// What the roll-line sources share: the view of a frame as lines across an axis and entry checks.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/Base/Failure.h"
#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/RollLines/RollLines.h"

namespace RollLines {

// A frame seen as N lines of L positions across `axis`; `at(i, p, c)` is the index into `v`.
struct Lines {
    Lines(const Frame& frame, Axis axis)
        : rows(axis == Axis::rows), w(frame.w), N(rows ? frame.h : frame.w), L(rows ? frame.w : frame.h) {}
    size_t at(int64_t i, int64_t p, int64_t c) const { return size_t((rows ? i * w + p : p * w + i) * 3 + c); }
    bool rows;
    int64_t w, N, L;
};

// A frame whose values cover its size; throws `Failure` otherwise.
inline void checkFrame(const char* operation, const Frame& frame) {
    const int64_t n = PixelCount::checked(operation, frame.w, frame.h);
    PixelCount::require(operation, "frame", frame.v.size(), 3 * n);
}

// A band whose lines lie inside the frame; throws `Failure` otherwise.
inline void checkBand(const char* operation, const Band& band, int64_t lines) {
    if (band.start < 0 || band.end < band.start || band.end >= lines)
        throw Failure(std::string(operation) + ": band " + std::to_string(band.start) + "-" +
                      std::to_string(band.end) + " is not inside the " + std::to_string(lines) + " lines of its axis");
}

// A band's shape must hold (end - start + 1) x L x 3 values.
inline void checkShape(const char* operation, const Band& band, int64_t L, size_t have) {
    const int64_t need = (band.end - band.start + 1) * L * 3;
    if (int64_t(have) != need)
        throw Failure(std::string(operation) + ": shape holds " + std::to_string(have) + " values, band " +
                      std::to_string(band.start) + "-" + std::to_string(band.end) + " needs " + std::to_string(need));
}

}  // namespace RollLines
