// The export bar's texts: the main button's label, the summary of where and how the open scan
// would be exported, the Sync and Auto-Rotate labels and the window title.

#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool App::barReturns() const {
    if (!doc || exporter.handedOver.empty()) return false;
    for (const std::string& path : filmstrip.selectionPaths())
        if (exporter.handedOver.contains(SavedEdits::canonicalPath(path))) return true;
    return false;
}

// l10n: returns
std::string App::exportButtonLabel() const {
    const size_t n = filmstrip.selectionPaths().size();
    const bool all = n < 2 || n == filmstrip.strip.size();
    const std::string count = std::to_string(n);
    if (barReturns()) return n < 2 ? "Save & Return" : "Save & Return " + count;
    if (prefs.overwriteMode) return n < 2 ? "Save (Overwrite)…" : all ? "Overwrite All…" : "Overwrite " + count + "…";
    return n < 2 ? "Export…" : all ? "Export All…" : "Export " + count + "…";
}

// l10n: returns
std::string App::syncLabel() const { return "Sync " + std::to_string(filmstrip.selection.size()) + "…"; }

// l10n: returns
std::string App::autoRotateLabel() const {
    const size_t n = filmstrip.selection.size();
    return n >= 2 ? "Auto-Rotate " + std::to_string(n) : std::string("Auto-Rotate All");
}

// Shown as it is returned: its fixed parts are translated here, its names never are.
std::string App::exportSummaryText() const {
    std::string destination;
    if (prefs.exportDestination == "beside") destination = L10n::tr("Same location as the originals");
    else if (prefs.exportFolder && !prefs.exportFolder->empty())
        destination = fs::path(*prefs.exportFolder).lexically_normal().filename().string();
    else destination = L10n::tr("Choose a folder");
    if (destination.empty() && prefs.exportFolder) destination = fs::path(*prefs.exportFolder).parent_path().filename().string();
    if (!doc) return "→ " + destination;
    if (prefs.overwriteMode) return L10n::tr("Overwrite Mode: Export replaces the originals. Click here to export a copy.");

    // The file name as the export names it: until the export's own extension and name-template
    // rules land (they replace these lines), the source's stem with the format's extension.
    const fs::path source(doc->path);
    std::string ext = lowered(source.extension().string());
    if (!ext.empty()) ext.erase(0, 1);
    if (prefs.exportFormat == "tiff") ext = "tif";
    else if (prefs.exportFormat == "jpeg") ext = "jpg";
    else if (ext == "dng" && prefs.exportRawUsesFormat && prefs.exportFormat != "auto") ext = prefs.exportFormat;
    std::string format = "Auto";
    for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{  // l10n: table 1
             {"auto", "Same as original"}, {"tiff", "TIFF (16-bit)"}, {"jpeg", "JPEG"}}) {
        if (prefs.exportFormat == key) format = label;
    }
    format = L10n::tr(format);  // l10n: marked
    return "→ " + destination + " · " + format + " · " + source.stem().string() + "." + ext;
}

// l10n: returns
std::string App::windowTitle() const {
    if (!doc) return "Quenby";
    const size_t n = filmstrip.strip.size();
    if (filmstrip.sessionName)
        return "Quenby – Session “" + *filmstrip.sessionName + "” · " + std::to_string(n) + " image" + (n == 1 ? "" : "s");
    return "Quenby – " + fs::path(doc->path).parent_path().filename().string() + " · " + std::to_string(n) + " image" +
           (n == 1 ? "" : "s");
}
