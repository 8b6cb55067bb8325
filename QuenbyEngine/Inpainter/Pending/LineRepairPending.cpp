// Stand-ins for line repair until it is built. The core does not level detected lines while
// `Built::lineRepair` is false: it leaves them in the mask for the fills.

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"

namespace Inpainter {

static_assert(!Built::lineRepair, "line repair is built: delete its stand-ins");

PixelSet removeScannerLines(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int) { return {}; }

PixelSet levelLocalLines(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int, int,
                         std::span<const int64_t>, int64_t, int64_t) {
    return {};
}

PathLevelling levelAlongPathImpl(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int,
                                 std::span<const std::pair<double, double>>, double, bool) {
    return {};
}

void crossingLineFix(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, std::span<const uint16_t>, int,
                     int, std::span<const uint8_t>, const ShouldContinue&) {}

bool lineHoldbackEnabled() { return Switches::flagNotOff("QUENBY_LINE_HOLDBACK"); }

PixelList lineContinuationExtras(std::span<const uint8_t>, int, int, std::span<const uint8_t>,
                                 std::span<const PixelIndex>) {
    return {};
}

}  // namespace Inpainter
