// New Session, opening a stored session and saving the current one under a name. Replacing the
// session first saves and archives it, so Open Recent Session can bring it back.

#include <filesystem>

#include "App/Strip/Filmstrip.h"

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "App/Strip/SessionFile.h"
#include "App/Strip/SessionStore.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// Passing an error_code keeps the check from throwing: a path that cannot be examined, such as one
// on an unplugged drive, simply counts as not there.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

// Looks up the first image of the strip in the thumbnails already in memory and makes none itself.
// An empty strip or a first image with no thumbnail yet gives nullopt, and the stored session is
// then written without a new picture. Callers must ask before they change the strip.
std::optional<Thumb> Filmstrip::sessionThumb() const {
    if (strip.empty()) return std::nullopt;
    if (const auto t = needs.thumbs.find(strip.front().path); t != needs.thumbs.end()) return t->second;
    return std::nullopt;
}

void Filmstrip::openSession(const std::string& file) {
    if (needs.busy) {
        say("Finish or cancel the running operation first");
        return;
    }
    // Read before anything is touched, so a file that fails here leaves the present session as it
    // was. It also has to come before archiving, which trims the history and may delete the very
    // file being opened; from here on only the copy in memory is used.
    const auto session = SessionFile::read(file);
    if (!session || session->docs.empty()) {
        say("That session could not be read.");
        return;
    }
    const bool sheet = needs.sheetOpen && needs.sheetOpen();
    dlog("session: open " + fs::path(file).filename().string() + ", " + std::to_string(session->docs.size()) +
         " frame(s), archiving " + std::to_string(strip.size()) + "; sheet " + (sheet ? "true" : "false"));
    if (needs.gridOn) needs.setGrid(false);
    // The order matters: archiveCurrent copies the session file on disk, not the strip in memory,
    // so the strip is written out first. Both calls must come before the strip is replaced below.
    saveSession();
    SessionStore::archiveCurrent(sessionThumb());
    needs.noteLeaving();
    needs.emptyEditor();

    // The stored records with their fingerprints, under the restore's rules: a file renamed in its
    // folder is followed, one changed since the session was stored loses its stale work.
    std::vector<StripEntry> entries;
    for (const SessionFile::DocRecord& r : session->docs) entries.push_back(SessionFile::entry(r));
    strip = uniqueEntries(entries);
    followRenames();
    for (size_t i = 0; i < strip.size(); ++i)
        if (needs.fileChanged(i)) needs.setAsideStaleWork(i);

    // The image that was open when the session was stored is preferred if it still exists,
    // otherwise the first one in strip order that does. With the stored image gone and a strip of
    // a (missing), b and c, the result is b.
    std::optional<std::string> show;
    if (session->currentPath && exists(*session->currentPath)) show = session->currentPath;
    for (size_t i = 0; !show && i < strip.size(); ++i)
        if (exists(strip[i].path)) show = strip[i].path;
    if (show) {
        needs.reopen(SavedEdits::canonicalPath(*show));
    } else {
        // Nothing in the session exists on disk, so no image is reopened; the new strip is written
        // and drawn directly, and its missing entries stay listed.
        saveSession();
        rebuild();
    }
    if (needs.refreshSessionMenus) needs.refreshSessionMenus();
    announceMissingFiles();
    // Three images with one missing read "Opened a session of 3 images, 1 not found."; a single
    // one that is present reads "Opened a session of 1 image."
    const size_t n = strip.size(), m = missingPaths().size();
    say("Opened a session of " + std::to_string(n) + " image" + (n == 1 ? "" : "s") +
        (m == 0 ? std::string(".") : ", " + std::to_string(m) + " not found."));
}

void Filmstrip::newSession() {
    if (needs.busy) {
        say("Finish or cancel the running operation first");
        return;
    }
    const bool sheet = needs.sheetOpen && needs.sheetOpen();
    dlog("session: new (archiving " + std::to_string(strip.size()) + " frame(s)); sheet " + (sheet ? "true" : "false"));
    if (needs.gridOn) needs.setGrid(false);
    saveSession();
    SessionStore::archiveCurrent(sessionThumb());
    needs.noteLeaving();
    // Cleared only after the archive call, which takes its picture from the first strip entry.
    strip.clear();
    sessionName.reset();
    needs.emptyEditor();
    // The second save of this method: the first recorded the old strip for the archive, this one
    // records the empty strip as the current session.
    saveSession();
    rebuild();
    if (needs.refreshSessionMenus) needs.refreshSessionMenus();
    needs.refreshExportView();
    say("New session. Open scans with Ctrl+O; File > Open Recent Session brings the last one back.");
}

void Filmstrip::saveSessionAs() {
    if (strip.empty()) {
        say("Nothing to save: open some scans first.");
        return;
    }
    if (needs.showSaveSessionAs) needs.showSaveSessionAs();
}

// l10n: returns
std::string Filmstrip::storeSessionAs(const std::string& name) {
    // The result is the error text to show, and an empty string means success.
    saveSession();
    auto current = SessionFile::read(sessionFile());
    if (!current) return "The session could not be read.";
    // Only the copy about to be stored gets the new time; listings show this value in preference
    // to one derived from the file name.
    current->savedAt = std::chrono::system_clock::now();
    // The file is found by slug, so different names can meet in one file: "a:b" and "a?b" both
    // become "a-b", and the later save replaces the earlier.
    const fs::path url = SessionStore::savedURL(name);
    try {
        SafeFile::replace(url, current->encode());
    } catch (const std::exception&) {
        return "Could not save.";
    }
    // Written only once the document is in place, so a failed save leaves no picture behind. Only
    // the last extension is swapped: "roll.v2.json" gets "roll.v2.jpg".
    if (const auto t = sessionThumb()) SessionStore::writeThumb(*t, fs::path(url).replace_extension("jpg"));
    sessionName = SessionStore::slug(name);
    if (needs.refreshSessionMenus) needs.refreshSessionMenus();
    needs.refreshExportView();
    say("Saved session “" + *sessionName + "”.");
    return {};
}

void Filmstrip::trimSessionHistory() {
    // The limit is shared by all of SessionStore and must be set before trim, which reads it to
    // decide how many entries stay.
    SessionStore::historyLimit = needs.prefs.sessionHistoryCount;
    SessionStore::trim();
    if (needs.refreshSessionMenus) needs.refreshSessionMenus();
}

void Filmstrip::showSessionBrowser() {
    if (needs.showSessionBrowser) needs.showSessionBrowser();
}
