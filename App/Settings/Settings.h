#pragma once

// Settings: what the settings sheet does beyond showing a preference. The commands its panes
// call (SettingsCommands.cpp: opening the sheet, the session history's length, the palette, the
// JPEG XL choice, the update channel, the arrangement of the Tone sections and the inspector's
// panels), the saved-edit budget (SavedEditBudget.cpp: the Storage tab's accounting, the launch
// pruning, Forget All, the largest picture), and the rules that need no window
// (SettingsTexts.cpp: its tabs, the texts its panes compose, the counters the Stats tab lists,
// the accounting of the data folder's working files). Every change is saved to "prefs.json" at
// once; the usage counters are App/Settings/Usage.h.
//
// Threads: the commands and the state belong to the window's thread; the static rules are pure
// (any thread) unless a comment says they read the disk.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/App/Question.h"
#include "App/Prefs/Prefs.h"
#include "App/Strip/StripEntry.h"

class Document;

class Settings {
public:
    // What the role needs of the rest of the program, lent by its owner for the role's life.
    // The window's hooks are the owner's own: empty ones do nothing.
    struct Needs {
        Prefs& prefs;
        const std::shared_ptr<Document>& doc;  // the open scan
        std::vector<StripEntry>& strip;
        const bool& busy;                      // an operation runs
        std::function<std::weak_ptr<Settings>()> self;
        std::function<void(const std::string& english)> say;
        std::function<void(const Question& question, std::function<void(int)> answer)> ask;
        std::function<void()> refreshMenus;
        std::function<void()> trimSessionHistory;  // the session store keeps `prefs.sessionHistoryCount`
        std::function<void()> saveSession;
        std::function<void(bool beta)> switchUpdateChannel;
        std::function<void()> forgetJxlAnswer;     // the JPEG XL answer given earlier in this run
        std::function<void()> supersedeSaves;     // the saves requested so far write nothing
        const std::function<void()>& openSettings;  // shows the sheet on `prefs.settingsTab`
        const std::function<void()>& arrangeTone;
        const std::function<void()>& arrangeInspector;
        const std::function<void()>& rebuildStrip;
    };
    explicit Settings(Needs needs) : updaterBeta(needs.prefs.betaUpdates), needs(std::move(needs)) {}
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // ---- what the panes do beyond storing a preference ----
    // Shows the sheet; with a tab, that becomes the remembered tab first.
    void openSettings(const std::optional<std::string>& tab);
    void stepSessionHistory(int64_t delta);
    void choosePalette(const std::string& key, const std::string& name);
    void pickJXL(const std::string& value);
    void setAutoCheckAppUpdates(bool on);
    // False, nothing done, when `beta` is the channel already chosen.
    bool setUpdateChannel(bool beta);
    const bool updaterBeta;  // the channel this run's updater started on
    void setToneSectionShown(const std::string& id, bool shown);
    // Swaps the section at `index` with its neighbour; false when that would leave the list.
    bool moveToneSection(size_t index, bool up);
    void resetToneLayout();
    void arrangeTone();
    void arrangeInspector();
    // The inspector's panels after the Spot panel, as "hot" and "tone", of those that exist.
    std::vector<std::string> inspectorPanels(bool hotExists, bool toneExists) const;

    // ---- the saved-edit budget ----
    // Saved-edit files by kind: a cached detection is an image's detection files with none of
    // the user's work; the budget gives each half (cache, hot-folder records) GB x 500 MB.
    struct CachedDetection {
        std::string key;
        int64_t bytes = 0;
        double modified = 0;  // seconds since 1970 of its "prob" file; far past when unreadable
    };
    struct Tally {
        int64_t count = 0, bytes = 0;
    };
    static constexpr int64_t recordHalfBytes = 500'000'000;
    static const std::vector<std::string>& detectionKinds();
    static std::vector<CachedDetection> detectionOnlyKeys();  // reads the data folder (any thread)
    static Tally cachedDetections();
    static Tally savedRepairs();  // images with a repair or marks, and the bytes of their files
    // Drops the oldest cached detections (not in `keep`, older than a day) until the cache fits.
    static void capDetections(int64_t budget, const std::set<std::string>& keep);
    // Once per launch: `capDetections` in the background, sparing the images in view.
    void pruneDetectionCache();
    void setRecordKeep(int64_t gigabytes);
    // The most megapixels a picture may have to open: the switch "QUENBY_MAX_MEGAPIXELS"
    // (environment, then the user-defaults store, where the Settings sheet writes one of
    // `largestPictureChoices`), 300 by default, at most PictureLimit::kMaxMegapixels.
    static constexpr const char* kLargestPictureSwitch = "QUENBY_MAX_MEGAPIXELS";
    static constexpr std::array<int64_t, 3> largestPictureChoices{300, 400, 500};
    static int64_t largestPicture();
    void setLargestPicture(int64_t megapixels);
    // Asks, then deletes every saved repair; `done` after the deletion.
    void forgetAllSavedRepairs(std::function<void()> done = {});
    void forgetAllSavedRepairsConfirmed();

    // ---- the rules that need no window ----

    // The tabs in strip order; a glyph is one icon-font code point.
    struct Tab {
        std::string id, name;
        char32_t glyph;
    };
    static const std::vector<Tab>& tabs();
    // The id whose pane `id` shows: itself when it names a pane, else "general".
    static std::string paneFor(const std::string& id);

    // A byte count in the file style of decimal units (1 kB = 1,000 bytes): "Zero bytes",
    // "1 byte", "532 bytes", "12 kB", "1.2 MB", "3.45 GB".
    static std::string byteCount(int64_t bytes);

    // A saved-edit file name, split: a 16-character key and a kind ("0123456789abcdef.prob");
    // none for every other name (another length, more or fewer than two pieces).
    struct EditFile {
        std::string key, kind;
    };
    static std::optional<EditFile> editFile(std::string_view name);

    // ---- General ----
    // The palette button's label: its name, except "Safelight" and "Daylight".
    static std::string paletteLabel(const std::string& key, const std::string& name);
    static std::string historyLabel(int64_t sessions);  // "Remember 12 past sessions"

    // ---- Detect and Editing ----
    // The slider's percentage for a stored sensitivity, 5..95.
    static int64_t sensitivityPercent(double defaultSensitivity);
    // The softness readout: "3 px soft", or a no-break space for 0.
    static std::string softnessText(int64_t softness);

    // ---- Updates ----
    // "This session: Detect on the graphics card; Repair on the processor." from the opened
    // networks as (file name, provider text), in the interface language.
    static std::string providerSummary(const std::vector<std::pair<std::string, std::string>>& opened);
    // The hint under the channel buttons.
    static std::string channelHint(bool beta, bool startedBeta, std::string_view version);

    // ---- Stats ----
    struct Counter {
        std::string key, label;
    };
    static const std::vector<Counter>& shownCounters();    // the twenty of the main list
    static const std::vector<Counter>& secondThoughts();   // undo and redo
    // "Since first launch: today" on the first day, then "… 1 day ago", "… 5 days ago", from
    // `Usage::days` (the first day counts 1).
    static std::string statsHeading(int64_t days);

    // ---- Contribute and Privacy ----
    static std::string pendingText(int64_t corrections);  // "No corrections pending." or "3 correction(s) …"
    // The acceptance line; `acceptedAt` in seconds since 1970 (0 or below: not accepted).
    static std::string acceptanceText(double acceptedAt, const std::string& termsVersion, const std::string& privacyVersion);
    // The categories of working files in the data folder, with what exists of each (reads the disk).
    struct Category {
        std::string label, description;
        int64_t files = 0, bytes = 0;
    };
    static std::vector<Category> dataCategories(const std::filesystem::path& folder);
    // The data folder as a folder to open: its canonical path when it is a folder, else none.
    static std::optional<std::string> folderToOpen(const std::filesystem::path& folder);
    // "nothing yet", or "1 file · Zero bytes", "3 files · 12 kB".
    static std::string categorySize(int64_t files, int64_t bytes);

private:
    Needs needs;
};
