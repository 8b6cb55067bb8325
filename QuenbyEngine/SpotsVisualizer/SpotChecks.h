#pragma once

// Shared steps of the spot view, the marks and the pinhole finder (internal to SpotsVisualizer).

#include <cstdint>
#include <optional>
#include <span>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace SpotChecks {

// width x height when the picture is not empty, fits a pixel index and `rgba` holds it.
std::optional<int64_t> pixelCount(std::span<const uint8_t> rgba, int64_t width, int64_t height);

// 0.299 R + 0.587 G + 0.114 B per pixel.
FloatPlane luminance(std::span<const uint8_t> rgba, int64_t n);

// The analysis with the luminance it was made from.
struct Planes {
    FloatPlane luminance, z, hp;
};
Planes analyze(std::span<const uint8_t> rgba, int64_t width, int64_t height, int64_t n);

// Every 97th pixel's |R - G| + |G - B|, averaged in whole numbers, is 4 or more.
bool isColour(std::span<const uint8_t> rgba, int64_t n);

struct Box {
    int64_t minX, minY, maxX, maxY;
    int64_t boxWidth() const { return maxX - minX + 1; }
    int64_t boxHeight() const { return maxY - minY + 1; }
    int64_t longerSide() const { return std::max(boxWidth(), boxHeight()); }
};
Box boundingBox(const PixelList& component, int64_t width);

// The box's centre lies at least 5% of the shorter picture side from every edge.
bool centreInside(const Box& box, int64_t width, int64_t height);

// False for a coloured speck: its pixels' channel deviations from their 5 x 5 means spread
// more than 0.35 x its summed |high pass| (or 0.35 when that sum is at most 1).
bool greyEnough(std::span<const uint8_t> rgba, int64_t width, int64_t height, const PixelList& component,
                const FloatPlane& hp);

}  // namespace SpotChecks
