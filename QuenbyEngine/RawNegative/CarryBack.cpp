// Repaired positive samples back to sensor samples: the window run backwards, black added back,
// the linearisation table undone, written only where the repair changed something.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/RawNegative/RawNegative.h"

// Every sample where the repaired picture differs from the positive is taken back through gamma,
// the log window, black level and linearisation table, the reverse of the order in which the
// constructor and softPositive applied them. Sizes are checked before anything is written, so a
// throw leaves the raw array as it was. The result also names the touched tiles.
RawNegative::CarriedBack RawNegative::carryBack(std::span<const uint16_t> positive, std::span<const uint16_t> repaired,
                                                std::vector<uint16_t>& into) const {
    CarriedBack out;
    const int64_t pixels = width * height;
    if (pixels == 0) return out;
    const int64_t S = layout.samples;
    if (int64_t(positive.size()) != pixels * 4 || int64_t(repaired.size()) != pixels * 4 ||
        int64_t(into.size()) < layout.width * layout.height * S || layout.tileW <= 0 || layout.tileH <= 0)
        throw DNGFile::Failure::unsupported("repaired picture does not fit the raw image");
    const std::vector<uint16_t>* table =
        cal.linearization && !cal.linearization->empty() ? &*cal.linearization : nullptr;

    for (int64_t p = 0; p < pixels; ++p) {
        const int64_t x = p % width, y = p / width;
        // On a mosaic only the filtered colour was measured: a blue site looks at c = 2 alone, and
        // repairs to its interpolated red and green are dropped.
        const int first = site ? (*site)[size_t(p)] : 0, last = site ? first : 2;
        for (int c = first; c <= last; ++c) {
            const size_t i = size_t(p * 4 + c);
            if (repaired[i] == positive[i]) continue;
            double b = double(repaired[i]) / 65535.0;
            if (gamma[size_t(c)] != 1) b = std::pow(b, 1.0 / gamma[size_t(c)]);
            const double span = hi[size_t(c)] - lo[size_t(c)];
            // With lo 2 and hi 8 on a negative, b = 0.25 gives L = 6.5, which softPositive maps to
            // 0.25 again.
            const double L = positiveCapture ? lo[size_t(c)] + b * span : hi[size_t(c)] - b * span;
            const int64_t s = site ? 0 : c;
            double v = std::exp(L) + cal.blackAt(y, x, s, S);
            if (table) v = double(inverse(*table, v));
            v = std::round(v);
            const double white = std::min(s < int64_t(cal.white.size()) ? cal.white[size_t(s)] : 65535.0, 65535.0);
            // Not-a-number (a window restored with lo = hi and infinities) counts as below range.
            const uint16_t value = !(v > 0) ? 0 : v > white ? uint16_t(std::max(white, 0.0)) : uint16_t(v);
            const int64_t row = cal.activeTop + y, col = cal.activeLeft + x;
            into[size_t((row * layout.width + col) * S + s)] = value;
            // Tiles count from the raw image's corner: row 300, column 600 with 256 x 256 tiles, 4
            // across, is tile 1 * 4 + 2 = 6.
            out.tiles.insert((row / layout.tileH) * layout.across + col / layout.tileW);
            ++out.sites;
        }
    }
    return out;
}
