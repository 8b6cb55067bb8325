#pragma once

// Export: what leaves the editor as files. An export writes one repaired file per scan into the
// export folder (or beside each scan); in overwrite mode the repaired pixels go over the
// originals instead; a round trip writes the frames a host editor handed over back for it. The
// two share the export bar, the job and the record of files written. Sources: App/Export
// (ExportNaming.cpp, ExportPreflight.cpp, ExportPresets.cpp, ExportRun.cpp, ExportSummary.cpp,
// ExportHandIn.cpp, OverwriteInPlace.cpp, OverwriteMode.cpp, with what the runs share in
// ExportFiles.cpp) and App/RoundTrip (Intake.cpp, SendBack.cpp, SaveAndReturn.cpp,
// Finishing.cpp, AutoClean.cpp).
//
// Every job runs its scans in the background on a snapshot taken on the window's thread, reads
// its cancel flag before each scan, and comes back once, on that thread, with its summary. Every
// file is written to a unique temporary in its destination's folder and renamed into place: an
// export never replaces a file, an overwrite replaces only the original it was asked to, a raw
// original is never written, and a failed or stopped scan leaves nothing behind.
//
// Threads: the commands and the state belong to the window's thread; the static members are
// pure or read the disk (any thread). Background work holds the role weakly (`Needs::self`).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/App/Question.h"
#include "App/Document/Document.h"
#include "App/Prefs/Prefs.h"
#include "App/Strip/StripEntry.h"
#include "Platform/Base/CancelFlag.h"
#include "Platform/Base/Failure.h"
#include "Platform/Dispatch/Dispatch.h"

namespace Pipeline {
class Models;
}
class HotFolder;

class Export {
public:
    using Flag = ::CancelFlag;

    // What the role needs of the rest of the program, lent by its owner for the role's life.
    // The window's hooks are the owner's own (`toWindow` … `clearOldRims`): empty ones do nothing.
    struct Needs {
        Prefs& prefs;
        std::shared_ptr<Document>& doc;  // the open scan (let go where its file was replaced)
        std::vector<StripEntry>& strip;
        std::set<std::string>& selection;
        const bool& busy;                      // a foreground job runs
        std::shared_ptr<Flag>& jobCancel;      // the foreground job's, set while one of these runs
        int64_t& persistSerial;                // raised: the saves requested so far write nothing
        bool& skipDetectOnOpen;
        bool& persistSession;                  // the session is written (not while a round trip holds it)
        bool& examinedDirty;
        const bool& gridOn;
        std::map<std::string, Thumb>& thumbs;
        std::vector<std::string>& reRepair;    // the re-repair list and its filter
        bool& reRepairFilterOn;
        const std::shared_ptr<HotFolder>& hot;
        std::function<std::weak_ptr<Export>()> self;
        std::function<void(const std::string& english)> say;
        std::function<void(const Question& question, std::function<void(int)> answer)> ask;
        std::function<void(bool on)> setBusy;
        std::function<void()> refreshMenus;
        std::function<void()> refreshExportView;  // the export bar's texts and the window title
        std::function<void()> cancelSecondWave;
        std::function<void()> noteLeaving;        // the open image's state into its entry
        std::function<void(const std::string& path)> reopen;
        std::function<void()> saveSession;
        std::function<void()> persist;
        std::function<void(std::shared_ptr<Document> next)> setDoc;
        std::function<void(bool on)> setGrid;
        std::function<void()> resetTiles;         // the canvas's tile grid emptied
        std::function<void()> drawCrop;
        std::function<bool()> quitGuard;
        std::function<StripEntry*(const std::string& path)> entry;
        std::function<std::vector<std::string>()> selectionPaths;
        // The loaded model set; none, having said why, while it loads or after a failure.
        std::function<std::shared_ptr<Pipeline::Models>()> ensureModels;
        std::function<std::optional<bool>(const std::string& path)> fineFor;
        // The training contribution: whether a scan has marks, whether they differ from those
        // last handed in, and handing some in (`done` once they are).
        std::function<bool(const std::string& path)> hasMarks, marksChanged;
        std::function<void(const std::vector<std::string>& paths, std::function<void()> done)> commitMarks;
        const std::function<void(Dispatch::Block)>& toWindow;  // empty: the main queue
        const std::function<void(const Question&, const std::string& remember, std::function<void(int, bool)> answer)>&
            askRemember;
        const std::function<void(const std::string& row, const std::string& label)>& busyStart;
        const std::function<void(const std::string& row, double fraction, const std::optional<std::string>& text)>&
            busyUpdate;
        const std::function<void(const std::string& row)>& busyHide;
        const std::function<void(const std::string& counter, int64_t by)>& bumpUsage;
        const std::function<void(const std::string& path)>& recordHandExport;
        const std::function<bool(const std::string& path)>& roundTripCopy;
        const std::function<void()>& refreshExportButton;
        const std::function<void()>& refreshExportSummary;
        const std::function<void()>& refreshToneSummary;
        const std::function<void(bool shown)>& showOverwriteBanner;
        const std::function<void()>& showExportDialog;
        const std::function<void()>& refreshSelectionCount;
        const std::function<void()>& rebuildStrip;
        const std::function<void()>& refreshReRepairChip;
        const std::function<void()>& fetchThumbs;
        const std::function<void(FloatPlane& prob, const std::vector<VetoedMark>& vetoed, int64_t w, int64_t h,
                                 const std::string& path)>& clearOldRims;
    };
    explicit Export(Needs needs) : needs(std::move(needs)) {}
    Export(const Export&) = delete;
    Export& operator=(const Export&) = delete;

    // ---- export and overwrite ----
    static constexpr const char* exportAppVersion = "1.0.35 (Linux)";

    std::vector<std::string> exportPending;    // what the export dialog exports
    std::set<std::string> exportAsOriginals;   // scans to export without their saved repair
    bool exportLostSettled = false;            // the saved-repair question was answered
    bool barExporting = false;                 // the export bar shows the run's progress
    std::string returnBarText;                 // that progress text ("Exporting 2 of 5")
    std::map<std::string, std::string> exportedURLs;  // source -> file written by the picture road
    std::optional<std::string> jxlAnswerThisLaunch;   // "tiff" or "dng"

    // Naming. The template of the name slots ("{name}" when they give nothing), the order
    // details by token, and the pure rules the run and the dialog share (any thread).
    std::string exportTemplate() const;
    std::map<std::string, std::string> orderFields() const;
    static std::string sanitizeName(const std::string& text);
    static std::string exportStem(const std::string& tmpl, const std::string& source, int64_t index, int64_t count,
                                  const std::map<std::string, std::string>& fields,
                                  std::chrono::system_clock::time_point date);
    static std::string exportExt(const std::string& format, const std::string& raw, const std::string& source);
    // A free name for `candidate` (itself, or "-1" .. "-999" added), claimed in `claimed` (lower-
    // cased full paths); none when all are taken.
    static std::optional<std::string> uniqueURL(const std::string& candidate, std::set<std::string>& claimed);
    // The components of the deepest folder holding every path's file ("/" first).
    static std::vector<std::string> commonDirectory(const std::vector<std::string>& paths);

    // Pre-flight: the checks before the export dialog (or, in overwrite mode, the overwrite).
    void beginExport(const std::vector<std::string>& paths, bool copy);
    void exportRepairedFrames();
    // Why the scan's saved repair cannot be used; none when it can or there is none (any thread).
    static std::optional<std::string> savedRepairProblem(const std::string& path);
    // Width and height from the file header, without decoding (any thread).
    static std::optional<std::pair<int64_t, int64_t>> headerSize(const std::string& path);

    // Presets. Whether the settings differ from the chosen preset; saving the settings under a
    // typed name (false, nothing changed, for a blank one); choosing ("": none) and deleting.
    bool exportPresetEdited() const;
    bool saveExportPreset(const std::string& typedName);
    void chooseExportPreset(const std::string& name);
    void deleteExportPreset();

    // The export run over the dialog's paths.
    void runExport(const std::vector<std::string>& paths);

    // Overwrite in place: the repaired pixels over the originals; `then` gets the replaced paths
    // (not called when nothing starts).
    void overwriteInPlace(const std::vector<std::string>& paths,
                          std::function<void(const std::vector<std::string>&)> then = {});
    // Filmstrip entries and the open image brought up to date with files replaced under them.
    void rebaselineReplaced(const std::vector<std::string>& paths);

    // Overwrite mode.
    bool overwriting() const { return needs.prefs.overwriteMode; }
    // Asks before turning it on; `done` afterwards, whatever the answer.
    void setOverwriteMode(bool on, std::function<void()> done = {});
    void applyOverwriteMode(bool on);
    // What a run's worker hands its summary step (App/Export/ExportWork.h).
    struct ExportTally;
    struct OverwriteTally;


    // ---- round trips with host editors ----
    //
    // Frames a host editor handed over (App/RoundTrip/Handoff.h) are cleaned, by hand or
    // automatically, and written back for the host: an ordinary picture over the host's file, in
    // its own format, through a temporary beside it and a rename; a raw frame into the host's
    // working copy or a new "-Quenby.dng" copy, never over the raw original.
    std::set<std::string> handedOver;  // canonical paths of the frames a host editor handed over
    bool returning = false, autoCleaning = false;
    bool canSaveAndReturn() const;
    bool canCancelRoundTrip() const;
    void saveAndReturn();
    void cancelRoundTrip();

    // The pixels of one frame as they will be written.
    struct FramePixels {
        std::vector<uint8_t> rgba;
        std::optional<std::vector<uint16_t>> rgba16;
        int64_t w = 0, h = 0;
        std::optional<std::vector<uint8_t>> icc;
        bool gray = false;
    };
    // What a return job works from, taken on the window's thread.
    struct ReturnContext {
        struct Open {
            std::string path;
            FramePixels px;
            AdjustmentState adjust;
            bool changed = false;
        };
        std::optional<Open> open;
        std::map<std::string, AdjustmentState> tones;
    };
    // A frame that is not returned, and why.
    struct ReturnSkip : Failure {
        explicit ReturnSkip(const std::string& why) : Failure(why) {}
    };
    struct Returned {
        std::string path;
        std::string out;  // the file written for the host
    };

    // Intake, at launch and for each request of a later launch: the round trips among `paths`
    // (the request's host word only ever counts with the replacement question asked).
    std::set<std::string> takeHandOff(const std::vector<std::string>& paths, const std::optional<std::string>& parentHost);
    void prepareRoundTrip(const std::set<std::string>& paths);
    void forgetDroppedRenderViews();
    void adoptRenderView(const std::string& path);
    // Lays the frame's host crop at the place of its render on the sensor (fractions x, y,
    // width, height), unless the user moved the crop.
    void placeHostCrop(const std::string& path, const std::vector<double>& bounds);

    // Save & Return.
    std::string returnVerb() const { return autoCleaning ? "Auto-clean" : "Save & Return"; }
    void returnFrames(const std::vector<std::string>& paths);
    void beginReturnBar(const std::string& verb, int64_t count, const std::string& first);
    void endReturnBar();
    void noteReturned(const std::string& path, const std::string& out);
    bool isReturned(const std::string& path) const;
    static std::string workStamp(const std::string& path);
    void tellReturn(const std::string& text);
    // Whether the replacement question may be skipped: "Don't ask again" was ticked for the
    // hand-off under way.
    bool saveBackConfirmed() const;
    int64_t confirmedSaveBackFor = -1;  // the hand-off number the box was ticked in
    std::map<std::string, std::string> returnedWork;  // Handoff key -> work stamp at return
    std::map<std::string, int64_t> returnedEdits;     // Handoff key -> edit count of the open document
    double returnProgress = 0;                        // the return bar's value, never lowered

    // One frame (workers).
    ReturnContext returnContext() const;
    bool hasRepair(const std::string& path) const;
    static std::optional<FramePixels> repairedPixels(const std::string& path, const ReturnContext& ctx);
    static std::pair<std::string, bool> sendBack(const std::string& path, FramePixels px, const ReturnContext& ctx,
                                                 const std::function<void(const std::string&, double)>& progress,
                                                 const std::function<void(const std::string&)>& recordHandExport);

    // Finishing and cancelling.
    bool onlyRoundTripFramesOpen() const;
    bool allRoundTripFramesReturned() const;
    // `sent`: the frames just returned, named when one, counted when more (none for a cancel).
    void afterReturn(const std::vector<Returned>& sent);
    std::string stillOpenStatus(const std::vector<Returned>& sent) const;
    void finishRoundTrip(const std::vector<Returned>& sent, bool canceled);
    void setAsideSessionForRoundTrip();
    std::optional<std::string> handBackToPhotoshop(const std::vector<std::string>& replaced);
    bool sessionSetAsideByRoundTrip = false;
    static inline bool cancelRoundTripQuiet = false;
    // The session set aside for a round trip, read back when it finishes: its entries and its
    // current path; none when there is none to read (the sessions' own reader plugs in here).
    struct SetAsideSession {
        std::vector<StripEntry> entries;
        std::optional<std::string> currentPath;
    };
    std::function<std::optional<SetAsideSession>()> readSetAsideSession;

    // The automatic clean.
    bool autoCleanWanted(const std::set<std::string>& paths) const;
    void autoCleanRoundTrip(const std::set<std::string>& paths);
    struct AutoCleanTally;


private:
    // The question through `Needs::ask`; `answer` runs while the role is alive.
    void ask(const Question& question, std::function<void(const std::shared_ptr<Export>&, int)> answer);
    void landExport(const ExportTally& tally);
    void handInMarks(const std::vector<std::string>& paths, const std::string& summary);
    void landOverwrite(const OverwriteTally& tally);
    void returnSelected(const std::vector<std::string>& paths);
    void landReturn(const std::vector<Returned>& sent, const std::vector<std::string>& replaced,
                    const std::vector<std::pair<std::string, std::string>>& skipped, bool canceled);
    void returnProgressTo(int64_t index, int64_t count, const std::string& verb, const std::string& text, double fraction);
    void landAutoClean(const AutoCleanTally& tally);
    // Empties the window: grid off, no filmstrip, no selection, no document.
    void clearForRoundTrip();
    void askSavedRepair(const std::vector<std::string>& paths, bool copy,
                        const std::vector<std::pair<std::string, std::string>>& problems);
    void askNoRepair(const std::vector<std::string>& paths);

    Needs needs;
};
