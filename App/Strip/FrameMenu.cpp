// The frame menu of a filmstrip or grid cell: what it offers for the image's current state, and
// its commands, which act on the whole selection when the image is part of one.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "App/PictureModel/PortableImage.h"
#include "NativeShim/System.h"

namespace fs = std::filesystem;

namespace {

// The error_code form does not throw for an unreadable path; a failed query counts as absent.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// One nonzero byte in the user layer is enough to count as brush work.
bool marked(const Document& d) { return std::any_of(d.user->begin(), d.user->end(), [](uint8_t v) { return v != 0; }); }

}  // namespace

std::vector<std::string> App::frameTargets(const std::string& path) const {
    // A right-click outside the selection, or with fewer than two images selected, acts on the
    // clicked image alone.
    if (filmstrip.selection.size() < 2 || !filmstrip.selection.contains(path)) return {path};
    std::vector<std::string> out;
    // Walks the strip rather than the selection set, so targets come in filmstrip order, and a
    // selected path no longer in the strip drops out.
    for (const StripEntry& e : filmstrip.strip)
        if (filmstrip.selection.contains(e.path)) out.push_back(e.path);
    return out;
}

std::vector<App::FrameMenuItem> App::frameMenuItems(const std::string& path) const {
    const std::vector<StripEntry>& strip = filmstrip.strip;
    const auto found = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == path; });
    if (found == strip.end()) return {};
    const StripEntry& e = *found;
    const bool open = doc && doc->path == path;
    // The open image is judged by its live document, which may be ahead of its strip entry; other
    // images by the entry's flags and their saved files.
    const bool detection = open ? doc->prob.has() : e.hasDetection;
    const bool edits = open ? marked(*doc) || !doc->touch8->empty() || !doc->undoStack.empty() : e.hasEdits;
    std::error_code ec;
    const bool brush = open ? marked(*doc) : fs::exists(SavedEdits::payloadURL(path, "mask"), ec);
    const bool repaired = fs::exists(SavedEdits::payloadURL(path, "repair"), ec);
    const bool present = exists(path);
    const auto targets = frameTargets(path);
    const size_t n = targets.size();
    // k counts the targets with a saved repair and n counts all targets. With five selected and
    // two repaired, the reset label says 5 and the export label says 2.
    size_t k = 0;
    for (const std::string& t : targets)
        if (fs::exists(SavedEdits::payloadURL(t, "repair"), ec)) ++k;
    // The labels are English; the window translates them as it shows them.
    std::vector<FrameMenuItem> items;
    items.push_back({L10n::mark("Show in File Manager"), FrameCommand::reveal});
    // The exported file may have been moved or deleted since, so the item needs both the record
    // and the file.
    if (const auto out = exporter.exportedURLs.find(path); out != exporter.exportedURLs.end() && exists(out->second))
        items.push_back({L10n::mark("Show Exported Repair in File Manager"), FrameCommand::revealExport});
    items.push_back({"", FrameCommand::separator});
    if (present && !detection) items.push_back({L10n::mark("Detect Dust"), FrameCommand::detect});
    if (present && brush) items.push_back({L10n::mark("Clear Brush Edits"), FrameCommand::clearBrushEdits});
    // Whether the resets appear depends on the clicked image alone, although they then act on all
    // targets.
    if (detection || edits || repaired) {
        items.push_back({n == 1 ? L10n::mark("Reset Image - SPOT Only…") : L10n::mark("Reset " + std::to_string(n) + " Images - SPOT Only…"),
                         FrameCommand::resetSpot});
        items.push_back({n == 1 ? L10n::mark("Reset Image - SPOT and TONE…")
                                : L10n::mark("Reset " + std::to_string(n) + " Images - SPOT and TONE…"),
                         FrameCommand::resetTone});
    }
    // Looks at all targets, so export can be offered from a clicked image that has no repair
    // itself.
    if (k > 0)
        items.push_back({n == 1 ? L10n::mark("Export Repaired…") : L10n::mark("Export " + std::to_string(k) + " Repaired…"),
                         FrameCommand::exportRepaired});
    items.push_back({"", FrameCommand::separator});
    items.push_back({n == 1 ? L10n::mark("Remove from List") : L10n::mark("Remove " + std::to_string(n) + " from List"),
                     FrameCommand::remove});
    return items;
}

void App::runFrameCommand(const std::string& path, FrameCommand command) {
    const auto targets = frameTargets(path);
    switch (command) {
    case FrameCommand::separator:
        return;
    case FrameCommand::reveal:
        qb_reveal(path.c_str());
        return;
    case FrameCommand::revealExport:
        // Looked up again rather than carried from the menu; with no record the command does
        // nothing.
        if (const auto out = exporter.exportedURLs.find(path); out != exporter.exportedURLs.end()) qb_reveal(out->second.c_str());
        return;
    case FrameCommand::resetSpot:
    case FrameCommand::resetTone:
        resetImages(command == FrameCommand::resetTone, targets);
        return;
    case FrameCommand::exportRepaired: {
        std::vector<std::string> repaired;
        std::error_code ec;
        // Filters the targets afresh, so what is exported follows the repair files present now,
        // not the count in the label.
        for (const std::string& t : targets)
            if (fs::exists(SavedEdits::payloadURL(t, "repair"), ec)) repaired.push_back(t);
        exporter.beginExport(repaired, false);
        return;
    }
    case FrameCommand::remove:
        filmstrip.removeFromList(targets);
        return;
    // These two work on the open document, so they leave the switch for the shared path below and
    // act on the clicked image, not on the selection.
    case FrameCommand::detect:
    case FrameCommand::clearBrushEdits:
        break;
    }
    // Reached just by detect and clear: the commands above have already returned and are not
    // refused here while a job runs.
    if (busy) {
        say("Finish or cancel the running operation first (Ctrl+.).");
        return;
    }
    if (!(doc && doc->path == path)) {
        // Ends any background load first, so that it does not land on top of the image opened
        // here.
        endLoading(true);
        // The document is opened under the canonical path, which is why the check after loading
        // compares with that form and not with `path` as given.
        const std::string p = SavedEdits::canonicalPath(path);
        try {
            // Loads before returning, because the command below needs the document in place.
            applyLoad(p, PortableImage::load(p, true));
        } catch (const PortableImage::Unreadable& e) {
            applyLoadFailure(p, e.what(), true);
        } catch (const std::exception& e) {
            applyLoadFailure(p, e.what());
        }
    }
    // After a failed load another image (or none) is open: the command is for this one only.
    if (!(doc && doc->path == SavedEdits::canonicalPath(path))) return;
    if (command == FrameCommand::detect) runDetect(false);
    else clearBrushEdits();
}
