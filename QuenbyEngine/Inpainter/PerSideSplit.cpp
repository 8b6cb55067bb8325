// The per-side split of a large hole across a soft tonal ramp: the film's smooth luma surface
// divides the hole at the middle of its tonal range into a dark and a light side, which the
// core then fills one after the other, each blind to the other, so the network does not blend
// the two tones across the hole.

#include <algorithm>
#include <cmath>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {


// Estimates the film's luma under the hole from the unmasked pixels around it, then tests whether
// that surface spans a wide range without a steep step. If so, the hole's pixels are shared out
// between split.a (darker) and split.b (lighter); otherwise nothing is returned. It only reads its
// inputs.
std::optional<SideSplit> perSideSplit(std::span<const uint8_t> rgba, int width, int height,
                                      std::span<const uint8_t> mask, std::span<const PixelIndex> indices) {
    if (indices.size() < 400 || width <= 0 || height <= 0) return std::nullopt;
    const int64_t n = int64_t(width) * height;
    if (rgba.size() < size_t(4 * n) || mask.size() < size_t(n)) return std::nullopt;
    // Indices are checked before use because they later address the crop's planes directly; the
    // size check above covers only the buffers.
    if (std::any_of(indices.begin(), indices.end(), [n](PixelIndex p) { return p < 0 || p >= n; }))
        return std::nullopt;
    const InpaintSupport::Window box = InpaintSupport::boundsOf(indices, width);
    const int x0 = int(std::max<int64_t>(box.x0 - 40, 0)), x1 = int(std::min<int64_t>(box.x1 + 40, width - 1));
    const int y0 = int(std::max<int64_t>(box.y0 - 40, 0)), y1 = int(std::min<int64_t>(box.y1 + 40, height - 1));
    const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    if (cw < 9 || ch < 9) return std::nullopt;
    FloatPlane L(size_t(cw) * size_t(ch)), W(L.size());
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const size_t p = size_t(y0 + y) * size_t(width) + size_t(x0 + x), q = size_t(y) * cw + size_t(x);
            // Masked pixels keep zero luma and zero weight, so the mark's own tone never enters
            // the surface.
            if (mask[p]) continue;
            const uint8_t* px = rgba.data() + 4 * p;
            L[q] = 0.299f * float(px[0]) + 0.587f * float(px[1]) + 0.114f * float(px[2]);
            W[q] = 1.0f;
        }
    // Blurring luma and weight alike and dividing gives the mean of the film pixels alone. Where a
    // quarter of the blur's weight falls on film of luma 120, num is 30 and den 0.25, and 30 /
    // 0.25 is 120 again.
    const FloatPlane num = Imaging::boxBlur(Imaging::boxBlur(L, cw, ch, 12), cw, ch, 12);
    const FloatPlane den = Imaging::boxBlur(Imaging::boxBlur(W, cw, ch, 12), cw, ch, 12);
    FloatPlane surf(L.size());
    for (size_t q = 0; q < surf.size(); ++q) surf[q] = den[q] > 0.001f ? num[q] / den[q] : 0.0f;
    auto cropIndex = [&](PixelIndex p) { return size_t(p / width - y0) * cw + size_t(p % width - x0); };

    std::vector<float> values, slopes;
    for (PixelIndex p : indices) {
        const int x = p % width - x0, y = p / width - y0;
        // The central differences below need a neighbour on each side. Pixels on the crop's rim,
        // which occur only where the hole touches the picture's border, are left out of the
        // statistics but still get a side later.
        if (x < 1 || x >= cw - 1 || y < 1 || y >= ch - 1) continue;
        const size_t q = cropIndex(p);
        values.push_back(surf[q]);
        const float dx = surf[q + 1] - surf[q - 1], dy = surf[q + size_t(cw)] - surf[q - size_t(cw)];
        slopes.push_back(0.5f * std::sqrt(dx * dx + dy * dy));
    }
    if (values.size() < 200) return std::nullopt;
    std::sort(values.begin(), values.end());
    std::sort(slopes.begin(), slopes.end());
    const size_t count = values.size();
    // The two lists are sorted separately, so equal ranks do not belong to the same pixel. With
    // 1000 values the ranks are 100 and 900.
    const float p10 = values[count / 10], p90 = values[(9 * count) / 10], grad90 = slopes[(9 * count) / 10];
    const float range = p90 - p10;
    if (range < 35.0f || grad90 > 6.0f) return std::nullopt;
    const float mid = (p10 + p90) / 2;
    SideSplit split;
    // With p10 80 and p90 130 the range is 50 and mid 105: a surface of 104 goes to a, exactly 105
    // to b. Each index lands in one list, in its incoming order.
    for (PixelIndex p : indices) (surf[cropIndex(p)] < mid ? split.a : split.b).push_back(p);
    const size_t a = split.a.size(), b = split.b.size();
    // Each side needs at least 15% of the hole: of 1000 px, 149 on one side gives 14900 < 15000
    // and no split, while 150 passes.
    if (a + b == 0 || std::min(a, b) * 100 < 15 * (a + b)) return std::nullopt;
    dlog(InpaintSupport::format("perside: range %.0f grad90 %.1f mid %.0f -> %zu dark / %zu light", double(range),
                                double(grad90), double(mid), a, b));
    return split;
}

}  // namespace Inpainter
