// The stripe fill: each stripe line is rebuilt from the clean lines beside it, but held within 4
// levels of its own content once its offset is taken off, so picture detail crossing the line
// is not smeared by the interpolation.

#include <cmath>
#include <string>

#include "QuenbyEngine/Base/PixelCount.h"
#include "QuenbyEngine/Inpainter/LineSupport.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

// Pixels are read from rgba and written to into and out16, so with separate buffers no rebuilt
// line feeds another. Only positions between a stripe's first and last flagged one are written;
// elsewhere both outputs stay as the caller left them.
void fillStripes(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba, int width,
                 int height, std::span<const Stripe> stripes, int axis, PixelSet& claimed) {
    const int64_t n = PixelCount::checked("fillStripes", width, height);
    PixelCount::require("fillStripes", "picture", rgba.size(), 4 * n);
    PixelCount::require("fillStripes", "output", into.size(), 4 * n);
    if (!out16.empty()) PixelCount::require("fillStripes", "16-bit output", out16.size(), 4 * n);
    const int64_t lines = axis == 0 ? height : width, length = axis == 0 ? width : height;
    std::set<int64_t> stripeLines;
    for (const Stripe& s : stripes) {
        for (int64_t line : {s.line, s.up, s.dn})
            if (line < 0 || line >= lines)
                throw Failure("fillStripes: stripe line " + std::to_string(line) + " outside 0.." +
                              std::to_string(lines - 1));
        // A longer flag list passes and its tail is ignored. All stripes are checked before the
        // first write, so a throw leaves the outputs untouched.
        if (int64_t(s.bad.size()) < length)
            throw Failure("fillStripes: stripe at line " + std::to_string(s.line) + " has " +
                          std::to_string(s.bad.size()) + " flags for " + std::to_string(length) + " positions");
        stripeLines.insert(s.line);
    }
    auto index = [&](int64_t line, int64_t x) { return axis == 0 ? line * width + x : x * width + line; };
    PixelList written;
    std::vector<double> pred(static_cast<size_t>(length)), r(static_cast<size_t>(length));
    for (const Stripe& stripe : stripes) {
        int64_t upper = stripe.up, lower = stripe.dn;
        while (upper >= 1 && stripeLines.count(upper)) --upper;
        while (lower < lines - 1 && stripeLines.count(lower)) ++lower;
        if (lower == upper) continue;  // a one-line axis: nothing to rebuild from
        const double wt = double(stripe.line - upper) / double(lower - upper);
        int64_t first = -1, last = -1;
        for (int64_t x = 0; x < length; ++x)
            if (stripe.bad[size_t(x)]) {
                // Only the two ends are kept, so unflagged gaps between them are rebuilt as well.
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        for (size_t c = 0; c < 3; ++c) {
            auto v = [&](int64_t line, int64_t x) { return double(rgba[size_t(index(line, x)) * 4 + c]); };
            for (int64_t x = 0; x < length; ++x) {
                pred[size_t(x)] = (1 - wt) * v(upper, x) + wt * v(lower, x);
                // Prediction minus own value, so adding the smoothed residual takes the offset
                // off.
                r[size_t(x)] = pred[size_t(x)] - v(stripe.line, x);
            }
            const std::vector<double> s = LineSupport::runMean(r, 50);
            for (int64_t x = first; x <= last; ++x) {
                const double cur = v(stripe.line, x) + s[size_t(x)];
                // With an own value of 90 and a mean residual of 10, cur is 100: a prediction of
                // 110 is cut to 104, one of 102 stays. The outer clamp matters when cur itself
                // leaves the byte range.
                const double value = std::clamp(std::clamp(pred[size_t(x)], cur - 4, cur + 4), 0.0, 255.0);
                const size_t at = size_t(index(stripe.line, x)) * 4 + c;
                into[at] = uint8_t(std::round(value));
                // Scaled from the unrounded value, so fractions survive; 255 becomes 65535.
                if (!out16.empty()) out16[at] = uint16_t(std::round(257 * value));
                if (c == 0) written.push_back(PixelIndex(index(stripe.line, x)));
            }
        }
        if (!out16.empty())
            for (int64_t x = first; x <= last; ++x) out16[size_t(index(stripe.line, x)) * 4 + 3] = 65535;
    }
    claimed = InpaintSupport::unite(claimed, InpaintSupport::makeSet(std::move(written)));
}

}  // namespace Inpainter
