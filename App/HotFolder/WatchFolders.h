#pragma once

// Which folders inside In the hot folder watches, as the watch row and the "Folders to Watch"
// sheet show and edit it, without widgets. A list entry "A/B" watches that folder and all inside
// it; "A/B/." only the files directly in it; no list watches everything. English texts; the
// window translates them.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace WatchFolders {

using List = std::optional<std::vector<std::string>>;

// The watch row's text: "All folders", "Only files directly in In", one or two folder names, or
// the count ("3 folders").
std::string rowSummary(const List& watched);
// The sheet's line: "Watching everything", "Only files directly in In", "1 folder checked", …
std::string sheetSummary(const List& working);
// Beside a partly watched folder: "some inside", "its own files, some inside" or "its own files".
std::string partialNote(const std::string& rel, const List& working);
// File-name order: letters without case, runs of digits by value ("Roll 9" before "Roll 10").
bool nameLess(const std::string& a, const std::string& b);

// One open sheet: the list being edited, the folders shown open, and each folder's subfolders,
// read once per opening.
class Sheet {
public:
    Sheet(std::filesystem::path in, List watched) : working(std::move(watched)), in_(std::move(in)) {}

    // The sorted subfolder names of a folder relative to In ("" is In), without hidden folders
    // and the hot folder's own; empty when it cannot be read.
    const std::vector<std::string>& list(const std::string& rel);
    // Whether the folder may have subfolders: true until it has been listed.
    bool mayHaveChildren(const std::string& rel) const;
    // Ticks a folder that is not watched whole, clears one that is.
    void toggle(const std::string& rel);

    List working;
    std::set<std::string> open;

private:
    std::filesystem::path in_;
    std::map<std::string, std::vector<std::string>> cache_;
};

}  // namespace WatchFolders
