#pragma once

// The settings sheet's rules that need no window: its tabs, the texts its panes compose, the
// counters the Stats tab lists, and the accounting of the data folder's working files. Pure
// functions (any thread) unless a comment says they read the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Settings {

// The tabs in strip order; a glyph is one icon-font code point.
struct Tab {
    std::string id, name;
    char32_t glyph;
};
const std::vector<Tab>& tabs();
// The id whose pane `id` shows: itself when it names a pane, else "general".
std::string paneFor(const std::string& id);

// A byte count in the file style of decimal units (1 kB = 1,000 bytes): "Zero bytes",
// "1 byte", "532 bytes", "12 kB", "1.2 MB", "3.45 GB".
std::string byteCount(int64_t bytes);

// A saved-edit file name, split: a 16-character key and a kind ("0123456789abcdef.prob");
// none for every other name (another length, more or fewer than two pieces).
struct EditFile {
    std::string key, kind;
};
std::optional<EditFile> editFile(std::string_view name);

// ---- General ----
// The palette button's label: its name, except "Safelight" and "Daylight".
std::string paletteLabel(const std::string& key, const std::string& name);
std::string historyLabel(int64_t sessions);  // "Remember 12 past sessions"

// ---- Detect and Editing ----
// The slider's percentage for a stored sensitivity, 5..95.
int64_t sensitivityPercent(double defaultSensitivity);
// The softness readout: "3 px soft", or a no-break space for 0.
std::string softnessText(int64_t softness);

// ---- Updates ----
// "This session: Detect on the graphics card; Repair on the processor." from the opened
// networks as (file name, provider text), in the interface language.
std::string providerSummary(const std::vector<std::pair<std::string, std::string>>& opened);
// The hint under the channel buttons.
std::string channelHint(bool beta, bool startedBeta, std::string_view version);

// ---- Stats ----
struct Counter {
    std::string key, label;
};
const std::vector<Counter>& shownCounters();    // the twenty of the main list
const std::vector<Counter>& secondThoughts();   // undo and redo
// "Since first launch: today" on the first day, then "… 1 day ago", "… 5 days ago", from
// `Usage::days` (the first day counts 1).
std::string statsHeading(int64_t days);

// ---- Contribute and Privacy ----
std::string pendingText(int64_t corrections);  // "No corrections pending." or "3 correction(s) …"
// The acceptance line; `acceptedAt` in seconds since 1970 (0 or below: not accepted).
std::string acceptanceText(double acceptedAt, const std::string& termsVersion, const std::string& privacyVersion);
// The categories of working files in the data folder, with what exists of each (reads the disk).
struct Category {
    std::string label, description;
    int64_t files = 0, bytes = 0;
};
std::vector<Category> dataCategories(const std::filesystem::path& folder);
// The data folder as a folder to open: its canonical path when it is a folder, else none.
std::optional<std::string> folderToOpen(const std::filesystem::path& folder);
// "nothing yet", or "1 file · Zero bytes", "3 files · 12 kB".
std::string categorySize(int64_t files, int64_t bytes);

}  // namespace Settings
