// The heal's small types and its switches.

#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/LiveHeal/LiveHeal.h"

namespace LiveHeal {

bool LoopClip::contains(int64_t x, int64_t y, int64_t rim) const {
    if (rim < 0 || cw <= 0 || ch <= 0 || inside.size() < size_t(cw) * size_t(ch)) return false;
    for (int64_t dy = -rim; dy <= rim; ++dy) {
        const int64_t by = y + dy - y0;
        if (by < 0 || by >= ch) continue;
        for (int64_t dx = -rim; dx <= rim; ++dx) {
            const int64_t bx = x + dx - x0;
            if (bx >= 0 && bx < cw && inside[size_t(by * cw + bx)]) return true;
        }
    }
    return false;
}

bool freshContextEnabled() { return Switches::flagNotOff("QUENBY_FRESHCONTEXT"); }
bool edgeContextGuard() { return Switches::flagNotOff("QUENBY_EDGECONTEXT"); }
bool holeToFootprint() { return Switches::flagNotOff("QUENBY_HOLE_TO_FOOTPRINT"); }

namespace {
int64_t intKnob(const char* key, int64_t fallback) { return Switches::envInt(key).value_or(fallback); }
}  // namespace

bool grazeGuard() {
    static Switches::Once<bool> value([] { return Switches::envFlagNotOff("QUENBY_GRAZE"); });
    return value.get();
}
int64_t grazePercent() {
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

}  // namespace LiveHeal
