// Turning many images at once, and Auto-Rotate: images turned upright by their faces, and the
// faceless frames of a roll turned with the roll's majority.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/Pipeline/Models.h"
#include "App/L10n/L10n.h"
#include "Platform/Log/DebugLog.h"

namespace {

// Auto-Rotate gathers the batch and its current rotations, guesses each frame's turn from faces in
// a background job, settles a consensus per roll, and posts the result to landAutoRotate, which
// applies it. The job works on captured copies and reaches the app only through weak references
// and posted calls. The manual turns go through the same turnFrame, and all of them save the
// session once after their loop before refreshing the grid or strip.
std::string plural(size_t count) { return count == 1 ? "" : "s"; }

}  // namespace

// Returns an empty finder when there is no model set or no face network in it; autoRotate takes an
// empty finder as a reason to stop.
Orientation::FaceFinder App::modelFaceFinder() {
    const std::shared_ptr<Pipeline::Models> set = runs.ensureModels();
    if (!set) return {};
    if (!set->faces()) {
        dlog("autorotate: the model set has no face network");
        notice("Auto-Rotate needs a face network, and none is installed (face_detection_yunet_2023mar.onnx). "
               "Nothing was turned.");
        return {};
    }
    return Orientation::finder(set->faces());
}

void App::autoRotate() {
    if (!prefs.autoRotateEnabled || busy) return;
    // Without the host hook the finder stays empty and the run ends here, before busy is set.
    const Orientation::FaceFinder finder = host.faceFinder ? host.faceFinder() : Orientation::FaceFinder();
    if (!finder) return;
    noteLeaving();
    const std::vector<std::string> batch = filmstrip.batchPaths();
    if (batch.empty()) return;
    dlog("autorotate: run on " + std::to_string(batch.size()) + " frame(s)");
    // Runs parallel to batch: each path adds exactly one entry, nullopt if its rotation is
    // unknown, so index i means the same frame in both. The open document's own rotation goes
    // before the strip's.
    std::vector<std::optional<int64_t>> rotations;
    for (const auto& path : batch) {
        if (doc && doc->path == path) rotations.push_back(doc->rotation);
        else if (const StripEntry* e = filmstrip.entry(path)) rotations.push_back(e->rotation);
        else rotations.push_back(std::nullopt);
    }
    // Set only after the early returns above, since it is landAutoRotate that clears it again.
    setBusy(true);
    cancelSecondWave();
    say("Auto-Rotate: reading faces in " + std::to_string(batch.size()) + " image" + plural(batch.size()) + "\u2026");
    // Shared between jobCancel and the job, so the flag stays valid for the job even after
    // jobCancel is reset.
    auto flag = std::make_shared<Flag>();
    jobCancel = flag;
    std::weak_ptr<App> weak = weak_from_this();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, flag, batch, rotations, finder] {
        std::map<std::string, Orientation::Guess> guesses;
        for (size_t i = 0; i < batch.size(); ++i) {
            // Cancelling takes effect between frames; the one being read is finished first.
            if (flag->isSet()) break;
            if (const auto picture = Orientation::shown(batch[i], rotations[i]))
                if (const auto g = Orientation::guess(picture->rgba, picture->width, picture->height, finder))
                    guesses[batch[i]] = *g;
            // Reports after every fourth frame: a batch of 10 says "4 of 10" and "8 of 10", and a
            // batch of 3 reports no progress.
            if (i % 4 == 3) {
                const std::string line = L10n::mark("Auto-Rotate: " + std::to_string(i + 1) + " of " +
                                                    std::to_string(batch.size()) + "\u2026");
                if (auto app = weak.lock())
                    app->post([weak, line] {
                        if (auto app = weak.lock()) app->say(line);  // l10n: marked
                    });
            }
        }
        const bool cancelled = flag->isSet();
        std::vector<std::string> rolls;
        std::map<std::string, std::vector<Orientation::Guess>> members;
        for (const auto& path : batch) {
            const std::string key = Orientation::rollKey(path);
            // The roll is noted even if none of its frames has a guess, so its list may be empty
            // when the consensus is taken.
            if (!members.contains(key)) rolls.push_back(key);
            auto& list = members[key];
            if (const auto g = guesses.find(path); g != guesses.end()) list.push_back(g->second);
        }
        std::map<std::string, int64_t> consensus;
        // A roll without a consensus gets no entry, which is how the landing knows its faceless
        // frames have nothing to follow.
        for (const auto& key : rolls)
            if (const auto c = Orientation::consensus(members[key])) consensus[key] = *c;
        auto app = weak.lock();
        if (!app) return;
        // A stopped run is posted too, because the landing has to clear busy and jobCancel.
        app->post([weak, cancelled, batch, guesses = std::move(guesses), consensus = std::move(consensus)] {
            if (auto app = weak.lock()) app->landAutoRotate(cancelled, batch, guesses, consensus);
        });
    });
}

void App::landAutoRotate(bool cancelled, const std::vector<std::string>& paths,
                         const std::map<std::string, Orientation::Guess>& guesses,
                         const std::map<std::string, int64_t>& consensus) {
    if (busy) setBusy(false);
    jobCancel.reset();
    if (cancelled) {
        say("Auto-Rotate stopped.");
        return;
    }
    // Turned, upright and nothing add up to the batch, while followed overlaps the first two. Take
    // five frames: two faces say 90, one face says 0, one faceless frame follows its roll by 90,
    // and one has no consensus. That gives turned 3, upright 1, followed 1, nothing 1.
    int64_t turned = 0, upright = 0, followed = 0, nothing = 0;
    for (const auto& path : paths) {
        int64_t turn = 0;
        bool follows = false;
        // A frame's own guess beats the roll, even when it is 0 and the roll turned.
        if (const auto g = guesses.find(path); g != guesses.end()) {
            turn = g->second.degrees;
        } else if (const auto c = consensus.find(Orientation::rollKey(path)); c != consensus.end()) {
            turn = c->second;
            follows = true;
            ++followed;
        } else {
            ++nothing;
            continue;
        }
        if (turn == 0) {
            ++upright;
            continue;
        }
        // The prior rotation is noted ahead of turnFrame, so it is the one from before this turn.
        // It comes from the strip entry, else from the thumbnail's exifTurn, else it is 0.
        if (!(doc && doc->path == path))
            if (const StripEntry* e = filmstrip.entry(path)) {
                int64_t prior = 0;
                if (e->rotation) prior = *e->rotation;
                else if (const auto t = thumbs.find(path); t != thumbs.end()) prior = t->second.exifTurn;
                autoRotatePrior[path] = prior;
            }
        turnFrame(path, turn, false);
        dlog("autorotate: " + std::filesystem::path(path).filename().string() + " turned " + std::to_string(turn) +
             "\u00b0 (" + (follows ? "followed the roll" : "own face") + ")");
        ++turned;
    }
    recordLook("Rotate");
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    if (gridOn && host.fillGridCell)
        for (const auto& path : paths) host.fillGridCell(path);
    if (turned > 0 && doc && host.zoomFit) host.zoomFit();
    std::string summary = turned == 0 ? "turned nothing" : "turned " + std::to_string(turned);
    summary += " \u00b7 read " + std::to_string(upright) + " as already upright";
    if (followed >= 1) summary += " \u00b7 " + std::to_string(followed) + " had no face and followed the roll";
    if (nothing >= 1) summary += " \u00b7 " + std::to_string(nothing) + " had nothing to go on";
    dlog("autorotate: " + summary);
    notice("Auto-Rotate: " + summary);
}

void App::rotateAll(int64_t degrees) {
    // Taken once, so the same frames are turned, redrawn and counted. A strip filter limits "all"
    // to what it shows.
    const auto shown = filmstrip.visibleStrip();
    if (busy || shown.empty()) return;
    for (const auto& e : shown) turnFrame(e.path, degrees, false);
    filmstrip.saveSession();
    if (gridOn) {
        if (host.fillGridCell)
            for (const auto& e : shown) host.fillGridCell(e.path);
    } else {
        if (host.rebuildStrip) host.rebuildStrip();
        if (doc && host.zoomFit) host.zoomFit();
    }
    say("Turned all " + std::to_string(shown.size()) + " image" + plural(shown.size()) + " " +
        (degrees < 0 ? "left" : "right") + ".");
}

void App::rotateMany(int64_t degrees) {
    if (busy) return;
    std::vector<std::string> paths;
    // One selected frame is not enough to narrow the turn: below two, every visible frame turns.
    // rotateManyLabel uses the same threshold and must change along with it.
    if (filmstrip.selection.size() >= 2) paths = filmstrip.selectionPaths();
    else
        for (const auto& e : filmstrip.visibleStrip()) paths.push_back(e.path);
    for (const auto& path : paths) turnFrame(path, degrees, false);
    filmstrip.saveSession();
    if (gridOn) {
        if (host.fillGridCell)
            for (const auto& path : paths) host.fillGridCell(path);
    } else {
        if (host.rebuildStrip) host.rebuildStrip();
        // The view is refitted only if the open document was among the turned frames, as a
        // selection or filter can leave it out.
        if (doc && std::find(paths.begin(), paths.end(), doc->path) != paths.end() && host.zoomFit) host.zoomFit();
    }
    say("Turned " + std::to_string(paths.size()) + " image" + plural(paths.size()) + " " +
        (degrees < 0 ? "left" : "right") + ".");
}

// l10n: returns
std::string App::rotateManyLabel() const {
    // Three selected frames read "3 Selected"; a single one reads "All", or "Shown" while a filter
    // is set.
    if (filmstrip.selection.size() >= 2) return std::to_string(filmstrip.selection.size()) + " Selected";
    return filmstrip.stripFilter.empty() ? "All" : "Shown";
}
