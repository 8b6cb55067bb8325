// The pipeline's switches, read where its tuning records are resolved: the repair's and what
// happens around the detector.

#include <algorithm>
#include <string>

#include "App/Pipeline/Pipeline.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/Tuning.h"

// Starts from the record's defaults and changes only what the environment sets. The "1" switches
// need that exact text, so "true" leaves them off. The dilation is clamped: 100000 becomes 65536,
// -5 becomes -1, and an unset variable keeps 1.
Pipeline::RepairSwitches Pipeline::repairSwitches() {
    RepairSwitches sw;
    sw.noRefine = Switches::envIs("QUENBY_NOREFINE", "1");
    sw.noBridge = Switches::envIs("QUENBY_NOBRIDGE", "1");
    // A radius beyond any picture side only costs time; keep it in int range.
    if (const auto radius = Switches::envInt("QUENBY_DILATE"))
        sw.dilate = static_cast<int>(std::clamp<int64_t>(*radius, -1, 1 << 16));
    sw.noDestripe = Switches::envIs("QUENBY_NODESTRIPE", "1");
    sw.noPass2 = Switches::envIs("QUENBY_NOPASS2", "1");
    sw.pass2Verifier = Switches::envIs("QUENBY_PASS2_VERIFIER", "1");
    sw.pass2Pinholes = Switches::envIs("QUENBY_PASS2_PINHOLES", "1");
    sw.pass2Anywhere = Switches::envIs("QUENBY_PASS2_ANYWHERE", "1");
    // Presence alone counts here, so even "0" turns the trace on.
    sw.bridgeTrace = Switches::env("QUENBY_BRIDGE_TRACE").has_value();
    const auto on = [](bool v) { return v ? "1" : "0"; };
    // Logged after clamping, so the line shows the values the repair works with.
    Tuning::logResolved("repair", std::string("noRefine=") + on(sw.noRefine) + " noBridge=" + on(sw.noBridge) +
                                      " dilate=" + std::to_string(sw.dilate) + " noDestripe=" + on(sw.noDestripe) +
                                      " noPass2=" + on(sw.noPass2) + " pass2Verifier=" + on(sw.pass2Verifier) +
                                      " pass2Pinholes=" + on(sw.pass2Pinholes) +
                                      " pass2Anywhere=" + on(sw.pass2Anywhere) + " bridgeTrace=" + on(sw.bridgeTrace));
    return sw;
}

Pipeline::DetectParams Pipeline::detectParams() {
    DetectParams p;
    // Inverted test: the conversion stays on unless the variable is exactly "0".
    p.srgb = !Switches::envIs("QUENBY_DETECT_SRGB", "0");
    p.catchlight = CatchlightGuard::params();
    p.gate = Verifier::gateParams();
    p.detection = DetectionEngine::params();
    // Names only the conversion and the catchlight guard; the gate's and the detector's values are
    // in the record but not in this line.
    Tuning::logResolved("detect", std::string("srgb=") + (p.srgb ? "1" : "0") +
                                      " catchlight=" + (p.catchlight.enabled ? "1" : "0"));
    return p;
}
