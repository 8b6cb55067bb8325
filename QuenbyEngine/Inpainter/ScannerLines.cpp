// Automatic scanner-line removal: stripes of the luma along rows and columns, and lines that
// stand out in one colour channel only, found with strict thresholds and rebuilt by the stripe
// fill.

#include <cmath>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/StripeSupport.h"

namespace Inpainter {

// Each axis is handled on its own: luma stripes first, then the single-channel ones that pass the
// tests below, and one fill for the joint list. Searches read rgba while repairs go to into and
// out16, and result collects over both axes.
PixelSet removeScannerLines(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t> rgba,
                            int width, int height) {
    PixelSet result;
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<Stripe> list =
            StripeSupport::findInPicture(rgba, width, height, -1, axis, std::nullopt, 6.0, 5.0).stripes;
        // This copy is taken before channel stripes join the list, so the wider margin below
        // applies to luma lines only. A luma stripe at 100 rules out channel stripes at 98..102,
        // while one taken from another channel rules out just its own line.
        std::vector<int64_t> lumaLines;
        for (const Stripe& s : list) lumaLines.push_back(s.line);
        std::array<StripeSupport::Search, 3> channel;
        for (int c = 0; c < 3; ++c)
            channel[size_t(c)] = StripeSupport::findInPicture(rgba, width, height, c, axis, std::nullopt, 6.0, 5.0);
        for (int c = 0; c < 3; ++c)
            for (Stripe& stripe : channel[size_t(c)].stripes) {
                const int64_t k = stripe.line;
                bool apart = true;
                for (int64_t line : lumaLines) apart = apart && std::abs(line - k) > 2;
                for (const Stripe& s : list) apart = apart && s.line != k;
                // The line must be at least twice as strong here as in either other channel: a
                // detail of 12 allows them 6.
                const double own = std::fabs(channel[size_t(c)].detail[size_t(k)]) / 2;
                for (int o = 0; o < 3; ++o)
                    if (o != c) apart = apart && own >= std::fabs(channel[size_t(o)].detail[size_t(k)]);
                if (!apart) continue;
                dlog("destripe: line " + std::to_string(k) + " (axis " + std::to_string(axis) + ") found in channel " +
                     "RGB"[c] + " only");
                list.push_back(std::move(stripe));
            }
        if (!list.empty()) fillStripes(into, out16, rgba, width, height, list, axis, result);
    }
    return result;
}

}  // namespace Inpainter
