#pragma once

// The filmstrip's list and the sessions it is saved as: the entries in order, the selection and
// the filter, clicks and steps through the list (Selection.cpp), the current session written
// after every change and restored at launch (Session.cpp), New Session, Open Recent Session and
// Save Session As (SessionCommands.cpp), files gone missing, followed or re-pointed
// (Missing.cpp), and the re-repair list with its chip (ReRepair.cpp). The cells, the grid and the
// frame menu still live with the owner.
//
// Threads: the commands and the state belong to the window's thread; the static members may be
// used from any thread. Background work holds the role weakly (`Needs::self`).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/App/Question.h"
#include "App/Prefs/Prefs.h"
#include "App/Strip/StripEntry.h"
#include "Platform/Dispatch/Dispatch.h"

class Document;

class Filmstrip {
public:
    // What the role needs of the rest of the program, lent by its owner for the role's life.
    // The window's hooks are the owner's own (`sessionSaved` … `keyDown`): empty ones do nothing.
    struct Needs {
        const Prefs& prefs;
        const std::shared_ptr<Document>& doc;  // the open scan
        const bool& busy;                      // a foreground job runs
        const bool& gridOn;
        std::optional<std::string>& gridPick;  // the grid cell with the keyboard's attention
        std::optional<std::string>& gridAnchor;      // where a Shift range starts
        const std::optional<std::string>& loadingPath;
        const bool& persistSession;            // the session is written (not while a round trip holds it)
        const bool& examinedDirty;
        const bool& launching;                 // notices wait for the launch's own
        std::vector<std::string>& launchNotices;
        std::map<std::string, Thumb>& thumbs;
        const bool& detectAllRunning;
        std::function<std::weak_ptr<Filmstrip>()> self;
        std::function<void(Dispatch::Block)> post;  // to the window's thread
        std::function<void(const std::string& english)> say;
        std::function<void(const std::string& english)> notice;
        std::function<void(const Question& question, std::function<void(int)> answer)> ask;
        std::function<void()> refreshMenus;
        std::function<void()> refreshExportView;  // the export bar's texts and the window title
        std::function<void()> noteLeaving;        // the open image's state into its entry
        std::function<float()> threshold;         // the open image's, for entries without one
        std::function<bool(const std::string& path)> isSample;
        std::function<void()> persist;
        std::function<void()> emptyEditor;        // no image open, the canvas empty
        std::function<void(bool on)> setGrid;
        std::function<void(int64_t delta)> stepGrid;
        std::function<bool()> detectCanRunBehind;
        std::function<void(const std::string& path, std::function<void()> then)> loadInBackground;
        std::function<void(bool abandon)> endLoading;
        std::function<void(const std::string& path)> reopen;
        std::function<void()> fetchThumbs;
        // A filmstrip entry's file differs from what it recorded; its saved work set aside.
        std::function<bool(size_t index)> fileChanged;
        std::function<void(size_t index)> setAsideStaleWork;
        std::function<bool(const std::string& path)> reRepairDone;
        const std::function<void()>& sessionSaved;  // told of each session save
        const std::function<void()>& rebuildStrip;
        const std::function<void()>& refreshExportButton;
        const std::function<void()>& refreshSelectionCount;
        const std::function<void()>& styleGridCells;
        const std::function<void(const std::string& path)>& scrollGridTo;
        const std::function<bool()>& sheetOpen;
        const std::function<void()>& closeSheet;
        const std::function<void()>& showMissingFiles;
        const std::function<void()>& refreshSessionMenus;
        const std::function<void()>& showSaveSessionAs;
        const std::function<void()>& showSessionBrowser;
        const std::function<bool(int vk)>& keyDown;
    };
    explicit Filmstrip(Needs needs) : needs(std::move(needs)) {}
    Filmstrip(const Filmstrip&) = delete;
    Filmstrip& operator=(const Filmstrip&) = delete;

    // ---- the list and the selection ----
    std::vector<StripEntry> strip;
    std::set<std::string> selection;
    std::string stripFilter;
    std::vector<std::string> reRepair;  // the images to repair again, and whether only they show
    bool reRepairFilterOn = false;

    StripEntry* entry(const std::string& path);
    std::vector<StripEntry> visibleStrip() const;
    // The first entry for each path, in order (a session or a drop may name an image twice).
    static std::vector<StripEntry> uniqueEntries(const std::vector<StripEntry>& entries);
    // The selected images when two or more are selected, else every shown image.
    std::vector<std::string> batchPaths() const;
    // The selected images in filmstrip order when two or more are selected, else the open one.
    std::vector<std::string> selectionPaths() const;
    void selectAllImages();
    // The export button and the count text after `selection` changed from `before`.
    void refreshSelection(const std::set<std::string>& before);
    std::string selectionCountText() const;  // "3 selected", empty under two
    void stripClick(const std::string& path, bool ctrl, bool shift);
    void stepStrip(int delta);
    void stepSelection(int delta, bool extend);
    void removeFromList(const std::vector<std::string>& paths);
    void removeCurrentFromStrip();
    void syncOpenBadges();

    // ---- the re-repair chip above the filmstrip ----
    // Building it ends the list when none of its images is in the filmstrip any more.
    struct ReRepairChip {
        bool shown = false;
        size_t listed = 0, left = 0;
        std::string text, toolTip;  // English; the text is shown translated
    };
    ReRepairChip reRepairChip();
    void reRepairChipClicked(bool allDone);

    // ---- the current session ----
    // Written after every change, the file it replaces kept beside it. Behind: the file is
    // written on the session's lane and the window goes on at once (opening a scan); otherwise
    // the write is done before returning, after any earlier one still on the lane. Either way
    // saves land in the order they were made.
    void saveSession(bool behind = false);
    // Waits until every session save already made is on disk.
    static void settleSession();
    static std::filesystem::path sessionFile();    // "session.json" in the data folder
    static std::filesystem::path restoreMarker();  // "restoring.flag"
    // Replaces the filmstrip with the saved session; the image to open, if any.
    std::optional<std::string> restoreSession();
    // The launch's restore: nothing when Shift or Alt is held or the last restore never finished.
    std::optional<std::string> launchRestore();
    static void beginRestore();
    // The marker, then the restored image read in the background; the marker goes when it lands.
    void startRestoredLoad(const std::string& path);
    void askAboutUnfinishedRestore();
    bool restoreAsk = false;                    // the last restore never finished: ask
    std::optional<std::string> launchSkipLine;  // the status line of a restore Shift or Alt skipped
    std::optional<std::string> sessionName;     // the stored session the current one was saved as

    // ---- stored sessions ----
    // The picture of a stored session: the cached thumbnail of the first filmstrip image.
    std::optional<Thumb> sessionThumb() const;
    void newSession();
    void openSession(const std::string& file);
    void saveSessionAs();
    // The store step of Save Session As: the current session under `name`; an English error, or
    // empty when it was saved.
    std::string storeSessionAs(const std::string& name);
    void trimSessionHistory();  // the session store keeps `prefs.sessionHistoryCount` sessions
    void showSessionBrowser();

    // ---- missing and moved files ----
    std::vector<std::string> missingPaths() const;
    void announceMissingFiles();
    std::optional<std::string> fileWithID(const std::string& id, const std::string& folder) const;
    // Points an entry at a new path, its saved edits carried along (all kinds or none).
    bool repoint(size_t index, const std::string& to, const std::string& why);
    size_t followRenames();
    size_t relocateMissing(const std::string& folder);
    // The missing-files sheet's actions on the paths it lists: copy them, re-point them at a folder
    // the user picks (true when at least one was re-pointed), drop them from the session.
    static std::string missingListText(const std::vector<std::string>& listed);  // one path a line, CRLF
    void copyMissingPaths(const std::vector<std::string>& listed);
    bool locateMissing(const std::vector<std::string>& listed);
    void forgetMissing(const std::vector<std::string>& listed);

private:
    Needs needs;
    void say(const std::string& english) { needs.say(english); }  // l10n: marked
    void rebuild() const {
        if (needs.rebuildStrip) needs.rebuildStrip();
    }
};
