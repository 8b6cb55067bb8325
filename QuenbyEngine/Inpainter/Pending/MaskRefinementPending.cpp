// Stand-ins for the mask refinement until it is built: the marks stay as labelled.

#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

static_assert(!Built::maskRefinement, "mask refinement is built: delete its stand-ins");

Tightened tightenComponents(std::span<const uint8_t>, int, int, std::span<const uint8_t>,
                            std::optional<std::span<const uint8_t>>, Holes&) {
    return {};
}

}  // namespace Inpainter
