#pragma once

// The process's one debug log. Each record is "HH:mm:ss", a blank, the message and a line feed;
// messages begin with a lower-case stage word and a colon ("launch: ...").
// Location, chosen once per process:
//   QUENBY_LOG when set and not empty (used unchanged; no folder is created),
//   "quenby-engine.log" in the temporary folder for processes named "qb-repair...",
//   else "quenby.log" in the data folder's "logs" folder.
// Past 20,000,000 bytes the file moves to one older generation (path + ".1"). Writing never
// fails visibly; nothing is written while the test-environment key is in the environment.

#include <string>
#include <string_view>

void dlog(std::string_view message);

// The log's path; applies the location rules but never creates the file.
std::string dlogPath();

// Forgets the module state so the next use applies the location rules and the environment
// again. Tests only.
void dlogResetForTesting();
