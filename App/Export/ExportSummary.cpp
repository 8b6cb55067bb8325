// The end of an export run, on the window's thread: what was written is remembered, scans that
// now have a usable repair leave the re-repair list, the busy state goes, and one summary line
// says what happened. A run that was not stopped then hands the changed marks in for training
// when the user contributes.

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "App/Export/ExportWork.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

std::string ExportWork::summaryText(const Export::ExportTally& t) {
    char head[128];
    std::snprintf(head, sizeof head, "Exported %lld of %zu in %.0f s", (long long)t.exported, t.paths.size(), t.seconds);
    std::string text = head;
    if (t.beside) {
        text += ", in the same location as the originals";
    } else {
        std::string folder;
        if (t.folder) folder = (*t.folder / "").parent_path().filename().string();
        text += " to " + (folder.empty() ? std::string("the folder") : folder);
    }
    if (t.copied >= 1) text += " (" + std::to_string(t.copied) + " unchanged, copied as they are)";
    if (t.suffixed >= 1)
        text += "; " + std::to_string(t.suffixed) + " name" + (t.suffixed == 1 ? " was" : "s were") +
                " taken, so -1, -2 was added";
    if (t.withoutMetadata >= 1)
        text += "; " + std::to_string(t.withoutMetadata) + " went without the original's metadata (see the log)";
    if (!t.failed.empty()) {
        text += "; failed: ";
        for (size_t i = 0; i < t.failed.size(); ++i) text += (i ? ", " : "") + t.failed[i];
    }
    if (t.cancel && t.cancel->isSet()) text += ". Stopped";
    return text;
}

void Export::landExport(const ExportTally& tally) {
    for (const auto& [source, destination] : tally.written) exportedURLs[source] = destination;

    if (!needs.reRepair.empty()) {
        const auto repairedNow = [&](const std::string& path) {
            if (needs.doc && needs.doc->path == path && (needs.doc->repairedInMemory || !needs.doc->touch8->empty())) return true;
            return SavedEdits::hasPayload(path, "repair") && !savedRepairProblem(path);
        };
        std::erase_if(needs.reRepair, [&](const std::string& path) { return tally.written.contains(path) && repairedNow(path); });
        if (needs.reRepair.empty()) {
            needs.reRepairFilterOn = false;
            if (needs.rebuildStrip) needs.rebuildStrip();
        }
    }

    needs.setBusy(false);
    needs.jobCancel.reset();
    barExporting = false;
    if (needs.refreshExportButton) needs.refreshExportButton();
    if (needs.busyHide) needs.busyHide("export");

    const std::string summary = ExportWork::summaryText(tally);
    needs.say(summary + ".");
    if (tally.cancel && tally.cancel->isSet()) return;
    if (needs.prefs.contribute) handInMarks(tally.paths, summary);
}
