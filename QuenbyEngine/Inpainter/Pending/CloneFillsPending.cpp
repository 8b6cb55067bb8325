// Stand-ins for the clone and fibre fills until they are built: they claim nothing, so every
// pixel stays for the diffusion or the network fill.

#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

static_assert(!Built::cloneFills, "the clone fills are built: delete their stand-ins");

bool bleedBoundary(std::span<const uint8_t>, int, int, std::span<uint8_t>, std::span<const Box>) { return false; }

void fiberFill(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int, const PixelSet&,
               const PixelSet&) {}

PixelList membraneClone(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                        std::span<const uint8_t>, const Holes&, const MarkSet&, const Progress&, int64_t) {
    return {};
}

SkirtFill cloneSkirtFill(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                         std::span<const uint8_t>, const Holes&, const MarkSet&, LazyBoxBlur&, int64_t) {
    return {};
}

void planeMatchCloned(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                      std::span<const uint8_t>, const std::vector<PixelList>&, std::string_view) {}

// No donors yet: the grain of every fill is synthesised.
std::vector<std::vector<std::pair<int, int>>> donorOffsets(std::span<const uint8_t>, int, int,
                                                           std::span<const uint8_t>, std::span<const Box> boxes,
                                                           int64_t, bool) {
    return std::vector<std::vector<std::pair<int, int>>>(boxes.size());
}

}  // namespace Inpainter
