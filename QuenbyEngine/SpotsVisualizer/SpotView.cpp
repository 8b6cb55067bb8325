/*
 * Turns the spot scores of a picture into a grey image or into lists of small marks. Both start
 * from `analyze`, which checks the size and drops the luminance plane, and both compare the scores
 * with the same lower-bounded threshold. A pixel is therefore non-zero in the image exactly when
 * it enters the mask from which marks are gathered.
 */
#include <algorithm>

#include "QuenbyEngine/Imaging/Imaging.h"
#include "QuenbyEngine/SpotsVisualizer/SpotChecks.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

namespace SpotsVisualizer {

namespace {

// Thresholds below 0.5 (and a threshold that is not a number) act as 0.5.
float barOf(float threshold) { return threshold >= 0.5f ? threshold : 0.5f; }

}  // namespace

std::optional<Analysis> analyze(std::span<const uint8_t> rgba, int64_t width, int64_t height) {
    const auto n = SpotChecks::pixelCount(rgba, width, height);
    if (!n) return std::nullopt;
    auto planes = SpotChecks::analyze(rgba, width, height, *n);
    return Analysis{std::move(planes.z), std::move(planes.hp)};
}

std::optional<std::vector<uint8_t>> renderGray(std::span<const uint8_t> rgba, int64_t width, int64_t height,
                                               float threshold) {
    const auto analysis = analyze(rgba, width, height);
    if (!analysis) return std::nullopt;
    const float t = barOf(threshold);
    std::vector<uint8_t> out(analysis->z.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const float z = analysis->z[i];
        // With t = 2 a score of 2 gives 96, 4 gives 96 + 79 = 175, and 6 or more gives 255. The
        // jump from 0 to 96 sets even the weakest spot apart from the background.
        out[i] = z < t ? 0 : uint8_t(96 + int(159.0f * std::min((z - t) / (2 * t), 1.0f)));
    }
    return out;
}

std::vector<PixelList> marks(std::span<const uint8_t> rgba, int64_t width, int64_t height, float threshold) {
    const auto analysis = analyze(rgba, width, height);
    if (!analysis) return {};
    const float t = barOf(threshold);
    BoolMask mask(analysis->z.size());
    // The score has no sign, so dark and bright pixels enter alike.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = analysis->z[i] >= t;
    const bool colour = SpotChecks::isColour(rgba, int64_t(mask.size()));
    std::vector<PixelList> kept;
    for (auto& component : Imaging::components(mask, width, height)) {
        if (component.size() < 2 || component.size() > 20) continue;
        const auto box = SpotChecks::boundingBox(component, width);
        if (box.longerSide() > 8 || !SpotChecks::centreInside(box, width, height)) continue;
        if (colour && !SpotChecks::greyEnough(rgba, width, height, component, analysis->hp)) continue;
        kept.push_back(std::move(component));
    }
    return kept;
}

}  // namespace SpotsVisualizer
