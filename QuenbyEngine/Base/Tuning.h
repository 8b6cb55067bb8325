#pragma once

// An algorithm family's tuning record is filled from the switches by the family's own resolver
// (`DetectionEngine::params`, `Verifier::gateParams`, `pinholeParams`); each hands the values it
// resolved to `logResolved`, so a run's debug log shows the set it ran with. (The lint finder's
// reasoning lines give the bars they apply, and a crop too small to search stays quiet.)

#include <string_view>

namespace Tuning {

// Writes "tuning: <family>: <values>" to the debug log, unless the family's last line said the
// same: once per run, and again when a switch changes the set. Safe from any thread.
void logResolved(std::string_view family, std::string_view values);

}  // namespace Tuning
