// The grain synthesis's tuning switches.

#include <cmath>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"

namespace Inpainter {

// Answers the tuning values of the grain stages, one function to a value. The on/off ones pass
// straight through to the switch helpers, while the shape mode and the sigma look in the
// environment first and in the store second.
bool straddleWidensGrain() { return Switches::envFlagOn("QUENBY_STRADDLE_GRAIN"); }
bool localChromaEnabled() { return Switches::flagNotOff("QUENBY_LOCAL_CHROMA"); }
bool grainDeficitEnabled() { return Switches::flagNotOff("QUENBY_GRAIN_DEFICIT"); }
bool grainAutoEnabled() { return Switches::flagNotOff("QUENBY_GRAIN_AUTO"); }
bool dlogDiffusionTone() { return Switches::flagNotOff("QUENBY_DIFFUSION_TONE_LOG"); }
bool tvEdgePinned() { return Switches::flagNotOff("QUENBY_TV_EDGEPIN"); }
bool thinGrainEnabled() { return Switches::envFlagOn("QUENBY_THIN_GRAIN"); }

// Text in the environment that does not parse gives 1, not the 2 of an unset switch, and the store
// is then not asked.
int64_t grainShapeMode() {
    if (const auto text = Switches::env("QUENBY_GRAIN_SHAPE")) return Switches::parseInt(*text).value_or(1);
    if (Switches::store().holds("QUENBY_GRAIN_SHAPE")) return Switches::store().integer("QUENBY_GRAIN_SHAPE");
    return 2;
}

std::optional<float> grainNoiseSigma() {
    // An infinite or NaN sigma would make the kernel unbounded: it counts as no value.
    static Switches::Once<std::optional<float>> value([]() -> std::optional<float> {
        auto usable = [](double v) -> std::optional<float> {
            // Tested after narrowing: 1e-60 is positive as a double but becomes 0 as a float and
            // is refused.
            const float f = float(v);
            if (std::isfinite(f) && f > 0) return f;
            return std::nullopt;
        };
        // An unusable number here ends as no value; it does not fall through to the store.
        if (const auto parsed = Switches::envDouble("QUENBY_GRAIN_SIGMA")) return usable(*parsed);
        return usable(Switches::store().number("QUENBY_GRAIN_SIGMA"));
    });
    return value.get();
}

}  // namespace Inpainter
