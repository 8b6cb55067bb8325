#pragma once

// What the rebate model's line fit hands its rebuilding.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

enum class CornerMode { convex, concave };

// The signed distance from the edge of (x, y) and the line it comes from: one line alone, or of
// two the nearer (convex corner) or the farther (concave), line 0 on a tie.
std::pair<double, int> distK(const std::vector<EdgeLine>& lines, double x, double y, CornerMode mode);

// The value of rank count / 2 of the ascending sort; nothing for no values.
std::optional<double> upperMedian(std::vector<double> values);

// The model's 64-bit linear congruential generator; a draw is the state's top 31 bits.
struct Lcg {
    uint64_t state;
    explicit Lcg(uint64_t seed) : state(seed) {}
    uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    }
};

struct SynthesisInput {
    std::span<const uint8_t> pic;
    std::optional<std::span<const uint16_t>> pic16;
    std::span<const uint8_t> hole;
    std::span<const uint8_t> stroke;
    int64_t cw = 0, ch = 0;
    const std::vector<EdgeLine>& lines;  // one or two
    CornerMode mode;
    const BoolMask& ring;
    const FloatPlane& bg;
    const BoolMask& both;  // hole or stroke
};

struct Synthesis {
    std::vector<uint8_t> out8;
    std::optional<std::vector<uint16_t>> out16;
    BoolMask synth, keep;
    std::vector<double> dist;
    FloatPlane fit;
    int64_t rebuilt = 0, withGrain = 0, kept = 0;
    double residual = 0;
};

// Rebuilds the stroke from the edge's measured profile, residual offsets and donor grain; nothing
// when the profile cannot be measured or misses the film (logged).
std::optional<Synthesis> synthesise(const SynthesisInput& in);

}  // namespace LiveHeal
