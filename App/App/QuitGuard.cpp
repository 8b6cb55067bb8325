// Quitting: the warnings about work a quit would cut short, the guard on the window's closing,
// and the orderly end of the process, which waits a bounded time for the saved edits to land.

#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "NativeShim/System.h"
#include "App/Updater/Updater.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// Upper bound on the wait in quitNow. The log line there spells out 5 s itself, so the two have to
// change together.
constexpr auto flushLimit = std::chrono::seconds(5);

const App::Warning batchWarning{"A batch is still running.",  // l10n: table
                                "Quitting now stops it. Images it hasn't reached are left as they were."};

}  // namespace

// l10n: returns
std::optional<App::Warning> App::unfinishedWork() const {
    // The first match wins, so only one warning is given even when several kinds of work are
    // running. quitGuard picks its button text from how these titles begin, so rewording one can
    // change that button.
    if (exporter.returning) {
        return Warning{exporter.autoCleaning ? "Auto-clean is still running." : "Save & Return is still running.",
                       "Quitting now stops it. Images it hasn't reached are left as they were, still open for the editor."};
    }
    if (!repairRowLabel.empty()) {
        // Any label other than the single repair's counts as a batch.
        if (repairRowLabel != "Repairing") return batchWarning;  // l10n: marked
        // Without an open document there is no file name to put in the title.
        if (!doc)
            return Warning{"Quenby is still repairing an image.",
                           "Quitting now cancels the repair. The image keeps the repair it had before."};
        return Warning{"Quenby is still repairing " + fs::path(doc->path).filename().string() + ".",
                       "Quitting now cancels the repair. The image keeps the repair it had before."};
    }
    // Only the batch detection warns here; another detection label falls through to the checks
    // below.
    if (detectRowLabel == "Detect All") return batchWarning;  // l10n: marked
    // An export stopped midway leaves nothing torn, but the images it has not reached are not written.
    if (exporter.barExporting) {
        return Warning{"An export is still running.",
                       "Quitting now stops it. Files already written stay; the images it hasn't reached are not exported."};
    }
    // Edits the disk refused live only in memory until it takes them.
    if (const size_t n = SavedEdits::unsavedImages(); n > 0) {
        return Warning{"Some edits couldn't be saved.",
                       n == 1 ? std::string("Quitting now loses the latest edits of 1 image: the disk that holds Quenby's "
                                            "data folder did not take them. Free some space and they are saved on their own.")
                              : "Quitting now loses the latest edits of " + std::to_string(n) +
                                    " images: the disk that holds Quenby's data folder did not take them. Free some "
                                    "space and they are saved on their own."};
    }
    // Strokes waiting for their heal are the user's own work, lost with the queue.
    if (!healQueue.empty() || healRunning) {
        return Warning{"Quenby is still healing.",
                       "Quitting now drops the strokes that haven't been healed yet; finished ones stay."};
    }
    // An empty result means nothing here stands in the way of quitting; the Hot Folder is asked
    // about separately.
    return std::nullopt;
}

// l10n: returns
std::optional<App::Warning> App::hotStopWarning() const {
    // The host may not provide this hook; that is treated like a folder that is not running.
    const auto work = host.hotFolderWork ? host.hotFolderWork() : std::nullopt;
    if (!work || !work->running) return std::nullopt;
    const size_t n = work->inWork.size();
    if (n == 0)
        return Warning{"The Hot Folder is watching.",
                       "Closing Quenby stops it. Scans dropped into In wait there until it is started again."};
    if (n == 1)
        return Warning{"The Hot Folder is watching.", "Closing Quenby stops it partway through " + work->inWork.front() +
                                                          ", which is left in In as it was and repaired on the next Start."};
    return Warning{"The Hot Folder is watching.", "Closing Quenby stops it partway through " + std::to_string(n) +
                                                      " images, which are left in In as they were and repaired on the next Start."};
}

// Returns true when the quit has gone ahead and false when a question was put up instead. In that
// case the answer's handler calls quitNow later, so the caller must not close on false.
bool App::quitGuard() {
    const auto work = unfinishedWork();
    // The Hot Folder is consulted only when no other work is found, which keeps it to one question
    // at a time.
    const auto hot = work ? std::nullopt : hotStopWarning();
    dlog("quit: close asked, work: " + (work ? work->title : hot ? hot->title : std::string("none")) + ", args ok");
    // Once a quit has been confirmed, a further close request skips all the questions.
    if (quitConfirmed) {
        quitNow();
        return true;
    }
    if (const auto warning = work ? work : hot) {
        const std::string& title = warning->title;
        // rfind with position 0 tests whether the title starts with the text. "Quenby is still
        // healing." matches neither prefix and gets "Keep Running".
        const std::string keep = L10n::mark(title.rfind("The Hot Folder", 0) == 0             ? "Keep Watching"
                                            : title.rfind("Quenby is still repairing", 0) == 0 ? "Keep Repairing"
                                                                                               : "Keep Running");
        // l10n: marked
        ask(Question{title, warning->text, {keep, "Quit Anyway"}}, [title](const std::shared_ptr<App>& app, int answer) {
            // Button 1 is "Quit Anyway"; every other answer leaves the app running.
            if (answer != 1) return;
            dlog("quit: confirmed with work in progress (" + title + ")");
            app->quitConfirmed = true;
            app->quitNow();
        });
        return false;
    }
    // Corrections are asked about only if the user contributes and the host can list them.
    const std::vector<std::string> uncommitted =
        prefs.contribute && host.uncommittedPaths ? host.uncommittedPaths() : std::vector<std::string>();
    if (!uncommitted.empty()) {
        const size_t n = uncommitted.size();
        ask(Question{"Quit with unfinished work?",
                     n == 1 ? std::string("1 corrected image not yet sent for training.")
                            : std::to_string(n) + " corrected images not yet sent for training.",
                     {"Commit for Training & Quit", "Quit Anyway", "Cancel"}},
            [uncommitted](const std::shared_ptr<App>& app, int answer) {
                if (answer == 0) {
                    dlog("quit: committing " + std::to_string(uncommitted.size()) + " frame(s) first");
                    app->quitConfirmed = true;
                    // The callback holds only a weak reference, so a commit in progress does not
                    // keep the app alive; if the app has gone, it does nothing.
                    std::weak_ptr<App> weak = app;
                    const auto quit = [weak] {
                        if (auto a = weak.lock()) a->quitNow();
                    };
                    // The host gets the quit as a callback to call once it is done with the
                    // commit. Without the hook the app quits at once.
                    if (app->host.commitCorrections) app->host.commitCorrections(uncommitted, quit);
                    else quit();
                } else if (answer == 1) {
                    dlog("quit: uncommitted frames left");
                    app->quitConfirmed = true;
                    app->quitNow();
                }
            });
        return false;
    }
    quitNow();
    return true;
}

// Order matters: the queue is emptied and the cancel flags are set first, then the session and the
// pending edits are dealt with, and the process ends last. No questions are asked here; callers
// must have settled them.
void App::quitNow() {
    healQueue.clear();
    if (healCancel) healCancel->set();
    if (jobCancel) jobCancel->set();
    filmstrip.saveSession();
    dlog(std::string("quit: session ") + (persistSession ? "saved" : "left as it was on disk (a round trip)") +
         ", exiting");
    // The error code overload reports a failed removal instead of throwing, so it cannot stop the
    // quit.
    std::error_code ec;
    fs::remove(startMarker(), ec);
    // The edits of the last strokes are still on their lanes: the process must not end under them.
    if (SavedEdits::settleAllEdits(flushLimit)) dlog("quit: saved edits flushed");
    else dlog("quit: saved edits still writing after 5 s, exiting anyway");
    qb_mark_exiting();
    qb_update_stop();
    // A host that supplies its own exit replaces the direct one.
    if (host.exitProcess) host.exitProcess(0);
    else qb_exit_now(0);
}

// Stricter than quitGuard about work in hand, because it refuses silently instead of asking: an
// open stroke or any detection or repair label is enough to hold the update back.
bool App::mayQuitForUpdate() const {
    if (busy || healing || !healQueue.empty() || healRunning || !looks.empty() || !pendingFinds.empty() || painting)
        return false;
    if (detectsBehind != 0) return false;
    if (!detectRowLabel.empty() || !repairRowLabel.empty()) return false;
    // Adds what the flags above do not cover, such as a running export or edits the disk has
    // refused.
    if (unfinishedWork()) return false;
    const auto work = host.hotFolderWork ? host.hotFolderWork() : std::nullopt;
    // A Hot Folder that is watching with no image in work does not hold the update back, although
    // quitGuard would still warn about it.
    return !work || work->inWork.empty();
}
