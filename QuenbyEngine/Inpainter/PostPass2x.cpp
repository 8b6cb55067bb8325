// The post pass over the 2x prepass's fills: the level match and the grain distribution match at
// native scale over only the pixels the prepass filled, with cautious settings (flat pixels only,
// shifts of at most 4 levels, no side split, film on tonal edges left out of the grain measures).

#include <chrono>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

void postPassOver2xFills(const PixelSet& pixels, const StageImage& image,
                         std::optional<std::span<const uint8_t>> unreliable, const InpaintParams& params) {
    const RoutingParams& route = params.routing;
    const LevelParams& level = params.level;
    if (pixels.empty() || !level.postPass) return;
    const auto start = std::chrono::steady_clock::now();
    Holes holes;
    holes.indices = pixels;
    std::sort(holes.indices.begin(), holes.indices.end());
    holes.slot = Slot(holes.indices);
    Labels labels = labelComponents(holes.indices, holes.slot, image.width, image.mask);
    holes.componentOf = std::move(labels.componentOf);
    holes.boxes = std::move(labels.boxes);
    if (route.level)
        levelMatch({image.into, image.out16, image.rgba, image.width, image.height, image.mask}, holes, {},
                   {route.levelMatchMaxPx, level.postCap, level.postSide, level.postFlatOnly}, {}, level);
    const std::optional<BoolMask> film = filmMap(image.mask, unreliable);
    matchGrainDistribution({image.into, image.out16, image.rgba, image.width, image.height, image.mask}, holes, {},
                           film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt, level.postGrainEdgeX,
                           params.grain);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    dlog("small2x: native-scale level + grain over " + std::to_string(holes.indices.size()) + " px in " +
         std::to_string(holes.boxes.size()) + " comp(s), " + std::to_string(ms.count()) + " ms");
}

}  // namespace Inpainter
