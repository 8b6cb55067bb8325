// Real grain for fills that have a donor: the fine detail of the donor pixel (the pixel minus
// the film mean on a coarse lattice around it), centred per mark so it adds texture without
// shifting the tone.

#include <algorithm>

#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

// The result runs parallel to `indices`. An entry stays empty when its mark has no donor, the
// donor pixel lies too near the border, or too few film pixels surround it.
std::vector<std::optional<Residual>> transplantResiduals(std::span<const uint8_t> rgba, int width, int height,
                                                         std::span<const uint8_t> mask,
                                                         std::span<const PixelIndex> indices, const Labels& labels,
                                                         const std::vector<std::vector<std::pair<int, int>>>& donors) {
    std::vector<std::optional<Residual>> out(indices.size());
    // Each hole's residual reads the picture alone: blocks of holes are measured side by side.
    constexpr size_t kBlock = 4096;
    // The block count is rounded up: 5000 holes make two blocks, of 4096 and 904. Each block
    // writes only its own entries of `out`, so no lock is needed.
    Dispatch::concurrentPerform((indices.size() + kBlock - 1) / kBlock, [&](size_t block) {
        const size_t end = std::min(indices.size(), (block + 1) * kBlock);
        for (size_t k = block * kBlock; k < end; ++k) {
            // A negative label becomes a huge size_t, which the range test below rejects as well.
            const size_t c = size_t(labels.componentOf[k]);
            if (c >= donors.size() || donors[c].empty()) continue;
            // Only the first offset of the mark's list is used, so all its pixels take their grain
            // from one shifted area.
            const int dx = donors[c].front().first, dy = donors[c].front().second;
            // With width 100, index 2030 is column 30, row 20; an offset of (5, -3) leads to u =
            // 35, v = 17.
            const int64_t u = indices[k] % width + dx, v = indices[k] / width + dy;
            // The margin equals the lattice's reach, so the loops below need no bounds checks.
            if (u < 12 || u >= width - 12 || v < 12 || v >= height - 12) continue;
            double sum[3] = {0, 0, 0};
            int64_t film = 0;
            // Nine steps per axis give at most 81 samples; masked ones are left out of the mean.
            for (int64_t yy = v - 12; yy <= v + 12; yy += 3)
                for (int64_t xx = u - 12; xx <= u + 12; xx += 3) {
                    const int64_t p = yy * width + xx;
                    if (mask[size_t(p)]) continue;
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += rgba[size_t(4 * p + ch)];
                    ++film;
                }
            if (film <= 8) continue;
            const uint8_t* donor = rgba.data() + 4 * (v * width + u);
            Residual r;
            for (int ch = 0; ch < 3; ++ch) r[size_t(ch)] = float(double(donor[ch]) - sum[ch] / double(film));
            out[k] = r;
        }
    });
    // Centre per mark.
    std::vector<std::array<double, 3>> sums(labels.boxes.size(), {0, 0, 0});
    std::vector<int64_t> counts(labels.boxes.size(), 0);
    // Runs serially after all blocks have finished, because holes from different blocks can share
    // a mark and its sums.
    for (size_t k = 0; k < out.size(); ++k) {
        if (!out[k]) continue;
        const size_t c = size_t(labels.componentOf[k]);
        for (size_t ch = 0; ch < 3; ++ch) sums[c][ch] += (*out[k])[ch];
        ++counts[c];
    }
    for (size_t k = 0; k < out.size(); ++k) {
        if (!out[k]) continue;
        const size_t c = size_t(labels.componentOf[k]);
        // Residuals of 7.5, 4.5 and 3 have the mean 5 and become 2.5, -0.5 and -2. The count can't
        // be zero, since the pass above counted this very entry.
        for (size_t ch = 0; ch < 3; ++ch) (*out[k])[ch] = float((*out[k])[ch] - sums[c][ch] / double(counts[c]));
    }
    return out;
}

// Labels the holes and finds the donors itself, for callers that have neither. The donor lists are
// looked up by mark number, so they must come from the boxes of these same labels.
std::vector<std::optional<Residual>> transplantResiduals(std::span<const uint8_t> rgba, int width, int height,
                                                         std::span<const uint8_t> mask,
                                                         std::span<const PixelIndex> indices, const Slot& slot,
                                                         const CloneParams& params) {
    if (indices.empty()) return {};
    const Labels labels = labelComponents(indices, slot, width, mask);
    const auto donors = donorOffsets(rgba, width, height, mask, labels.boxes, 0, false, params);
    return transplantResiduals(rgba, width, height, mask, indices, labels, donors);
}

}  // namespace Inpainter
