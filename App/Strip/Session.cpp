// The current session: "session.json" rewritten after every change to the filmstrip, restored
// at the next launch, with "restoring.flag" marking a restore whose image has not yet loaded.
//
// Each save goes to a temporary file and is renamed into place, the readable file it replaces
// kept as "session.json.bak": a save cut short leaves the old session whole. A session file
// that cannot be read is moved aside under a stamped name, never overwritten, and the copy
// before it is restored in its place when that one reads.

#include <filesystem>
#include <string_view>

#include "App/Strip/Filmstrip.h"

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "App/Strip/SessionFile.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

enum class Read { missing, damaged, read };

std::pair<Read, std::optional<SessionFile>> readSessionFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return {Read::missing, std::nullopt};
    auto decoded = SessionFile::read(file);
    if (!decoded) return {Read::damaged, std::nullopt};
    return {Read::read, std::move(decoded)};
}

// Moves a damaged session file aside under a name no later save touches; the name, or none
// when it could not be moved.
std::optional<std::string> keepDamaged(const fs::path& file) {
    std::string why;
    if (const auto kept = SafeFile::moveAside(file, "damaged", &why)) return kept->filename().string();
    if (!why.empty()) dlog("session: could not keep the damaged file: " + why);
    return std::nullopt;
}

}  // namespace

fs::path Filmstrip::sessionFile() { return SavedEdits::editsDir() / "session.json"; }
fs::path Filmstrip::restoreMarker() { return SavedEdits::editsDir() / "restoring.flag"; }

void Filmstrip::settleSession() { SavedEdits::settleEdits(sessionFile().string()); }

void Filmstrip::saveSession(bool behind) {
    if (needs.sessionSaved) needs.sessionSaved();
    needs.noteLeaving();
    if (!needs.persistSession) return;
    SessionFile file;
    file.docs.reserve(strip.size());
    const float fallback = needs.threshold();
    for (const StripEntry& e : strip)
        if (!needs.isSample(e.path)) file.docs.push_back(SessionFile::record(e, fallback));
    if (needs.doc && !needs.isSample(needs.doc->path)) file.currentPath = needs.doc->path;
    file.savedAt = std::chrono::system_clock::now();

    // Saves share one lane, so that they land in order; a save overtaken by a newer one before
    // its turn writes nothing. The flushes of a save take their time on a busy disk.
    const fs::path target = sessionFile();
    const std::string lane = target.string();
    const int64_t serial = SavedEdits::claimEdits(lane);
    auto write = [target, lane, serial, text = file.encode()] {
        if (!SavedEdits::isLatestEdits(lane, serial)) return;
        try {
            // The session being replaced becomes the backup when it reads; one that does not read is
            // someone's damaged file, and goes aside rather than under the new session.
            const auto [state, previous] = readSessionFile(target);
            if (state == Read::damaged) {
                if (const auto kept = keepDamaged(target)) dlog("session: an unreadable session file was kept as " + *kept);
            } else if (state == Read::read && !previous->docs.empty()) {
                SafeFile::replace(fs::path(target.string() + ".bak"), previous->encode());
            }
            SafeFile::replace(target, text);
        } catch (const std::exception& error) {
            dlog(std::string("session: write failed ") + error.what());
        }
    };
    if (behind) SavedEdits::onEditsLane(lane, std::move(write));
    else SavedEdits::withEditsLane(lane, write);
}

std::optional<std::string> Filmstrip::restoreSession() {
    settleSession();
    const fs::path target = sessionFile();
    auto [state, file] = readSessionFile(target);
    if (state == Read::damaged) {
        const auto kept = keepDamaged(target);
        const auto [backupState, backup] = readSessionFile(fs::path(target.string() + ".bak"));
        const std::string where = kept ? " (kept as " + *kept + ")" : "";
        // Whole sentences, so that each is translated as one.
        if (backupState == Read::read && !backup->docs.empty()) {
            file = backup;
            needs.launchNotices.push_back(L10n::mark(
                kept ? "The saved session could not be read (kept as " + *kept + "); the copy saved before it was restored."
                     : std::string("The saved session could not be read; the copy saved before it was restored.")));
        } else {
            needs.launchNotices.push_back(L10n::mark(
                kept ? "The saved session could not be read (kept as " + *kept + "); a fresh session was started."
                     : std::string("The saved session could not be read; a fresh session was started.")));
        }
        dlog("restore: session.json unreadable" + where);
    }
    if (!file || file->docs.empty()) return std::nullopt;

    std::vector<StripEntry> entries;
    entries.reserve(file->docs.size());
    for (const SessionFile::DocRecord& r : file->docs) entries.push_back(SessionFile::entry(r));
    strip = uniqueEntries(entries);
    followRenames();

    std::vector<size_t> changed;
    for (size_t i = 0; i < strip.size(); ++i)
        if (needs.fileChanged(i)) changed.push_back(i);
    for (size_t i : changed) needs.setAsideStaleWork(i);
    if (changed.size() == 1)
        needs.launchNotices.push_back(
            L10n::mark("1 file changed on disk—detection and edits cleared, re-detect to continue"));
    else if (!changed.empty())
        needs.launchNotices.push_back(L10n::mark(std::to_string(changed.size()) +
                                                 " files changed on disk—detection and edits cleared, re-detect to continue"));
    announceMissingFiles();

    std::error_code ec;
    if (file->currentPath && fs::exists(*file->currentPath, ec)) return file->currentPath;
    for (const StripEntry& e : strip)
        if (fs::exists(e.path, ec)) return e.path;
    return std::nullopt;
}

std::optional<std::string> Filmstrip::launchRestore() {
    constexpr int shiftKey = 0x10, altKey = 0x12;
    if (needs.keyDown && (needs.keyDown(shiftKey) || needs.keyDown(altKey))) {
        dlog("restore: skipped, Shift or Alt held");
        launchSkipLine = L10n::mark("Session restore skipped—you held Shift or Alt. File ▸ Open Recent Session to load it anyway.");
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::exists(restoreMarker(), ec)) {
        fs::remove(restoreMarker(), ec);
        dlog("restore: last restore left its marker, asking");
        restoreAsk = true;
        return std::nullopt;
    }
    return restoreSession();
}

void Filmstrip::beginRestore() {
    try {
        SafeFile::replace(restoreMarker(), std::string_view());
    } catch (const std::exception&) {
    }
}

void Filmstrip::startRestoredLoad(const std::string& path) {
    beginRestore();
    rebuild();
    std::weak_ptr<Filmstrip> weak = needs.self();
    needs.loadInBackground(path, [weak] {
        auto film = weak.lock();
        if (!film) return;
        std::error_code ec;
        fs::remove(restoreMarker(), ec);
        film->say(film->strip.size() == 1 ? std::string("Restored session: 1 image")
                                          : "Restored session: " + std::to_string(film->strip.size()) + " images");
    });
}

void Filmstrip::askAboutUnfinishedRestore() {
    Question q{"Your last session didn't finish loading.",
               "Quenby was quit or stopped while restoring it. That can mean one of its files is unreadable—or only "
               "that the app was closed quickly. Restore it again, or skip it and choose a session by hand.",
               {"Restore It", "Skip"}};
    needs.ask(q, [weak = needs.self()](int chosen) {
        auto film = weak.lock();
        if (!film) return;
        if (chosen == 0) {
            if (const auto path = film->restoreSession()) film->startRestoredLoad(*path);
        } else if (chosen == 1) {
            dlog("restore: user skipped after an unfinished restore");
            film->say("Session restore skipped—File ▸ Open Recent Session to load it.");
        }
    });
}
