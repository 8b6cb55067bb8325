// The heal's switches and the one place that resolves them into its record.

#include <algorithm>
#include <string>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Base/Tuning.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

// Gathers the heal's switches into one HealParams: small readers each look up one switch, and
// healParams calls them, adds the feather and the mask refinement settings, logs the outcome and
// returns the record. The graze readers keep their first value in function-local statics, so a
// later change of the environment does not reach them; the other readers ask Switches again on
// each call.
bool freshContextEnabled() { return Switches::flagNotOff("QUENBY_FRESHCONTEXT"); }
bool edgeContextGuard() { return Switches::flagNotOff("QUENBY_EDGECONTEXT"); }
bool holeToFootprint() { return Switches::flagNotOff("QUENBY_HOLE_TO_FOOTPRINT"); }

namespace {
// The fallback applies only when envInt yields nothing; a number it does yield passes through
// without a range check.
int64_t intKnob(const char* key, int64_t fallback) { return Switches::envInt(key).value_or(fallback); }
}  // namespace

bool grazeGuard() {
    static Switches::Once<bool> value([] { return Switches::envFlagNotOff("QUENBY_GRAZE"); });
    return value.get();
}
int64_t grazePercent() {
    // The fallback repeats the default of HealParams::grazePercent, and healParams overwrites that
    // field, so change both together. The same goes for the four knobs below.
    static Switches::Once<int64_t> value([] { return intKnob("QUENBY_GRAZE_PCT", 12); });
    return value.get();
}
int64_t grazeReach() {
    static Switches::Once<int64_t> value([] { return intKnob("QUENBY_GRAZE_REACH", 10); });
    return value.get();
}
int64_t grazeLeak() {
    static Switches::Once<int64_t> value([] { return intKnob("QUENBY_GRAZE_LEAK", 20); });
    return value.get();
}
int64_t grazeDeep() {
    static Switches::Once<int64_t> value([] { return intKnob("QUENBY_GRAZE_DEEP", 40); });
    return value.get();
}
int64_t grazeThin() {
    static Switches::Once<int64_t> value([] { return intKnob("QUENBY_GRAZE_THIN", 12); });
    return value.get();
}
bool barrierSameSide() { return Switches::envFlagNotOff("QUENBY_BARRIER_SAMESIDE"); }
bool rebateModelEnabled() { return Switches::envFlagNotOff("QUENBY_REBATE_MODEL"); }

HealParams healParams() {
    HealParams p;
    // The environment wins over the store. The test is on the optional, not its value, so an
    // environment 0 still beats a stored 8. The clamp then turns -5 into 0.
    std::optional<int64_t> feather = Switches::envInt("QUENBY_HEAL_FEATHER");
    if (!feather) {
        const Defaults& store = Switches::store();
        feather = store.holds("healFeather") ? store.integer("healFeather") : 0;
    }
    // Wider than any crop changes nothing but the time the passes would take.
    p.feather = std::clamp<int64_t>(*feather, 0, int64_t(1) << 20);
    // The negated tests leave a step on unless the switch is exactly "1"; rescueWrite and
    // sideAware use the plain test and so stay off until it is.
    p.refine = !Switches::envIs("QUENBY_NOREFINE", "1");
    p.extend = !Switches::envIs("QUENBY_NOEXTEND", "1");
    p.rescueWrite = Switches::envIs("QUENBY_RESCUE_WRITE", "1");
    p.sameSide = !Switches::envIs("QUENBY_NOSIDE", "1");
    p.sideAware = Switches::envIs("QUENBY_SIDEAWARE", "1");
    // Reversed sense: only "0" turns this off, so an unset switch keeps it on.
    p.fromFirst = !Switches::envIs("QUENBY_HEAL_CURRENT", "0");
    p.freshContext = freshContextEnabled();
    p.edgeContext = edgeContextGuard();
    p.holeToFootprint = holeToFootprint();
    p.graze = grazeGuard();
    p.grazePercent = grazePercent();
    p.grazeReach = grazeReach();
    p.grazeLeak = grazeLeak();
    p.grazeDeep = grazeDeep();
    p.grazeThin = grazeThin();
    p.barrierSameSide = barrierSameSide();
    p.rebateModel = rebateModelEnabled();
    p.dumpPreference = Switches::store().string("QUENBY_DUMP_DIR");
    p.refineMask = Inpainter::refineParams();
    const auto on = [](bool v) { return v ? "1" : "0"; };
    // Logged after the clamp, so the line shows the feather the heal will use. A new field must be
    // added here by hand to appear.
    Tuning::logResolved(
        "live heal", "feather=" + std::to_string(p.feather) + " refine=" + on(p.refine) + " extend=" + on(p.extend) +
                         " rescueWrite=" + on(p.rescueWrite) + " sameSide=" + on(p.sameSide) +
                         " sideAware=" + on(p.sideAware) + " fromFirst=" + on(p.fromFirst) +
                         " freshContext=" + on(p.freshContext) + " edgeContext=" + on(p.edgeContext) +
                         " holeToFootprint=" + on(p.holeToFootprint) + " graze=" + on(p.graze) + " grazePct=" +
                         std::to_string(p.grazePercent) + " grazeReach=" + std::to_string(p.grazeReach) +
                         " grazeLeak=" + std::to_string(p.grazeLeak) + " grazeDeep=" + std::to_string(p.grazeDeep) +
                         " grazeThin=" + std::to_string(p.grazeThin) + " barrierSameSide=" + on(p.barrierSameSide) +
                         " rebateModel=" + on(p.rebateModel));
    return p;
}

}  // namespace LiveHeal
