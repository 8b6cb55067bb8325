// The detection switches: the map's, the verifier gate's and the catchlight guard's. Each is read
// afresh at every call (a caller reads them once, through `params` or `gateParams`); an
// environment variable that is present decides alone, and a value that does not parse gives the
// default.

#include <cmath>

#include "Platform/Base/Format.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/Detection/DetectionDetail.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/Verifier.h"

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

namespace {

// QUENBY_FINE decides alone when present; else "fineDetect" forces the pass on; else automatic.
std::optional<bool> fineForced() {
    if (auto found = Switches::env("QUENBY_FINE")) return *found == "1";
    if (Switches::store().boolean("fineDetect")) return true;
    return std::nullopt;
}

}  // namespace

int64_t DetectionEngine::fineDim() { return Switches::envInt("QUENBY_FINE_DIM").value_or(0); }

float DetectionEngine::fineGain() {
    // "inf" and "nan" parse, but would put non-numbers into the map.
    const float gain = static_cast<float>(Switches::envDouble("QUENBY_FINE_GAIN").value_or(1.0));
    return std::isfinite(gain) ? gain : 1.0f;
}

bool DetectionEngine::edgeVetoEnabled() { return Switches::envFlagOn("QUENBY_EDGEVETO"); }

double DetectionEngine::lanczosOrder() {
    const double a = Switches::envDouble("QUENBY_LANCZOS_A").value_or(2.0);
    return std::isfinite(a) && a > 0 ? a : 2.0;
}

bool DetectionEngine::borderCarry() { return Switches::envFlagNotOff("QUENBY_BORDER_CARRY"); }

DetectionParams DetectionEngine::params() {
    DetectionParams p;
    p.midPass = midPassEnabled();
    p.fine = fineForced();
    p.fineAuto = fineAutoEnabled();
    p.fineDim = fineDim();
    p.fineGain = fineGain();
    p.edgeVeto = edgeVetoEnabled();
    p.lanczosOrder = lanczosOrder();
    p.borderCarry = borderCarry();
    Tuning::logResolved("detection",
                        Text::format("mid pass %d, fine %s, fine auto %d, fine dim %lld, fine gain %g, edge veto %d, "
                                     "lanczos order %g, border carry %d",
                                     int(p.midPass), p.fine ? (*p.fine ? "on" : "off") : "auto", int(p.fineAuto),
                                     (long long)p.fineDim, double(p.fineGain), int(p.edgeVeto), p.lanczosOrder,
                                     int(p.borderCarry)));
    return p;
}

bool Verifier::enabled() {
    if (auto found = Switches::env("QUENBY_VERIFIER")) return *found == "1";
    return detail::storedBoolean("verifierEnabled").value_or(true);
}

float Verifier::threshold() {
    return static_cast<float>(Switches::envDouble("QUENBY_VERIFIER_THR").value_or(0.7));
}

Verifier::GateParams Verifier::gateParams() {
    GateParams p;
    p.enabled = enabled();
    p.threshold = threshold();
    p.askLines = Switches::envIs("QUENBY_VERIFIER_LINES", "1");
    p.dumpFolder = Switches::env("QUENBY_VERIFIER_DUMP");
    // An empty value names no folder; writing into the working directory instead would surprise.
    if (p.dumpFolder && p.dumpFolder->empty()) p.dumpFolder.reset();
    Tuning::logResolved("verifier gate", Text::format("on %d, threshold %g, ask lines %d, dump %s", int(p.enabled),
                                                      double(p.threshold), int(p.askLines),
                                                      p.dumpFolder ? p.dumpFolder->c_str() : "none"));
    return p;
}

CatchlightGuard::Params CatchlightGuard::params() {
    Params p;
    p.enabled = Switches::envFlagNotOff("QUENBY_CATCHLIGHT");
    return p;
}
