// The filmstrip's list operations: clicks with Ctrl and Shift, stepping to the previous or next
// image, stepping the selection, removing images, and the open image's badges.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::vector<std::string> existingPaths(const std::vector<StripEntry>& entries) {
    std::vector<std::string> out;
    for (const StripEntry& e : entries)
        if (exists(e.path)) out.push_back(e.path);
    return out;
}

}  // namespace

void App::refreshSelection(const std::set<std::string>& before) {
    if (before == selection) return;
    if (host.refreshExportButton) host.refreshExportButton();
    if (host.refreshSelectionCount) host.refreshSelectionCount();
}

std::string App::selectionCountText() const {
    size_t n = 0;
    for (const StripEntry& e : visibleStrip())
        if (selection.contains(e.path)) ++n;
    return L10n::tr(n < 2 ? std::string() : std::to_string(n) + " selected");
}

void App::stripClick(const std::string& path, bool ctrl, bool shift) {
    if (selection.empty() && doc) {
        const auto before = selection;
        selection.insert(doc->path);
        refreshSelection(before);
    }
    if (ctrl) {
        const auto before = selection;
        if (selection.contains(path)) {
            if (!(doc && doc->path == path) && selection.size() >= 2) selection.erase(path);
        } else {
            selection.insert(path);
        }
        refreshSelection(before);
        gridAnchor = path;
    } else if (shift) {
        const std::optional<std::string> anchor = gridAnchor ? gridAnchor : doc ? std::optional(doc->path) : std::nullopt;
        if (anchor) {
            const auto shown = visibleStrip();
            const auto at = [&](const std::string& p) {
                const auto found = std::find_if(shown.begin(), shown.end(), [&](const StripEntry& e) { return e.path == p; });
                return found == shown.end() ? -1 : int64_t(found - shown.begin());
            };
            const int64_t a = at(*anchor), b = at(path);
            if (a >= 0 && b >= 0) {
                auto before = selection;
                selection.clear();
                for (int64_t i = std::min(a, b); i <= std::max(a, b); ++i) selection.insert(shown[size_t(i)].path);
                refreshSelection(before);
                if (doc) {
                    before = selection;
                    selection.insert(doc->path);
                    refreshSelection(before);
                }
            }
        }
    }
    if (host.rebuildStrip) host.rebuildStrip();
    if (selection.size() >= 2) say(std::to_string(selection.size()) + " images selected.");
}

void App::stepStrip(int delta) {
    if (gridOn) {
        stepGrid(delta);
        return;
    }
    const std::vector<std::string> files = existingPaths(visibleStrip());
    if (busy && !detectCanRunBehind() && !detectAllRunning) return;
    if (files.empty()) return;
    const std::optional<std::string> current = loadingPath ? loadingPath : doc ? std::optional(doc->path) : std::nullopt;
    if (!current) return;
    const auto found = std::find(files.begin(), files.end(), *current);
    const int64_t n = int64_t(files.size());
    int64_t j;
    if (found != files.end()) {
        const int64_t i = int64_t(found - files.begin());
        j = ((i + delta) % n + n) % n;
    } else {
        // From outside the list a step goes to its near end: the first image forwards, the last
        // backwards (not the second-to-last that the plain wrap would give).
        j = delta < 0 ? n - 1 : 0;
    }
    const std::string& target = files[size_t(j)];
    if (target == *current) return;
    if (doc && target == doc->path) {
        endLoading(true);
        if (host.rebuildStrip) host.rebuildStrip();
        return;
    }
    loadInBackground(target);
}

void App::stepSelection(int delta, bool extend) {
    const std::vector<std::string> files = existingPaths(visibleStrip());
    if (files.empty()) return;
    const std::optional<std::string> current = gridOn ? gridPick : doc ? std::optional(doc->path) : std::nullopt;
    std::string target;
    if (extend) {
        const auto found = current ? std::find(files.begin(), files.end(), *current) : files.end();
        if (found == files.end()) {
            stepStrip(delta);
            return;
        }
        const int64_t i = int64_t(found - files.begin()), count = int64_t(files.size());
        const int64_t j = std::min(std::max<int64_t>(i + delta, 0), count - 1);
        if (j == i) return;
        int64_t a = i;
        if (gridAnchor)
            if (const auto at = std::find(files.begin(), files.end(), *gridAnchor); at != files.end()) a = at - files.begin();
        gridAnchor = files[size_t(a)];
        const auto before = selection;
        selection.clear();
        for (int64_t k = std::min(a, j); k <= std::max(a, j); ++k) selection.insert(files[size_t(k)]);
        refreshSelection(before);
        target = files[size_t(j)];
    } else {
        std::vector<std::string> sel;
        for (const std::string& p : files)
            if (selection.contains(p)) sel.push_back(p);
        if (sel.size() < 2) {
            stepStrip(delta < 0 ? -1 : 1);
            return;
        }
        const int64_t step = delta < 0 ? -1 : 1, n = int64_t(sel.size());
        const auto k = current ? std::find(sel.begin(), sel.end(), *current) : sel.end();
        if (k != sel.end()) target = sel[size_t((((k - sel.begin()) + step) % n + n) % n)];
        else target = step > 0 ? sel.front() : sel.back();
    }
    if (gridOn) {
        gridPick = target;
        if (host.styleGridCells) host.styleGridCells();
        if (host.scrollGridTo) host.scrollGridTo(target);
        return;
    }
    if (busy) return;
    if (doc && target == doc->path) {
        if (host.rebuildStrip) host.rebuildStrip();
    } else {
        loadInBackground(target);
    }
}

void App::removeFromList(const std::vector<std::string>& paths) {
    if (busy) {
        say("Finish or cancel the running operation first (Ctrl+.).");
        return;
    }
    const bool sheet = host.sheetOpen && host.sheetOpen();
    dlog("session: remove " + std::to_string(paths.size()) + " of " + std::to_string(strip.size()) + " frame(s); sheet " +
         (sheet ? "true" : "false"));
    std::set<std::string> drop(paths.begin(), paths.end());
    const bool current = doc && drop.erase(doc->path) > 0;
    std::erase_if(strip, [&](const StripEntry& e) { return drop.contains(e.path); });
    const auto before = selection;
    for (const std::string& p : drop) selection.erase(p);
    refreshSelection(before);
    if (current) {
        removeCurrentFromStrip();
    } else {
        saveSession();
        if (host.rebuildStrip) host.rebuildStrip();
    }
}

void App::removeCurrentFromStrip() {
    if (busy || !doc) return;
    const auto found = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == doc->path; });
    if (found == strip.end()) return;
    const size_t i = size_t(found - strip.begin());
    // The entry goes before the session is written, so the image being left is not written back.
    strip.erase(found);
    const auto before = selection;
    selection.erase(doc->path);
    refreshSelection(before);
    if (strip.empty()) {
        // Nothing follows it: the editor is emptied, so no image stands open without an entry.
        if (examinedDirty) edits.persist();
        emptyEditor();
        refreshMenus();
        saveSession();
        if (host.rebuildStrip) host.rebuildStrip();
        return;
    }
    saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    loadInBackground(strip[std::min(i, strip.size() - 1)].path);
}

void App::syncOpenBadges() {
    if (!doc) return;
    StripEntry* e = entry(doc->path);
    if (!e) return;
    e->hasDetection = doc->prob.has();
    const bool marked = std::any_of(doc->user->begin(), doc->user->end(), [](uint8_t v) { return v != 0; });
    if (marked || !doc->touch8->empty() || !doc->undoStack.empty()) e->hasEdits = true;
}
