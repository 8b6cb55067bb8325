#pragma once

// Support: what helps a user and reaches the maker when something goes wrong. Diagnostics.cpp
// (the launch lines, the crash context and the helpers for text that leaves the computer),
// DiagnosticsArchive.cpp, CrashReports.cpp, Feedback.cpp, HelpTexts.cpp, Tour.cpp and
// AppUpdates.cpp. Text that leaves the computer (crash reports, feedback, the archive) has its
// folder paths stripped or redacted first, and goes only through the shim's HTTPS client;
// feedback is the one upload that is not sealed.
//
// Threads: the commands and the state belong to the window's thread; the static helpers may
// run anywhere. Background work holds the role weakly (`Needs::self`) and comes back through
// `Needs::post`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Prefs/Prefs.h"
#include "App/Strip/StripEntry.h"
#include "Platform/Dispatch/Dispatch.h"

class Document;

class Support {
public:
    // What the role needs of the rest of the program, lent by its owner for the role's life.
    // The window's hooks are the owner's own (`showHelp` … `reveal`): empty ones do nothing.
    struct Needs {
        Prefs& prefs;
        const std::shared_ptr<Document>& doc;  // the open scan
        const std::vector<StripEntry>& strip;
        const bool& safeStart;
        bool& crashNoticePending;               // set when the last run crashed
        bool& runningElevated;                  // found by the diagnostics at launch
        std::function<std::weak_ptr<Support>()> self;
        std::function<void(Dispatch::Block)> post;  // to the window's thread
        std::function<void(const std::string& english)> say, notice;
        // A sheet with one "OK" button.
        std::function<void(const std::string& title, const std::string& message)> inform;
        std::function<void()> savePrefs;
        std::function<void()> openSample;       // the sample scan into the editor
        std::function<std::string()> toolCase;  // the current tool's case name
        std::function<bool()> mayQuit;          // nothing would be lost by quitting now
        std::function<void()> quitNow;
        const std::function<void()>& showHelp;
        const std::function<void()>& showFeedback;
        const std::function<void()>& tourShow;
        // A modal layer (a sheet, the settings, the session browser) covers the window.
        std::function<bool()> covered;
        const std::function<void(const std::string& path)>& reveal;
    };
    explicit Support(Needs needs) : needs(std::move(needs)) {}
    Support(const Support&) = delete;
    Support& operator=(const Support&) = delete;

    // ---- diagnostics ----
    // What the user was doing, kept in "crash-context.txt" beside the log for the next launch.
    struct CrashContext {
        std::string frame = "none";  // "4000x3000 16-bit"
        std::string tool = "none";   // the tool's case name
    };
    // The log folder (the folder of the engine log); every crash file lives there.
    static std::filesystem::path logFolder();
    // The names of the regular files in a folder, in ascending order (none when unlistable).
    static std::vector<std::string> fileNames(const std::filesystem::path& folder);
    void startDiagnostics();
    // A given half replaces that half of the context (any thread); the file is rewritten.
    static void noteCrashContext(const std::optional<std::string>& frame, const std::optional<std::string>& tool);
    static CrashContext crashContext();
    std::optional<CrashContext> lastCrashContext;  // the previous run's, when it crashed
    bool diagnosticsStarted = false;               // the tool and document observers keep the context
    static std::string besideExeModels();
    // Folder paths cut down to their last component ("/home/me/Scans/a.tif" -> "a.tif"); the
    // home folder counts as "~" and the login name never survives as a last component.
    static std::string strippingPaths(std::string_view text);
    // Every run holding "/" or "\\" becomes "<path>", then every file name "<file>";
    // "<redacted>" when the expressions cannot be made.
    static std::string redacted(std::string_view text);
    // The last `count` non-empty lines of the engine log, each redacted, joined by line feeds.
    static std::string redactedLogTail(size_t count);
    // Runs one of this program's own executables (a file in the executable's folder) with an
    // argument vector, no terminal, at most `timeoutMs` (0: no limit); the exit code, -1 when
    // it could not start or is not ours, -2 on time-out, -3 when it died of a signal.
    static int runHidden(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs = 0);

    // The diagnostics archive: built off this thread, written beside the user's other files.
    struct ArchiveEntry {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    // What the archive holds from the log folder, in name order, then "system.txt".
    static std::vector<ArchiveEntry> diagnosticsEntries(const std::filesystem::path& logs, const std::string& systemText);
    // "system.txt": version and build, the system line, the image count, and the stored
    // preferences without the contact addresses.
    static std::string diagnosticsSystemText(int64_t images);
    // QUENBY_DIAG_DIR, else the desktop folder, else the temporary folder.
    static std::filesystem::path diagnosticsFolder();
    bool collectingDiagnostics = false;
    void collectDiagnostics();

    // ---- crash reports, once per launch after the terms ----
    void uploadCrashReports();
    // Object names carry only [A-Za-z0-9._-]; anything else becomes "_".
    static std::string objectNamePart(std::string_view text);

    // ---- feedback ----
    void showFeedback();
    void sendFeedback(const std::string& message, const std::string& contact, bool includeLog);
    // The note's JSON (compact); `log` is the redacted tail or none.
    static std::string feedbackBody(const std::string& message, const std::string& contact,
                                    const std::optional<std::string>& log, int64_t sent);
    static int putFeedbackStatus(const std::string& name, const std::string& body);
    static void flushPendingFeedback();
    static std::filesystem::path pendingFeedbackFolder();

    // ---- the help sheet's texts (English; shown translated) ----
    void showHelp();
    using TextPair = std::pair<std::string, std::string>;
    static const std::vector<std::string>& helpIntro();
    static const std::vector<TextPair>& helpRows();
    static const std::vector<TextPair>& helpKeys();

    // ---- the first-run tour ----
    // The step, 0 to 9, while the tour runs.
    std::optional<int64_t> tourStep;
    static constexpr int64_t tourStepCount = 10;
    static std::string tourStepName(int64_t step);
    struct TourCardText {
        std::string counter, title, text, hint;  // hint empty: none
        bool contributeCheck = false;            // the last step's check box in the hint's place
        bool back = false;
        std::string next;                        // "Continue" or "Start Retouching"
    };
    TourCardText tourCard() const;
    // What the current image showed when the step began.
    struct TourBaseline {
        bool prob = false;
        int64_t marks = 0;
        bool repair = false;  // Apply ran on it (a heal alone does not count)
    };
    TourBaseline tourBaseline;
    TourBaseline tourReading() const;
    static std::filesystem::path samplePath();
    bool isSample(const std::string& path) const;
    // The sample scan is open: the tour begins at its first step.
    void startTour();
    void showTourIfFirstRun();
    void tourEnter(int64_t step);
    void tourAdvance();
    void tourBack();
    bool tourReturnKey();
    void tourEnd();
    // Every 0.3 seconds while the tour runs: whether the overlay hides (a sheet, the settings or
    // the browser is up), else moves the tour on when the sample shows what the step asked.
    enum class TourTick { none, hide, advanced, place };
    TourTick tourTick();
    // Where the overlay's parts go in a W x H root grid, for a target (x, y, width, height) or
    // none, and the card's measured height (0: not yet measured).
    struct TourRect {
        double x = 0, y = 0, w = 0, h = 0;
    };
    struct TourLayout {
        std::array<TourRect, 4> dim;  // above, below, left of and right of the target
        std::optional<TourRect> ring;
        double cardLeft = 0, cardTop = 0;
    };
    static TourLayout tourPlace(double W, double H, const std::optional<TourRect>& target, double cardHeight);

    // ---- application updates through the updater bridge (check and tell) ----
    static std::string updateFeedURL();
    void startAppUpdates();
    void checkAppUpdatesNow();
    void switchUpdateChannel(bool beta);
    // The updater's question and requests, answered on the window's thread.
    bool updaterMayQuit() const { return needs.mayQuit(); }
    void updaterQuit() { needs.quitNow(); }
    void updaterReport(bool newer, const std::string& line);

private:
    Needs needs;
};
