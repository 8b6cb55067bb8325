// The post pass over the 2x prepass's fills: the level match and the grain distribution match at
// native scale over only the pixels the prepass filled, with cautious settings (flat pixels only,
// shifts of at most 4 levels, no side split, film on tonal edges left out of the grain measures).

#include <chrono>
#include <cmath>

#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

std::optional<double> postLevelCap() {
    static Switches::Once<std::optional<double>> once([]() -> std::optional<double> {
        const std::optional<double> v = Switches::envDouble("QUENBY_POST_LEVELCAP");
        if (!v || std::isnan(*v)) return 4.0;
        return *v > 0 ? v : std::nullopt;
    });
    return once.get();
}

double postFlatSpread() {
    static Switches::Once<double> once([] {
        const std::optional<double> v = Switches::envDouble("QUENBY_POST_FLAT_SPREAD");
        return v && !std::isnan(*v) ? *v : 10.0;
    });
    return once.get();
}

bool postLevelFlatOnly() {
    static Switches::Once<bool> once([] { return Switches::envFlagNotOff("QUENBY_POST_LEVEL_FLAT"); });
    return once.get();
}

bool postSideSplit() {
    static Switches::Once<bool> once([] { return Switches::envFlagOn("QUENBY_POST_SIDE"); });
    return once.get();
}

bool postGrainEdgeX() {
    static Switches::Once<bool> once([] { return Switches::envFlagNotOff("QUENBY_POST_GRAIN_EDGEX"); });
    return once.get();
}

void postPassOver2xFills(const PixelSet& pixels, std::span<uint8_t> out, std::span<uint16_t> out16,
                         std::span<const uint8_t> rgba, int width, int height, std::span<const uint8_t> mask,
                         std::optional<std::span<const uint8_t>> unreliable) {
    if (pixels.empty() || Switches::envIs("QUENBY_SMALL2X_POST", "0")) return;
    const auto start = std::chrono::steady_clock::now();
    Holes holes;
    holes.indices = pixels;
    std::sort(holes.indices.begin(), holes.indices.end());
    holes.slot = Slot(holes.indices);
    Labels labels = labelComponents(holes.indices, holes.slot, width, mask);
    holes.componentOf = std::move(labels.componentOf);
    holes.boxes = std::move(labels.boxes);
    if (!Switches::envIs("QUENBY_NOLEVEL", "1"))
        levelMatch(out, out16, rgba, width, height, mask, holes, {}, levelMatchMaxPx(), postLevelCap(), postSideSplit(),
                   postLevelFlatOnly());
    const std::optional<BoolMask> film = filmMap(mask, unreliable);
    matchGrainDistribution(out, out16, rgba, width, height, mask, holes, {},
                           film ? std::optional<std::span<const uint8_t>>(*film) : std::nullopt, postGrainEdgeX());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    dlog("small2x: native-scale level + grain over " + std::to_string(holes.indices.size()) + " px in " +
         std::to_string(holes.boxes.size()) + " comp(s), " + std::to_string(ms.count()) + " ms");
}

}  // namespace Inpainter
