// Undo and redo of one image: Undo first takes back work that has not landed (a search still
// looking, then the newest waiting heal, then the running heal) and only then the newest undo
// record. Look steps put the whole look (tone, turn, crop) back.

#include <algorithm>
#include <cctype>

#include "App/App/App.h"
#include "Platform/Log/DebugLog.h"

namespace {

// Takes work back and puts it forward again, one item per call. A look gets an id when it begins
// and gives it up when it lands; undo may remove it in between, and landing then reports false.
// Finished changes move between the document's two stacks: one is popped, applied backward or
// forward, then pushed on the other. Changes of pixels refresh their region and are persisted,
// while look changes go through lookRestored, which brings sliders, view, crop and strip entry
// into line with the document.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

int64_t App::beginLook() {
    ++lookSeq;
    // The look remembers whether it was the one that set busy. One begun during a heal did not, so
    // ending it can't clear the busy state that belongs to the heal.
    const bool own = !healing && !busy;
    looks.emplace_back(lookSeq, own);
    if (own) setBusy(true);
    return lookSeq;
}

// False means the id is no longer listed, because it was undone or has already landed, so the
// caller can tell that this result is not wanted.
bool App::landLook(int64_t id) {
    const auto found = std::find_if(looks.begin(), looks.end(), [id](const auto& look) { return look.first == id; });
    if (found == looks.end()) return false;
    // Read before the erase, which makes found invalid.
    const bool own = found->second;
    looks.erase(found);
    if (own && busy) setBusy(false);
    return true;
}

// Counts each group once, however many of its values differ: a change of both exposure and
// contrast bumps tone.light a single time.
void App::countToneUse(const AdjustmentState& a, const AdjustmentState& b,
                       const std::function<void(const std::string&)>& bump) {
    if (a.blackPoint != b.blackPoint || a.whitePoint != b.whitePoint || a.gamma != b.gamma) bump("tone.levels");
    if (a.exposure != b.exposure || a.contrast != b.contrast || a.whites != b.whites || a.blacks != b.blacks)
        bump("tone.light");
    if (a.highlights != b.highlights || a.shadows != b.shadows) bump("tone.highlightsShadows");
    if (a.warmth != b.warmth || a.tint != b.tint || a.saturation != b.saturation || a.vibrance != b.vibrance)
        bump("tone.color");
    if (a.curves != b.curves) bump("tone.curves");
    if (a.splitShadowHue != b.splitShadowHue || a.splitShadowSat != b.splitShadowSat ||
        a.splitHighlightHue != b.splitHighlightHue || a.splitHighlightSat != b.splitHighlightSat ||
        a.splitBalance != b.splitBalance)
        bump("tone.split");
}


void App::undo() {
    recordLook("");
    if (!looks.empty()) {
        const bool own = looks.back().second;
        looks.pop_back();
        if (own && busy) setBusy(false);
        const size_t left = looks.size();
        dlog("undo: took back a look (" + std::to_string(left) + " still looking)");
        // A stroke still being painted keeps its mask; clearing it would wipe what the hand is
        // drawing.
        if (!painting && doc) clearStroke(*doc);
        say(left ? "Taken back before it healed. " + std::to_string(left) + " still looking." : "Taken back before it healed.");
        refreshMenus();
        return;
    }
    if (!healQueue.empty()) {
        HealJob job = std::move(healQueue.back());
        healQueue.pop_back();
        if (job.answer) takeBackRepairAnswer(*job.answer);
        // The marks go back only if the job belongs to the open document. They were set when the
        // heal was queued, so dropping the job alone would leave them behind.
        if (doc && job.doc == doc) {
            doc->putMarks(job.idxs, job.prevUser);
            if (host.show) host.show();
        }
        const size_t left = healQueue.size();
        dlog("undo: dropped the newest waiting heal (" + std::to_string(left) + " still waiting)");
        say(left ? "Undid the last stroke. " + std::to_string(left) + " waiting." : "Undid the last stroke.");
        refreshMenus();
        return;
    }
    // The running heal is asked to stop, not removed here. healUndone keeps a second undo from
    // stopping it again; that call goes on to the checks below.
    if (healRunning && !healUndone) {
        healUndone = true;
        if (healCancel) healCancel->set();
        dlog("undo: stopped the running heal");
        say("Undid the last stroke.");
        return;
    }
    if (!doc || busy || doc->undoStack.empty()) return;
    Document& d = *doc;
    Change c = std::move(d.undoStack.back());
    d.undoStack.pop_back();
    c.apply(d, true);
    // A change that answers a skipped mark also alters the vetoes, so they are saved and the rings
    // redrawn.
    if (c.answer) {
        saveVetoes(d);
        if (host.drawSkipRings) host.drawSkipRings();
    }
    if (host.bumpUsage) host.bumpUsage("undo.strokes", 1);
    // c has been moved from after this line, so everything below reads done, which stays valid
    // until the redo stack changes.
    const Change& done = d.redoStack.emplace_back(std::move(c));
    if (!done.look) {
        if (const auto box = done.bounds(d.w); box && host.showRegion) host.showRegion(*box);
        edits.persist();
        say(done.answer ? "Undid Repair This Mark\u2014the mark is skipped again. Ctrl+Shift+Z redoes."
                        : "Undid " + lower(done.name) + " (" + std::to_string(done.idx.size()) + " px). Ctrl+Shift+Z redoes.");
    } else {
        lookRestored(done);
        say("Undid " + lower(done.name) + ". Ctrl+Shift+Z redoes.");
    }
    refreshMenus();
}

// The mirror of undo's last part. It does not touch waiting looks or heals, and does nothing while
// busy.
void App::redo() {
    if (!doc || busy || doc->redoStack.empty()) return;
    Document& d = *doc;
    Change c = std::move(d.redoStack.back());
    d.redoStack.pop_back();
    c.apply(d, false);
    if (c.answer) {
        saveVetoes(d);
        if (host.drawSkipRings) host.drawSkipRings();
    }
    if (host.bumpUsage) host.bumpUsage("redo.strokes", 1);
    const Change& done = d.undoStack.emplace_back(std::move(c));
    if (!done.look) {
        if (const auto box = done.bounds(d.w); box && host.showRegion) host.showRegion(*box);
        edits.persist();
        say(done.answer ? "Redid Repair This Mark."
                        : "Redid " + lower(done.name) + " (" + std::to_string(done.idx.size()) + " px).");
    } else {
        lookRestored(done);
        say("Redid " + lower(done.name) + ".");
    }
    refreshMenus();
}

// Call this after the change has been applied: the values come from the document, and c only tells
// whether the rotation differs.
void App::lookRestored(const Change& c) {
    if (!c.look || !doc) return;
    Document& d = *doc;
    if (host.syncToneSliders) host.syncToneSliders();
    viewer.scheduleTone();
    ++viewer.lookStepToken;  // this render records no step of its own
    const double previousBase = viewer.zoomBase;
    viewer.applyRotation();
    (void)previousBase;
    if (c.look->before.rotation != c.look->after.rotation) zoomFit();
    drawCrop();
    if (host.refreshNavigator) host.refreshNavigator();
    if (StripEntry* e = filmstrip.entry(d.path)) {
        // Default settings are stored as none, so an unadjusted picture carries no adjustment in
        // the strip. The session is saved only after the entry is up to date.
        e->adjust = d.adjust == AdjustmentState() ? std::nullopt : std::optional(d.adjust);
        e->rotation = d.rotation;
        e->crop = d.crop ? std::optional(d.crop->normalized(d.w, d.h)) : std::nullopt;
    }
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
}
