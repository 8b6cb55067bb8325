/*
 * Holds the expected enabled state of the menu items as one table, with a row for each title and a
 * column for each situation. A test puts the application into a Situation, walks rows(), looks up
 * the live menu entry with find() and compares its rule with the row's value for that situation.
 * The titles are the link between the two sides, so a renamed menu item needs its row renamed as
 * well. name() only labels failures.
 */
#pragma once

// Which menu items are enabled in four situations: no scan, a scan open, a job running on
// it, a raw scan open. Shared by the headless rules' test and the real window's.

#include <string>
#include <vector>

#include "App/App/App.h"

namespace MenuSituations {

// The order matters: the values 0 to 3 index both Row::enabled and the labels in name(). A new
// situation needs a new column in every row and a new label.
enum Situation { noScan, scanOpen, busy, rawScan };

// For example, {0, 1, 0, 1} is an item that needs an open scan, raw or not, and is disabled while
// a job runs.
struct Row {
    const char* title;
    bool enabled[4];  // by situation
};

// Built on the first call and shared afterwards. Titles are compared whole, so the single
// character "…" must not be typed as three dots.
inline const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"New Session", {1, 1, 1, 1}},
        {"Open…", {1, 1, 1, 1}},
        {"Open Folder…", {1, 1, 1, 1}},
        {"Reload from Disk", {0, 1, 0, 1}},
        {"Save Session As…", {0, 1, 1, 1}},
        {"Browse Sessions…", {1, 1, 1, 1}},
        {"Export…", {0, 1, 0, 1}},
        {"Export All Repaired", {1, 1, 1, 1}},
        {"Save & Return to Editor", {0, 0, 0, 0}},
        {"Cancel Round Trip", {0, 0, 0, 0}},
        {"Undo", {0, 0, 0, 0}},
        {"Redo", {0, 0, 0, 0}},
        {"Find Images…", {0, 1, 1, 1}},
        {"Settings…", {1, 1, 1, 1}},
        {"Show Images Needing Re-repair", {0, 0, 0, 0}},
        {"Visualize Spots", {1, 1, 1, 1}},
        {"Mark Spots Shown", {0, 0, 0, 0}},
        {"Mark Whole Image Examined", {0, 1, 1, 1}},
        {"Show Overlay", {1, 1, 1, 1}},
        {"Zoom to Fit", {1, 1, 1, 1}},
        {"Grid", {1, 1, 1, 1}},
        {"Enter Full Screen", {1, 1, 1, 1}},
        {"Select All Images", {0, 1, 1, 1}},
        {"Remove from List", {0, 1, 0, 1}},
        {"Clear Brush Edits", {0, 0, 0, 0}},
        {"Show Raw as Positive", {0, 0, 0, 1}},
        {"Reset Image - SPOT Only…", {0, 1, 1, 1}},
        {"Reset Image - SPOT and TONE…", {0, 1, 1, 1}},
        {"Copy Tone Settings", {0, 1, 1, 1}},
        {"Paste Tone Settings", {0, 0, 0, 0}},
        {"Sync Settings…", {0, 0, 0, 0}},
        {"Auto Levels All Images", {1, 1, 1, 1}},
        {"Detect Dust", {0, 1, 0, 1}},
        {"Detect Everywhere", {0, 1, 0, 1}},
        {"Clear Detection", {0, 0, 0, 0}},
        {"Show Skipped Marks Again", {0, 0, 0, 0}},
        {"Repair", {0, 0, 0, 0}},
        {"Commit Selected for Training", {0, 1, 0, 1}},
        {"Revert Repair", {0, 0, 0, 0}},
        {"Repair All", {0, 1, 0, 1}},
        {"Cancel", {0, 0, 1, 0}},
        {"Rotate Left", {0, 1, 0, 1}},
        {"Rotate Right", {0, 1, 0, 1}},
        {"Rotate All Left", {0, 1, 0, 1}},
        {"Rotate All Right", {0, 1, 0, 1}},
        {"Auto-Rotate All", {0, 1, 0, 1}},
        {"Previous Image", {0, 0, 0, 0}},
        {"Next Image", {0, 0, 0, 0}},
        {"Quenby Help", {1, 1, 1, 1}},
        {"Check for Model Updates…", {1, 1, 1, 1}},
        {"Acknowledgments…", {1, 1, 1, 1}},
        {"About Quenby", {1, 1, 1, 1}},
    };
    return table;
}

inline const char* name(Situation s) {
    // The array is local, but the returned pointer refers to a string literal and stays valid.
    const char* names[] = {"no scan", "scan open", "busy", "raw scan"};
    return names[s];
}

// The entry of the table with this English title, searched through every menu.
inline const App::MenuEntry* find(const std::string& title, const std::vector<App::MenuEntry>& items = App::menuTable()) {
    // Depth first, in menu order, so the first match wins. The result points into `items` and
    // lives no longer than that vector does.
    for (const auto& e : items) {
        // Menus and submenus are never the answer themselves, even when their title matches; the
        // search goes on among their items.
        if (e.title == title && e.kind != App::MenuEntry::Kind::menu && e.kind != App::MenuEntry::Kind::submenu) return &e;
        if (const App::MenuEntry* inside = find(title, e.items)) return inside;
    }
    return nullptr;
}

}  // namespace MenuSituations
