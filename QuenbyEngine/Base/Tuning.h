#pragma once

// An algorithm family's tuning record is filled from the switches by the family's own resolver
// (`DetectionEngine::params`, `Verifier::gateParams`, `pinholeParams`); each hands the values it
// resolved to `logResolved`, so a run's debug log shows the set it ran with. (The lint finder's
// reasoning lines give the bars they apply, and a crop too small to search stays quiet.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tuning {

// Writes "tuning: <family>: <values>" to the debug log, unless the family's last line said the
// same: once per run, and again when a switch changes the set. Safe from any thread.
void logResolved(std::string_view family, std::string_view values);

// The developer aids' switches (traces, dumps, probes), read together here and nowhere else. None
// of them changes a result; they are read at each call, so a developer (or a test) can set them
// between runs.
struct DebugSwitches {
    bool trace = false;         // QUENBY_TRACE present (any value): trace lines and notes in the debug log
    bool directMode = false;    // stored "devDirectMode": the phase log and the level lines as well
    bool inpaintTrace = false;  // stored "quenbyInpaintTrace": the core's TRACE line as well
    std::optional<std::string> dumpDir;  // QUENBY_DUMP_DIR, else stored; empty counts as none
    std::optional<int64_t> probeIndex;   // QUENBY_PROBEIDX, else stored "quenbyProbeIdx": the pixel the
                                         // TRACE line follows
    bool lookDebug = false;     // QUENBY_LOOK_DEBUG "1": the raw look fit's quantile lines
};
DebugSwitches debugSwitches();

}  // namespace Tuning
