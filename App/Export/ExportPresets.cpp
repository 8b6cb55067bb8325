// Export presets: the current export settings kept under a name, chosen again, deleted, and the
// test whether the settings still match the chosen one. The presets stay sorted by name in the
// order a file browser lists names.

#include <algorithm>
#include <memory>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "App/App/App.h"
#include "App/L10n/TextUnits.h"

namespace {

// Aggregate initialisation goes by position, so the values must stay in the order ExportPreset
// declares its fields. The print size is set in every result. exportRotated and
// exportRawUsesFormat are not captured, so changing them neither alters a preset nor marks it
// edited.
ExportPreset currentSettings(const Prefs& p, const std::string& name) {
    return ExportPreset{name, p.exportDestination, p.exportFolder, p.keepSubfolders, p.exportFormat, p.nameSlots,
                        p.exportPrintSize};
}

bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Spaces and tabs off both ends (any Unicode space separator; line breaks stay).
std::string trimmed(const std::string& text) {
    // The bytes are read as UTF-8, since a wide space such as U+3000 takes three bytes and must
    // come off whole or not at all.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = int32_t(std::min<size_t>(text.size(), INT32_MAX));
    int32_t begin = 0, end = n;
    while (begin < end) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, n, c);
        // A malformed sequence gives a negative code point and ends the trimming, so broken bytes
        // stay in the text.
        if (c < 0 || !isBlank(c)) break;
        begin = next;
    }
    // Stopping at `begin` keeps the length from going negative. Text of blanks alone leaves begin
    // == end and gives an empty string, which saveExportPreset refuses.
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, 0, prev, c);
        if (c < 0 || !isBlank(c)) break;
        end = prev;
    }
    return text.substr(size_t(begin), size_t(end - begin));
}

}  // namespace

// False when no preset is chosen or the chosen name is no longer in the list. Otherwise the live
// settings are built under the found preset's own name, so the name cannot count as a difference.
bool Export::exportPresetEdited() const {
    if (!needs.prefs.exportPresetName) return false;
    const auto found = std::find_if(needs.prefs.exportPresets.begin(), needs.prefs.exportPresets.end(),
                                    [&](const ExportPreset& p) { return p.name == *needs.prefs.exportPresetName; });
    if (found == needs.prefs.exportPresets.end()) return false;
    return *found != currentSettings(needs.prefs, found->name);
}

bool Export::saveExportPreset(const std::string& typedName) {
    const std::string name = trimmed(typedName);
    if (name.empty()) return false;
    auto& presets = needs.prefs.exportPresets;
    // Dropping the old entry before adding the new one makes saving under an existing name a
    // replacement. The match is exact: "Web" and "web" are two presets.
    std::erase_if(presets, [&](const ExportPreset& p) { return p.name == name; });
    presets.push_back(currentSettings(needs.prefs, name));
    const auto less = TextUnits::browserOrder();
    // Sorting after the append puts the new preset in its place; the stable sort keeps names that
    // the browser order treats as equal in their earlier order.
    std::stable_sort(presets.begin(), presets.end(),
                     [&](const ExportPreset& a, const ExportPreset& b) { return less(a.name, b.name); });
    needs.prefs.exportPresetName = name;
    needs.prefs.save();
    return true;
}

void Export::chooseExportPreset(const std::string& name) {
    const auto found = std::find_if(needs.prefs.exportPresets.begin(), needs.prefs.exportPresets.end(),
                                    [&](const ExportPreset& p) { return p.name == name; });
    if (found != needs.prefs.exportPresets.end()) {
        // Works from a copy, so the settings can be overwritten without depending on the list
        // entry.
        const ExportPreset preset = *found;
        needs.prefs.exportDestination = preset.destination;
        needs.prefs.exportFolder = preset.folder;
        needs.prefs.keepSubfolders = preset.keepSubfolders;
        needs.prefs.exportFormat = preset.format;
        needs.prefs.nameSlots = preset.slots;
        needs.prefs.exportPresetName = preset.name;
        // A preset stored without a print size brings back the default one instead of keeping
        // whatever was set before.
        needs.prefs.exportPrintSize = preset.printSize.value_or(PrintSize());
    } else {
        // An unknown name only clears the choice; the current settings stay as they are.
        needs.prefs.exportPresetName.reset();
    }
    needs.prefs.save();
}

void Export::deleteExportPreset() {
    if (!needs.prefs.exportPresetName) return;
    // Copied because the erase compares against it and the preference itself is reset afterwards.
    // The export settings are left alone, so deleting a preset does not change what the next
    // export does.
    const std::string name = *needs.prefs.exportPresetName;
    std::erase_if(needs.prefs.exportPresets, [&](const ExportPreset& p) { return p.name == name; });
    needs.prefs.exportPresetName.reset();
    needs.prefs.save();
}
