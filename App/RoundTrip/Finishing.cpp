// The end of a round trip: what the status says after a return, Cancel Round Trip, finishing
// (the host brought forward, then a quit, which is the host's done-signal, or the session that
// was set aside brought back), and handing replaced files back to a running Photoshop.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/RoundTrip/Handoff.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

// Empties the window's working state: grid, strip, selection, document and tiles. It saves
// nothing, so a session that must survive has to be saved before the call, as
// setAsideSessionForRoundTrip does.
void Export::clearForRoundTrip() {
    if (needs.gridOn) needs.setGrid(false);
    needs.strip.clear();
    if (!needs.selection.empty()) {
        needs.selection.clear();
        if (needs.refreshExportButton) needs.refreshExportButton();
        if (needs.refreshSelectionCount) needs.refreshSelectionCount();
    }
    needs.setDoc(nullptr);
    needs.resetTiles();
}

bool Export::onlyRoundTripFramesOpen() const {
    // all_of is true for an empty range, so without this line an empty strip would count as a pure
    // round trip and could lead to the quit in finishRoundTrip.
    if (needs.strip.empty()) return false;
    return std::all_of(needs.strip.begin(), needs.strip.end(), [](const StripEntry& e) { return Handoff::isRoundTrip(e.path); });
}

// Looks for a frame still owed to the host. Files no longer on disk cannot be returned and do not
// hold the round trip open. An empty strip, or one with no round-trip frames, gives true, which is
// why afterReturn asks onlyRoundTripFramesOpen first.
bool Export::allRoundTripFramesReturned() const {
    return std::none_of(needs.strip.begin(), needs.strip.end(), [this](const StripEntry& e) {
        return Handoff::isRoundTrip(e.path) && Handoff::onDisk(e.path) && !isReturned(e.path);
    });
}

// One handed-over frame is enough, so a strip that mixes them with the user's own files can be
// canceled too.
bool Export::canCancelRoundTrip() const {
    return std::any_of(needs.strip.begin(), needs.strip.end(), [](const StripEntry& e) { return Handoff::isRoundTrip(e.path); });
}

namespace {

// Why Quenby stays open after a return: everything is back but closing is switched off, other work
// is open, or other work is open and closing is switched off.
enum class Stayed { allBack, otherWork, keptOpen };

// l10n: returns
// What the status says once frames are back, a whole text for each combination: one file by
// its name or a count of images, and which way Quenby stays.
std::string savedText(Stayed how, const std::vector<Export::Returned>& sent) {
    // The name is read only when there is exactly one file, so front() is not called on an empty
    // list. The same guard is used in the texts below.
    const bool one = sent.size() == 1;
    const std::string name = one ? Handoff::fileName(sent.front().out) : std::string();
    const long long n = (long long)sent.size();
    switch (how) {
    case Stayed::allBack:
        if (one)
            return Text::format("Saved %s\u2014every image handed over is back. Close after Save & Return is off, so "
                                "Quenby stayed open.",
                                name.c_str());
        return Text::format("Saved %lld images\u2014every image handed over is back. Close after Save & Return is off, so "
                            "Quenby stayed open.",
                            n);
    case Stayed::otherWork:
        if (one) return Text::format("Saved %s\u2014your other work is open, so Quenby stayed running.", name.c_str());
        return Text::format("Saved %lld images\u2014your other work is open, so Quenby stayed running.", n);
    case Stayed::keptOpen:
        // Leaves the switch for the two texts after it, so the function returns a text on every
        // path.
        break;
    }
    if (one) return Text::format("Saved %s\u2014kept open.", name.c_str());
    return Text::format("Saved %lld images\u2014kept open.", n);
}

// l10n: returns
// The frames still to return, named: one, two or three by name, more as the first three and a
// count, each after the saved file's name or the count of images saved.
std::string stillOpenText(const std::vector<Export::Returned>& sent, const std::vector<std::string>& open) {
    const bool one = sent.size() == 1;
    const std::string name = one ? Handoff::fileName(sent.front().out) : std::string();
    const long long n = (long long)sent.size();
    if (open.size() >= 4) {
        // Three names are written out and the rest counted: five open frames give three names and
        // "2 more". From one to three names the joined list further down is used, so "more" is at
        // least 1.
        const long long more = (long long)open.size() - 3;
        if (one)
            return Text::format("Saved %s\u2014still open: %s, %s, %s and %lld more. Save & Return each, or use "
                                "Auto-clean.",
                                name.c_str(), open[0].c_str(), open[1].c_str(), open[2].c_str(), more);
        return Text::format("Saved %lld images\u2014still open: %s, %s, %s and %lld more. Save & Return each, or use "
                            "Auto-clean.",
                            n, open[0].c_str(), open[1].c_str(), open[2].c_str(), more);
    }
    std::string list;
    for (const auto& o : open) list += (list.empty() ? "" : ", ") + o;
    if (open.size() == 1) {
        if (one) return Text::format("Saved %s\u2014still open: %s. Save & Return it too, or use Auto-clean.", name.c_str(), list.c_str());
        return Text::format("Saved %lld images\u2014still open: %s. Save & Return it too, or use Auto-clean.", n, list.c_str());
    }
    if (one) return Text::format("Saved %s\u2014still open: %s. Save & Return each, or use Auto-clean.", name.c_str(), list.c_str());
    return Text::format("Saved %lld images\u2014still open: %s. Save & Return each, or use Auto-clean.", n, list.c_str());
}

// l10n: returns
// The status once a round trip ends with the session set aside brought back, or with none to
// bring back: returned (one file or a count) or canceled, to the host's display name.
std::string endedText(const std::vector<Export::Returned>& sent, bool canceled, const std::string& host, bool sessionBack) {
    const char* h = host.c_str();
    // The canceled texts do not look at `sent`, so cancelRoundTrip can pass an empty list.
    if (canceled) {
        if (sessionBack) return Text::format("Round trip canceled; nothing sent back to %s. Your session is back.", h);
        return Text::format("Round trip canceled; nothing sent back to %s. No earlier session to bring back\u2014File "
                            "\u25b8 Open Recent Session lists the archive.",
                            h);
    }
    if (sent.size() == 1) {
        const std::string name = Handoff::fileName(sent.front().out);
        if (sessionBack) return Text::format("Returned %s to %s. Your session is back.", name.c_str(), h);
        return Text::format("Returned %s to %s. No earlier session to bring back\u2014File \u25b8 Open Recent Session "
                            "lists the archive.",
                            name.c_str(), h);
    }
    const long long n = (long long)sent.size();
    if (sessionBack) return Text::format("Returned %lld images to %s. Your session is back.", n, h);
    return Text::format("Returned %lld images to %s. No earlier session to bring back\u2014File \u25b8 Open Recent "
                        "Session lists the archive.",
                        n, h);
}

// l10n: returns
// Photoshop's hand-back notes: the file it did not take back and where the repaired file is, or
// how many and where each is.
std::string photoshopNote(const std::vector<std::pair<std::string, std::string>>& missed) {
    // Expects at least one entry; handBackToPhotoshop returns before the call when nothing was
    // missed. In each pair the first part is the file name and the second the path.
    if (missed.size() == 1)
        return Text::format("Photoshop didn't take %s back\u2014the repaired file is at %s", missed[0].first.c_str(),
                            missed[0].second.c_str());
    std::string where;
    for (const auto& m : missed) where += (where.empty() ? "" : ", ") + m.second;
    return Text::format("Photoshop didn't take %lld files back\u2014the repaired files are at %s", (long long)missed.size(),
                        where.c_str());
}

// The frames returned, for the log.
std::string loggedWhat(const std::vector<Export::Returned>& sent) {
    return sent.size() == 1 ? Handoff::fileName(sent.front().out) : std::to_string(sent.size()) + " images";
}

}  // namespace

// Chooses what follows a return. Only when the strip holds nothing but round-trip frames and all
// of them are back can the round trip finish, and then only with closing switched on. If some are
// still due, the status names them; with other files open, the setting changes only the wording.
void Export::afterReturn(const std::vector<Returned>& sent) {
    if (onlyRoundTripFramesOpen() && allRoundTripFramesReturned()) {
        if (needs.prefs.closeAfterSaveBack) finishRoundTrip(sent, false);
        else tellReturn(savedText(Stayed::allBack, sent));  // l10n: marked
    } else if (onlyRoundTripFramesOpen()) {
        tellReturn(stillOpenStatus(sent));  // l10n: marked
    } else if (needs.prefs.closeAfterSaveBack) {
        tellReturn(savedText(Stayed::otherWork, sent));  // l10n: marked
    } else {
        tellReturn(savedText(Stayed::keptOpen, sent));  // l10n: marked
    }
}

std::string Export::stillOpenStatus(const std::vector<Returned>& sent) const {
    std::vector<std::string> names;
    // The same three conditions as in allRoundTripFramesReturned. They must stay alike:
    // afterReturn comes here when that test fails, and so can count on at least one name in the
    // list.
    for (const auto& e : needs.strip)
        if (Handoff::isRoundTrip(e.path) && Handoff::onDisk(e.path) && !isReturned(e.path)) names.push_back(Handoff::fileName(e.path));
    return stillOpenText(sent, names);
}

// Counts the work that would not be sent, asks if there is any, and then ends the round trip as
// canceled. It does nothing without a handed-over frame or while a job runs.
void Export::cancelRoundTrip() {
    if (!canCancelRoundTrip() || needs.busy) return;
    int64_t n = 0, handed = 0;
    for (const auto& e : needs.strip) {
        if (!Handoff::isRoundTrip(e.path)) continue;
        // `handed` counts every round-trip frame and `n` only those on disk, not returned and with
        // work in them. With 5 handed over, 2 returned and 1 untouched, the log says 5 handed over
        // and 2 not sent.
        ++handed;
        if (!Handoff::onDisk(e.path) || isReturned(e.path)) continue;
        // Fresh marks in the open document may not show in its strip entry yet, so the document's
        // own touch mask is looked at as well.
        const bool touched = needs.doc && needs.doc->path == e.path && !needs.doc->touch8->empty();
        if (e.hasEdits || touched || SavedEdits::hasPayload(e.path, "repair")) ++n;
    }
    std::weak_ptr<Export> weak = needs.self();
    // The question may be answered later, so the action holds the counts by value and the Export
    // weakly; if that is gone by then, nothing happens.
    const auto cancel = [weak, n, handed] {
        auto app = weak.lock();
        if (!app) return;
        dlog("handoff: Cancel Round Trip, " + std::to_string(handed) + " frame(s) handed over, " + std::to_string(n) +
             " repaired and not sent");
        app->finishRoundTrip({}, true);
    };
    // With no unsent work, or after the user asked not to be asked again, the cancel goes ahead at
    // once.
    if (n == 0 || cancelRoundTripQuiet) {
        cancel();
        return;
    }
    Question q{"Cancel the round trip?",
               n == 1 ? std::string("1 image with marks or repairs has not been sent back. Nothing will be sent back to "
                                    "the editor.")
                      : std::to_string(n) +
                            " images with marks or repairs have not been sent back. Nothing will be sent back to the "
                            "editor.",
               {"Cancel Round Trip", "Keep Working"}};
    const auto answered = [cancel](int chosen, bool remember) {
        // 0 is the first button, "Cancel Round Trip". Any other answer returns before `remember`
        // is looked at, so ticking the box together with "Keep Working" does not silence the
        // question.
        if (chosen != 0) return;
        if (remember) cancelRoundTripQuiet = true;
        cancel();
    };
    // Where the host offers no question with a checkbox, the plain one is asked and nothing is
    // remembered.
    if (needs.askRemember) needs.askRemember(q, "Don't ask again this session", answered);
    else ask(q, [answered](const std::shared_ptr<Export>&, int chosen) { answered(chosen, false); });
}

// Ends the round trip in one of two ways: if no session was set aside it quits, which tells the
// host the work is done; otherwise it empties the window and restores the earlier session. The
// host is brought forward first in both cases.
void Export::finishRoundTrip(const std::vector<Returned>& sent, bool canceled) {
    // The host is taken from the first frame in the strip, so this must run before
    // clearForRoundTrip empties it. An empty strip gives an empty word.
    const std::string word = needs.strip.empty() ? std::string() : Handoff::host(needs.strip.front().path).value_or("");
    const std::string display = Handoff::hostName(word);
    const auto exe = Handoff::hostExe(word);
    const bool brought = exe && qb_bring_forward_exe(exe->c_str()) != 0;
    const std::string broughtText = brought ? "brought it forward" : "its window was not found";
    const std::string done = canceled ? "handoff: round trip canceled, nothing returned to " + word
                                      : "handoff: returned " + loggedWhat(sent) + " to " + word;

    if (!sessionSetAsideByRoundTrip) {
        dlog(done + (canceled ? "" : "; every frame handed over is back") + "; " + broughtText +
             "; quitting (the done-signal)");
        // Turned off before the quit, so that the handed-over frames are not stored as the session
        // for the next normal launch.
        needs.persistSession = false;
        // Through the guard: heals still waiting or a hot folder at work are asked about first.
        needs.quitGuard();
        return;
    }

    // Cleared as soon as it is acted on, so the next finish quits unless another session has been
    // set aside by then.
    sessionSetAsideByRoundTrip = false;
    dlog(done + "; " + broughtText + "; bringing the session back");
    const std::optional<SetAsideSession> session = readSetAsideSession ? readSetAsideSession() : std::nullopt;

    ++needs.persistSerial;
    clearForRoundTrip();

    // No readable session and one without records end alike, with an empty window and saving
    // switched on again; the log tells them apart as -1 and 0 records.
    if (!session || session->entries.empty()) {
        dlog("handoff: no session on disk to bring back (" + std::string(session ? "0" : "-1") + " record(s))");
        needs.persistSession = true;
        needs.saveSession();
        if (needs.rebuildStrip) needs.rebuildStrip();
        needs.refreshExportView();
        tellReturn(endedText(sent, canceled, display, false));  // l10n: marked
        return;
    }
    std::vector<StripEntry> entries;
    // Each record is copied so that the session read from disk stays as it was. The three fields
    // reset here do not carry over into the restored entry; the rest does.
    for (StripEntry e : session->entries) {
        e.hostCropLaid.reset();
        e.rawCropPlaced = false;
        e.fileID.reset();
        entries.push_back(std::move(e));
    }
    needs.strip = Filmstrip::uniqueEntries(entries);
    std::optional<std::string> toOpen;
    // The frame that was open last is preferred if its file still exists; otherwise the first
    // entry on disk is taken. With A, B and C in the strip, B last open but gone and A gone too, C
    // is opened.
    if (session->currentPath && Handoff::onDisk(*session->currentPath)) toOpen = session->currentPath;
    for (const auto& e : needs.strip) {
        if (toOpen) break;
        if (Handoff::onDisk(e.path)) toOpen = e.path;
    }
    needs.persistSession = true;
    if (needs.rebuildStrip) needs.rebuildStrip();
    if (toOpen) {
        // Files missing from disk stay in the strip, but if none of them can be opened the session
        // is saved directly instead.
        needs.reopen(*toOpen);
    } else {
        needs.saveSession();
    }
    dlog("handoff: session back, " + std::to_string(session->entries.size()) + " record(s)");
    // Said last, so that a status from opening the frame does not take its place.
    tellReturn(endedText(sent, canceled, display, true));  // l10n: marked
}

void Export::setAsideSessionForRoundTrip() {
    // Saving is already off when a round trip is under way, so a second hand-off returns here and
    // leaves the first session and its flag as they are.
    if (!needs.persistSession) return;
    // Remembers whether there was anything open to bring back. With an empty strip it stays false,
    // and finishRoundTrip will quit.
    sessionSetAsideByRoundTrip = !needs.strip.empty();
    if (needs.strip.empty()) {
        dlog("handoff: nothing open; the session on disk is kept for the next normal launch");
    } else {
        // The order matters: the open frame's state is noted and the session written while the
        // strip is still full, and only then is the window cleared.
        needs.noteLeaving();
        needs.saveSession();
        dlog("handoff: a session of " + std::to_string(needs.strip.size()) + " open frame(s) set aside for the round trip");
        clearForRoundTrip();
        if (needs.rebuildStrip) needs.rebuildStrip();
    }
    // From here until the round trip ends the handed-over frames must not be written over the
    // session on disk, whether it was just saved or left from before.
    needs.persistSession = false;
}

// Opens each replaced file in the running Photoshop, passing over frames from other hosts. Returns
// nullopt when nothing was missed, also for an empty list, and otherwise a note with the paths. A
// miss loses no work, as the repaired file is already at its path.
std::optional<std::string> Export::handBackToPhotoshop(const std::vector<std::string>& replaced) {
    std::vector<std::pair<std::string, std::string>> missed;  // file name, where its repaired file is
    for (const auto& path : replaced) {
        if (Handoff::host(path) != std::optional<std::string>("photoshop")) continue;
        const std::string name = Handoff::fileName(path);
        std::string document = "?";
        // The sidecar supplies the document name for the log and is then removed, before the open
        // is tried, so it is gone even when Photoshop does not take the file. The error code keeps
        // a failed removal from throwing. Without a matching sidecar the name stays "?" and the
        // file is still handed over.
        if (const auto ps = Handoff::sidecar(path); ps && ps->app == "photoshop") {
            document = ps->doc;
            std::error_code ec;
            fs::remove(Handoff::sidecarPath(path), ec);
        }
        if (qb_open_in_exe("photoshop.exe", path.c_str())) {
            dlog("handoff: " + name + " opened in Photoshop (for " + document + ")");
        } else {
            dlog("handoff: Photoshop is not running or has no window; " + name + " is replaced at " + path);
            missed.emplace_back(name, path);
        }
    }
    if (missed.empty()) return std::nullopt;
    return photoshopNote(missed);
}
