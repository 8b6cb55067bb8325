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
    const double n = std::trunc((viewportWidth - 24) / (cell + 10));
    return n >= 1 && std::isfinite(n) ? int64_t(n) : 1;
}

int64_t App::gridColumns() const {
    return gridColumnsFor(host.gridViewportWidth ? host.gridViewportWidth() : 0, gridCell());
}

std::optional<double> App::gridScrollTarget(size_t index, int64_t columns, double cell, double offset, double viewport) {
    const double pitch = cell + 10;
    const double top = double(index / size_t(std::max<int64_t>(columns, 1))) * pitch + 12;
    if (offset > top) return top - 12;
    if (top + pitch > offset + viewport) return top + pitch - viewport + 12;
    return std::nullopt;
}

// l10n: returns
std::string App::gridCountText() const {
    if (!stripFilter.empty())
        return std::to_string(visibleStrip().size()) + " of " + std::to_string(strip.size()) + " images";
    return std::to_string(strip.size()) + " image" + (strip.size() == 1 ? "" : "s");
}

// l10n: returns
std::string App::gridSelectionText() const {
    return selection.size() >= 2 ? "\u00b7 " + std::to_string(selection.size()) + " selected" : std::string();
}

void App::setGrid(bool on) {
    if (on == gridOn) return;
    gridOn = on;
    refreshMenus();
    if (host.showGrid) host.showGrid(on);
    if (on) {
        gridPick = doc ? std::optional(doc->path) : std::nullopt;
        const auto before = selection;
        selection.clear();
        if (gridPick) selection.insert(*gridPick);
        refreshSelection(before);
        gridAnchor = gridPick;
        if (host.rebuildGrid) host.rebuildGrid();
        say("Grid: click to select, Ctrl-click to add, Shift-click for a range; double-click or Enter opens.");
        return;
    }
    if (gridPick && !(doc && doc->path == *gridPick) && !busy) {
        loadInBackground(*gridPick);
        return;
    }
    if (host.focusMain) host.focusMain();
    std::weak_ptr<App> weak = weak_from_this();
    post([weak] {
        if (auto a = weak.lock()) a->zoomFit();
    });
}

void App::gridClick(const std::string& path) {
    const auto [ctrl, shift] = gridPressMods;
    const auto before = selection;
    bool plain = !ctrl && !shift;
    if (ctrl) {
        if (selection.contains(path)) {
            if (selection.size() >= 2) selection.erase(path);
        } else {
            selection.insert(path);
        }
        gridAnchor = path;
        if (!(gridPick && selection.contains(*gridPick))) {
            if (selection.contains(path)) gridPick = path;
            else if (!selection.empty()) gridPick = *selection.begin();
        }
    } else if (shift) {
        const std::optional<std::string> a = gridAnchor ? gridAnchor : gridPick;
        const auto shown = visibleStrip();
        const auto ia = a ? indexOf(shown, *a) : std::nullopt;
        const auto ip = indexOf(shown, path);
        if (ia && ip) {
            selection.clear();
            for (size_t i = std::min(*ia, *ip); i <= std::max(*ia, *ip); ++i) selection.insert(shown[i].path);
            gridPick = path;
        } else {
            plain = true;
        }
    }
    if (plain) {
        selection = {path};
        gridAnchor = path;
        gridPick = path;
    }
    refreshSelection(before);
    if (host.styleGridCells) host.styleGridCells();
    dlog("grid: click " + fs::path(path).filename().string() + " ctrl " + (ctrl ? "true" : "false") + " shift " +
         (shift ? "true" : "false") + " -> " + std::to_string(selection.size()) + " selected");
}

void App::gridDoubleClick(const std::string& path) {
    gridPick = path;
    const auto before = selection;
    selection = {path};
    refreshSelection(before);
    std::weak_ptr<App> weak = weak_from_this();
    post([weak] {
        if (auto a = weak.lock()) a->setGrid(false);
    });
}

void App::stepGrid(int64_t delta) {
    const auto shown = visibleStrip();
    if (shown.empty()) return;
    const int64_t i = gridPick ? int64_t(indexOf(shown, *gridPick).value_or(0)) : 0;
    const int64_t j = i + delta < 0 ? 0 : std::min<int64_t>(i + delta, int64_t(shown.size()) - 1);
    const std::string& path = shown[size_t(j)].path;
    gridPick = path;
    const auto before = selection;
    selection = {path};
    refreshSelection(before);
    gridAnchor = gridPick;
    if (host.styleGridCells) host.styleGridCells();
    if (host.scrollGridTo) host.scrollGridTo(path);
}

bool App::gridKey(const Key& e) {
    const bool alt = e.alt || keyIsDown(vkMenu);
    if (e.vk == vkLeft || e.vk == vkRight || e.vk == vkUp || e.vk == vkDown) {
        const int64_t d = e.vk == vkLeft ? -1 : e.vk == vkRight ? 1 : e.vk == vkUp ? -gridColumns() : gridColumns();
        if (alt || shiftDown) stepSelection(int(d), shiftDown && !alt);
        else stepGrid(d);
        return true;
    }
    if (e.vk == vkReturn) {
        setGrid(false);
        return true;
    }
    if (e.vk == 'A') {
        if (!ctrlDown) return false;
        const auto before = selection;
        selection.clear();
        for (const StripEntry& s : visibleStrip()) selection.insert(s.path);
        refreshSelection(before);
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
        if (!selection.empty()) paths.assign(selection.begin(), selection.end());
        else if (gridPick) paths = {*gridPick};
    } else {
        paths = selectionPaths();
    }
    if (paths.empty()) return;
    // l10n: returns
    const auto turned = [&] {
        return paths.size() == 1 ? "Turned " + fs::path(paths.front()).filename().string() + "."
                                 : "Turned " + std::to_string(paths.size()) + " images.";
    };
    if (gridOn) {
        for (const std::string& p : paths) turnFrame(p, degrees, false);
        saveSession();
        if (host.fillGridCell)
            for (const std::string& p : paths) host.fillGridCell(p);
        say(turned());  // l10n: marked
        return;
    }
    if (paths.size() == 1 && doc && paths.front() == doc->path) {
        rotate(degrees);
        return;
    }
    for (const std::string& p : paths) turnFrame(p, degrees, false);
    saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    zoomFit();
    say("Turned " + std::to_string(paths.size()) + " images.");
}

void App::turnFrameFromCell(const std::string& path, int64_t degrees) {
    // The cell's own button: refused while a job runs, like every other turn the user asks for.
    if (busy) return;
    turnFrame(path, degrees, true);
}
