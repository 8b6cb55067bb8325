// New Session, opening a stored session and saving the current one under a name. Replacing the
// session first saves and archives it, so Open Recent Session can bring it back.

#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "App/Strip/SessionFile.h"
#include "App/Strip/SessionStore.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

std::optional<Thumb> App::sessionThumb() const {
    if (strip.empty()) return std::nullopt;
    if (const auto t = thumbs.find(strip.front().path); t != thumbs.end()) return t->second;
    return std::nullopt;
}

void App::emptyEditor() {
    const auto before = selection;
    selection.clear();
    refreshSelection(before);
    endLoading(true);
    doc.reset();
    tiles.reset(0, 0);
    // The views of the picture left go with it: no before view, no tone preview to draw.
    showingBefore = false;
    toneRGBA.reset();
    refresh(View::document);
    refreshMarkStats();
    sayOpenScans();
}

void App::openSession(const std::string& file) {
    if (busy) {
        say("Finish or cancel the running operation first");
        return;
    }
    const auto session = SessionFile::read(file);
    if (!session || session->docs.empty()) {
        say("That session could not be read.");
        return;
    }
    const bool sheet = host.sheetOpen && host.sheetOpen();
    dlog("session: open " + fs::path(file).filename().string() + ", " + std::to_string(session->docs.size()) +
         " frame(s), archiving " + std::to_string(strip.size()) + "; sheet " + (sheet ? "true" : "false"));
    if (gridOn) setGrid(false);
    saveSession();
    SessionStore::archiveCurrent(sessionThumb());
    noteLeaving();
    emptyEditor();

    // The stored records with their fingerprints, under the restore's rules: a file renamed in its
    // folder is followed, one changed since the session was stored loses its stale work.
    std::vector<StripEntry> entries;
    for (const SessionFile::DocRecord& r : session->docs) entries.push_back(SessionFile::entry(r));
    strip = uniqueEntries(entries);
    followRenames();
    for (size_t i = 0; i < strip.size(); ++i)
        if (fileChanged(i)) setAsideStaleWork(i);

    std::optional<std::string> show;
    if (session->currentPath && exists(*session->currentPath)) show = session->currentPath;
    for (size_t i = 0; !show && i < strip.size(); ++i)
        if (exists(strip[i].path)) show = strip[i].path;
    if (show) {
        reopen(SavedEdits::canonicalPath(*show));
    } else {
        saveSession();
        if (host.rebuildStrip) host.rebuildStrip();
    }
    if (host.refreshSessionMenus) host.refreshSessionMenus();
    announceMissingFiles();
    const size_t n = strip.size(), m = missingPaths().size();
    say("Opened a session of " + std::to_string(n) + " image" + (n == 1 ? "" : "s") +
        (m == 0 ? std::string(".") : ", " + std::to_string(m) + " not found."));
}

void App::newSession() {
    if (busy) {
        say("Finish or cancel the running operation first");
        return;
    }
    const bool sheet = host.sheetOpen && host.sheetOpen();
    dlog("session: new (archiving " + std::to_string(strip.size()) + " frame(s)); sheet " + (sheet ? "true" : "false"));
    if (gridOn) setGrid(false);
    saveSession();
    SessionStore::archiveCurrent(sessionThumb());
    noteLeaving();
    strip.clear();
    sessionName.reset();
    emptyEditor();
    saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    if (host.refreshSessionMenus) host.refreshSessionMenus();
    refresh(View::exportSummary);
    say("New session. Open scans with Ctrl+O; File > Open Recent Session brings the last one back.");
}

void App::saveSessionAs() {
    if (strip.empty()) {
        say("Nothing to save: open some scans first.");
        return;
    }
    if (host.showSaveSessionAs) host.showSaveSessionAs();
}

// l10n: returns
std::string App::storeSessionAs(const std::string& name) {
    saveSession();
    auto current = SessionFile::read(sessionFile());
    if (!current) return "The session could not be read.";
    current->savedAt = std::chrono::system_clock::now();
    const fs::path url = SessionStore::savedURL(name);
    try {
        SafeFile::replace(url, current->encode());
    } catch (const std::exception&) {
        return "Could not save.";
    }
    if (const auto t = sessionThumb()) SessionStore::writeThumb(*t, fs::path(url).replace_extension("jpg"));
    sessionName = SessionStore::slug(name);
    if (host.refreshSessionMenus) host.refreshSessionMenus();
    refresh(View::exportSummary);
    say("Saved session “" + *sessionName + "”.");
    return {};
}

void App::trimSessionHistory() {
    SessionStore::historyLimit = prefs.sessionHistoryCount;
    SessionStore::trim();
    if (host.refreshSessionMenus) host.refreshSessionMenus();
}

void App::showSessionBrowser() {
    if (host.showSessionBrowser) host.showSessionBrowser();
}
