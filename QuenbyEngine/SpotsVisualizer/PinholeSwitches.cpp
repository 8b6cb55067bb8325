// The pinhole sift's switches, read where its tuning is resolved.

#include "Platform/Base/Format.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"

namespace SpotsVisualizer {

// Sigma, excess and isolation fall back to the caller's bars, the other settings to constants. The
// resolved set is logged on each call, so the log shows what was in force.
PinholeParams pinholeParams(float sigmaBar, float excessBar, float isolation) {
    auto real = [](const char* key, float fallback) {
        const auto value = Switches::envDouble(key);
        return value ? float(*value) : fallback;
    };
    PinholeParams p;
    p.sigma = real("QUENBY_PIN_SIGMA", sigmaBar);
    p.excess = real("QUENBY_PIN_EXCESS", excessBar);
    p.isolation = real("QUENBY_PIN_ISOLATION", isolation);
    // The fallback of 0 turns this test and the next one off, as `pinholes` applies them only
    // above 0.
    p.fill = real("QUENBY_PIN_FILL", 0.0f);
    p.ringExcess = real("QUENBY_PIN_RINGEXCESS", 0.0f);
    // A value above 20 widens nothing, because `pinholes` also holds sizes to its own
    // `mostPixels`.
    p.maxPixels = Switches::envInt("QUENBY_PIN_MAXPX").value_or(PinholeParams{}.maxPixels);
    p.extent = Switches::envInt("QUENBY_PIN_EXTENT").value_or(8);
    Tuning::logResolved("pinholes", Text::format("sigma %g, excess %g, isolation %g, fill %g, ring excess %g, "
                                                 "max px %lld, extent %lld",
                                                 double(p.sigma), double(p.excess), double(p.isolation),
                                                 double(p.fill), double(p.ringExcess), (long long)p.maxPixels,
                                                 (long long)p.extent));
    return p;
}

}  // namespace SpotsVisualizer
