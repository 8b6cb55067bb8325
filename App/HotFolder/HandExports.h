#pragma once

// The record of files the application wrote at the user's request (exports, overwrites in
// place, files handed back to a host), each with its fingerprint when it was written, so that a
// hot folder never takes the application's own unchanged output for a new scan. Stored as
// "hand-exports.json" in the data folder ({"stamps": key -> fingerprint, "order": keys oldest
// first}, at most 5000 keys), read once per process and rewritten atomically by every `record`.
// A missing or damaged file counts as empty. Thread-safe; failures are never reported.

#include <string>

namespace HandExports {

// Remembers the file at `path` as written just now; nothing when it has no fingerprint.
void record(const std::string& path);
// True when the file at `path` is recorded and unchanged since.
bool isOurs(const std::string& path);

// The cap on recorded files.
inline constexpr size_t kMaxKeys = 5000;

// Forgets the in-memory copy, so the next call reads the file again. Tests only.
void resetForTesting();

}  // namespace HandExports
