// Chroma localisation: cloned pixels whose colour is off from the film around their mark take
// the local film's colour differences (R - G, B - G) while keeping their luma.

#include <algorithm>
#include <cmath>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

// Measures the mean R - G and B - G of the usable film around each pixel of `comp`, and rewrites
// the pixels whose own differences stray from it by more than the limit. The film is read from
// `image.rgba`, the pixels to judge from `image.into`, and the corrected values go to `into` and
// `out16` through writeChannel. All sums are finished before the first write, so no correction
// feeds into a later mean. Returns how many pixels were changed.
int64_t localizeChroma(std::span<const PixelIndex> comp, const StageImage& image,
                       const PixelSet& excluded, const CloneParams& params) {
    const double limit = params.chromaLimit;
    if (!(limit > 0) || comp.empty()) return 0;
    const InpaintSupport::Window bounds = InpaintSupport::boundsOf(comp, image.width);
    // The margin equals the box radius of 8 used below, so a window is cut short only where the
    // image itself ends.
    const int64_t x0 = std::max<int64_t>(0, bounds.x0 - 8), y0 = std::max<int64_t>(0, bounds.y0 - 8);
    const int64_t x1 = std::min<int64_t>(image.width - 1, bounds.x1 + 8),
                  y1 = std::min<int64_t>(image.height - 1, bounds.y1 + 8);
    const int bw = int(x1 - x0 + 1), bh = int(y1 - y0 + 1);
    const size_t cells = size_t(bw) * size_t(bh);
    std::vector<double> cr(cells, 0.0), cb(cells, 0.0), weight(cells, 0.0);
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
            const int64_t p = y * image.width + x;
            // Skipped pixels stay 0 in all three planes, so dividing by the summed weight gives a
            // mean over the counted film alone.
            if (image.mask[size_t(p)] || InpaintSupport::contains(excluded, PixelIndex(p))) continue;
            const size_t k = size_t((y - y0) * bw + (x - x0));
            const uint8_t* px = image.rgba.data() + 4 * p;
            cr[k] = double(px[0]) - double(px[1]);
            cb[k] = double(px[2]) - double(px[1]);
            weight[k] = 1;
        }
    const std::vector<double> sumCr = Imaging::boxSum(cr, bw, bh, 8), sumCb = Imaging::boxSum(cb, bw, bh, 8),
                              count = Imaging::boxSum(weight, bw, bh, 8);
    int64_t changed = 0;
    for (PixelIndex p : comp) {
        const size_t k = size_t((p / image.width - y0) * bw + (p % image.width - x0));
        if (count[k] < 12) continue;
        const double lr = sumCr[k] / count[k], lb = sumCb[k] / count[k];
        const size_t base = size_t(p) * 4;
        const double r = image.into[base], g = image.into[base + 1], b = image.into[base + 2];
        if (!(std::max(std::fabs(r - g - lr), std::fabs(b - g - lb)) > limit)) continue;
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        // The luma weights add up to 1, so solving for green keeps y. For (120, 100, 90) with lr =
        // 10 and lb = -5, y is 104.84 and g2 is 102.42, giving about (112.42, 102.42, 97.42),
        // again of luma 104.84.
        const double g2 = y - 0.299 * lr - 0.114 * lb;
        InpaintSupport::writeChannel(image.into, image.out16, base, g2 + lr);
        InpaintSupport::writeChannel(image.into, image.out16, base + 1, g2);
        InpaintSupport::writeChannel(image.into, image.out16, base + 2, g2 + lb);
        ++changed;
    }
    return changed;
}

}  // namespace Inpainter
