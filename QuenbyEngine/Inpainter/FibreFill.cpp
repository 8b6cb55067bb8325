// Fibre fill: each pixel of a thin mark takes the per-channel median of the unrepaired film in a
// small square around it, the square widened where the mark is locally thicker. Every value is
// read from the unrepaired picture, so pixels are independent and run side by side.

#include <algorithm>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

using InpaintSupport::contains;

// A pixel's window grows until it holds film; that film's median goes to `into`, and to `out16`
// when the image has one. Rounding up keeps the short last chunk: 600 pixels give 855 / 256 = 3
// chunks, the third with 88.
void fiberFill(const StageImage& image, const PixelSet& pixels, const PixelSet& exclude) {
    if (pixels.empty()) return;
    constexpr size_t kChunk = 256;
    const size_t chunks = (pixels.size() + kChunk - 1) / kChunk;
    // Each chunk counts in its own slot, so chunks running side by side need no lock; the totals
    // are summed afterwards.
    std::vector<int64_t> widened(chunks, 0), withoutFilm(chunks, 0);
    Dispatch::concurrentPerform(chunks, [&](size_t chunk) {
        std::vector<PixelIndex> candidates;
        std::vector<uint8_t> values;
        const size_t end = std::min(pixels.size(), (chunk + 1) * kChunk);
        for (size_t k = chunk * kChunk; k < end; ++k) {
            const PixelIndex p = pixels[k];
            const int64_t x = p % image.width, y = p / image.width;
            int64_t r = 4;
            for (;;) {
                candidates.clear();
                for (int64_t yy = std::max<int64_t>(0, y - r); yy <= std::min<int64_t>(image.height - 1, y + r); ++yy)
                    for (int64_t xx = std::max<int64_t>(0, x - r); xx <= std::min<int64_t>(image.width - 1, x + r);
                         ++xx) {
                        const PixelIndex q = PixelIndex(yy * image.width + xx);
                        // Pixels still to be filled, masked or excluded are no film, so none of
                        // them can feed a median.
                        if (image.mask[size_t(q)] || contains(pixels, q) || contains(exclude, q)) continue;
                        candidates.push_back(q);
                    }
                // One film pixel is enough to stop. The half-width runs 4, 8, 12 up to 24, that is
                // from 9 x 9 to 49 x 49 pixels.
                if (!candidates.empty() || r >= 24) break;
                r += 4;
            }
            // A pixel that finds nothing even at 24 counts both here and as without film.
            if (r > 4) ++widened[chunk];
            if (candidates.empty()) {
                // Nothing is written for this pixel, so the output keeps what it already held.
                ++withoutFilm[chunk];
                continue;
            }
            const size_t base = size_t(p) * 4;
            for (size_t c = 0; c < 3; ++c) {
                values.clear();
                for (PixelIndex q : candidates) values.push_back(image.rgba[size_t(q) * 4 + c]);
                // Only the middle rank is needed, so no full sort. An even count takes the upper
                // middle: 10, 20, 30, 40 gives 30.
                std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() / 2), values.end());
                const uint8_t v = values[values.size() / 2];
                image.into[base + c] = v;
                // 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535.
                if (!image.out16.empty()) image.out16[base + c] = uint16_t(v * 257);
            }
            if (!image.out16.empty()) image.out16[base + 3] = 65535;
        }
    });
    int64_t wide = 0, none = 0;
    for (size_t c = 0; c < chunks; ++c) {
        wide += widened[c];
        none += withoutFilm[c];
    }
    if (wide >= 1 || none >= 1)
        dlog("fiberfill: " + std::to_string(pixels.size()) + " px, window widened for " + std::to_string(wide) +
             ", no film within 24 px for " + std::to_string(none));
}

}  // namespace Inpainter
