// Copy and paste of tone settings, Select All, and the images a command acts on.

#include <filesystem>

#include "App/App/App.h"

std::vector<std::string> App::selectionPaths() const {
    if (selection.size() < 2) {
        if (doc) return {doc->path};
        return {};
    }
    std::vector<std::string> out;
    for (const auto& e : strip)
        if (selection.contains(e.path)) out.push_back(e.path);
    return out;
}

void App::copyTone() {
    if (!doc) return;
    toneClipboard = doc->adjust;
    refreshMenus();
    if (toneClipboard->isIdentity()) say("Copied tone settings\u2014this image has none, so pasting clears.");
    else say("Copied tone settings from " + std::filesystem::path(doc->path).filename().string() + ".");
}

void App::pasteTone() {
    if (!toneClipboard) {
        say("Nothing copied\u2014use Copy Tone Settings first.");
        return;
    }
    const AdjustmentState& tone = *toneClipboard;
    int64_t changed = 0;
    for (const auto& path : selectionPaths()) {
        if (doc && doc->path == path) {
            if (doc->adjust == tone) continue;
            doc->adjust = tone;
            toneChanged();
            ++changed;
            continue;
        }
        StripEntry* e = entry(path);
        if (!e) continue;
        if (e->adjust.value_or(AdjustmentState()) == tone) continue;
        e->adjust = tone.isIdentity() ? std::nullopt : std::optional(tone);
        ++changed;
    }
    if (changed == 0) {
        say("Those images already have these tone settings.");
        return;
    }
    saveSession();
    say(changed == 1 ? "Pasted tone settings." : "Pasted tone settings onto " + std::to_string(changed) + " images.");
}

void App::selectAllImages() {
    std::set<std::string> shown;
    for (const auto& e : visibleStrip()) shown.insert(e.path);
    const bool differs = shown != selection;
    selection = std::move(shown);
    if (differs) {
        if (host.refreshExportButton) host.refreshExportButton();
        if (host.refreshSelectionCount) host.refreshSelectionCount();
    }
    if (gridOn) {
        if (host.styleGridCells) host.styleGridCells();
    } else if (host.rebuildStrip) {
        host.rebuildStrip();
    }
    say(std::to_string(selection.size()) + " images selected.");
}
