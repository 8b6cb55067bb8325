// The end of a round trip: what the status says after a return, Cancel Round Trip, finishing
// (the host brought forward, then a quit, which is the host's done-signal, or the session that
// was set aside brought back), and handing replaced files back to a running Photoshop.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/RoundTrip/Handoff.h"
#include "NativeShim/System.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

void App::clearForRoundTrip() {
    if (gridOn) setGrid(false);
    strip.clear();
    if (!selection.empty()) {
        selection.clear();
        if (host.refreshExportButton) host.refreshExportButton();
        if (host.refreshSelectionCount) host.refreshSelectionCount();
    }
    setDoc(nullptr);
    tiles.reset(0, 0);
}

bool App::onlyRoundTripFramesOpen() const {
    if (strip.empty()) return false;
    return std::all_of(strip.begin(), strip.end(), [](const StripEntry& e) { return Handoff::isRoundTrip(e.path); });
}

bool App::allRoundTripFramesReturned() const {
    return std::none_of(strip.begin(), strip.end(), [this](const StripEntry& e) {
        return Handoff::isRoundTrip(e.path) && Handoff::onDisk(e.path) && !isReturned(e.path);
    });
}

bool App::canCancelRoundTrip() const {
    return std::any_of(strip.begin(), strip.end(), [](const StripEntry& e) { return Handoff::isRoundTrip(e.path); });
}

void App::afterReturn(const std::string& what) {
    if (onlyRoundTripFramesOpen() && allRoundTripFramesReturned()) {
        if (prefs.closeAfterSaveBack) finishRoundTrip(what, false);
        else
            tellReturn("Saved " + what +
                       "\u2014every image handed over is back. Close after Save & Return is off, so Quenby stayed open.");
    } else if (onlyRoundTripFramesOpen()) {
        tellReturn(stillOpenStatus(what));
    } else if (prefs.closeAfterSaveBack) {
        tellReturn("Saved " + what + "\u2014your other work is open, so Quenby stayed running.");
    } else {
        tellReturn("Saved " + what + "\u2014kept open.");
    }
}

std::string App::stillOpenStatus(const std::string& what) const {
    std::vector<std::string> names;
    for (const auto& e : strip)
        if (Handoff::isRoundTrip(e.path) && Handoff::onDisk(e.path) && !isReturned(e.path)) names.push_back(Handoff::fileName(e.path));
    std::string list;
    if (names.size() < 4) {
        for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    } else {
        list = names[0] + ", " + names[1] + ", " + names[2] + " and " + std::to_string(names.size() - 3) + " more";
    }
    return "Saved " + what + "\u2014still open: " + list +
           (names.size() == 1 ? ". Save & Return it too, or use Auto-clean." : ". Save & Return each, or use Auto-clean.");
}

void App::cancelRoundTrip() {
    if (!canCancelRoundTrip() || busy) return;
    int64_t n = 0, handed = 0;
    for (const auto& e : strip) {
        if (!Handoff::isRoundTrip(e.path)) continue;
        ++handed;
        if (!Handoff::onDisk(e.path) || isReturned(e.path)) continue;
        const bool touched = doc && doc->path == e.path && !doc->touch8->empty();
        if (e.hasEdits || touched || hasPayload(e.path, "repair")) ++n;
    }
    std::weak_ptr<App> weak = weak_from_this();
    const auto cancel = [weak, n, handed] {
        auto app = weak.lock();
        if (!app) return;
        dlog("handoff: Cancel Round Trip, " + std::to_string(handed) + " frame(s) handed over, " + std::to_string(n) +
             " repaired and not sent");
        app->finishRoundTrip("", true);
    };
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
        if (chosen != 0) return;
        if (remember) cancelRoundTripQuiet = true;
        cancel();
    };
    if (host.askRemember) host.askRemember(q, "Don't ask again this session", answered);
    else ask(q, [answered](const std::shared_ptr<App>&, int chosen) { answered(chosen, false); });
}

void App::finishRoundTrip(const std::string& what, bool canceled) {
    const std::string word = strip.empty() ? std::string() : Handoff::host(strip.front().path).value_or("");
    const std::string display = Handoff::hostName(word);
    const auto exe = Handoff::hostExe(word);
    const bool brought = exe && qb_bring_forward_exe(exe->c_str()) != 0;
    const std::string broughtText = brought ? "brought it forward" : "its window was not found";
    const std::string done = canceled ? "handoff: round trip canceled, nothing returned to " + word
                                      : "handoff: returned " + what + " to " + word;

    if (!sessionSetAsideByRoundTrip) {
        dlog(done + (canceled ? "" : "; every frame handed over is back") + "; " + broughtText +
             "; quitting (the done-signal)");
        persistSession = false;
        // Through the guard: heals still waiting or a hot folder at work are asked about first.
        quitGuard();
        return;
    }

    sessionSetAsideByRoundTrip = false;
    dlog(done + "; " + broughtText + "; bringing the session back");
    const std::string lead = canceled ? "Round trip canceled; nothing sent back to " + display + "."
                                      : "Returned " + what + " to " + display + ".";
    const std::optional<SetAsideSession> session = readSetAsideSession ? readSetAsideSession() : std::nullopt;

    ++persistSerial;
    clearForRoundTrip();

    if (!session || session->entries.empty()) {
        dlog("handoff: no session on disk to bring back (" + std::string(session ? "0" : "-1") + " record(s))");
        persistSession = true;
        saveSession();
        if (host.rebuildStrip) host.rebuildStrip();
        refresh(View::exportSummary);
        tellReturn(lead + " No earlier session to bring back\u2014File \u25b8 Open Recent Session lists the archive.");
        return;
    }
    std::vector<StripEntry> entries;
    for (StripEntry e : session->entries) {
        e.hostCropLaid.reset();
        e.rawCropPlaced = false;
        e.fileID.reset();
        entries.push_back(std::move(e));
    }
    strip = uniqueEntries(entries);
    std::optional<std::string> toOpen;
    if (session->currentPath && Handoff::onDisk(*session->currentPath)) toOpen = session->currentPath;
    for (const auto& e : strip) {
        if (toOpen) break;
        if (Handoff::onDisk(e.path)) toOpen = e.path;
    }
    persistSession = true;
    if (host.rebuildStrip) host.rebuildStrip();
    if (toOpen) {
        const std::string path = canonicalPath(*toOpen);
        if (host.endLoading) host.endLoading(path);
        reopen(*toOpen);
    } else {
        saveSession();
    }
    dlog("handoff: session back, " + std::to_string(session->entries.size()) + " record(s)");
    tellReturn(lead + " Your session is back.");
}

void App::setAsideSessionForRoundTrip() {
    if (!persistSession) return;
    sessionSetAsideByRoundTrip = !strip.empty();
    if (strip.empty()) {
        dlog("handoff: nothing open; the session on disk is kept for the next normal launch");
    } else {
        noteLeaving();
        saveSession();
        dlog("handoff: a session of " + std::to_string(strip.size()) + " open frame(s) set aside for the round trip");
        clearForRoundTrip();
        if (host.rebuildStrip) host.rebuildStrip();
    }
    persistSession = false;
}

std::optional<std::string> App::handBackToPhotoshop(const std::vector<std::string>& replaced) {
    std::vector<std::string> notes;
    for (const auto& path : replaced) {
        if (Handoff::host(path) != std::optional<std::string>("photoshop")) continue;
        const std::string name = Handoff::fileName(path);
        std::string document = "?";
        if (const auto ps = Handoff::sidecar(path); ps && ps->app == "photoshop") {
            document = ps->doc;
            std::error_code ec;
            fs::remove(Handoff::sidecarPath(path), ec);
        }
        if (qb_open_in_exe("photoshop.exe", path.c_str())) {
            dlog("handoff: " + name + " opened in Photoshop (for " + document + ")");
        } else {
            dlog("handoff: Photoshop is not running or has no window; " + name + " is replaced at " + path);
            notes.push_back("Photoshop didn't take " + name + " back\u2014the repaired file is at " + path);
        }
    }
    if (notes.empty()) return std::nullopt;
    std::string joined;
    for (const auto& n : notes) joined += (joined.empty() ? "" : " ") + n;
    return joined;
}
