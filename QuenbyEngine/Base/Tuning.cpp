/*
 * Reads developer switches and logs resolved tuning values. Both functions can be called again
 * during a run: one re-reads its sources, the other remembers what it last logged for a family.
 */
#include "QuenbyEngine/Base/Tuning.h"

#include <map>
#include <mutex>
#include <string>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"

void Tuning::logResolved(std::string_view family, std::string_view values) {
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> last;
    {
        const std::lock_guard lock(mutex);
        // `fresh` matters: a new family starts with an empty value, so comparing alone would
        // swallow a first set that is itself empty.
        auto [at, fresh] = last.try_emplace(std::string(family));
        if (!fresh && at->second == values) return;
        at->second = std::string(values);
    }
    dlog("tuning: " + std::string(family) + ": " + std::string(values));
}

Tuning::DebugSwitches Tuning::debugSwitches() {
    DebugSwitches d;
    const Defaults& store = Switches::store();
    d.trace = Switches::env("QUENBY_TRACE").has_value();
    d.directMode = store.boolean("devDirectMode");
    d.inpaintTrace = store.boolean("quenbyInpaintTrace");
    d.dumpDir = Switches::env("QUENBY_DUMP_DIR");
    if (!d.dumpDir) d.dumpDir = store.string("QUENBY_DUMP_DIR");
    // Emptiness is tested after the fallback, so an empty environment value still overrides the
    // stored one and turns dumping off.
    if (d.dumpDir && d.dumpDir->empty()) d.dumpDir.reset();
    std::optional<std::string> probe = Switches::env("QUENBY_PROBEIDX");
    if (!probe) probe = store.string("quenbyProbeIdx");
    if (probe) d.probeIndex = Switches::parseInt(*probe);
    d.lookDebug = Switches::envIs("QUENBY_LOOK_DEBUG", "1");
    return d;
}
