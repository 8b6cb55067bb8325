#pragma once

// The rules of the export dialog, the name-slot editor and the drop-down button, headless: the
// choice tables, every text the dialog computes from the settings, and what typing or choosing
// does to the preferences. The views (App/Window) build the controls, call these and save the
// preferences; everything here is plain and runs on the window's thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/App/App.h"

namespace ExportDialog {

// (value, title) pairs: the value is stored, the title shown (translated by the view).
using Choices = std::vector<std::pair<std::string, std::string>>;

const Choices& destinations();  // "beside" Save in Same Location, "folder" Save in New Location
const Choices& formats();       // "auto", "tiff", "jpeg"
const Choices& printModes();    // "keep", "tag", "resize"
const Choices& slotKinds();     // the name-slot kinds, "none" shown as an em dash
Choices presets(const Prefs& prefs);  // "" None, then each preset by name

// The drop-down's label: the title of the first choice with that value, else the first title,
// else nothing.
std::string dropdownTitle(const Choices& choices, const std::string& selected);

std::string title(size_t pending);         // "Export 1 image", "Export 3 images"
std::string exportButton(size_t pending);  // "Export", "Export 3"
bool exportEnabled(const Prefs& prefs, size_t pending);

// The raw output format ("dng" unless the chosen format also applies to raws), and its note.
std::string rawFormat(const Prefs& prefs);
bool anyRaw(const std::vector<std::string>& pending);
std::string rawNote(const Prefs& prefs);

// The destination's label and whether it is the dim "beside" or "no folder" text.
struct FolderLabel {
    std::string text;
    bool dim = false;
};
FolderLabel folderLabel(const Prefs& prefs);

// A sample file name for the first pending path (or the open scan, or a made-up one).
std::string exampleLine(const App& app, const std::vector<std::string>& pending,
                        std::chrono::system_clock::time_point date);
// The sentence naming order details that are filled in but in no slot (" " when none).
std::string orderWarning(const Prefs& prefs);
// The chosen preset's name, with " (edited)" while a setting differs; "None" without one.
std::string presetLabel(const App& app);
// The print-size note, " " when there is none.
std::string printNote(const Prefs& prefs);

// What typed text stores: the inches with "," read as "."; the DPI from its digits alone. None
// leaves the stored value as it is.
std::optional<double> parseInches(const std::string& typed);
std::optional<int64_t> parseDpi(const std::string& typed);

// Name slots, by index 0..3; an index past the stored list reads as "none".
NameSlot slotAt(const Prefs& prefs, size_t index);
bool slotTakesText(const std::string& kind);        // "text" and "n"
std::string slotPlaceholder(const std::string& kind);  // "01" for "n", else "text"
// Stores typed text in the slot ("n": its first 8 digits; others: without the characters names
// refuse); false, nothing stored, for an index past the list.
bool typeIntoSlot(Prefs& prefs, size_t index, const std::string& typed);
// Stores the chosen kind (padding the list to four slots); a new kind gets its default text.
void chooseSlotKind(Prefs& prefs, size_t index, const std::string& kind);

}  // namespace ExportDialog
