// Stand-ins for the network fill until it is built. The core never calls `lamaFill` while
// `Built::networkFill` is false: it sends the marks routed to the network to the diffusion fill.

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

static_assert(!Built::networkFill, "the network fill is built: delete its stand-ins");

bool lamaFill(std::span<uint8_t>, std::span<uint16_t>, int, int, std::span<const uint8_t>,
              std::span<const PixelIndex>, InpaintModel&, int64_t, const PixelSet&, const ShouldContinue&,
              const Progress&) {
    return true;
}

bool perSideEnabled() {
    if (auto value = Switches::env("QUENBY_LAMA_PERSIDE")) return *value != "0";
    return Switches::store().boolean("QUENBY_LAMA_PERSIDE");
}

std::optional<SideSplit> perSideSplit(std::span<const uint8_t>, int, int, std::span<const uint8_t>,
                                      std::span<const PixelIndex>) {
    return std::nullopt;
}

}  // namespace Inpainter
