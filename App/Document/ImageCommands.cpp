// The commands that take work away from an image: Revert Repair, Clear Detection, Reset Image
// (SPOT Only, SPOT and TONE) and Reload from Disk, and Find Image.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"
#include "App/L10n/L10n.h"

namespace fs = std::filesystem;

namespace {

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// 1234567 as "1,234,567".
std::string grouped(size_t value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: of seven digits, at i = 1
        // (six left) and i = 4 (three left). The i > 0 test keeps "123" from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

const char* boolText(bool v) { return v ? "true" : "false"; }

}  // namespace

void App::revertRepair() {
    if (!doc || busy) return;
    // Both must hold: the working pixels can equal the scan while a repair is still saved on disk,
    // and that one has to be removed too.
    if (doc->rgba.equals(doc->scan8) && !SavedEdits::hasPayload(doc->path, "repair")) {
        say("This image has no repair to revert.");
        return;
    }
    // With no touched pixels there are no heals to lose, so the revert runs without a question.
    if (doc->touch8->empty()) {
        performRevert(doc);
        return;
    }
    const auto asked = doc;
    ask({"Revert repair and discard your heal strokes?",
         "This repair changes " + grouped(doc->touch8->size()) +
             " pixels, any you healed with the brush among them. Reverting discards the repaired result AND those "
             "heals\u2014Ctrl+R rebuilds the repair, but the heal strokes do not come back.\n\nYour marks, detection, "
             "and the original scan are not touched.",
         {"Revert and Discard Heals", "Cancel"}},
        [asked](const std::shared_ptr<App>& app, int answer) {
            // Answer 0 is the first button. The document and busy are tested again because another
            // scan may have opened, or a job started, while the question was up.
            if (answer == 0 && app->doc == asked && !app->busy) app->performRevert(asked);
        });
}

// Puts the scan's pixels back in memory, removes the saved repair and saves what remains. The
// marks and the detection are not touched.
void App::performRevert(const std::shared_ptr<Document>& d) {
    if (!d) return;
    d->rgba = d->scan8;
    // Both depths go back together. A save compares the 16-bit pixels when the document has them,
    // so leaving these would write the repair out again.
    d->rgba16 = d->scan16;
    d->touch8 = TouchLayer{};
    // Undo entries carry the pixels from before their step, so one left here could bring repaired
    // pixels back. The undo of mark strokes goes with them.
    d->undoStack.clear();
    d->redoStack.clear();
    const std::string path = d->path;
    // Queued ahead of the save that persist() starts below, on the same image's lane. The path is
    // captured by value because the job may outlive this call.
    SavedEdits::onEditsLane(path, [path] { SavedEdits::putPayload(path, "repair", std::nullopt); });
    d->repairedInMemory = false;
    if (showingBefore) {
        showingBefore = false;
        if (host.show) host.show();
    }
    if (host.refreshBeforeChip) host.refreshBeforeChip();
    if (host.show) host.show();
    edits.persist();
    say("Repair reverted. Your marks and detection are kept; Ctrl+R repairs again.");
}

void App::clearDetection() {
    if (!doc || busy || !doc->prob) return;
    const auto asked = doc;
    ask({"Clear this image's detection?",
         "Your marks and heals stay. The detection cannot be brought back\u2014Ctrl+Z will take back your last "
         "stroke, not the detection\u2014and Quenby will need to run Detect again to find dust on this image.",
         {"Clear Detection", "Cancel"}},
        [asked](const std::shared_ptr<App>& app, int answer) {
            if (answer == 0 && app->doc == asked && !app->busy) app->performClearDetection(asked);
        });
}

// Drops the map, the quiet spots and the vetoed marks that were not confirmed, in memory and then
// on disk. Confirmed vetoes are kept and written back.
void App::performClearDetection(const std::shared_ptr<Document>& d) {
    if (!d) return;
    d->prob.reset();
    d->setQuiet({});
    std::erase_if(d->vetoed, [](const VetoedMark& mark) { return !mark.confirmed; });
    d->detachRepairMarkUndo();
    std::optional<std::string> vetoed;
    // Encoded here rather than in the lane's job, so the job works on its own string and never
    // reads the document from another thread. With no marks left the value stays empty and the
    // saved kind is removed.
    if (!d->vetoed.empty()) vetoed = VetoedFile{d->w, d->h, d->vetoed}.encode();
    const std::string path = d->path;
    SavedEdits::onEditsLane(path, [path, vetoed] {
        if (vetoed) SavedEdits::putPayload(path, "vetoed", std::span(reinterpret_cast<const uint8_t*>(vetoed->data()), vetoed->size()));
        else SavedEdits::putPayload(path, "vetoed", std::nullopt);
        // An ordinary save writes neither "model" nor "vetoed", so persist() below would not clear
        // them.
        for (const char* kind : {"prob", "quiet", "model"}) SavedEdits::putPayload(path, kind, std::nullopt);
    });
    if (host.drawSkipRings) host.drawSkipRings();
    // Set before the session is saved and the strip rebuilt, so that both work from the new state.
    if (StripEntry* e = filmstrip.entry(path)) e->hasDetection = false;
    if (host.show) host.show();
    edits.persist();
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    say("Detection cleared. Your marks and heals are kept.");
}

// Resets the given paths, or the strip's selection when none are given; an empty list that was
// given does not fall back to the selection. No document need be open, and a running job is dealt
// with only after the answer.
void App::resetImages(bool tone, const std::optional<std::vector<std::string>>& given) {
    dlog(std::string("reset: asked (") + (tone ? "SPOT and TONE" : "SPOT only") + "), busy " + boolText(busy) +
         ", selection " + std::to_string(filmstrip.selection.size()) + ", open " + boolText(doc != nullptr));
    const std::vector<std::string> paths = given ? *given : filmstrip.selectionPaths();
    if (paths.empty()) {
        say("Nothing to reset.");
        return;
    }
    const std::string name = fileName(paths.front());
    const size_t n = paths.size();
    const std::string count = std::to_string(n);
    const std::string closing =
        L10n::mark(n == 1 ? "\n\nThe file itself is not touched, and anything you have already exported is safe."
                          : "\n\nThe files themselves are not touched, and anything you have already exported is safe.");
    Question q;
    q.about = paths;
    if (tone) {
        q.title = n == 1 ? "Reset " + name + "?" : "Reset " + count + " images?";
        q.message = (n == 1 ? std::string("The detection, your brush edits, the repair and its touch-ups, tone adjustments, "
                                          "and crop all go, and Sensitivity and rotation go back to their defaults\u2014the "
                                          "same state as opening the file fresh. This cannot be undone.")
                            : std::string("The detection, your brush edits, the repair and its touch-ups, tone adjustments, "
                                          "and crop all go, and Sensitivity and rotation go back to their defaults\u2014the "
                                          "same state as opening these files fresh. This cannot be undone.")) +
                    closing;
        q.buttons = {"Reset", "Cancel"};
    } else {
        q.title = n == 1 ? "Start over on Spot for " + name + "?" : "Start over on Spot for " + count + " images?";
        q.message = std::string("The detection, your brush edits, the repair and its touch-ups go, and Sensitivity "
                                "returns to its default. ") +
                    "Tone, crop, and rotation are kept exactly as they are." + " This cannot be undone." + closing;
        q.buttons = {"Reset Spot Work", "Cancel"};
    }
    // The list is captured by value: the images named in the question are the ones reset, even if
    // the selection changes before the answer.
    ask(q, [paths, tone](const std::shared_ptr<App>& app, int answer) {
        if (answer == 0) app->confirmedReset(paths, tone);
        else dlog("reset: canceled");
    });
}

// Kept training corrections are discarded by the reset itself, so a reset that never runs
// (its job would not stop) leaves them as they were.
void App::confirmedReset(const std::vector<std::string>& paths, bool tone) {
    if (!busy) {
        performReset(paths, tone);
        return;
    }
    dlog("reset: canceling the running job first");
    cancelJobs();
    say("Stopping the running operation, then resetting\u2026");
    const int64_t timer = ++timers;
    // Marks this wait as the current one. The steps of the wait carry the same number and clear
    // the mark only while it is still theirs.
    idleWait = timer;
    waitForIdleThenReset(paths, tone, timer, 0);
}

// Each call schedules one look 100 ms later, which resets, gives up or calls again with the tick
// raised. At the hundredth tick, 10 s in, it gives up; idleness is tested first, so a job that
// ends just then still gets its reset.
void App::waitForIdleThenReset(std::vector<std::string> paths, bool tone, int64_t timer, int ticks) {
    std::weak_ptr<App> weak = weak_from_this();
    after(std::chrono::milliseconds(100), [weak, paths = std::move(paths), tone, timer, ticks]() mutable {
        auto app = weak.lock();
        if (!app) return;
        const int tick = ticks + 1;
        if (!app->busy) {
            if (app->idleWait == timer) app->idleWait.reset();
            app->performReset(paths, tone);
            return;
        }
        if (tick >= 100) {
            if (app->idleWait == timer) app->idleWait.reset();
            dlog("reset: the running job did not stop in 10 s; not reset");
            app->say("The running operation did not stop, so nothing was reset. Try again when it finishes.");
            return;
        }
        app->waitForIdleThenReset(std::move(paths), tone, timer, tick);
    });
}

void App::performReset(const std::vector<std::string>& paths, bool tone) {
    // A copy, since the document is let go before its path is used to reopen it.
    const std::optional<std::string> openPath = doc ? std::optional(doc->path) : std::nullopt;
    const bool inIt = openPath && std::find(paths.begin(), paths.end(), *openPath) != paths.end();
    dlog(std::string("reset: ") + (tone ? "SPOT and TONE" : "SPOT only") + " on " + std::to_string(paths.size()) +
         " frame(s), open " + (openPath ? fileName(*openPath) : std::string("none")) + ", in it: " + boolText(inIt));
    examinedDirty = false;
    noteLeaving();

    for (const auto& path : paths) {
        Corrections::discard(path, host.recycle);
        // A save queued for the old state now finds its serial stale; the deletions run on the
        // image's lane after whatever write is landing, and before anything queued later.
        edits.persistSerial = SavedEdits::claimEdits(path);
        StripEntry* e = filmstrip.entry(path);
        const bool raw = e && DNGRepair::isRaw(path);
        // Read before the lane's job removes the file, because the strip entry's fields are
        // cleared further down on the strength of it.
        const bool renderView = raw && PortableImage::renderViewFile && PortableImage::RenderView::read(path);
        // The job captures locals by reference, so it must finish before this call returns. The
        // reopen below also needs the saved edits gone, or it would restore them.
        SavedEdits::withEditsLane(path, [&] {
            SavedEdits::forgetEdits(path);
            if (raw) SavedEdits::putPayload(path, "rawview", std::nullopt);
            if (renderView) {
                std::error_code ec;
                fs::remove(PortableImage::renderViewFile(path), ec);
            }
        });
        // A path that is not in the strip has only its saved edits to lose.
        if (!e) continue;
        e->hasDetection = false;
        e->hasEdits = false;
        e->threshold = float(prefs.defaultSensitivity);
        e->fineOverride.reset();
        if (tone) {
            e->adjust.reset();
            e->crop.reset();
            // The turn comes from the cached thumbnail, so this lookup has to stay ahead of the
            // thumbs.erase() below. Without a cached one the rotation is left unset.
            const auto thumb = thumbs.find(path);
            e->rotation = thumb != thumbs.end() ? std::optional(thumb->second.exifTurn) : std::nullopt;
        }
        if (raw) {
            if (renderView) {
                e->crop.reset();
                e->rotation.reset();
                e->hostCropLaid.reset();
            }
            if (host.forgetHostLook) host.forgetHostLook(path);
            RenderMap::forget(path);
            e->rawCropPlaced = false;
            dlog("reset: " + fileName(path) + " raw view dropped, decoded again");
        }
        std::error_code ec;
        // The thumbnail goes from disk and from memory, so neither copy can show the old state
        // when thumbnails are fetched after the loop. The error code form lets a missing file pass
        // without a throw.
        fs::remove(SavedEdits::editsDir() / "thumbs" / (EditsPayload::key(path) + ".thumb"), ec);
        thumbs.erase(path);
    }
    if (host.bumpUsage) host.bumpUsage("reset.any", int64_t(paths.size()));
    if (inIt) {
        // The old document is let go first, so its edits in memory do not meet the fresh one.
        // skipDetectOnOpen is up only for the reopen() call, leaving later opens as they were.
        setDoc(nullptr);
        skipDetectOnOpen = true;
        reopen(*openPath);
        skipDetectOnOpen = false;
    }
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    if (host.fetchThumbs) host.fetchThumbs();
    // front() on an empty list is undefined, hence the test, though resetImages() already turns
    // such a list away.
    const std::string name = paths.empty() ? std::string() : fileName(paths.front());
    const std::string n = std::to_string(paths.size());
    if (tone) say(paths.size() == 1 ? "Reset " + name + "." : "Reset " + n + " images.");
    else
        say(paths.size() == 1 ? "Spot work reset: " + name + ". Tone and crop kept."
                              : "Spot work reset on " + n + " images\u2014tone and crop kept.");
}

void App::reloadFromDisk() {
    if (!doc || busy) {
        say("Finish or cancel the running operation first");
        return;
    }
    // Copied because reopen() can replace the document that owns the string, which the message
    // still needs.
    const std::string path = doc->path;
    reopen(path);
    say("Reloaded " + fileName(path) + " from disk.");
}

void App::findFrames() {
    if (host.focusFilterBox) host.focusFilterBox(gridOn);
}
