#pragma once

// The hot folder: scans dropped into an In folder are detected, repaired and written to an Out
// folder (or over themselves) without a user, with a QC log beside them and records that let a
// processed scan be reopened in the editor with its detection in place.
//
// One object holds the saved settings ("hotfolder-settings.json"), the saved lists of what was
// done ("hotfolder-state.json"), the running state of one poll thread and its processing lanes,
// and the views the window polls. Sources: HotFolderFiles.cpp (records, files, life cycle,
// views), PollLoop.cpp (poll thread, scan of In), Lanes.cpp (lanes, lane ceiling, climb),
// Bookkeeping.cpp (booking a frame, QC and weight logs), FramePipeline.cpp (one scan from
// reading to writing), RollRotation.cpp (turns by faces), OutputFiles.cpp (output names,
// writers, archiving, overlays), ReopenRecords.cpp (saved edits of processed scans).
//
// Threads. The window's thread starts, pauses and stops, and changes the settings; the poll
// thread scans In and runs the lanes, which process files side by side. Settings are published
// as immutable snapshots: a lane takes one per file and never sees a half-made change. Locks,
// outermost first: `fileLock` before `lock`; `memoLock`, `qcLock`, `keepLock` on their own; the
// hand-work flag's lock innermost.
//
// Files are never lost: an original is moved or removed only as the originals policy says and
// only after its output is on disk and checked; every move inside In refuses to replace; no
// path that leaves In (through a symbolic link or otherwise) is written, moved or removed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/Document/Orientation.h"
#include "App/Document/VetoedMark.h"
#include "App/PictureModel/PrintSize.h"
#include "App/Strip/StripEntry.h"
#include "Platform/Base/CancelFlag.h"

namespace Pipeline {
class Models;
}
class DetectionEngine;
struct PortableImage;
struct KeepRepair;

class HotFolder : public std::enable_shared_from_this<HotFolder> {
public:
    using Clock = std::chrono::system_clock;

    // ---- records ----

    struct Settings {
        std::optional<std::string> input;   // the In folder
        std::optional<std::string> output;  // the Out folder
        float threshold = 0.6f;             // probability above which a pixel counts as dust
        bool secondLook = true;             // the verifier on large marks before repairing
        bool reviewHeavy = true;            // set very dusty images aside for review
        double reviewPercent = 1.5;         // 0.5..25 when read: marked share above which an image goes to review
        std::string format = "auto";        // "auto" (the scan's own), "tiff" or "jpeg"
        std::string suffix;                 // added to each output's name
        bool desaturate = false;
        bool autoLevels = false;
        double autoLevelsClip = 0;          // percent clipped at each end by auto levels
        bool overwrite = false;             // replace originals in place instead of writing to Out
        bool resume = false;                // watch again at launch when watching was on
        bool wasWatching = false;
        bool autoRotate = false;            // turn scans upright by faces
        bool saveQC = false;                // an overlay picture per image in "_qc"
        bool removeOriginals = false;       // remove originals after a checked repair instead of archiving
        bool removeEmptiedFolders = false;  // and the roll folders the removal emptied
        std::optional<std::string> removeConfirmedFor;
        bool showQC = false;                // "_qc" visible (hidden otherwise)
        std::map<std::string, std::vector<std::string>> watched;  // In -> checked relative folders ("A", "A/.")
        PrintSize printSize;
        std::string rawPolarity = "auto";   // "auto" or "positive"

        bool operator==(const Settings&) const = default;
        // Never fails: each member missing or of the wrong type takes its fallback.
        static Settings decode(const nlohmann::json& j);
        nlohmann::json encode() const;

        // The marked share above which a frame is set aside; +infinity without `reviewHeavy`.
        float flagLimit() const;
        // Removal of originals is on for an In folder the user has not confirmed.
        bool removeNeedsConfirming() const;
        // The checked folders of the current In; none: everything inside In is watched.
        std::optional<std::vector<std::string>> watchedFolders() const;
    };

    struct Lists {
        std::map<std::string, std::string> processed;  // fingerprint + "|" + path -> outcome word or "ow"
        std::vector<std::string> flagged;
        std::vector<std::string> failed;
        std::vector<std::string> look;
        std::map<std::string, int64_t> skipped;
        std::map<std::string, double> listedAt;
        std::map<std::string, std::vector<std::vector<int64_t>>> boxes;
        std::map<std::string, std::string> originalOf;
        std::map<std::string, std::vector<int64_t>> sizes;
        std::map<std::string, std::string> failReason;

        bool operator==(const Lists&) const = default;
        static Lists decode(const nlohmann::json& j);
        nlohmann::json encode() const;
    };

    // Kept beside a processed scan so that opening it reuses its detection.
    struct AutoRecord {
        std::string path;
        std::optional<int64_t> fileSize;
        std::optional<double> fileModified;  // seconds since 2001-01-01 UTC
        float threshold = 0;
        double savedAt = 0;                  // seconds since 2001-01-01 UTC

        nlohmann::json encode() const;
        static std::optional<AutoRecord> decode(const nlohmann::json& j);
    };

    // One row of the monitor's recent list.
    struct RecentFrame {
        std::string name;
        std::string outcome;
        std::optional<std::string> path;
        int64_t skipped = 0;
        double at = 0;
        std::optional<std::string> original;
        std::optional<Thumb> marks;
        std::vector<std::vector<int64_t>> marksBoxes;
        bool losslessDNG = false;
    };

    struct Climb {
        int active = 1;
        std::optional<std::pair<int, double>> best;  // (lanes, MP/s)
        bool settled = false;
        double px = 0;
        double sec = 0;
        int n = 0;
    };

    // What became of one scan. Repaired, flagged and failed scans are booked (lists, log, the
    // monitor); a deferred one comes back at a later poll, a canceled one when the folder runs again.
    enum class Outcome { repaired, flagged, failed, deferred, canceled };
    // The word the lists, the monitor and the window store for an outcome ("repaired", ...).
    static const char* word(Outcome outcome);

    // What the per-file pipeline gives for one scan.
    struct FrameResult {
        Outcome outcome = Outcome::failed;
        std::optional<std::string> reason;
        int64_t vetoed = 0;
        std::optional<std::string> written;
        std::optional<std::string> flagged;
        int64_t pixels = 0;
        std::optional<std::string> original;
        std::optional<Thumb> marks;
        std::vector<std::vector<int64_t>> boxes;
        int turn = 0;
        int64_t srcW = 0, srcH = 0;
        bool losslessDNG = false;
    };

    // A frame's face reading: flagged (the file carries an orientation), or the guess (none: no face).
    struct FaceMemo {
        bool flagged = false;
        std::optional<Orientation::Guess> guess;
    };

    enum class Reach { none, partial, whole };

    struct HandFlag {
        std::mutex l;
        bool v = false;
        void set(bool on) {
            std::lock_guard g(l);
            v = on;
        }
        bool get() {
            std::lock_guard g(l);
            return v;
        }
    };

    // ---- statics ----

    static const std::set<std::string>& exts();  // "tif", "tiff", "jpg", "jpeg", "png"
    static HandFlag handWork;
    static std::mutex keepLock;
    // The byte budget of all reopen records: the storage setting's half for the hot folder, set at
    // launch and whenever the setting changes. A change makes the next kept record check it.
    static void setRecordBudget(int64_t bytes);
    static int64_t recordBudget();
    // The largest picture a print-size resize may make (pixels); larger targets keep the size.
    static constexpr int64_t maxResizePixels = 400'000'000;

    // Size in bytes, "-", modification time in whole seconds since 1970; none when unreadable.
    static std::optional<std::string> fingerprint(const std::string& path);
    static std::string missingFolderLine(const std::string& which, const std::string& path);
    static Reach reach(const std::string& rel, const std::optional<std::vector<std::string>>& watched);
    static bool filesWatched(const std::string& rel, const std::optional<std::vector<std::string>>& watched);
    static bool isOwnFolder(const std::string& name);
    // The scan's folder relative to In, "/"-separated, no leading or trailing "/"; empty directly
    // in In or outside it.
    static std::string relDir(const std::string& path, const std::string& input);
    // (lanes, why) from QUENBY_HOT_LANES or the machine.
    static std::pair<int, std::string> laneCeiling(bool gpu);
    struct Machine {
        bool onBattery = false;
        std::optional<std::pair<int, int>> cores;  // performance, efficiency
        int processors = 1;
        uint64_t memory = 0;                        // physical bytes
        std::optional<uint64_t> cardBudget;         // graphics memory budget, bytes
    };
    static Machine machine();
    static std::pair<int, std::string> laneCeiling(bool gpu, const Machine& m, const std::optional<std::string>& lanesSwitch);
    static std::vector<int64_t> turnBox(const std::vector<int64_t>& box, int quarters, int64_t w, int64_t h);
    static std::vector<uint16_t> turned16(std::span<const uint16_t> px, int64_t w, int64_t h, int quarters);
    static Thumb overlay(std::span<const uint8_t> rgba, int64_t w, int64_t h, std::span<const float> prob,
                         float threshold, int64_t maxDim);
    static Thumb shrink(const Thumb& t, int64_t side);
    static Thumb ringed(const Thumb& t, const std::vector<std::vector<int64_t>>& boxes, std::optional<size_t> highlight);
    // The QC log's line for one decision (RFC 4180 quoting, formula starts neutralised).
    static std::string qcLine(const std::string& timestamp, const std::string& file, std::optional<float> coverage,
                              const std::string& action);
    static std::string isoNow();
    static void keepForReopening(std::span<const float> prob, int64_t w, int64_t h, const std::string& original,
                                 float threshold, const KeepRepair* repair, const std::vector<VetoedMark>& vetoed);
    static void capAuto(int64_t budget);

    // ---- life ----

    HotFolder();  // loads both files (defaults when missing or unreadable)
    // The settings as stored ("hotfolder-settings.json"; defaults when missing or unreadable).
    static Settings storedSettings();
    ~HotFolder();

    // Callbacks, set by the owner before `start`.
    // The models, opened for `lanes` lanes side by side (each network gets its share of the cores).
    std::function<std::shared_ptr<Pipeline::Models>(int lanes)> models = [](int) { return nullptr; };
    // Why `models` last came back empty (the loader's one line), for the frames that fail by it.
    std::function<std::string()> modelsFailure = [] { return std::string(); };
    std::function<bool(const std::string& path)> isOpen = [](const std::string&) { return false; };
    std::function<bool()> handBusy = [] { return handWork.get(); };
    std::function<void(const std::string&)> report = [](const std::string&) {};
    std::function<bool(const std::string& path)> cameraScan = [](const std::string&) { return false; };
    std::function<void(const std::string& counter, int64_t by)> bumpUsage = [](const std::string&, int64_t) {};
    // Moves a file to the desktop's trash; true when done.
    std::function<bool(const std::string& path)> recycle;

    // Starts watching; nothing without the folders it needs or while running.
    void start();
    // Stops: lanes end before their next file, work in progress sees the cancel token.
    void stop();
    void setPaused(bool paused);
    // Waits until the poll thread has ended (tests, quitting).
    bool waitStopped(std::chrono::milliseconds timeout);
    void dismiss(const std::string& path, int tab);
    // Takes `paths` off every list and the recent frames at once (rows whose file has gone).
    void dropRows(const std::set<std::string>& paths);
    void clearLook();
    void applyQCVisibility();

    // ---- settings ----

    std::shared_ptr<const Settings> settings() const;
    // Changes the settings on the window's thread and saves them (atomically).
    void changeSettings(const std::function<void(Settings&)>& change);

    // ---- views (each takes its lock for the whole read) ----

    struct Monitor {
        std::string name;
        std::optional<std::string> outcome;
        std::optional<Thumb> preview;
        std::vector<std::pair<std::string, std::string>> recent;
    };
    std::string statusLine() const;
    Monitor monitorNow() const;
    std::pair<int, std::optional<double>> waitingNow() const;
    std::vector<std::string> heldNow() const;
    bool running() const;
    bool pausedNow() const;  // running and paused
    Lists listsNow() const;
    std::vector<RecentFrame> recentNow() const;
    std::optional<std::string> missingFolderNow() const;
    int doneNow() const;
    int openInAppNow() const { return openInApp.load(); }
    std::vector<std::string> inWorkNow() const;
    Climb climbNow() const;

    // ---- the work (poll thread and lanes; public for tests) ----

    void pollOnce();
    std::vector<std::string> scan(const std::string& input);
    void runLanes(const std::vector<std::pair<std::string, std::string>>& ready, const std::string& input);
    void noteForClimb(double pixels, double seconds, int ceiling, int batch);  // caller holds `lock`
    FrameResult process(const std::string& path, const std::string& input, Pipeline::Models& models,
                        DetectionEngine& detector, const std::optional<std::string>& readAs);
    void finish(const std::string& path, const std::string& fpt, const FrameResult& result);
    void qc(const std::string& path, std::optional<float> coverage, const std::string& action);
    void makeQC(const std::string& input);
    void saveLists();
    void pruneRecords();
    void sweepEmptiedFolders(const std::string& input);
    std::optional<std::pair<int, std::string>> turnDecision(const std::string& path,
                                                            const std::optional<Orientation::Guess>& own);
    std::string mirrored(const std::string& scan, const std::string& input, const std::string& ext);
    void release(const std::string& reservedPath);
    static std::optional<std::string> archive(const std::string& scan, const std::string& input, const std::string& subdir);
    static void moveRawPayloads(const std::string& from, const std::string& to);
    void saveOverlay(const Thumb& t, const std::string& input, const std::string& source);
    // Whether `path` is a regular file (not a link) whose canonical path lies inside In.
    static bool insideIn(const std::string& path, const std::string& input);

private:
    struct Work;
    struct FrameRun;  // one scan's way through `process`, phase by phase (FramePipeline.cpp)
    void pollThread();
    void weighLog();
    void writeSettings(const Settings& s);

    mutable std::mutex lock;
    mutable std::mutex fileLock;
    mutable std::mutex memoLock;
    std::mutex qcLock;
    mutable std::mutex settingsLock;

    std::shared_ptr<const Settings> settings_;  // settingsLock
    // lock:
    std::vector<RecentFrame> recentFrames;
    Lists lists;
    bool running_ = false;
    bool stopped = true;
    bool pausedFlag = false;
    int waiting = 0;
    std::vector<Clock::time_point> finishTimes;
    int done = 0;
    std::string lastName;
    std::optional<Thumb> lastPreview;
    std::optional<std::string> lastOutcome;
    std::vector<std::pair<std::string, std::string>> recentActivity;
    std::vector<std::string> inWork;
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    std::optional<std::string> missingFolder;
    std::vector<std::string> missingChecked;
    std::set<std::string> emptiedByUs;
    Climb climb;
    int64_t weighCount = 0;
    // fileLock:
    std::set<std::string> reserved;
    int64_t lastSaveBytes = 0;
    double lastSaveSeconds = 0;
    // memoLock:
    std::map<std::string, FaceMemo> faceMemo;
    std::map<std::string, std::map<std::string, Orientation::Guess>> rollGuesses;
    std::map<std::string, Clock::time_point> heldSince;
    // poll thread only:
    std::vector<std::shared_ptr<DetectionEngine>> laneDets;
    std::weak_ptr<Pipeline::Models> laneDetsFor;
    std::map<std::string, std::pair<std::string, Clock::time_point>> seen;
    Clock::time_point lastFolderSweep{};
    std::atomic<int> openInApp{0};
    // The poll thread's end, for `waitStopped`.
    std::condition_variable ended;

    friend struct HotFolderTestAccess;
};

// The scan's and the repair's pixels, unturned and untoned, for a reopen record.
struct KeepRepair {
    std::span<const uint8_t> scan8;
    std::optional<std::span<const uint16_t>> scan16;
    std::span<const uint8_t> rgba;
    std::optional<std::span<const uint16_t>> rgba16;
};
