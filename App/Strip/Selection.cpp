// The filmstrip's list operations: clicks with Ctrl and Shift, stepping to the previous or next
// image, stepping the selection, removing images, and the open image's badges.

#include <algorithm>
#include <filesystem>

#include "App/Strip/Filmstrip.h"

#include <cctype>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// Errors count as "not there" instead of throwing, so stepping passes over an image whose drive
// cannot be read.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Keeps the order of the entries, so positions in the result can be used for stepping.
std::vector<std::string> existingPaths(const std::vector<StripEntry>& entries) {
    std::vector<std::string> out;
    for (const StripEntry& e : entries)
        if (exists(e.path)) out.push_back(e.path);
    return out;
}

}  // namespace

// The first entry for a path wins and the order stays: a, b, a becomes a, b. Other code finds
// entries by path and relies on there being one for each.
std::vector<StripEntry> Filmstrip::uniqueEntries(const std::vector<StripEntry>& entries) {
    std::vector<StripEntry> kept;
    std::set<std::string> seen;
    for (const StripEntry& e : entries)
        if (seen.insert(e.path).second) kept.push_back(e);
    return kept;
}

// Gives null when the path is not listed. The pointer goes into the strip's own storage, so it
// must not be kept across an insertion or removal.
StripEntry* Filmstrip::entry(const std::string& path) {
    const auto found = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == path; });
    return found == strip.end() ? nullptr : &*found;
}

// The entries that pass both filters, as copies in strip order. Stepping, ranges and Select All
// work on this list rather than on the whole strip.
std::vector<StripEntry> Filmstrip::visibleStrip() const {
    std::string q = stripFilter;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!q.empty() && blank(q.front())) q.erase(q.begin());
    while (!q.empty() && blank(q.back())) q.pop_back();
    // Filter and filename are both lower-cased, so " IMG " finds "my_img01.tif". Only the filename
    // is searched; folder names do not match.
    std::transform(q.begin(), q.end(), q.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::vector<StripEntry> out;
    for (const auto& e : strip) {
        if (reRepairFilterOn && std::find(reRepair.begin(), reRepair.end(), e.path) == reRepair.end()) continue;
        if (!q.empty()) {
            std::string name = std::filesystem::path(e.path).filename().string();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (name.find(q) == std::string::npos) continue;
        }
        out.push_back(e);
    }
    return out;
}

// From two selected images up, the batch is the selection, including images a filter hides. Below
// that it is everything visible, so a single selected image does not narrow it.
std::vector<std::string> Filmstrip::batchPaths() const {
    if (selection.size() >= 2) {
        std::vector<std::string> out;
        for (const auto& e : strip)
            if (selection.contains(e.path)) out.push_back(e.path);
        return out;
    }
    std::vector<std::string> out;
    for (const auto& e : visibleStrip()) out.push_back(e.path);
    return out;
}

// Differs from batchPaths below two selected images: here the open image stands in, or nothing
// when none is open.
std::vector<std::string> Filmstrip::selectionPaths() const {
    if (selection.size() < 2) {
        if (needs.doc) return {needs.doc->path};
        return {};
    }
    std::vector<std::string> out;
    for (const auto& e : strip)
        if (selection.contains(e.path)) out.push_back(e.path);
    return out;
}

// Replaces the selection with the visible images; a selected image that the filter hides drops
// out.
void Filmstrip::selectAllImages() {
    std::set<std::string> shown;
    for (const auto& e : visibleStrip()) shown.insert(e.path);
    const bool differs = shown != selection;
    selection = std::move(shown);
    if (differs) {
        if (needs.refreshExportButton) needs.refreshExportButton();
        if (needs.refreshSelectionCount) needs.refreshSelectionCount();
    }
    if (needs.gridOn) {
        if (needs.styleGridCells) needs.styleGridCells();
    } else if (needs.rebuildStrip) {
        needs.rebuildStrip();
    }
    say(std::to_string(selection.size()) + " images selected.");
}

// Callers copy the selection before changing it and pass the copy here, so the button and the
// count are refreshed only on a real change.
void Filmstrip::refreshSelection(const std::set<std::string>& before) {
    if (before == selection) return;
    if (needs.refreshExportButton) needs.refreshExportButton();
    if (needs.refreshSelectionCount) needs.refreshSelectionCount();
}

// Counts only selected images that are visible: with three selected and one filtered out, the
// number is 2.
std::string Filmstrip::selectionCountText() const {
    size_t n = 0;
    for (const StripEntry& e : visibleStrip())
        if (selection.contains(e.path)) ++n;
    return L10n::tr(n < 2 ? std::string() : std::to_string(n) + " selected");
}

void Filmstrip::stripClick(const std::string& path, bool ctrl, bool shift) {
    // The open image counts as selected from the start, so the first Ctrl+click on another image
    // gives a selection of two.
    if (selection.empty() && needs.doc) {
        const auto before = selection;
        selection.insert(needs.doc->path);
        refreshSelection(before);
    }
    if (ctrl) {
        const auto before = selection;
        if (selection.contains(path)) {
            // The open image cannot be clicked out of the selection, and neither can the last one
            // left.
            if (!(needs.doc && needs.doc->path == path) && selection.size() >= 2) selection.erase(path);
        } else {
            selection.insert(path);
        }
        refreshSelection(before);
        needs.gridAnchor = path;
    } else if (shift) {
        // A range starts at the last anchor, or at the open image when there is none. Shift does
        // not move the anchor: with a, b, c, d shown and the anchor on b, clicking d selects b to
        // d, and clicking a afterwards selects a and b.
        const std::optional<std::string> anchor = needs.gridAnchor ? needs.gridAnchor
                                                  : needs.doc      ? std::optional(needs.doc->path)
                                                                   : std::nullopt;
        if (anchor) {
            const auto shown = visibleStrip();
            const auto at = [&](const std::string& p) {
                const auto found = std::find_if(shown.begin(), shown.end(), [&](const StripEntry& e) { return e.path == p; });
                return found == shown.end() ? -1 : int64_t(found - shown.begin());
            };
            const int64_t a = at(*anchor), b = at(path);
            // When a filter hides either end there is no range to take, and the selection stays as
            // it was.
            if (a >= 0 && b >= 0) {
                auto before = selection;
                selection.clear();
                for (int64_t i = std::min(a, b); i <= std::max(a, b); ++i) selection.insert(shown[size_t(i)].path);
                refreshSelection(before);
                if (needs.doc) {
                    before = selection;
                    // The open image stays selected even when it lies outside the range.
                    selection.insert(needs.doc->path);
                    refreshSelection(before);
                }
            }
        }
    }
    rebuild();
    if (selection.size() >= 2) say(std::to_string(selection.size()) + " images selected.");
}

// Moves the open image by delta through the visible images whose files exist, wrapping at both
// ends. In the grid the step is handed over to stepGrid.
void Filmstrip::stepStrip(int delta) {
    if (needs.gridOn) {
        needs.stepGrid(delta);
        return;
    }
    const std::vector<std::string> files = existingPaths(visibleStrip());
    if (needs.busy && !needs.detectCanRunBehind() && !needs.detectAllRunning) return;
    if (files.empty()) return;
    // An image still loading counts as the current one, so quick repeated steps go on from there
    // instead of starting again at the open image.
    const std::optional<std::string> current = needs.loadingPath ? needs.loadingPath
                                               : needs.doc       ? std::optional(needs.doc->path)
                                                                 : std::nullopt;
    if (!current) return;
    const auto found = std::find(files.begin(), files.end(), *current);
    const int64_t n = int64_t(files.size());
    int64_t j;
    if (found != files.end()) {
        const int64_t i = int64_t(found - files.begin());
        // In C++ the remainder of a negative number is negative, so n is added before the second
        // one. With five files, i = 0 and delta = -1: -1 % 5 is -1, plus 5 is 4, the last image.
        j = ((i + delta) % n + n) % n;
    } else {
        // From outside the list a step goes to its near end: the first image forwards, the last
        // backwards (not the second-to-last that the plain wrap would give).
        j = delta < 0 ? n - 1 : 0;
    }
    const std::string& target = files[size_t(j)];
    if (target == *current) return;
    // Reached when another image is loading and the step leads back to the open one: the load is
    // ended and nothing needs to be read again.
    if (needs.doc && target == needs.doc->path) {
        needs.endLoading(true);
        rebuild();
        return;
    }
    needs.loadInBackground(target, {});
}

// With extend it grows or shrinks the selected range from the anchor; without, it walks through
// the images already selected. Either way it falls back to stepStrip when there is nothing to work
// on.
void Filmstrip::stepSelection(int delta, bool extend) {
    const std::vector<std::string> files = existingPaths(visibleStrip());
    if (files.empty()) return;
    const std::optional<std::string> current = needs.gridOn ? needs.gridPick
                                               : needs.doc  ? std::optional(needs.doc->path)
                                                            : std::nullopt;
    std::string target;
    if (extend) {
        const auto found = current ? std::find(files.begin(), files.end(), *current) : files.end();
        if (found == files.end()) {
            stepStrip(delta);
            return;
        }
        const int64_t i = int64_t(found - files.begin()), count = int64_t(files.size());
        // Extending stops at the ends instead of wrapping, as a range running past the last image
        // would turn into one reaching back to the first.
        const int64_t j = std::min(std::max<int64_t>(i + delta, 0), count - 1);
        if (j == i) return;
        int64_t a = i;
        if (needs.gridAnchor)
            if (const auto at = std::find(files.begin(), files.end(), *needs.gridAnchor); at != files.end())
                a = at - files.begin();
        // The anchor is fixed before the current image moves on, so that the next step measures
        // from the same end. With a to e, the anchor on b and the current image d, a step of -1
        // selects b and c.
        needs.gridAnchor = files[size_t(a)];
        const auto before = selection;
        selection.clear();
        for (int64_t k = std::min(a, j); k <= std::max(a, j); ++k) selection.insert(files[size_t(k)]);
        refreshSelection(before);
        target = files[size_t(j)];
    } else {
        std::vector<std::string> sel;
        // Going through files rather than the set gives the selection in strip order, without
        // hidden or missing images.
        for (const std::string& p : files)
            if (selection.contains(p)) sel.push_back(p);
        if (sel.size() < 2) {
            stepStrip(delta < 0 ? -1 : 1);
            return;
        }
        const int64_t step = delta < 0 ? -1 : 1, n = int64_t(sel.size());
        const auto k = current ? std::find(sel.begin(), sel.end(), *current) : sel.end();
        // Wraps within the selection: from the last of three, k = 2, a step of 1 gives 3 % 3 = 0,
        // the first.
        if (k != sel.end()) target = sel[size_t((((k - sel.begin()) + step) % n + n) % n)];
        else target = step > 0 ? sel.front() : sel.back();
    }
    // In the grid only the picked cell moves; no image is loaded.
    if (needs.gridOn) {
        needs.gridPick = target;
        if (needs.styleGridCells) needs.styleGridCells();
        if (needs.scrollGridTo) needs.scrollGridTo(target);
        return;
    }
    // While an operation runs no image is loaded, though an extended selection above has already
    // taken effect.
    if (needs.busy) return;
    if (needs.doc && target == needs.doc->path) {
        rebuild();
    } else {
        needs.loadInBackground(target, {});
    }
}

void Filmstrip::removeFromList(const std::vector<std::string>& paths) {
    if (needs.busy) {
        say("Finish or cancel the running operation first (Ctrl+.).");
        return;
    }
    const bool sheet = needs.sheetOpen && needs.sheetOpen();
    dlog("session: remove " + std::to_string(paths.size()) + " of " + std::to_string(strip.size()) + " frame(s); sheet " +
         (sheet ? "true" : "false"));
    std::set<std::string> drop(paths.begin(), paths.end());
    // The open image is taken out of the set and removed last, because its removal loads a
    // neighbour, which must not be one of those being dropped. With a, b, c and b open, removing b
    // and c drops c first, then b, and a is loaded.
    const bool current = needs.doc && drop.erase(needs.doc->path) > 0;
    std::erase_if(strip, [&](const StripEntry& e) { return drop.contains(e.path); });
    const auto before = selection;
    for (const std::string& p : drop) selection.erase(p);
    refreshSelection(before);
    if (current) {
        // This path saves and rebuilds by itself, so the other branch does so only when the open
        // image stays.
        removeCurrentFromStrip();
    } else {
        saveSession();
        rebuild();
    }
}

// Removes the open image's entry and opens the one that followed it. Does nothing while an
// operation runs, without an open image, or when that image has no entry.
void Filmstrip::removeCurrentFromStrip() {
    if (needs.busy || !needs.doc) return;
    const std::string open = needs.doc->path;
    const auto found = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == open; });
    if (found == strip.end()) return;
    const size_t i = size_t(found - strip.begin());
    // The entry goes before the session is written, so the image being left is not written back.
    strip.erase(found);
    const auto before = selection;
    selection.erase(needs.doc->path);
    refreshSelection(before);
    if (strip.empty()) {
        // Nothing follows it: the editor is emptied, so no image stands open without an entry.
        if (needs.examinedDirty) needs.persist();
        needs.emptyEditor();
        needs.refreshMenus();
        saveSession();
        rebuild();
        return;
    }
    saveSession();
    rebuild();
    // After the erase, index i holds the image that followed. If the last one was removed, i
    // equals the new size and min picks the new last image: from three, i = 2 and size 2 give 1.
    needs.loadInBackground(strip[std::min(i, strip.size() - 1)].path, {});
}

// Brings the open image's entry up to date with the document. An open image without an entry is
// left alone.
void Filmstrip::syncOpenBadges() {
    if (!needs.doc) return;
    StripEntry* e = entry(needs.doc->path);
    if (!e) return;
    e->hasDetection = needs.doc->prob.has();
    // One non-zero byte is enough to count as marked.
    const bool marked = std::any_of(needs.doc->user->begin(), needs.doc->user->end(), [](uint8_t v) { return v != 0; });
    // The edits badge is only ever switched on here: an image that had edits keeps it when the
    // document now shows none, while the detection badge above follows the document both ways.
    if (marked || !needs.doc->touch8->empty() || !needs.doc->undoStack.empty()) e->hasEdits = true;
}
