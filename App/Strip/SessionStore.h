#pragma once

// Stored sessions: the history of recent sessions ("sessions", files named by their save time in
// milliseconds) and the sessions saved under a name ("saved", files named by the name's slug),
// each a session document with a small JPEG of its first image beside it. Nothing is kept in
// memory but the history's length; every listing reads the folders again. Failures are silent:
// a file that does not read is left out of listings and never deleted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "App/Strip/StripEntry.h"

struct SessionEntry {
    std::filesystem::path url;  // the ".json" file
    std::chrono::system_clock::time_point savedAt;
    int64_t count = 1;          // image records, at least 1
    std::string title;          // the slug, or the first image's name and how many more
    std::string folder;         // the name of the first image's folder
};

namespace SessionStore {

inline int64_t historyLimit = 12;

std::filesystem::path historyFolder();  // created when missing
std::filesystem::path savedFolder();

std::vector<SessionEntry> entries(const std::filesystem::path& folder, bool named);
std::vector<SessionEntry> history();  // newest first
std::vector<SessionEntry> saved();    // by title, as a file browser orders names
// Copies "session.json" into the history (replacing the newest when it holds the same images in
// the same order), with a picture when a thumb is given; then trims.
void archiveCurrent(const std::optional<Thumb>& thumb);
void trim();
void writeThumb(const Thumb& thumb, const std::filesystem::path& to);
void remove(const SessionEntry& entry);
// The file-safe form of a session name: never a path separator, a control character or a
// reserved character; "Untitled" when nothing is left; at most 80 characters.
std::string slug(const std::string& name);
std::filesystem::path savedURL(const std::string& name);

}  // namespace SessionStore
