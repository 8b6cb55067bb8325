// The export dialog's texts and the edits its controls make, apart from the controls.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "App/Export/ExportDialog.h"
#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"

namespace ExportDialog {

// Turns the stored preferences and the pending paths into the texts a dialog shows, and typed or
// chosen input back into values to store. The choice tables are built once and lent by reference,
// and dropdownTitle looks a stored value up in one. The sample name is built by the naming rules
// of Export, with rawFormat choosing the format for raws. Only typeIntoSlot and chooseSlotKind
// write to the preferences, in memory; the parsers hand back a value or none and store nothing.
const Choices& destinations() {
    static const Choices c{{"beside", L10n::mark("Save in Same Location")}, {"folder", L10n::mark("Save in New Location")}};
    return c;
}

const Choices& formats() {
    static const Choices c{{"auto", L10n::mark("Same as original")}, {"tiff", L10n::mark("TIFF (16-bit)")}, {"jpeg", "JPEG"}};
    return c;
}

const Choices& printModes() {
    static const Choices c{{"keep", L10n::mark("Original resolution")}, {"tag", L10n::mark("Set DPI only")},
                           {"resize", L10n::mark("Resize to print size")}};
    return c;
}

const Choices& slotKinds() {
    // The values "order", "client", "clientid" and "twin" must stay spelled as orderWarning spells
    // them, or it would warn about a detail that does have a slot.
    static const Choices c{{"none", "\u2014"},
                           {"name", L10n::mark("Original name")},
                           {"text", L10n::mark("Text")},
                           {"order", L10n::mark("Order number")},
                           {"client", L10n::mark("Client")},
                           {"clientid", L10n::mark("Client ID")},
                           {"twin", L10n::mark("Twin check")},
                           {"n", L10n::mark("Sequence number")},
                           {"date", L10n::mark("Date")},
                           {"folder", L10n::mark("Folder name")}};
    return c;
}

Choices presets(const Prefs& prefs) {
    // The entry without a preset has to come first: dropdownTitle falls back to the first title,
    // so a preset name that is no longer in the list shows as "None".
    Choices c{{"", L10n::mark("None")}};
    for (const auto& p : prefs.exportPresets) c.emplace_back(p.name, p.name);  // names the user typed
    return c;
}

// l10n: returns
std::string dropdownTitle(const Choices& choices, const std::string& selected) {
    const auto found = std::find_if(choices.begin(), choices.end(), [&](const auto& c) { return c.first == selected; });
    if (found != choices.end()) return found->second;  // l10n: marked in the choice tables
    return choices.empty() ? std::string() : choices.front().second;  // l10n: marked
}

// l10n: returns
std::string title(size_t pending) {
    return pending == 1 ? "Export 1 image" : "Export " + std::to_string(pending) + " images";
}

// l10n: returns
std::string exportButton(size_t pending) { return pending == 1 ? "Export" : "Export " + std::to_string(pending); }

bool exportEnabled(const Prefs& prefs, size_t pending) {
    // Saving beside the originals needs no folder; otherwise one must have been chosen. Only its
    // presence is tested here, not whether it exists on disk.
    return pending >= 1 && (prefs.exportDestination == "beside" || prefs.exportFolder.has_value());
}

std::string rawFormat(const Prefs& prefs) {
    // With the raw option on, "tiff" gives "tiff"; with it on and "auto" chosen, or with it off,
    // the result is "dng".
    return prefs.exportRawUsesFormat && prefs.exportFormat != "auto" ? prefs.exportFormat : "dng";
}

bool anyRaw(const std::vector<std::string>& pending) {
    return std::any_of(pending.begin(), pending.end(), [](const std::string& p) { return DNGRepair::isRaw(p); });
}

// l10n: returns
std::string rawNote(const Prefs& prefs) {
    // Asks rawFormat, not the raw option itself, so that the option combined with "auto" still
    // gets the DNG note.
    return rawFormat(prefs) == "dng"
               ? "Saves a DNG with the repairs only. Tone, crop, and rotation stay with your raw editor."
               : "Saves the picture as it looks here, including Tone. Edits in your raw editor are not included.";
}

FolderLabel folderLabel(const Prefs& prefs) {
    // Tested before the folder, because a folder chosen earlier may still be stored while files go
    // beside their originals.
    if (prefs.exportDestination == "beside")
        return {L10n::mark("Each file goes beside its original; an original is never replaced."), true};
    if (prefs.exportFolder) return {*prefs.exportFolder, false};  // a path, shown as it is
    return {L10n::mark("No folder selected"), true};
}

std::string exampleLine(const App& app, const std::vector<std::string>& pending, std::chrono::system_clock::time_point date) {
    const std::string sample = !pending.empty() ? pending.front() : app.doc ? app.doc->path : "/Scans/Roll 12/E004.tif";
    // At least 1, so that an empty list still numbers its sample as the first of one.
    const int64_t count = std::max<int64_t>(int64_t(pending.size()), 1);
    return Export::exportStem(app.exporter.exportTemplate(), sample, 0, count, app.exporter.orderFields(), date) + "." +
           Export::exportExt(app.prefs.exportFormat, rawFormat(app.prefs), sample);
}

// l10n: returns
std::string orderWarning(const Prefs& prefs) {
    // The pointers lead into `prefs`, so the table is good only for the length of this call.
    const std::vector<std::tuple<std::string, std::string, const std::string*>> details{
        {"order", L10n::mark("Order number"), &prefs.orderNumber},
        {"client", L10n::mark("Client"), &prefs.clientName},
        {"clientid", L10n::mark("Client ID"), &prefs.clientID},
        {"twin", L10n::mark("Twin check"), &prefs.twinCheck}};
    std::vector<std::string> left;
    for (const auto& [token, label, value] : details) {
        // `token` is copied into the capture because a structured binding cannot be captured by
        // reference before C++20.
        const bool named = std::any_of(prefs.nameSlots.begin(), prefs.nameSlots.end(),
                                       [&, token = token](const NameSlot& s) { return s.kind == token; });
        if (!value->empty() && !named) left.push_back(label);
    }
    if (left.empty()) return " ";
    if (left.size() == 1) return left[0] + " is filled in but not in the file name.";
    if (left.size() == 2) return left[0] + " and " + left[1] + " are filled in but not in the file name.";
    std::string text;
    // Joins all but the last label, which the return adds. Three labels read "Order number,
    // Client, and Twin check are filled in ...".
    for (size_t i = 0; i + 1 < left.size(); ++i) text += (i ? ", " : "") + left[i];
    return text + ", and " + left.back() + " are filled in but not in the file name.";
}

std::string presetLabel(const App& app) {
    const auto& name = app.prefs.exportPresetName;
    if (!name || name->empty()) return "None";
    return *name + (app.exporter.exportPresetEdited() ? " (edited)" : "");
}

// l10n: returns
std::string printNote(const Prefs& prefs) {
    const std::string note = prefs.exportPrintSize.note(false);
    return note.empty() ? " " : note;  // l10n: marked in the print size's note
}

std::optional<double> parseInches(const std::string& typed) {
    std::string text = typed;
    // "8,5" becomes 8.5. A thousands comma is not understood: "1,234.5" turns into "1.234.5",
    // where strtod stops at the second point and the result is none.
    std::replace(text.begin(), text.end(), ',', '.');
    // strtod skips leading blanks by itself, so they are refused here; trailing ones fail the end
    // test below.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must have been read. ERANGE catches values too large or too small for a
    // double, isfinite catches typed "inf" and "nan", and the last test drops zero and negatives.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || !(value > 0)) return std::nullopt;
    return value;
}

namespace {

// The numeric characters of a text, in order.
std::string numericCharacters(const std::string& text) {
    std::string out;
    for (const auto character : TextUnits::characters(text))
        if (TextUnits::isNumeric(character)) out += character;
    return out;
}

}  // namespace

std::optional<int64_t> parseDpi(const std::string& typed) {
    const std::string digits = numericCharacters(typed);
    // Eighteen digits always fit in 64 bits, so stoll cannot throw. The ASCII test is needed
    // because numeric characters can include others that stoll does not read. "300 dpi" leaves
    // "300".
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int64_t value = std::stoll(digits);
    // Typing "0" gives none, so the stored DPI is kept.
    return value >= 1 ? std::optional(value) : std::nullopt;
}

NameSlot slotAt(const Prefs& prefs, size_t index) {
    return index < prefs.nameSlots.size() ? prefs.nameSlots[index] : NameSlot{"none", ""};
}

bool slotTakesText(const std::string& kind) { return kind == "text" || kind == "n"; }

// l10n: returns
std::string slotPlaceholder(const std::string& kind) { return kind == "n" ? "01" : "text"; }

bool typeIntoSlot(Prefs& prefs, size_t index, const std::string& typed) {
    // Unlike chooseSlotKind, this does not pad the list, so a slot must exist before text can go
    // into it.
    if (index >= prefs.nameSlots.size()) return false;
    NameSlot& slot = prefs.nameSlots[index];
    if (slot.kind == "n") {
        const std::string numeric = numericCharacters(typed);
        const auto characters = TextUnits::characters(numeric);
        std::string digits;
        // Counts characters, not bytes, so the cut cannot fall inside a multi-byte one.
        // "1234567890" is stored as "12345678".
        for (size_t i = 0; i < std::min<size_t>(characters.size(), 8); ++i) digits += characters[i];
        slot.text = digits;
    } else {
        slot.text = Export::sanitizeName(typed);
    }
    return true;
}

void chooseSlotKind(Prefs& prefs, size_t index, const std::string& kind) {
    while (prefs.nameSlots.size() < 4) prefs.nameSlots.push_back({"none", ""});
    // The list now has at least four slots, so this refuses only an index past the editor's range.
    // The padding stays even then.
    if (index >= prefs.nameSlots.size()) return;
    NameSlot& slot = prefs.nameSlots[index];
    // Must run before the kind is assigned, since it compares the old kind with the new. Choosing
    // the same kind again keeps the typed text.
    if (slot.kind != kind) slot.text = kind == "text" ? "_cleaned" : kind == "n" ? "01" : "";
    slot.kind = kind;
}

}  // namespace ExportDialog
