#pragma once

// Usage counters: how many images were detected, repaired, healed, exported, how often each
// tone group changed, and so on, kept on this computer only and shown on the Stats tab.
//
// `bump` may be called from any thread. The counters live in memory, loaded from "usage.json"
// in the data folder at first use, and are written back a few seconds after a change, one
// write for a burst of bumps. The file is one compact JSON object of counter names to
// integers; "meta.firstDay" holds the day of the first use (whole days since 1970-01-01 UTC).
//
// The file is outside input and is written atomically (temporary file, flush, rename), so a
// crash mid-write leaves the old counts. Reading keeps every key that holds an integer and
// drops the others; a file that is not a JSON object at all is moved aside to
// "usage.json.damaged" before counting starts again, so nothing it held is overwritten.

#include <chrono>
#include <cstdint>
#include <string>

namespace Usage {

// Adds `by` to the counter `key` (0 does nothing at all) and arranges a write.
void bump(const std::string& key, int64_t by = 1);
// The counter's value, 0 when absent.
int64_t value(const std::string& key);
// Days since the first launch, counting the first day as 1; never less than 1.
int64_t days();

// How long after the first change of a burst the file is written (3 seconds).
inline std::chrono::milliseconds writeDelay{3000};

// As a fresh process: forgets the counters in memory, so the next use reads the file again.
// Waits for a write under way or pending. For tests and for a data folder that changed.
void reload();

}  // namespace Usage
