// The detection switches. Each is read afresh at every use; an environment variable that is
// present decides alone, and a value that does not parse gives the default.

#include <cmath>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Detection/DetectionDetail.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

std::optional<bool> detail::storedBoolean(std::string_view key) {
    auto value = Switches::store().object(key);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return std::nullopt;
}

bool DetectionEngine::midPassEnabled() {
    if (auto found = Switches::env("QUENBY_MIDPASS")) return *found != "0";
    return detail::storedBoolean("midPassDetect").value_or(true);
}

bool DetectionEngine::fineAutoEnabled() {
    if (auto found = Switches::env("QUENBY_FINE_AUTO")) return *found != "0";
    return detail::storedBoolean("fineAutoDetect").value_or(true);
}

bool DetectionEngine::finePass(int64_t longEdge) {
    if (auto found = Switches::env("QUENBY_FINE")) return *found == "1";
    if (Switches::store().boolean("fineDetect")) return true;
    return fineAutoEnabled() && longEdge > fineAutoEdge;
}

int64_t DetectionEngine::fineDim() { return Switches::envInt("QUENBY_FINE_DIM").value_or(0); }

float DetectionEngine::fineGain() {
    // "inf" and "nan" parse, but would put non-numbers into the map.
    const float gain = static_cast<float>(Switches::envDouble("QUENBY_FINE_GAIN").value_or(1.0));
    return std::isfinite(gain) ? gain : 1.0f;
}

bool DetectionEngine::edgeVetoEnabled() { return Switches::envFlagOn("QUENBY_EDGEVETO"); }
