#pragma once

// Quiet marks: detected marks a detection set aside because they lie mostly in film the user has
// already examined. Their probabilities are zeroed, so they are neither shown as marks nor
// repaired; the open scan keeps them and draws them hollow until a brush touch brings them back
// as the user's own marks.
//
// Masks are one byte a pixel (0 clear), width x height, row-major; pixels are y * width + x.
// Nothing here throws: input of the wrong size gives an empty answer and changes nothing.

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "QuenbyEngine/Base/EngineTypes.h"

namespace Quiet {

// The detection's side step: splits the pixels of `prob` above `cut` into components and sets
// aside every one of which at least half the pixels are examined (non-zero in `seen`, 2 x
// examined >= size), zeroing its probabilities. Answers the marks set aside; none when `seen` or
// `prob` is not width x height long.
std::vector<PixelList> setAside(std::span<float> prob, std::span<const uint8_t> seen, int64_t width,
                                int64_t height, float cut);

// The bounding box of the document's marks (inclusive), widened as pixels are added; x1 < x0
// means empty.
struct Bounds {
    int64_t x0 = INT64_MAX;
    int64_t y0 = INT64_MAX;
    int64_t x1 = INT64_MIN;
    int64_t y1 = INT64_MIN;
    bool operator==(const Bounds&) const = default;
};

// The layers of the open scan a taken mark is written into.
struct Layers {
    std::vector<uint8_t>& user;  // 1 marked by hand, 2 erased by hand
    BoolMask& mask;              // the repair mask
    int64_t& painted;            // pixels added to the mask by hand
    Bounds& bbox;
};

// The quiet marks of one scan and the map the viewer draws them from.
class Marks {
public:
    Marks(int64_t width, int64_t height) : width_(width), height_(height) {}

    // Stores the marks (replacing the old ones) and rebuilds the map. Pixels outside the picture
    // and marks left empty by that are dropped.
    void set(std::vector<PixelList> marks);
    // Moves every mark with a touched pixel into the user's marks (pixels erased by hand stay
    // erased) and answers how many marks were taken. 0, changing nothing, when `touching` or a
    // layer is not width x height long.
    int64_t take(std::span<const uint8_t> touching, const Layers& layers);

    const std::vector<PixelList>& quiet() const { return quiet_; }
    // Empty without marks; else width x height: 0 no mark, 1 inside a mark, 2 on its outline.
    const std::vector<uint8_t>& quietMap() const { return quietMap_; }

private:
    int64_t width_;
    int64_t height_;
    std::vector<PixelList> quiet_;
    std::vector<uint8_t> quietMap_;
};

}  // namespace Quiet
