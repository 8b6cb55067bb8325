// The image grid as a mode of the viewer: turning it on and off, what a click, a key or a turn
// does to the pick and the selection, and the bar's texts. The window draws the cells.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

std::optional<size_t> indexOf(const std::vector<StripEntry>& list, const std::string& path) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const StripEntry& e) { return e.path == path; });
    if (found == list.end()) return std::nullopt;
    return size_t(found - list.begin());
}

}  // namespace

double App::gridCell() const { return std::clamp(prefs.gridCellSize, 110.0, 360.0); }

int64_t App::gridColumnsFor(double viewportWidth, double cell) {
    // A column takes the cell plus 10: a viewport of 1000 with cells of 180 gives 976 / 190, cut
    // down to 5. A viewport too narrow for one cell, or a result that is not finite, still gives
    // one column, so callers can divide by it.
    const double n = std::trunc((viewportWidth - 24) / (cell + 10));
    return n >= 1 && std::isfinite(n) ? int64_t(n) : 1;
}

int64_t App::gridColumns() const {
    // Without a window hook the width counts as 0, which gives one column.
    return gridColumnsFor(host.gridViewportWidth ? host.gridViewportWidth() : 0, gridCell());
}

std::optional<double> App::gridScrollTarget(size_t index, int64_t columns, double cell, double offset, double viewport) {
    const double pitch = cell + 10;
    // Integer division finds the row. Index 12 in 5 columns is row 2; with cells of 180 its top is
    // 2 * 190 + 12 = 392.
    const double top = double(index / size_t(std::max<int64_t>(columns, 1))) * pitch + 12;
    // A row starting above the view is brought to the top with 12 to spare: top 392 at offset 500
    // scrolls to 380.
    if (offset > top) return top - 12;
    // A row ending below the view is brought up just far enough: 392 + 190 = 582 in a viewport of
    // 500 at offset 0 scrolls to 94. A row that fits entirely gives no target, so the view stays
    // still.
    if (top + pitch > offset + viewport) return top + pitch - viewport + 12;
    return std::nullopt;
}

// l10n: returns
std::string App::gridCountText() const {
    if (!filmstrip.stripFilter.empty())
        return std::to_string(filmstrip.visibleStrip().size()) + " of " + std::to_string(filmstrip.strip.size()) +
               " images";
    return std::to_string(filmstrip.strip.size()) + " image" + (filmstrip.strip.size() == 1 ? "" : "s");
}

// l10n: returns
std::string App::gridSelectionText() const {
    const size_t n = filmstrip.selection.size();
    return n >= 2 ? "\u00b7 " + std::to_string(n) + " selected" : std::string();
}

void App::setGrid(bool on) {
    // Makes repeated calls harmless; without it, a second setGrid(true) would throw away the
    // selection.
    if (on == gridOn) return;
    gridOn = on;
    refreshMenus();
    if (host.showGrid) host.showGrid(on);
    if (on) {
        // Entering starts from the open image: pick, selection and anchor all become that image,
        // or nothing when none is open.
        gridPick = doc ? std::optional(doc->path) : std::nullopt;
        const auto before = filmstrip.selection;
        filmstrip.selection.clear();
        if (gridPick) filmstrip.selection.insert(*gridPick);
        filmstrip.refreshSelection(before);
        gridAnchor = gridPick;
        if (host.rebuildGrid) host.rebuildGrid();
        say("Grid: click to select, Ctrl-click to add, Shift-click for a range; double-click or Enter opens.");
        return;
    }
    // Leaving opens the picked image if it is not the open one. While a job runs the pick is not
    // loaded, and the viewer returns to the image it had.
    if (gridPick && !(doc && doc->path == *gridPick) && !busy) {
        loadInBackground(*gridPick);
        return;
    }
    if (host.focusMain) host.focusMain();
    // The zoom is posted to run after this call; the weak pointer lets it do nothing if the App
    // has gone by then.
    std::weak_ptr<App> weak = weak_from_this();
    post([weak] {
        if (auto a = weak.lock()) a->zoomFit();
    });
}

void App::gridClick(const std::string& path) {
    // Uses the modifiers kept in gridPressMods, not the keyboard's state at the time this runs.
    const auto [ctrl, shift] = gridPressMods;
    const auto before = filmstrip.selection;
    bool plain = !ctrl && !shift;
    if (ctrl) {
        if (filmstrip.selection.contains(path)) {
            // Ctrl-click on the sole selected image leaves it selected, so a click cannot empty
            // the selection.
            if (filmstrip.selection.size() >= 2) filmstrip.selection.erase(path);
        } else {
            filmstrip.selection.insert(path);
        }
        // The anchor moves here even when the click took the image out of the selection.
        gridAnchor = path;
        // Keeps the pick inside the selection. If the click removed the picked image, the pick
        // falls to the set's first path, which is in string order, not filmstrip order.
        if (!(gridPick && filmstrip.selection.contains(*gridPick))) {
            if (filmstrip.selection.contains(path)) gridPick = path;
            else if (!filmstrip.selection.empty()) gridPick = *filmstrip.selection.begin();
        }
    } else if (shift) {
        // The anchor stays put through Shift-clicks, so ranges pivot on it: from anchor 5 a click
        // on 2 selects 2 to 5, and a following click on 7 selects 5 to 7.
        const std::optional<std::string> a = gridAnchor ? gridAnchor : gridPick;
        const auto shown = filmstrip.visibleStrip();
        const auto ia = a ? indexOf(shown, *a) : std::nullopt;
        const auto ip = indexOf(shown, path);
        if (ia && ip) {
            filmstrip.selection.clear();
            for (size_t i = std::min(*ia, *ip); i <= std::max(*ia, *ip); ++i) filmstrip.selection.insert(shown[i].path);
            gridPick = path;
        } else {
            // With no starting image, or one that the filter hides, there is no range to span and
            // the click counts as a plain one.
            plain = true;
        }
    }
    if (plain) {
        filmstrip.selection = {path};
        gridAnchor = path;
        gridPick = path;
    }
    filmstrip.refreshSelection(before);
    if (host.styleGridCells) host.styleGridCells();
    dlog("grid: click " + fs::path(path).filename().string() + " ctrl " + (ctrl ? "true" : "false") + " shift " +
         (shift ? "true" : "false") + " -> " + std::to_string(filmstrip.selection.size()) + " selected");
}

void App::gridDoubleClick(const std::string& path) {
    // The pick is set first because the posted setGrid(false) opens whatever is picked when it
    // runs.
    gridPick = path;
    const auto before = filmstrip.selection;
    filmstrip.selection = {path};
    filmstrip.refreshSelection(before);
    std::weak_ptr<App> weak = weak_from_this();
    post([weak] {
        if (auto a = weak.lock()) a->setGrid(false);
    });
}

void App::stepGrid(int64_t delta) {
    const auto shown = filmstrip.visibleStrip();
    if (shown.empty()) return;
    // A pick that is missing or hidden by the filter counts as index 0, and the step is taken from
    // there.
    const int64_t i = gridPick ? int64_t(indexOf(shown, *gridPick).value_or(0)) : 0;
    // Steps stop at the ends without wrapping: from index 7 of 9 images, +5 lands on 8; from 3, -5
    // lands on 0.
    const int64_t j = i + delta < 0 ? 0 : std::min<int64_t>(i + delta, int64_t(shown.size()) - 1);
    // Refers into `shown`, a local copy, so it stays valid while the pick and selection change.
    const std::string& path = shown[size_t(j)].path;
    gridPick = path;
    const auto before = filmstrip.selection;
    filmstrip.selection = {path};
    filmstrip.refreshSelection(before);
    gridAnchor = gridPick;
    if (host.styleGridCells) host.styleGridCells();
    if (host.scrollGridTo) host.scrollGridTo(path);
}

// Returns true when the key was used, and false so that the caller may handle it otherwise.
bool App::gridKey(const Key& e) {
    const bool alt = e.alt || keyIsDown(vkMenu);
    if (e.vk == vkLeft || e.vk == vkRight || e.vk == vkUp || e.vk == vkDown) {
        // Up and Down move by the current column count, which keeps the pick in its column except
        // where the list's ends stop it.
        const int64_t d = e.vk == vkLeft ? -1 : e.vk == vkRight ? 1 : e.vk == vkUp ? -gridColumns() : gridColumns();
        // Shift extends the selection unless Alt is held too; with Alt the selection steps without
        // growing.
        if (alt || shiftDown) filmstrip.stepSelection(int(d), shiftDown && !alt);
        else stepGrid(d);
        return true;
    }
    if (e.vk == vkReturn) {
        setGrid(false);
        return true;
    }
    if (e.vk == 'A') {
        if (!ctrlDown) return false;
        const auto before = filmstrip.selection;
        filmstrip.selection.clear();
        // Takes just the images the filter shows; pick and anchor stay where they were.
        for (const StripEntry& s : filmstrip.visibleStrip()) filmstrip.selection.insert(s.path);
        filmstrip.refreshSelection(before);
        if (host.styleGridCells) host.styleGridCells();
        return true;
    }
    if ((e.vk == vkOem6 || e.vk == vkOem4) && ctrlDown) {
        const int64_t turn = e.vk == vkOem6 ? 90 : -90;
        if (shiftDown) rotateMany(turn);
        else rotateSelection(turn);
        return true;
    }
    return false;
}

void App::rotateSelection(int64_t degrees) {
    if (busy) return;
    std::vector<std::string> paths;
    if (gridOn) {
        // In the grid a single selected image is enough; the pick serves only when the selection
        // is empty.
        if (!filmstrip.selection.empty()) paths.assign(filmstrip.selection.begin(), filmstrip.selection.end());
        else if (gridPick) paths = {*gridPick};
    } else {
        paths = filmstrip.selectionPaths();
    }
    if (paths.empty()) return;
    // l10n: returns
    const auto turned = [&] {
        return paths.size() == 1 ? "Turned " + fs::path(paths.front()).filename().string() + "."
                                 : "Turned " + std::to_string(paths.size()) + " images.";
    };
    if (gridOn) {
        // One session save follows the whole batch, and then the turned cells are refilled.
        for (const std::string& p : paths) turnFrame(p, degrees, false);
        filmstrip.saveSession();
        if (host.fillGridCell)
            for (const std::string& p : paths) host.fillGridCell(p);
        say(turned());  // l10n: marked
        return;
    }
    // The open image on its own goes through rotate() instead of turnFrame().
    if (paths.size() == 1 && doc && paths.front() == doc->path) {
        rotate(degrees);
        return;
    }
    for (const std::string& p : paths) turnFrame(p, degrees, false);
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    zoomFit();
    // Plural without a check: outside the grid, selectionPaths() gives either several images or
    // the open one, which has returned above.
    say("Turned " + std::to_string(paths.size()) + " images.");
}

void App::turnFrameFromCell(const std::string& path, int64_t degrees) {
    // The cell's own button: refused while a job runs, like every other turn the user asks for.
    if (busy) return;
    turnFrame(path, degrees, true);
}
