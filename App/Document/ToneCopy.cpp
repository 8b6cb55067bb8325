// Copy and paste of tone settings.

#include <filesystem>

#include "App/App/App.h"

void App::copyTone() {
    if (!doc) return;
    toneClipboard = doc->adjust;
    refreshMenus();
    if (toneClipboard->isIdentity()) say("Copied tone settings\u2014this image has none, so pasting clears.");
    else say("Copied tone settings from " + std::filesystem::path(doc->path).filename().string() + ".");
}

// The open image is changed through its document, the others through their filmstrip entries.
// Images that already match are not counted.
void App::pasteTone() {
    if (!toneClipboard) {
        say("Nothing copied\u2014use Copy Tone Settings first.");
        return;
    }
    const AdjustmentState& tone = *toneClipboard;
    int64_t changed = 0;
    for (const auto& path : filmstrip.selectionPaths()) {
        if (doc && doc->path == path) {
            if (doc->adjust == tone) continue;
            doc->adjust = tone;
            toneChanged();
            ++changed;
            continue;
        }
        StripEntry* e = filmstrip.entry(path);
        if (!e) continue;
        // An entry without settings compares as the default ones, so pasting identity settings
        // onto it changes nothing.
        if (e->adjust.value_or(AdjustmentState()) == tone) continue;
        // Identity settings are stored as no value, the same as an image never adjusted.
        e->adjust = tone.isIdentity() ? std::nullopt : std::optional(tone);
        ++changed;
    }
    if (changed == 0) {
        say("Those images already have these tone settings.");
        return;
    }
    // Saved once after the loop, and skipped when nothing changed.
    filmstrip.saveSession();
    say(changed == 1 ? "Pasted tone settings." : "Pasted tone settings onto " + std::to_string(changed) + " images.");
}

