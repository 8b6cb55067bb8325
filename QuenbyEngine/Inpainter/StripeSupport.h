#pragma once

// The stripe finder over a picture's own bytes, for the scanner-line repairs that would
// otherwise hold a whole plane of doubles per channel. Not part of the `Inpainter` interface.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "QuenbyEngine/Inpainter/Stages.h"

namespace StripeSupport {

// What one search found, with the line details d it measured (one per line, unwidened).
struct Search {
    std::vector<Inpainter::Stripe> stripes;
    std::vector<double> detail;
};

// `findStripes` on the luma (channel -1) or on channel 0..2 of an 8-bit RGBA picture, values as
// doubles on the fly.
Search findInPicture(std::span<const uint8_t> rgba, int64_t width, int64_t height, int channel, int axis,
                     const std::optional<std::set<int64_t>>& only, double minLevels, double minSigma);

// The number of true flags.
inline int64_t badCount(const Inpainter::Stripe& stripe) {
    int64_t n = 0;
    for (uint8_t b : stripe.bad) n += b != 0;
    return n;
}

}  // namespace StripeSupport
