// The application's side of the hot folder: its set-up at launch (models, the open scan, the
// window's refreshes, resuming), Start and Stop with their checks and questions, the face of
// the hot-folder panel, and the questions that guard removing or replacing originals.

#include <cmath>
#include <filesystem>

#include "App/HotFolder/HotFolderSide.h"

#include "App/App/App.h"
#include "App/HotFolder/HandExports.h"
#include "App/HotFolder/HotFolder.h"
#include "App/L10n/L10n.h"
#include "App/ModelFeed/ModelFeed.h"
#include "App/Pipeline/Models.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// Trailing separators are stepped over first, since the filename of a path that ends in one is
// empty. For "D:/Scans/In/" the filename is "", so the path becomes "D:/Scans/In" and the result
// is "In".
std::string lastComponent(const std::string& path) {
    fs::path p(path);
    while (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

// The fallback is a marked phrase, not a path, so the questions that quote this name still read as
// a sentence when no In folder is chosen.
std::string folderName(const HotFolder::Settings& s) {
    return s.input ? lastComponent(*s.input) : std::string(L10n::mark("the In folder"));
}

// l10n: returns
// Whole texts, one for each combination, so that each is translated as one.
std::string watchingChip(const std::string& folder, long long done, long long open, long long review) {
    // The pointer borrows from folder, which outlives each format call below.
    const char* name = folder.c_str();
    // A count of zero leaves its whole part out. With 12 done, 2 open and 0 to review, the second
    // form is taken and nothing is said about review. The test for both counts has to come first,
    // or the single ones would catch that case.
    if (open > 0 && review > 0)
        return Text::format("Watching %s \u00b7 %lld done \u00b7 %lld open here, left for you \u00b7 %lld to review", name, done,
                            open, review);
    if (open > 0) return Text::format("Watching %s \u00b7 %lld done \u00b7 %lld open here, left for you", name, done, open);
    if (review > 0) return Text::format("Watching %s \u00b7 %lld done \u00b7 %lld to review", name, done, review);
    return Text::format("Watching %s \u00b7 %lld done", name, done);
}

// The networks for the hot folder's lanes: opened once per model generation and lane count, so
// that each lane's share of the cores is what the set was opened with.
struct LaneModels {
    // Held for the whole load, so a second lane that asks meanwhile waits and then gets the set
    // just loaded instead of loading another.
    std::mutex lock;
    // Null until the first load and after a failed one. A null set is not reused, so the next
    // request tries the load again.
    std::shared_ptr<Pipeline::Models> models;
    // The generation and lane count go with models: if either differs from what is asked for, the
    // set is loaded anew.
    int64_t generation = -1;
    int lanes = 0;
    std::string failure;  // why the last load failed
};

}  // namespace

// Wires the callbacks before the resume check at the end, because hot->start() may need any of
// them at once. Runs on the window's thread. A hot folder that already exists is kept and its
// callbacks are set again.
void HotFolderSide::setUpHotFolder() {
    if (!hot) hot = std::make_shared<HotFolder>();
    HotFolder::setRecordBudget(needs.prefs.recordKeepGB * Settings::recordHalfBytes);
    // The report callback is stored in the hot folder, which this object owns. A strong pointer in
    // it would make the two keep each other alive.
    std::weak_ptr<HotFolderSide> weak = needs.self();

    // Shared by the two callbacks below, so that modelsFailure tells of the same load that models
    // attempted. It lives as long as either callback does.
    auto cache = std::make_shared<LaneModels>();
    // The shipped networks, as the window's own: the data folder holds at most a detector update.
    hot->models = [cache, folder = needs.networksFolder()](int lanes) -> std::shared_ptr<Pipeline::Models> {
        std::lock_guard guard(cache->lock);
        if (cache->models && cache->generation == ModelFeed::generation() && cache->lanes == lanes) return cache->models;
        cache->generation = ModelFeed::generation();
        try {
            // The thread count comes from the number of lanes, which is why a set opened for 2
            // lanes is not handed out when 4 are asked for.
            cache->models = ModelFeed::loadModels(folder, Pipeline::Models::threadsFor(lanes));
            cache->failure.clear();
        } catch (const std::exception& e) {
            dlog(std::string("hotfolder: models did not load: ") + e.what());
            // An exception ends here: the caller gets null and can fetch the text through
            // modelsFailure. The old set is dropped too, so a failed reload does not go on with
            // outdated networks.
            cache->models.reset();
            cache->failure = e.what();
        }
        cache->generation = ModelFeed::generation();
        cache->lanes = lanes;
        return cache->models;
    };
    hot->modelsFailure = [cache] {
        std::lock_guard guard(cache->lock);
        return cache->failure;
    };
    // Captures the shared HotOpen and not this object, so a lane can ask which scan is open
    // without touching state that belongs to the window's thread. The comparison is of exact
    // strings, so both sides must spell the path alike.
    hot->isOpen = [open = hotOpen](const std::string& path) {
        std::lock_guard guard(open->lock);
        return open->path && *open->path == path;
    };
    hot->cameraScan = [](const std::string& path) { return RunsSide::isCameraScan(path); };
    // Can be called from a background thread, so nothing of the window is touched here: the work
    // is posted. The weak pointer is locked twice, once to reach post and again when the block
    // runs, because the owner may have gone in between.
    hot->report = [weak](const std::string& message) {
        auto owner = weak.lock();
        if (!owner) return;
        owner->needs.post([weak, message] {
            auto app = weak.lock();
            if (!app) return;
            app->needs.refreshPanel();
            // A message is said aloud when it begins with "Hot Folder"; the others just refresh
            // the panel. Rewording a report's first words therefore changes whether the user is
            // told.
            if (message.rfind("Hot Folder", 0) == 0) app->needs.say(message);  // l10n: marked
            // Reports can repeat themselves, so the strip is rebuilt when the text differs from
            // the last one, while the panel is refreshed each time.
            if (app->hotLastReport != message) {
                app->hotLastReport = message;
                if (app->needs.rebuildStrip) app->needs.rebuildStrip();
            }
        });
    };
    // The hook is copied into the callback, so it must be in place before this set-up runs; one
    // assigned later is not seen here. With an empty hook the counts are dropped.
    hot->bumpUsage = [bump = needs.bumpUsage](const std::string& counter, int64_t by) {
        if (bump) bump(counter, by);
    };
    // Set just when the owner lent a recycler, since calling an empty std::function would throw.
    if (needs.recycle) hot->recycle = [recycle = needs.recycle](const std::string& path) { return recycle(path); };
    // What the rest of the application tells the hot folder, unless the window says otherwise.
    if (!needs.setHandWork) needs.setHandWork = [](bool on) { HotFolder::handWork.set(on); };
    if (!needs.recordHandExport) needs.recordHandExport = [](const std::string& path) { HandExports::record(path); };
    if (!needs.hotFolderWork) {
        // Holds the hot folder itself, not this object, so the quit warning can ask for the work
        // without reaching through the role.
        needs.hotFolderWork = [h = hot]() -> std::optional<Work> {
            return Work{h->running(), h->inWorkNow()};
        };
    }

    const auto s = hot->settings();
    // Resuming needs the preference, a last session that was left watching, and an In folder. If
    // one is lacking, the set-up ends quietly with the hot folder ready but stopped.
    if (!(s->resume && s->wasWatching && s->input)) return;
    // Clears wasWatching as well as giving the message, so the same notice does not come back at
    // each launch. The user has to start watching by hand once before it is resumed again.
    const auto skip = [&](const std::string& why, const std::string& message) {
        dlog("hotfolder: resume skipped, " + why);
        needs.say(message);  // l10n: marked
        hot->changeSettings([](HotFolder::Settings& next) { next.wasWatching = false; });
    };
    // Overwriting is not resumed unattended. The question in toggleHot belongs to a start by hand,
    // and a resume would pass it by.
    if (s->overwrite) {
        skip("overwrite originals is on", L10n::mark("Hot Folder not resumed: Overwrite originals is on. Start Watching when ready."));
        return;
    }
    if (s->removeOriginals) {
        skip("originals are removed from In",
             L10n::mark("Hot Folder not resumed: originals are set to be removed from In. Start Watching when ready."));
        return;
    }
    // Unlike skip, this leaves wasWatching set, which is what makes the next launch try again.
    // Code 16 is the Windows virtual key for Shift.
    if (needs.keyDown(16)) return;  // Shift held: not now, still remembered for the next launch
    hot->start();
    needs.refreshPanel();
}

// One command for both directions: a running hot folder is stopped without a question, a stopped
// one goes through the checks and then perhaps a question. The questions answer through callbacks,
// so this can return before watching has begun.
void HotFolderSide::toggleHot() {
    if (!hot) return;
    if (hot->running()) {
        hot->stop();
        needs.refreshPanel();
        return;
    }
    // One set of settings serves all the checks below, so they agree with each other.
    const auto s = hot->settings();
    if (!s->input) {
        needs.say("Hot Folder: choose an In folder first.");
        return;
    }
    // Overwriting writes back into In, so it is the one mode that needs no Out folder.
    if (!s->output && !s->overwrite) {
        needs.say("Hot Folder: choose an Out folder (or overwrite originals).");
        return;
    }
    std::weak_ptr<HotFolderSide> weak = needs.self();
    // Used directly and from the answers to the questions. An answer can come much later, so it
    // checks again that the role still exists and that watching has not been started in the
    // meantime.
    const auto startNow = [weak] {
        auto app = weak.lock();
        if (!app || app->hot->running()) return;
        app->hot->start();
        app->needs.refreshPanel();
    };
    if (s->removeNeedsConfirming()) {
        askRemoveOriginals([weak, startNow](bool yes) {
            auto app = weak.lock();
            if (!yes || !app || app->hot->running()) return;
            // The yes is kept as the In folder it was given for, not as a plain flag. It is stored
            // before startNow, so the start already finds it in the settings.
            app->hot->changeSettings([](HotFolder::Settings& next) { next.removeConfirmedFor = next.input; });
            startNow();
        });
        // The question's callback carries on from here; falling through would start watching
        // before the user has answered.
        return;
    }
    if (s->overwrite) {
        // Whole texts, one with the warning about very dusty images and one without.
        const std::string text = L10n::mark(
            s->reviewHeavy
                ? "Overwrite originals is on for this Hot Folder. Files dropped into \u201c" + folderName(*s) +
                      "\u201d will be repaired in place, unattended, until you stop watching."
                : "Overwrite originals is on for this Hot Folder. Files dropped into \u201c" + folderName(*s) +
                      "\u201d will be repaired in place, unattended, until you stop watching.\n\nSet very dusty images aside "
                      "for review is off, so every image is replaced, including one where the detector mistook texture such "
                      "as water or foliage for dust.");
        // Answers are positions in the button list: 0 is Start, and another value leaves the hot
        // folder stopped. Reordering the buttons would turn the meaning of the answer round.
        needs.ask(Question{"Start watching and OVERWRITE originals?", text, {"Start\u2014Overwrite Originals", "Cancel"}},  // l10n: marked
                  [startNow](int answer) {
                      if (answer == 0) startNow();
                  });
        return;
    }
    startNow();
}

// Asks and reports, but changes no setting: the caller acts on the answer. done is called with
// false for a refusal too, so a switch that was flipped early can be put back.
void HotFolderSide::askRemoveOriginals(std::function<void(bool)> done) {
    // Without a hot folder, default settings stand in, so that folderName has something to read.
    const auto s = hot ? hot->settings() : std::make_shared<const HotFolder::Settings>();
    needs.ask(Question{"Remove originals from the Hot Folder after they are repaired?",
                       "While this is on, each scan dropped into \u201c" + folderName(*s) +
                           "\u201d goes to the Trash once its repaired copy is in Out and has been read back. On a volume "
                           "with no Trash, it is deleted. An image that fails or is set aside "
                           "for review stays where it is.\n\nDrop copies here, not your only originals.",
                       {"Remove Originals", "Cancel"}},
              [done = std::move(done)](int answer) { done(answer == 0); });
}

// Works like askRemoveOriginals, with done called for either answer. Agreeing here does not start
// anything; toggleHot puts its own question before a start.
void HotFolderSide::askOverwriteOriginals(std::function<void(bool)> done) {
    const auto s = hot ? hot->settings() : std::make_shared<const HotFolder::Settings>();
    needs.ask(Question{"Overwrite originals in the Hot Folder?",
                       "While this is on, every scan the watched folder repairs is written back OVER the original file in \u201c" +
                           folderName(*s) +
                           "\u201d\u2014no copy in Out, no move to _completed, no undo. Images flagged for review are still set "
                           "aside, not replaced. Raw DNGs are replaced too, by their repaired DNG (a JPEG XL one comes back "
                           "larger, as a lossless DNG).\n\nThis switch is separate from Overwrite Mode for exports. Start "
                           "Watching will ask again.",
                       {"Overwrite Originals", "Cancel"}},
              [done = std::move(done)](int answer) { done(answer == 0); });
}

// Builds the face afresh from the hot folder's present state and changes nothing, so it can be
// called at each refresh. Before the set-up has made a hot folder, the default face comes back,
// with the button disabled.
HotFolderSide::HotFace HotFolderSide::hotFace(bool cardOpen) const {
    HotFace face;
    if (!hot) return face;
    const auto s = hot->settings();
    face.running = hot->running();
    // The same conditions as the checks in toggleHot, so keep the two in step. A running hot
    // folder can be stopped whatever the settings say by now.
    face.canPress = face.running || (s->input && (s->output || s->overwrite));
    if (s->input) {
        // Overwriting shows the In folder on both sides, as in "In → In", even when an Out folder
        // is chosen. Without either, a dash marks the side still to be chosen.
        const std::string to = s->overwrite ? lastComponent(*s->input) : s->output ? lastComponent(*s->output) : "\u2014";
        face.summary = lastComponent(*s->input) + "  \u2192  " + to;
    }
    // Stopped with an In folder chosen leaves the status empty; the summary already says what is
    // set up.
    if (face.running) face.status = hot->statusLine();  // l10n: marked
    else if (!s->input) face.status = "Pick a folder and every scan dropped into it is repaired and exported on its own.";
    face.warn = face.running && hot->missingFolderNow().has_value();
    const std::string folder = s->input ? lastComponent(*s->input) : std::string();
    // Filled in whether or not watching is on, so it is for the caller to look at running before
    // showing it.
    face.chip = watchingChip(folder, hot->doneNow(), hot->openInAppNow(), (long long)hot->listsNow().flagged.size());  // l10n: marked
    // The note stands in for the summary while the card is closed; with the card open it would say
    // the folder twice.
    if (!cardOpen && s->input) face.headerNote = "\u00b7 " + lastComponent(*s->input);
    return face;
}

// l10n: returns
// Whole texts, one for each form of the time left, so that each is translated as one.
std::string HotFolderSide::waitingLine(int waiting, std::optional<double> secondsLeft) {
    // Widened because the formats below read a long long.
    const long long n = waiting;
    if (!secondsLeft) return Text::format("%lld waiting", n);
    if (*secondsLeft < 60) return Text::format("%lld waiting \u00b7 under a minute left", n);
    // Rounded to whole minutes before the form is chosen, so "60 min" cannot appear: 3569 seconds
    // give 59 minutes, while 3570 round to 60 and read "about 1 hr".
    const long long m = std::llround(*secondsLeft / 60);
    if (m <= 59) return Text::format("%lld waiting \u00b7 about %lld min left", n, m);
    // For 5400 seconds m is 90, so h is 1 and r is 30: "about 1 hr 30 min left". With r at 0 the
    // minutes are left out.
    const long long h = m / 60, r = m % 60;
    if (r == 0) return Text::format("%lld waiting \u00b7 about %lld hr left", n, h);
    return Text::format("%lld waiting \u00b7 about %lld hr %lld min left", n, h, r);
}

// Can be called at any time: it returns at once without a request, and keeps one whose scan is not
// the open one. The stored path is canonical, so the open document's path is made canonical before
// they are compared.
void HotFolderSide::centerPending() {
    if (!pendingCenter) return;
    // Another scan, or none yet: the request waits for its own load.
    const std::shared_ptr<Document>& doc = needs.doc;
    if (!doc || SavedEdits::canonicalPath(doc->path) != pendingCenter->path || pendingCenter->box.size() != 4) return;
    // Copied and cleared before the view is moved, so one request moves it once and later calls
    // leave the user's own scrolling alone.
    const PendingCenter asked = *pendingCenter;
    pendingCenter.reset();
    const auto [viewportWidth, viewportHeight] = needs.viewport();
    if (viewportWidth <= 2 || viewportHeight <= 2) return;
    // Scales from the size the box was measured in to the open document's. With a recorded width
    // of 6000 and a document 3000 wide, sx is 0.5, and a box from 1000 to 1200 has its middle at
    // 550. An unknown or zero size keeps the scale at 1, which also avoids a division by zero.
    double sx = 1, sy = 1;
    if (asked.size && asked.size->first > 0 && asked.size->second > 0) {
        sx = double(doc->w) / double(asked.size->first);
        sy = double(doc->h) / double(asked.size->second);
    }
    // The canvas turns the stored pixels itself, so the box needs no turn of its own.
    const double x = (double(asked.box[0]) + double(asked.box[2])) / 2 * sx;
    const double y = (double(asked.box[1]) + double(asked.box[3])) / 2 * sy;
    if (needs.centerOnPicture) needs.centerOnPicture(x, y);
    dlog("hot folder: centered on a skipped repair at " + std::to_string(std::lround(x)) + "," +
         std::to_string(std::lround(y)) + " shown (rotation " + std::to_string(doc->rotation) + ")");
}
