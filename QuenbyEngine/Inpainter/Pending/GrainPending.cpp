// Stand-ins for the grain synthesis until it is built: fills are written smooth, without grain.
// The switch readers already follow their final rules, so the core knows which passes would run.

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace Inpainter {

static_assert(!Built::grain, "the grain synthesis is built: delete its stand-ins");

void diffusionGrain(std::span<uint8_t> into, std::span<uint16_t> out16, std::span<const uint8_t>, int, int,
                    std::span<const uint8_t>, const DiffusionSmooth& smooth) {
    for (size_t k = 0; k < smooth.indices.size(); ++k) {
        const size_t base = size_t(smooth.indices[k]) * 4;
        for (size_t ch = 0; ch < 3; ++ch) InpaintSupport::writeChannel(into, out16, base + ch, smooth.fill[3 * k + ch]);
    }
}

void regrain(std::span<uint8_t>, std::span<uint16_t>, std::span<const uint8_t>, int, int, std::span<const uint8_t>,
             std::span<const PixelIndex>, std::optional<std::span<const uint8_t>>) {}

void tvRegrain(std::span<double>, std::span<const uint8_t>, int, int, int, int, int, int, std::span<const uint8_t>) {}

int64_t thinGrainTransplant(std::span<uint8_t>, std::span<uint16_t>, int, int, std::span<const uint8_t>,
                            const Holes&) {
    return 0;
}

bool thinGrainEnabled() { return Switches::envFlagOn("QUENBY_THIN_GRAIN"); }

bool tvEdgePinned() { return Switches::flagNotOff("QUENBY_TV_EDGEPIN"); }

bool dlogDiffusionTone() { return Switches::flagNotOff("QUENBY_DIFFUSION_TONE_LOG"); }

}  // namespace Inpainter
