#pragma once

// The heal driver's working planes, shared with its same-side stage.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

struct HealCrop {
    const FillInput& in;
    const HealParams& params;
    int64_t cw = 0, ch = 0, n = 0;
    std::vector<uint8_t> work8, first8;
    std::optional<std::vector<uint16_t>> work16, first16;
    const std::unordered_set<int64_t>* pinned = nullptr;

    int64_t full(int64_t i) const { return (in.y0 + i / cw) * in.w + in.x0 + i % cw; }
    bool isPinned(int64_t i) const { return pinned && pinned->count(full(i)) > 0; }
    // The crop pixel takes the picture's pixel (all four channels; the 16-bit copy too).
    void takePicture(int64_t i);
    // The crop pixel takes its first-read value back.
    void takeFirst(int64_t i);
};

int64_t countOf(const BoolMask& m);

struct SameSide {
    BoolMask keep;      // write pixels left as picture; empty: none
    BoolMask replaced;  // context replaced from same-side donors; empty: none
    std::optional<RebateModel> model;
};

// The heal's same-side analysis at an edge between two levels: may change the working crop's
// context and add left-out stroke (`footprint`) pixels to `hole`.
SameSide sameSideAnalysis(HealCrop& crop, BoolMask& hole, const BoolMask& write, const BoolMask& footprint);

std::string printed(const char* pattern, double value);

}  // namespace LiveHeal
