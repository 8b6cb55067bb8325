#pragma once

// The application object, headless half: the state every command works on (the open
// `Document`, the filmstrip entries, the selection, the job flag, the preferences) and the
// commands themselves, in plain C++ with no widget in sight. The window is the other half: it
// reads these fields, calls these commands, and lends the commands what only a window has
// through `Host`, a set of callbacks any of which may be left empty (an empty one does nothing,
// or gives the answer its comment names). Tests drive every command through a `Host` of their own;
// tests/App/Window/HostWiringTest checks that the window's own leaves none empty that it needs.
//
// Threads: every field is read and written on the window's thread, and every command runs
// there. Background work gets snapshots, holds the object weakly and comes back through
// `Host::post`; a result for a scan the user has left, or that a newer request overtook, is
// dropped. The saved-edit store (`SavedEdits`' static members) may be used from any thread.
//
// Texts: interface texts are written in English; `say` and `notice` keep the English and show
// the translation. Log lines are never translated.
//
// Roles: the saved edits and their store (App/Document/SavedEdits.h), the model set and the
// per-frame detection driver (App/Runs/RunsSide.h), the filmstrip's list, its selection and the
// sessions (App/Strip/Filmstrip.h), the tone preview and what the canvas shows of the open scan
// (App/Viewer/Viewer.h), the training contribution (App/Contribution/Contribution.h), support
// (diagnostics, crash reports, feedback, help, the tour and app updates: App/Support/Support.h),
// the settings sheet's commands and the saved-edit budget (App/Settings/Settings.h), the hot
// folder (App/HotFolder/HotFolderSide.h), and export, overwrite and round trips
// (App/Export/Export.h) are objects of their own, owned here (`edits`, `runs`, `filmstrip`,
// `viewer`, `contribution`, `support`, `settings`, `hotFolder`, `exporter`) and lent what they
// need of the rest through a `Needs` record of references and callbacks (App/App/AppState.cpp
// wires them). The roles still in this class are spread over one source per role:
// App/Document/Examined.cpp (examined areas, spot view), ImageCommands.cpp (revert, reset, clear
// detection, reload), ToneCopy.cpp (tone copy and paste), Rotation.cpp (rotation commands,
// Auto-Rotate), RawPolarity.cpp, and
// App/App/AppState.cpp (what they share: status, opening a picture, leaving an image, turning a
// frame).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "App/App/Build.h"
#include "App/App/Question.h"
#include "App/Contribution/Contribution.h"
#include "App/Contribution/Corrections.h"
#include "App/Document/Document.h"
#include "App/Document/Orientation.h"
#include "App/Document/SavedEdits.h"
#include "App/Export/Export.h"
#include "App/HotFolder/HotFolderSide.h"
#include "App/Prefs/Prefs.h"
#include "App/Runs/RunsSide.h"
#include "App/Settings/Settings.h"
#include "App/Strip/Filmstrip.h"
#include "App/Strip/StripEntry.h"
#include "App/Support/Support.h"
#include "App/Viewer/Tiles.h"
#include "App/Viewer/Viewer.h"
#include "Platform/Base/CancelFlag.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Base/EngineTypes.h"

// The engine's types this header only names: a change inside the engine rebuilds the sources
// that use it, not every one that includes this header.
namespace Pipeline {
class Models;
struct Repaired;
}  // namespace Pipeline
namespace DNGRepair {
enum class Polarity;
}
namespace VovaDadudo {
struct Found;
}

// The luma (0.299 R + 0.587 G + 0.114 B) of 8-bit RGBA pixels under a box mean of 2 radius + 1
// along the rows, then the columns, edges repeated: w x h values. The heal's resolution test.

FloatPlane boxBlurLuma(std::span<const uint8_t> rgba, int64_t w, int64_t h, int64_t radius);

namespace SecondWave {
class Controller;
}
class HotFolder;

class App : public std::enable_shared_from_this<App> {
public:
    // A cancel flag shared between the window's thread and a background job: set once under its
    // lock, never cleared (a new job gets a new flag).
    using Flag = ::CancelFlag;

    using Question = ::Question;

    // The part of the picture in view and the size it covers on screen, for the tone preview.
    using PreviewArea = Viewer::PreviewArea;

    // What the window knows of its picture view.
    struct ViewGeometry {
        double zoom = 1;             // image pixels to view pixels (zoom base x zoom factor)
        double viewportWidth = 0;    // view pixels
        double viewportHeight = 0;
        double horizontalOffset = 0;  // view pixels from the left and top edges of the margin
        double verticalOffset = 0;
    };


    // Parts of the window the shell brings in line with the state (`Host::refresh`).
    enum class View {
        toolStrip,       // the tool buttons' selection
        optionsBar,      // the panel of the current tool
        inspector,       // the inspector's enabled states
        ring,            // the brush ring and cursor
        crop,            // the crop overlay
        brush,           // the brush slider and its readout
        hardness,        // the hardness slider and its readout
        beforeChip,      // the before/after chip and Preview Repair
        overlayCheck,    // the inspector's overlay check box
        tonePreview,     // the tone-preview check box, then a re-render
        exportSummary,   // the export bar's texts and the window title
        panels,          // the side panels shown or hidden
        toolLabels,      // the labels under the tool icons
        canvasShade,     // the picture's background shade
        navigator,       // the navigator rectangle
        document,        // the open document changed: empty card, display colour, title
        loading,         // the loading layer shown for `loadingPath`, or hidden
        menus,           // the menu check marks that follow the state
        stroke,          // the outline of the stroke being drawn (`stroke`), or none
        hotFolder,       // the hot-folder panel, its status chip and the Hot Folder window
    };

    // Which filter box holds the keyboard focus.
    enum class FilterFocus { none, strip, grid, other };

    // The hot folder's work, for the quit warning.
    using HotFolderWork = HotFolderSide::Work;

    struct ReadPreview;

    struct Host {
        // ---- threads ----
        std::function<void(Dispatch::Block)> post;                                  // to the window's thread (default: the main queue)
        std::function<void(std::chrono::milliseconds, Dispatch::Block)> after;      // a one-shot timer there (default: the main queue, later)

        // ---- status and questions ----
        std::function<void(const std::string& shown)> status;   // the status line
        std::function<void(const std::string& shown)> notice;   // the notice chip
        // Shows the question (English; the host translates it); calls `answer` with the index
        // of the chosen button.
        std::function<void(const Question&, std::function<void(int)> answer)> ask;
        // The same with a check box labelled `remember` under the text; `answer` also gets its state.
        std::function<void(const Question&, const std::string& remember, std::function<void(int, bool)> answer)>
            askRemember;

        // ---- views ----
        std::function<void()> refreshMenus;
        std::function<void()> show;                       // redraw the canvas
        std::function<void(const Bounds&)> showRegion;    // redraw part of it
        std::function<void(std::shared_ptr<const ReadPreview>)> showReadPreview;  // the scan being read, reduced
        // After every save of the open scan: navigator, before chip, scopes, tone preview and
        // the mark statistics.
        std::function<void()> refreshPanels;
        std::function<void()> refreshBeforeChip;
        std::function<void()> drawSkipRings;
        std::function<void(const std::string& toggle, bool on)> setToggle;  // "coverage", "visualizeSpots"
        std::function<void(bool visible)> showSpotsBar;
        std::function<ViewGeometry()> viewGeometry;
        std::function<void()> syncToneSliders;  // the Tone panel's sliders follow the settings
        std::function<void()> zoomFit;
        std::function<void(bool grid)> focusFilterBox;  // the grid's filter box, else the filmstrip's

        // ---- filmstrip and session ----
        std::function<void()> saveSession;  // told of each session save (tests watch it)
        std::function<void()> rebuildStrip;
        // Only this image's cell may look different (its thumbnail landed); the host may draw it
        // alone, later in the same turn as others. Empty: `rebuildStrip`.
        std::function<void(const std::string& path)> stripCellChanged;
        // Fetch the thumbnails the filmstrip lacks (`App::fetchThumbs`; tests keep it from reading).
        std::function<void()> fetchThumbs;
        std::function<void()> styleGridCells;
        std::function<void(const std::string& path)> fillGridCell;
        std::function<void(const std::string& path)> redrawGridCell;
        std::function<void()> refreshExportButton;
        std::function<void()> refreshSelectionCount;
        std::function<void()> showMissingFiles;
        std::function<void()> refreshSessionMenus;
        std::function<void()> showSaveSessionAs;
        std::function<void()> filmstripMoved;  // lay the body out again for the new position
        std::function<void(const std::string& path)> scrollGridTo;
        std::function<void(bool on)> showGrid;  // the grid view in place of the canvas, or back
        std::function<void()> rebuildGrid;
        std::function<double()> gridViewportWidth;
        std::function<void()> showSessionBrowser;
        std::function<void()> refreshReRepairChip;  // shows or hides the chip and applies its filter

        // ---- opening and jobs ----
        // A picture was put into the editor (`summary`: what was restored), or could not be read.
        std::function<void(const std::string& path, const std::optional<std::string>& summary)> opened;
        std::function<void(const std::string& path, const std::string& error)> openFailed;
        // The face finder Auto-Rotate reads: in the window the loaded model set's
        // (`modelFaceFinder`); empty while there is none, which has been said.
        std::function<Orientation::FaceFinder()> faceFinder;

        // ---- other subsystems ----
        std::function<void(const std::string& counter, int64_t by)> bumpUsage;
        std::function<void(const std::string& path)> forgetHostLook;        // the hand-off's look claim
        std::function<void(bool)> setHandWork;                              // the hot folder's hand-work flag
        // ---- viewer, tone panel and scopes (App/Viewer) ----
        std::function<void(const Thumb& picture)> showHistogram;
        std::function<void(const Thumb& picture)> showScope;
        // The picture in view, for a quick preview of each tone change at screen size; empty or
        // none: only the full render shows.
        std::function<std::optional<PreviewArea>()> previewArea;
        // Shows the quick preview over the tiles (null hides it); `serial` is its tone render's.
        std::function<void(std::shared_ptr<const TilePicture> picture, const Tiles::Rect& area, int64_t serial)>
            showPreview;
        // The full render of tone serial `serial` is on the canvas's way (hide the preview once
        // the tiles it starts have landed).
        std::function<void(int64_t serial)> toneLanded;
        std::function<void(bool on)> pickingNeutralChanged;
        // The tone controls' enabled states, summary and reset buttons after a change.
        std::function<void()> refreshToneControls;
        // Lay the picture out for the open scan's turn and `zoomBase`; the zoom factor is
        // scaled by previousBase / zoomBase so the picture keeps its size on screen.
        std::function<void(double previousBase)> applyRotation;
        std::function<void()> refreshNavigator;

        // Removes from a restored map what older saves left around the skipped marks.
        std::function<void(FloatPlane& prob, const std::vector<VetoedMark>& vetoed, int64_t w, int64_t h,
                           const std::string& path)>
            clearOldRims;

        // ---- the shell: window parts, keys, modal layers, quitting ----
        std::function<std::chrono::steady_clock::time_point()> now;  // default: the steady clock
        // Brings one part of the window in line with the state.
        std::function<void(View part)> refresh;
        // The physical state of a key, and whether a lock key is on (virtual-key codes;
        // default: the system's).
        std::function<bool(int vk)> keyDown;
        std::function<bool(int vk)> keyToggled;
        std::function<void(double factor)> zoomTo;
        std::function<void(double x, double y)> centerOnPicture;  // 1:1, that picture point in the middle
        std::function<void(bool up)> zoomStep;
        // The picture view as canvas editing moves it: offsets (view pixels from the margin's
        // edges) and effective zoom, each left as it is when absent, without animation; the view
        // margin in picture pixels of the displayed picture; the lasso's ants timer (33 ms).
        std::function<void(std::optional<double> h, std::optional<double> v, std::optional<double> zoom)> changeView;
        std::function<void(double marginX, double marginY)> setViewMargin;
        std::function<void(bool run)> antsTimer;
        std::function<void(bool on)> setFullScreen;
        // Modal layers: the question and terms sheets, the session browser, the settings.
        std::function<bool()> sheetOpen;
        std::function<void()> runSheetDefault;
        std::function<void()> closeSheet;
        std::function<bool()> browserOpen;
        std::function<void()> closeBrowser;
        std::function<bool()> settingsOpen;
        std::function<void()> closeSettings;
        std::function<void()> focusMain;          // programmatic focus to the picture
        std::function<FilterFocus()> filterFocus; // which filter box holds the focus
        std::function<void()> clearFilterBoxes;
        std::function<void()> showTermsGate;      // the terms gate (not read-only)
        std::function<void()> closeTermsGate;
        // The hot folder's state for the quit warning; none while it has no state.
        std::function<std::optional<HotFolderWork>()> hotFolderWork;
        // Images whose training corrections are not yet committed, and committing them.
        std::function<std::vector<std::string>()> uncommittedPaths;
        std::function<void(const std::vector<std::string>& paths, std::function<void()> done)> commitCorrections;
        // Sheets and pop-ups only the window can show.
        std::function<void()> showAbout;
        std::function<void()> showSyncSettings;  // the Sync Settings sheet over the open image
        std::function<void()> showAcknowledgments;
        std::function<void()> showTermsReadOnly;
        std::function<void()> checkModelUpdatesNow;
        // Ends the process at once (default: the system's immediate exit with code 0).
        std::function<void(int code)> exitProcess;
        // ---- export and overwrite ----
        // The busy rows: "export" (the export bar's, shared with Save & Return) and "repair" (repair
        // and batch jobs such as automatic levels over many frames).
        // `busyStart` shows a determinate row with its label and starts the busy clock; `busyHide`
        // collapses it and stops the clock when no row is left.
        std::function<void(const std::string& row, const std::string& label)> busyStart;
        std::function<void(const std::string& row, double fraction, const std::optional<std::string>& text)> busyUpdate;
        std::function<void(const std::string& row)> busyHide;
        std::function<void()> refreshExportSummary;  // the export bar's summary line
        std::function<void()> showExportDialog;      // the dialog over `exportPending`
        std::function<void(bool shown)> showOverwriteBanner;
        std::function<void()> refreshToneSummary;
        // Any thread: files written by hand, which the hot folder must never take for new scans.
        std::function<void(const std::string& path)> recordHandExport;
        // Whether the round trip registered a copy for a handed-over raw scan.
        std::function<bool(const std::string& path)> roundTripCopy;
        // ---- settings sheet ----
        std::function<void()> openSettings;        // shows the sheet on `prefs.settingsTab`
        std::function<void()> arrangeTone;         // the Tone sections follow the preferences
        std::function<void()> arrangeInspector;    // the inspector's panels follow the preferences

        // ---- opening scans, detection and repair runs ----
        std::function<void(double value)> setSensitivity;  // moves the slider (its handler runs)
        // The inspector's marked share, the status bar's, and the count line with its tool tip
        // (an empty line hides it).
        std::function<void(const std::string& masked, const std::string& statusMasked, const std::string& line,
                           const std::string& detail)>
            markStats;
        // The stale notices: the detection's tool tip (none hides it), the repair notice and its
        // overlay on the canvas.
        std::function<void(const std::optional<std::string>& detectionTip, bool repairStale, bool overlay)> staleNotices;
        std::function<void(bool shown, bool checked)> fineCheck;  // the full-resolution check box

        // ---- what the window and the system tell (empty: the fallback named) ----
        // The Sensitivity slider's value, 0..100 (the threshold is 1 - value / 100); none while it
        // is not built (then `prefs.defaultSensitivity` stands in).
        std::function<std::optional<double>()> sensitivity;
        // Moves a file or folder to the desktop's trash; false when it could not (then it is
        // deleted). Empty: the shim's `qb_recycle`.
        Corrections::Recycle recycle;

        // ---- support (App/Support) ----
        std::function<void()> showHelp, showFeedback;
        // Builds the tour's overlay when missing and shows the card of `tourStep`; with no step
        // set, takes the overlay down.
        std::function<void()> tourShow;
        std::function<void(const std::string& path)> reveal;  // empty: the shim's `qb_reveal`
    };

    static std::shared_ptr<App> make(Host host = {}, Prefs prefs = {});

    Host host;
    Prefs prefs;

    // ---- document and jobs ----
    std::shared_ptr<Document> doc;  // the open scan
    bool busy = false;              // a foreground job runs
    std::shared_ptr<Flag> jobCancel;
    bool skipDetectOnOpen = false;
    bool showingBefore = false;
    std::optional<int64_t> idleWait;  // the timer of a reset waiting for a job, by number
    int64_t timers = 0;

    // ---- grid mode and thumbnails (the list and the selection are `filmstrip`'s) ----
    bool gridOn = false;
    std::map<std::string, Thumb> thumbs;
    std::map<std::string, int64_t> autoRotatePrior;  // rotation before Auto-Rotate turned an image

    // ---- view modes ----
    bool examinedDirty = false;
    bool showCoverage = false;
    bool visualizeSpots = false;
    std::optional<std::vector<uint8_t>> spotsGray;
    double spotsThreshold = 3.0;  // sigma
    int64_t spotsSerial = 0;
    std::optional<AdjustmentState> toneClipboard;
    std::string statusSaid;  // the English text last said

    // ---- viewer, tone panel and scopes (App/Viewer) ----
    std::map<std::string, int64_t> thumbGen;            // bumped each time a path's thumbnail is stored
    bool fetchingThumbs = false;
    bool thumbsAgain = false;  // asked for while a pass ran

    int64_t peekToken = 0;

    // Black and white points from each image's own histogram, in the background, as one job.
    void autoLevelsFrames(const std::vector<std::string>& paths);
    // The images Sync Settings acts on: the batch without the open image.
    std::vector<std::string> syncTargets() const;
    // The sheet of the choices (nothing without an open image); its Sync calls `syncSettings`.
    void showSyncSettings();
    void syncSettings(const std::set<std::string>& keys);
    // Fills in, one at a time in the background, the thumbnails the filmstrip lacks.
    void fetchThumbs();
    // A thumbnail the fetch made, stored and shown (window thread).
    void thumbLanded(const std::string& path, Thumb t);
    // Turns the open scan's display by `degrees`.
    void rotate(int64_t degrees);

    // ---- examined areas and spot view ----
    static std::optional<Bounds> examineDisc(Document& doc, double cx, double cy, double r);
    void noteExamined(const std::vector<Document::Stamp>& stamps);
    void markViewExamined(double x, double y);
    void markWholeFrameExamined();
    double examinedPercent() const;
    void setCoverage(bool on);
    void setVisualizeSpots(bool on);
    void computeSpots();
    void markSpotsShown();

    // ---- image commands ----
    void revertRepair();
    void performRevert(const std::shared_ptr<Document>& doc);
    void clearDetection();
    void performClearDetection(const std::shared_ptr<Document>& doc);
    void resetImages(bool tone, const std::optional<std::vector<std::string>>& paths = std::nullopt);
    void confirmedReset(const std::vector<std::string>& paths, bool tone);
    void performReset(const std::vector<std::string>& paths, bool tone);
    void reloadFromDisk();
    void findFrames();

    // ---- tone copy and paste, selection ----
    void copyTone();
    void pasteTone();

    // ---- rotation ----
    void autoRotate();
    // The face finder of the model set, loading the set when needed; empty, having said why,
    // while the set is loading or failed or when it has no face network.
    Orientation::FaceFinder modelFaceFinder();
    void rotateAll(int64_t degrees);
    void rotateMany(int64_t degrees);
    std::string rotateManyLabel() const;

    // ---- raw polarity ----
    static std::optional<DNGRepair::Polarity> polarityChoice(const std::string& path);
    bool showsPositive(const std::string& path) const;
    void setRawPolarity(DNGRepair::Polarity polarity);

    // ---- shared by the commands ----
    void say(const std::string& english);
    // The status line of an editor with nothing open, as at launch.
    void sayOpenScans();
    void notice(const std::string& english);
    // Several notices shown as one, each translated as the whole text it is.
    void noticeLines(const std::vector<std::string>& english);
    void ask(const Question& question, std::function<void(const std::shared_ptr<App>&, int)> answer);
    void refreshMenus();
    // Puts a loaded picture into the editor as the open document and restores its edits. With
    // `made`, the document was already made of the picture's pixels (`documentOf`, on a worker);
    // with `restored` too, its saved edits were laid on it there, and they are read again here
    // only when the files changed since or a save of the image is still on its way.
    void applyLoad(const std::string& path, PortableImage picture, std::shared_ptr<Document> made = nullptr,
                   std::optional<SavedEdits::RestoredEdits> restored = std::nullopt);
    // The document of a read picture, for any thread: takes the pixels, profile and raw facts and
    // leaves `picture` the facts `applyLoad` reads. Throws `Failure` as `Document` does.
    static std::shared_ptr<Document> documentOf(PortableImage& picture, const std::string& path);
    // With `unreadable` (the file holds no picture), the file also leaves the filmstrip and one
    // notice says so in place of the question.
    void applyLoadFailure(const std::string& path, const std::string& error, bool unreadable = false);
    // A file of the filmstrip that is there but cannot be read (not an image, cut short, empty)
    // leaves the filmstrip and the session at once, and is named in one notice with every other
    // such file found in the same moment (App/Opening/Unreadable.cpp). A file that is gone is
    // left to the missing-files flow. Window thread.
    void takeOutUnreadable(const std::string& path, const std::string& reason);
    std::vector<std::pair<std::string, std::string>> unreadableTaken;  // (name, reason), until the notice
    bool unreadableNoticeQueued = false;
    void tellUnreadable();
    // Reads the file again (view kept) and hands the result to `applyLoad`.
    void reopen(const std::string& path);
    // The prefs are saved at once after every change the contribution makes to them.
    void savePrefs();
    // Copies the open image's state into its filmstrip entry; saves when examined strokes wait.
    void noteLeaving();
    // Adds `degrees` to an image's rotation (0..359) and saves the session.
    void turnFrame(const std::string& path, int64_t degrees, bool redraw);
    // Records the open image's look change since its last recorded look as one undo record.
    void recordLook(const std::string& name);

    // ==== opening scans, detection and repair runs (App/Opening, App/Runs, App/HostRender) ====
    //
    // Opening: ScanList.cpp (folders expanded into scans), OpenScans.cpp (drops, dialogs, the
    // first scan read at once, background reads with serials), ApplyLoad.cpp (a read scan put into
    // the editor), FileFacts.cpp (a file changed under its saved work). Runs: Detect.cpp,
    // Repair.cpp, DetectAll.cpp, RepairAll.cpp (the batch job) and MarkStats.cpp (statistics, stale
    // notices, the full-resolution override); the model set and the per-frame detection driver are
    // `runs` (App/Runs/RunsSide.h). One foreground job at a time: `busy`, `jobCancel`.

    // Opening.
    static bool isScanFile(const std::string& path);  // by extension: tif tiff jpg jpeg png dng
    // The scan files among `paths`, folders listed recursively in a file browser's order.
    static std::vector<std::string> scans(const std::vector<std::string>& paths);
    // A drag over the window with the formats it carries, logged once a drag (until its drop):
    // true when it carries a list of files or folders, taken as a copy.
    bool dragOver(const std::vector<std::string>& formats);
    bool dragFormatsLogged = false;
    // Dropped items (files or folders) from the window or the second launch; `how` ends the log line.
    void dropped(const std::vector<std::string>& items, const std::string& how = "");
    // Adds the scans to the filmstrip and starts reading the first (asks first from 400 on).
    void openPaths(const std::vector<std::string>& paths, bool confirmed);
    // Reads a scan off this thread; `then` runs once the read is over (at once when none is needed).
    void loadInBackground(const std::string& path, std::function<void()> then = {});
    // Ends the background read under way (its result is passed over).
    void endLoading(bool abandon = true);
    // A read on a worker with the next serial, over whatever read was under way.
    void readOffThread(const std::string& path, std::function<void()> then);
    struct ReadScan {
        std::optional<PortableImage> picture;
        std::shared_ptr<Document> doc;  // with its saved edits restored
        std::optional<SavedEdits::RestoredEdits> restored;
        std::string error;
        bool unreadable = false;  // the file holds no picture (PortableImage::Unreadable)
    };
    // A reduced picture of the scan being read, shown until its document replaces it: turned and
    // fitted (`region` of the turned picture, as `fitRegion` will give) as the document will be.
    struct ReadPreview {
        std::string path;
        PortableImage::Preview picture;
        int64_t rotation = 0;
        std::array<double, 4> region{};
    };
    // The read of `serial` offers a preview; shown while that read is still the one under way.
    // `readPreview` is the one shown until its read lands or is left; the view's margins and fit
    // follow it meanwhile.
    std::shared_ptr<const ReadPreview> readPreview;
    // When the read under way started, until the view has drawn a picture of it (a preview or
    // the document's first tile): the wait a user sees, logged by the view ("open: ... drawn").
    std::optional<std::chrono::steady_clock::time_point> undrawnRead;
    const ReadPreview* previewInView() const;
    void previewRead(const std::string& path, int64_t serial, std::shared_ptr<PortableImage::Preview> preview,
                     std::chrono::steady_clock::time_point start);
    // Fits `region` of a turned W x H picture to the view at zoom base `base` (what zoomFit does
    // for the open scan).
    void fitView(double W, double H, const std::array<double, 4>& region, double base);
    // The part of a w x h picture turned by `rotation` that the view fits: the whole, or the crop.
    static std::array<double, 4> regionOf(int64_t w, int64_t h, int64_t rotation, const std::optional<CropRect>& crop);
    void openDialog();
    void openFolderDialog();
    // Once, after launch: notes a run as root (whose drops arrive as any others here).
    void acceptDropsWhenElevated();
    std::optional<std::string> loadingPath;
    int64_t loadingSerial = 0;
    std::optional<std::string> gridAnchor;
    static int64_t exifRotation(int64_t orientation);  // 3 -> 180, 6 -> 90, 8 -> 270, else 0
    // A filmstrip entry's file differs from its recorded size or date (by more than 2 s).
    bool fileChanged(size_t index) const;
    // Moves the entry's saved detection and edits aside beside them (".stale-" and the time),
    // keeping them on disk, and clears its badges; the entry then records the file as it is now.
    void setAsideStaleWork(size_t index);
    // A frame a hot folder repaired, opened for the first time: its entry takes the file facts
    // and, with the detection on disk, the threshold of the hot folder's record.
    void adoptAutoRecord(size_t index);

    // Sensitivity: the slider's value 0..100; the threshold is 1 - value / 100 as a float.
    double sensitivity = 50;
    double sensitivityValue() const;
    void setSensitivity(double value);
    float threshold() const;
    // `tell` false: the status line is not told the marked pixels (a caller that says its own at
    // once spares the count of the whole map).
    void sensitivityMoved(double value, bool tell = true);

    // Detect on the open scan.
    std::optional<std::string> detectingPath;
    int64_t detectsBehind = 0;
    bool detectAllRunning = false;
    void runDetect(bool everywhere);
    void startDetect(bool skipExamined);
    bool detectCanRunBehind() const;
    bool letDetectRunBehind();
    // A detect that went on behind lands into the scan it was started on, open or not.
    void detectLanded(const std::shared_ptr<Document>& d, std::optional<FloatPlane> prob, std::vector<PixelList> quiet,
                      double secs, const std::optional<std::vector<double>>& renderBounds,
                      std::vector<VetoedMark> vetoes);
    // Skipped marks of a new detection take the place of the document's (their answers carried).
    void takeVetoes(Document& doc, std::vector<VetoedMark> vetoes, FloatPlane& prob);
    // Skipped marks across detections: a new mark takes the answer of the first answered old
    // mark whose box overlaps half of the smaller box ("Repair This Mark" puts its scores back
    // into `prob`); how many took one.
    static int64_t carryVerdicts(const std::vector<VetoedMark>& old, std::vector<VetoedMark>& fresh, FloatPlane& prob);
    // Clears the faint rims (and, in files of earlier builds, the tips) left around unanswered
    // and "not dust" marks; the map pixels set to 0.
    static int64_t clearOldRims(FloatPlane& prob, const std::vector<VetoedMark>& marks, int64_t w, int64_t h,
                                const std::string& path);
    // Erases the detected marks within 24 px of a mark answered "This Is Not Dust" as one Erase
    // step; the pixels erased (0 when refused).
    int64_t eraseJoinedMarks(Document& d, const VetoedMark& mark);
    // The skipped-mark list saved as the scan's "vetoed" payload (none when empty).
    void saveVetoes(Document& d);
    // "This Is Not Dust" for skipped mark k, and the notice shown instead while work runs.
    void confirmSkipped(int64_t k);
    std::string busyAnswerNotice() const;
    // "Repair This Mark" for skipped mark k: back into the map, then healed on its own on a
    // repaired scan, else laid as a brush mark for the next repair.
    void repairSkipped(int64_t k);
    // The rings of the unanswered skipped marks at effective zoom z (picture pixels), kept in
    // `drawnRings`; and the ring a press at `lastPress` hits (logging the press), if any.
    struct SkipRing {
        int64_t k = 0;
        double x = 0, y = 0, r = 0;
    };
    void layoutSkipRings(double z);
    std::optional<int64_t> pickRing(double z, double zoomFactor);
    std::vector<SkipRing> drawnRings;
    double drawnZoom = 1;
    void startSecondWave(const std::shared_ptr<Document>& doc);
    void cancelSecondWave();
    std::shared_ptr<SecondWave::Controller> secondWave;
    void detectAll(bool confirmed);
    // A batch's detection of `path` shown on the open scan when it is that image.
    void showDetection(const std::string& path, FloatPlane map, std::vector<VetoedMark> vetoes);

    // Repair.
    void runRepair();
    // `ready`: the record, hand work and saved patch the worker made, used while the document
    // is still as the repair found it.
    struct RepairLanding;
    void landRepair(const std::shared_ptr<Document>& d, std::optional<Pipeline::Repaired> result, float thr,
                    bool cancelled, double elapsed, RepairLanding* ready = nullptr);
    // The pixels of the skipped marks not answered "Repair This Mark", in list order.
    static std::vector<int32_t> skippedPixels(const std::vector<VetoedMark>& marks);
    // The map handed to the repair: the detection (zeros without one) with every marked pixel
    // set to 1 and every other pixel the user touched set to 0.
    static FloatPlane markedMap(const std::optional<FloatPlane>& prob, std::span<const uint8_t> user, size_t n);
    // The same from a map held elsewhere (none: zeros), copied once.
    static FloatPlane markedMap(const FloatPlane* prob, std::span<const uint8_t> user, size_t n);
    void repairAll();
    struct RepairJob {
        std::string path;
        float thr = 0.5f;
    };
    void runRepairAll(std::vector<RepairJob> jobs, int64_t skipped, std::shared_ptr<Pipeline::Models> models);
    void landRepairAll(const std::vector<std::string>& repaired, const std::vector<std::string>& failed,
                       const std::vector<std::pair<std::string, std::string>>& kept,
                       const std::optional<std::string>& openPath, size_t total, double elapsed, int64_t skipped,
                       bool stopped);

    // The busy rows ("detect", "repair") with the label they were started with.
    void startRow(const std::string& row, const std::string& label);
    void hideRow(const std::string& row);

    // Mark statistics, stale notices and the full-resolution override.
    struct MarkSummary {
        std::string line, detail;
    };
    int64_t statsSerial = 0;
    void refreshMarkStats();
    static MarkSummary summarize(const std::vector<bool>& on, const std::vector<bool>& hand, int64_t w, int64_t h,
                                 int64_t cell);
    void refreshStaleNotices();
    bool defaultFine() const;
    std::optional<bool> fineFor(const std::string& path) const;
    void setFineOverride(bool on);
    void refreshFineCheck();

    // ==== the shell: tools, keys, menus, view toggles, launch, terms, quitting ====
    //
    // App/App/Tools.cpp (tools, brush, holds), Keys.cpp (the key handler and its table),
    // MenuTable.cpp (the menus and their rules), ViewToggles.cpp, Launch.cpp (the launch steps
    // that need no window), Terms.cpp, Notices.cpp, QuitGuard.cpp, ExportBarText.cpp,
    // Overlays.cpp (ring, badge, cursor and overlay colours), Workflows.cpp (commands of the
    // workflows still to come) and Acknowledgements.cpp.

    enum class Tool { brush, erase, heal, lasso, scratch, clone, reroll, hand, zoom, crop };
    struct ToolInfo {
        const char* name;      // "Brush"
        const char* key;       // "B"
        char32_t glyph;        // icon code point
        const char* caseName;  // "brush"
    };
    static const ToolInfo& info(Tool tool);
    // The tool buttons in strip order (every tool but `reroll`).
    static const std::vector<Tool>& stripTools();

    using Clock = std::chrono::steady_clock;
    Clock::time_point clockNow() const;
    // Brings one part of the window in line (nothing without a window).
    void refresh(View part);

    // A key event as the handler takes it: a virtual-key code and the modifiers held.
    struct Key {
        int vk = 0;
        bool ctrl = false, shift = false, alt = false;
        bool repeat = false;
        bool handled = false;
    };
    // Virtual-key codes the handler names.
    enum VK : int {
        vkBack = 0x08, vkTab = 0x09, vkReturn = 0x0D, vkShift = 0x10, vkControl = 0x11, vkMenu = 0x12,
        vkCapital = 0x14, vkEscape = 0x1B, vkSpace = 0x20, vkLeft = 0x25, vkUp = 0x26, vkRight = 0x27,
        vkDown = 0x28, vkDelete = 0x2E, vkAdd = 0x6B, vkSubtract = 0x6D, vkDecimal = 0x6E, vkF1 = 0x70,
        vkF2 = 0x71, vkF11 = 0x7A, vkOemPlus = 0xBB, vkOemComma = 0xBC, vkOemMinus = 0xBD,
        vkOemPeriod = 0xBE, vkOem4 = 0xDB, vkOem5 = 0xDC, vkOem6 = 0xDD,
    };

    // One entry of the shortcut table: the keys, what each modifier must be, and the command.
    enum class Mod { any, on, off };
    struct Shortcut {
        std::vector<int> keys;
        Mod ctrl = Mod::any, shift = Mod::any, alt = Mod::any;
        std::string command;  // the command's name, for the log and the tests
        std::function<void(App&, const Key&)> run;
    };
    static const std::vector<Shortcut>& shortcutTable();
    // The first entry that takes the key with these modifiers, or null.
    static const Shortcut* shortcutFor(int vk, bool ctrl, bool shift, bool alt);

    // Every key-down and key-up that reaches the window; answers whether it was handled.
    bool key(Key& e, bool down);
    void springSelect(Tool tool, int vk);
    void endToolHold();
    void endZHold();
    void nudgeHardness(bool softer);
    void brushStep(bool larger);
    // Shows the brush size after it changed (stores it, says it, moves the slider and ring).
    void sayBrush();
    void healCutStep(bool tighter);

    // ---- tool and brush ----
    Tool tool = Tool::hand;  // change it with `setTool`, which keeps the window in step
    void setTool(Tool next);
    // Opens `next` as the document (none: no scan) and keeps the window in step.
    void setDoc(std::shared_ptr<Document> next);
    int64_t brushRadius = 12;
    int64_t brushRadiusMax() const;  // 64, or the longer side / 50 up to 512 on big scans
    int64_t brushInUse() const;      // brushRadius limited to brushRadiusMax
    // The slider position of the brush in use, 0..1 (logarithmic).
    double brushSliderPosition() const;
    // The radius of a slider position.
    int64_t brushRadiusAt(double position) const;
    std::string toolHint() const;
    double healCutScale = 1.0;

    // ---- keys and pointer ----
    bool ctrlDown = false, shiftDown = false, spaceDown = false;
    bool painting = false;       // a stroke is being drawn
    bool panning = false;
    bool zoomDragging = false;   // a zoom drag is under way
    std::optional<Tool> toolBeforeAlt, toolBeforeZ, toolAfterZoomDrag, toolBeforeHold, toolAfterStroke;
    std::optional<Clock::time_point> zDownAt, holdDownAt;
    Tool holdTool = Tool::hand;
    std::optional<int> holdKey;
    std::optional<std::pair<double, double>> ringAt;  // the pointer over the picture, image pixels
    std::optional<std::pair<double, double>> lastPress;  // the last press on the picture, image pixels
    std::optional<std::pair<double, double>> cloneSource;
    int typingInBox = 0;  // text boxes holding the focus
    bool lassoDrawing = false;  // a lasso loop is being drawn
    bool keyIsDown(int vk) const;
    bool keyIsToggled(int vk) const;

    // ---- view modes ----
    bool showNavigator = true;
    int64_t canvasShade = 0;
    int64_t cropRatioIndex = 0;
    int64_t overlayColor = 0;     // index into overlayPalette
    double overlayOpacity = 1.0;
    double cloneSoftness = 0.25, cloneOpacity = 1.0;
    bool cloneMatchTone = false;
    bool isFullScreen = false;
    bool panelsHidden = false;

    struct OverlayEntry {
        std::string name;
        RGB8 mask, fence;
    };
    static const std::vector<OverlayEntry>& overlayPalette();
    // The mask and fence colours for the document (Auto turns to Cyan on red-dominated scans).
    std::pair<RGB8, RGB8> overlayColors(Document& doc) const;
    void toggleOverlay();
    void cycleOverlayColor();
    void rememberOverlay(bool on);
    void togglePreviewTone();
    void togglePreviewRepair();
    void toggleFullScreen();
    void cancelJobs();
    void setCanvasShade(int64_t shade);
    void setShowNavigator(bool on);
    void setShowToolLabels(bool on);
    void togglePanels();
    // A scan is open and has a repair to compare with.
    bool hasRepairToCompare() const;
    static bool hasRepairOnDisk(const std::string& path);

    // ---- overlays, cursors, badges ----
    static constexpr int cursorNone = 0, cursorBlank = 101, cursorOpenHand = 102, cursorClosedHand = 103,
                         cursorZoomIn = 104, cursorZoomOut = 105, cursorLasso = 106, cursorCross = 107;
    // The cursor for the pointer at image point (x, y); `zoom` is screen pixels per image pixel.
    int canvasCursorID(double x, double y, double zoom) const;
    using Path2D = std::vector<std::pair<double, double>>;
    // The badge beside the ring, screen pixels about the badge's centre.
    static std::vector<Path2D> badgePaths(Tool tool);
    // Where the ring, its dot and the badge go for the pointer at (x, y), in image pixels.
    struct RingLayout {
        double radius = 0;                  // of the halo and ring
        double haloStroke = 0, ringStroke = 0, dotSize = 0, dotStroke = 0;
        bool dashed = false;                // the Heal tool's dashes
        std::vector<Path2D> badge;          // image pixels
        double badgeHaloStroke = 0, badgeStroke = 0;
    };
    RingLayout ringLayout(double x, double y, double zoom) const;

    // ---- jobs and heals as the shell sees them (the workflows fill these) ----
    // One queued hand heal: the pixels (ascending), the user layer there before they were
    // marked, the work box (inclusive), the repeat count of the place and a skipped-mark answer.
    struct HealJob {
        std::vector<int64_t> idxs;
        std::vector<uint8_t> prevUser;
        Bounds box;
        int64_t attempt = 0;
        bool traceConnected = false;
        std::optional<Change::Answer> answer;
        std::shared_ptr<Document> doc;  // the document the marks were painted on
    };
    std::vector<HealJob> healQueue;
    std::optional<HealJob> healRunning;
    bool healUndone = false;
    bool healing = false;
    std::shared_ptr<Flag> healCancel;
    std::vector<std::pair<int64_t, bool>> looks;  // pending looks: id, ownBusy
    // The label the shown busy rows were started with (empty while hidden).
    std::string repairRowLabel, detectRowLabel;

    // ==== canvas editing (App/Editing): Strokes.cpp (pointer routing, hand strokes, erasing),
    // HealQueue.cpp, Undo.cpp (undo, redo, pending looks), Clone.cpp, Curves.cpp ====

    // A pointer event on the canvas as the editing commands take it.
    struct CanvasPointer {
        double x = 0, y = 0;          // picture pixels
        double viewX = 0, viewY = 0;  // view pixels
        bool left = true;             // the left button (or the pen's tip) is down
        bool pen = false;
        double pressure = 0;          // 0..1, pens only
        // The point in the crop's turned frame (picture pixels); none: (x, y).
        std::optional<std::pair<double, double>> frame{};
    };
    // A press (`down`) or move over the canvas; a release. None: no event (nothing to release).
    void pointer(const CanvasPointer* e, bool down);
    void release(const CanvasPointer* e);
    std::string toolName() const;
    // The outline colour of the current tool as (alpha, red, green, blue).
    std::array<uint8_t, 4> strokeColor() const;
    // The outline of the stroke being drawn, in picture pixels (drawn by the canvas, View::stroke).
    struct StrokeLine {
        std::vector<std::pair<double, double>> points;
        double thickness = 1;
        std::array<uint8_t, 4> argb{};
        bool ants = false;  // the lasso's marching ants
    };
    std::optional<StrokeLine> stroke;
    std::optional<std::pair<double, double>> strokeOrigin;
    struct StrokeEnd {
        double x = 0, y = 0;
        Tool tool = Tool::brush;
    };
    std::optional<StrokeEnd> lastStrokeEnd;
    struct SizingDrag {
        double x = 0, y = 0;
        int64_t radius = 0, feather = 0;
    };
    std::optional<SizingDrag> sizingDrag;
    std::optional<std::pair<double, double>> sizingAt;
    std::optional<std::pair<double, double>> cloneOffset;
    void clearStroke();
    void clearStroke(Document& d);
    void eraseStroke(Document& d);
    void healResolve(const std::vector<Document::Stamp>& stamps);
    void lintResolve(const std::vector<Document::Stamp>& stamps);
    void lineResolve(const std::vector<Document::Stamp>& stamps);
    void cloneResolve(const std::vector<Document::Stamp>& stamps);

    // The Dust Lasso: the loop's window (its box plus 40 px; none at 9 px or less an axis) and
    // the loop's outline with everything it encloses, over that window.
    static std::optional<Bounds> lassoWindow(const std::vector<Document::Stamp>& stamps, int64_t W, int64_t H);
    static BoolMask lassoInside(const std::vector<Document::Stamp>& stamps, const Bounds& window);
    void lassoLanded(int64_t look, const std::shared_ptr<Document>& target, int64_t epoch,
                     const std::vector<Document::Stamp>& stamps, const Bounds& window, int64_t cw, int64_t ch,
                     bool askedModel, const std::optional<VovaDadudo::Found>& result);
    std::optional<int64_t> lassoLook;  // the running lasso search's look (its Cancel button shows)
    // Set by Cancel: the running search stops at its next check. The count of searches still
    // working in the background (a cancelled one keeps its worker until it checks).
    std::shared_ptr<std::atomic<bool>> lassoStop;
    std::shared_ptr<std::atomic<int>> lassoSearches = std::make_shared<std::atomic<int>>(0);
    bool lassoSweepConfirmed = false;  // while a confirmed large sweep runs again

    // The Scratch tool's reading of a stroke (radii capped at 64): the rows and columns it
    // covers, the span along a stroke that runs across or down, whether it runs more across
    // than down, and whether its path is long enough to level along.
    struct ScratchPlan {
        std::set<int64_t> rows, cols;
        std::optional<std::pair<int64_t, int64_t>> rowSpan, colSpan;  // closed ranges
        std::vector<std::pair<double, double>> path;
        double radius = 0;
        bool across = false, levels = false;
        bool inside = false;  // the stroke touches the picture
    };
    static ScratchPlan scratchPlan(const std::vector<Document::Stamp>& stamps, int64_t W, int64_t H);

    // The Heal tool's search: the window around a stroke (at least 1024 px an axis where the
    // picture allows), then the pixels under the stroke the network scores above the cutoff
    // and clusters there that stand out from their blurred surround (local indices, ascending).
    static Bounds healWindow(const std::vector<Document::Stamp>& stamps, int64_t W, int64_t H);
    struct HealPick {
        std::vector<int64_t> marked;
        float strongest = 0;
    };
    static HealPick healPick(std::span<const uint8_t> crop, std::span<const float> prob, const Bounds& window,
                             const std::vector<Document::Stamp>& stamps, float cutoff);
    static float healCutoff(double sensitivity, double cutScale);

    // The heal queue.
    void healMarked(bool traceConnected, bool reroll, const std::optional<Change::Answer>& answer);
    void runNextHeal();
    void flushPendingFinds();
    void markFound(Document& d, const std::vector<int64_t>& idxs);
    static Bounds healBox(const Bounds& marks, int64_t w, int64_t h);
    bool healCanceled = false;
    int64_t findEpoch = 0;
    std::vector<std::function<void()>> pendingFinds;
    // Takes back the skipped-mark answer of a heal that did not land (Repair This Mark).
    void takeBackRepairAnswer(const Change::Answer& answer);

    // Pending looks (searches under way that Undo can take back).
    int64_t beginLook();
    bool landLook(int64_t id);
    int64_t lookSeq = 0;
    void lookRestored(const Change& c);
    static void countToneUse(const AdjustmentState& before, const AdjustmentState& after,
                             const std::function<void(const std::string&)>& bump);

    // Zoom: the step after (or before) effective zoom `z`, none past the last; the zoom that
    // fits a w x h region into a vw x vh view (at most 16, at least 0.1).
    // Limits follow the zoom base `base`: 0.1 to 32 times it, a fit at most 16.
    static std::optional<double> zoomStepFrom(double z, bool up, double base = 1);
    static double fitZoomFor(double vw, double vh, double w, double h, double base = 1);
    ViewGeometry viewNow() const;
    void changeView(std::optional<double> h, std::optional<double> v, std::optional<double> zoom);
    // Fits the view margin to effective zoom z; answers how far it moved (picture pixels), or
    // (0, 0) when it stayed (half a view pixel or less on both axes).
    std::pair<double, double> setMargins(double z);
    std::pair<double, double> setMargins(double z, double W, double H);  // for a turned W x H picture
    double marginX = 0, marginY = 0;
    // After a final change of the view: the margins follow the zoom, the picture stays put.
    void zoomSettled();
    // Pans and zoom drags: a press or move they take, and their release (true when taken).
    bool viewPointer(const CanvasPointer& e, bool down);
    bool viewRelease();
    void zoomAbout(double z);  // the zoom drag's zoom, the pressed picture point kept in place
    struct PanStart {
        double x = 0, y = 0, h = 0, v = 0;
    };
    std::optional<PanStart> panStart;
    struct ZoomDrag {
        double x = 0, y = 0, qx = 0, qy = 0, z0 = 1;
        bool scrubbing = false;
    };
    std::optional<ZoomDrag> zoomDrag;

    // The lasso loop's marching ants: the dash phase (0..10, dash units) and its timer.
    void startAnts();
    void marchAnts();
    void stopAnts(bool clear);
    double antsPhase = 0;

    // The crop tool (Crop.cpp): the formats, the drag under way, the overlay's geometry.
    struct CropFormat {
        const char* name;
        std::optional<double> ratio;  // width / height; -1 the picture's own, -2 the custom one
    };
    static const std::array<CropFormat, 6>& cropRatios();
    std::optional<double> cropRatio() const;  // for new rectangles, oriented to the picture
    struct CropDrag {
        enum class Kind { create, move, handle, rotate, line } kind = Kind::create;
        double x = 0, y = 0;  // create: the anchor; move: press less corner; line: the start
        int handle = 0;
        double start = 0, bearing = 0, cx = 0, cy = 0;  // rotate: angle, bearing and centre at the press
    };
    std::optional<CropDrag> cropDrag;
    static constexpr double smallestCrop = 8;  // a crop narrower or lower than this does not stay
    std::optional<CropRect> cropAnchor, cropBefore;
    static std::array<std::pair<double, double>, 8> cropHandlePoints(const CropRect& c);
    // Phase 0 press, 1 move, 2 release, at (x, y) in the turned frame.
    void cropPointer(double x, double y, int phase);
    // The overlay follows the crop (framing the whole picture on entry when asked).
    void drawCrop();
    void resetCrop();
    void finishCropLook();  // a finished crop change: undo step, overlay, session, filmstrip
    // The displayed region zoom-to-fit shows: the whole picture in the crop tool or without a
    // crop, else the crop through the quarter turn (x, y, w, h).
    std::array<double, 4> fitRegion() const;
    bool inRotateZone(double x, double y) const;
    double viewZoom() const;  // effective zoom, at least 0.01
    struct CropOverlay {
        bool shown = false, inTool = false;
        double angle = 0;
        std::array<uint8_t, 4> shade{};                   // alpha, red, green, blue
        std::array<std::array<double, 4>, 4> shades{};    // top, bottom, left, right: x, y, w, h
        std::array<double, 4> frame{};
        std::array<std::array<double, 4>, 8> handles{};   // squares in handle order
        double stroke = 1;
    };
    CropOverlay cropOverlay() const;
    static std::string cropSizeText(const CropRect& c);  // "1200 × 800"
    // Custom format numbers as typed: a plain finite decimal above 0, else none.
    static std::optional<double> cropNumber(const std::string& text);
    static std::string cropNumberText(double value);  // 16 for 16.0, else the shortest form
    void chooseCropFormat(int64_t index);
    void flipCropFormat();
    // Straighten-by-line mode and the line being drawn (from x, y to x, y).
    bool straightenActive = false;
    int64_t straightenLineDraws = 0;
    std::optional<std::array<double, 4>> straightenLine;
    void drawStraightenLine(std::pair<double, double> from, std::pair<double, double> to);
    void resetStraighten();  // the angle's own reset: level, the crop kept

    // Straighten: the turned picture's corners (one pixel inward), containment and the fit of a
    // crop inside them; a fit under 8 px on a side is no crop.
    using Quad = std::array<std::pair<double, double>, 4>;
    static Quad turnedQuad(double W, double H, double degrees);
    static bool quadContains(const Quad& q, const CropRect& r);
    static CropRect fitStraightened(const CropRect& r, double W, double H, double degrees);
    void setStraightenAngle(double degrees);
    std::pair<double, double> uprightPoint(double x, double y) const;

    // The curves editor of the Tone panel: 196 x 132 canvas units, channel 0 master, 1..3 R, G, B.
    static constexpr double curveW = 196, curveH = 132;
    int64_t curveChannel = 0;
    std::optional<size_t> curveDrag;
    using CurvePoints = std::vector<AdjustmentState::CurvePoint>;
    CurvePoints curvePoints() const;  // the identity pair when the channel has no points
    void writeCurve(CurvePoints points);
    void pickCurveChannel(int64_t channel);
    // A press (phase 0), move (1) or release (2) at (px, py) on the curve canvas.
    void curvePointer(double px, double py, bool left, int phase);
    void resetCurves();  // Alt held: all four
    // The reset button's text and whether it is enabled.
    std::pair<std::string, bool> curveReset() const;
    std::function<void()> drawCurve;  // the window's redraw of tabs and canvas

    // ---- menus ----
    struct MenuEntry {
        enum class Kind { item, toggle, separator, submenu, menu };
        Kind kind = Kind::item;
        std::string title;     // English, shown translated
        std::string shortcut;  // shown at the right, never translated
        std::function<bool(const App&)> when;              // enabled; empty: always
        std::function<std::string(const App&)> dynamicTitle;
        std::function<bool(const App&)> checked;           // toggles: the check mark at first
        std::function<void(App&, bool checked)> run;       // items: `checked` is false
        std::vector<MenuEntry> items;                      // menus and submenus
        std::string group;     // toggles of one choice list ("shade", "filmstrip", "tone")
    };
    // The whole menu bar: File, Edit, View, Image and Help.
    static const std::vector<MenuEntry>& menuTable();
    // A menu item was chosen: runs it unless a sheet, the browser or the settings are up.
    void runMenuItem(const MenuEntry& entry, bool checked);
    // The inspector captions the menu refresh writes.
    std::string scopeCaption() const;              // "All" or "3 Images"
    std::string detectCaption() const;
    std::string repairCaption(bool altHeld) const;

    // ---- launch ----
    struct LaunchOptions {
        std::vector<std::string> paths;            // arguments not beginning with "--", in order
        bool crashTest = false;
        std::optional<std::string> tour;           // "--tour" (empty) or the text after "--tour="
        bool spots = false, hotWindow = false, coverage = false, grid = false, glyphs = false, clone = false;
        bool browse = false, crop = false, cropped = false, turn = false;
        std::optional<std::string> session;        // after "--session="
        std::optional<std::string> settings;       // after "--settings=", empty for "--settings"
        static LaunchOptions parse(const std::vector<std::string>& arguments);  // arguments[0] is the program
    };
    // The "starting" marker beside the log.
    static std::filesystem::path startMarker();
    // Safe start, the start marker and the first half of the terms gate (steps before the window).
    void launchBeforeWindow();
    // The preferences copied into the live fields, limited to their ranges.
    void copyLaunchPrefs();
    // Overwrite mode never survives a restart; true when it was on.
    bool resetOverwriteMode();
    // The network-facing work of a launch, run once the terms are accepted.
    void afterTermsStep();
    std::function<void()> launchPing, appUpdates, crashUploads, correctionUploads, feedbackFlush;
    std::function<void()> silentModelCheck;
    bool safeStart = false;
    bool persistSession = true;
    static inline bool runningElevated = false;
    static std::string buildStamp() { return Build::stamp(); }  // when and from what this build was made

    // ---- terms of use ----
    static const std::string& termsText();
    static const std::string& privacyText();
    static std::string legalVersion(const std::string& text);
    static std::string acceptanceKey();
    bool termsAccepted() const { return prefs.acceptedTermsVersion == acceptanceKey(); }
    struct LegalBlock {
        enum class Kind { title, heading, bullet, paragraph };
        Kind kind;
        std::string text;  // bold markers removed, translated
    };
    static std::vector<LegalBlock> markdownBlocks(const std::string& text);
    bool termsGateUp = false;
    std::vector<std::function<void()>> afterTerms;
    // Runs now when the terms are accepted, else when they are.
    void whenTermsAccepted(std::function<void()> action);
    void acceptTerms();

    // ---- notices ----
    bool launching = true;
    bool crashNoticePending = false;
    std::vector<std::string> launchNotices;
    void startLaunchNotices();
    void showLaunchNotices();

    // ---- quitting ----
    struct Warning {
        std::string title, text;
    };
    std::optional<Warning> unfinishedWork() const;
    std::optional<Warning> hotStopWarning() const;
    bool quitConfirmed = false;
    // The window asks to close; answers true when it may close now (then `quitNow` has run).
    bool quitGuard();
    // Ends the program: drops heals, cancels the job, saves the session, removes the start
    // marker, waits a bounded time for the saved edits to land, ends the process.
    void quitNow();

    // ---- export bar ----
    std::string exportButtonLabel() const;
    bool barReturns() const;
    std::string exportSummaryText() const;
    std::string windowTitle() const;
    std::string syncLabel() const;
    std::string autoRotateLabel() const;

    // ---- drawn tool icons ----
    // The figures of a tool's drawn icon in a 20 x 20 square (heal, lasso and scratch; none
    // for tools shown with a glyph).
    struct Figure {
        enum class Kind { roundedRect, rect, ellipse, dot, polyline };
        Kind kind;
        double x = 0, y = 0, w = 0, h = 0, radius = 0;  // boxes: left, top, size, corner radius
        Path2D points;                                   // polylines
        double stroke = 1.3;
        bool roundCaps = false;
    };
    struct ToolIconFigures {
        double rotation = 0;  // degrees about the centre
        std::vector<Figure> figures;  // in the order they are recorded
    };
    static std::optional<ToolIconFigures> drawnToolIcon(Tool tool);

    // ---- about ----
    struct Acknowledgement {
        std::string name, holders, licence, note;
    };
    static const std::vector<Acknowledgement>& acknowledgements();

    // ---- commands of the workflows still to come (their issues replace these) ----
    void undo();
    void redo();
    bool canUndo() const;
    void zoomFit(int attempt = 0);
    void zoomTo(double factor);
    void zoomStep(bool up);
    void setGrid(bool on);
    void setStraightenLine(bool on);
    void rotateSelection(int64_t degrees);
    void clearBrushEdits();
    void resetSkippedAnswers();
    void setFilmstripPosition(const std::string& position);
    void openSampleScan(bool startTour);
    void openWebPage(const std::string& path);
    void dropLassoLoop();
    void cancelLasso();
    void cancelHeals();
    void showHotFolderWindow();
    // The developer's crop: the centred 60 % of the open scan, drawn (with `thenBrush` the brush
    // is selected again, so the crop shows as it does under another tool).
    void developerCrop(bool thenBrush);
    bool gridKey(const Key& e);
    // ---- image grid (App/Strip/GridMode.cpp) ----
    double gridCell() const;  // the cell side, `prefs.gridCellSize` held to 110..360
    int64_t gridColumns() const;
    static int64_t gridColumnsFor(double viewportWidth, double cell);
    // The scroller's new vertical offset that brings the row of the `index`th visible cell into
    // view, none when it is already wholly visible.
    static std::optional<double> gridScrollTarget(size_t index, int64_t columns, double cell, double offset,
                                                  double viewport);
    std::string gridCountText() const;      // "3 of 5 images", "1 image"
    std::string gridSelectionText() const;  // "· 3 selected", empty under two
    void gridClick(const std::string& path);
    void gridDoubleClick(const std::string& path);
    void stepGrid(int64_t delta);
    void turnFrameFromCell(const std::string& path, int64_t degrees);

    // ---- filmstrip cells and the frame menu (App/Strip) ----
    // What a filmstrip cell shows; equal signatures draw identical cells.
    struct CellLook {
        std::string path;
        int64_t boxW = 0, boxH = 0;  // the picture box, following the image's shape
        double aspect = 1.5;
        bool open = false, selected = false, missing = false, detection = false, edits = false;
        bool repaired = false, reRepair = false, returned = false;
        int64_t generation = -1;   // of the cached thumbnail; -1 without one
        std::vector<double> crop;  // normalised, as the cell cuts the thumbnail
        int64_t rotation = -1;     // -1: the file's own turn
        std::string signature() const;
        std::string toolTip() const;
        std::string accessibleName() const;
    };
    double stripAspect = 1.5;  // the roll's typical shape, for cells without a thumbnail
    double medianThumbAspect() const;
    // Without `files`, only what needs no look at the disk (the shape, the selection and the
    // entry's flags): enough for a cell's size.
    CellLook cellLook(const StripEntry& entry, bool files = true) const;
    // The saved repair file of an image, its name worked out once per path.
    const std::filesystem::path& repairFileOf(const std::string& path) const;
    mutable std::unordered_map<std::string, std::filesystem::path> cellRepairFiles;
    bool reRepairDone(const std::string& path) const;
    // The frame menu of a filmstrip or grid cell (App/Strip/FrameMenu.cpp): its items for the
    // image's current state, in order; its commands act on `frameTargets`.
    enum class FrameCommand { separator, reveal, revealExport, detect, clearBrushEdits, resetSpot, resetTone, exportRepaired, remove };
    struct FrameMenuItem {
        std::string label;  // English, translated where it is shown
        FrameCommand command;
    };
    std::vector<std::string> frameTargets(const std::string& path) const;  // the selection it belongs to, else itself
    std::vector<FrameMenuItem> frameMenuItems(const std::string& path) const;
    void runFrameCommand(const std::string& path, FrameCommand command);
    bool frameMenuOpen = false, stripRebuildHeld = false;
    std::optional<std::string> gridPick;  // the grid cell with the keyboard's attention
    std::pair<bool, bool> gridPressMods;  // Ctrl and Shift held at the last press on a cell
    // No image open and none selected; the canvas empty.
    void emptyEditor();
    // What a filmstrip entry records of its file (any thread): size and modification time (each
    // absent when unreadable), and an identity that survives a rename within the folder.
    struct FileFingerprint {
        std::optional<int64_t> size;
        std::optional<std::chrono::system_clock::time_point> modified;
    };
    static FileFingerprint fingerprint(const std::string& path);
    static std::optional<std::string> fileIdentity(const std::string& path);

    // ---- picture geometry (any thread) ----
    template <typename Sample>
    struct Cut {
        std::vector<Sample> buf;
        int64_t w = 0, h = 0;
    };
    // Turned clockwise by `degrees` in whole quarter turns (taken modulo 4; -90 is 270).
    static Cut<uint8_t> turn(std::vector<uint8_t> buf, int64_t w, int64_t h, int64_t degrees);
    static Cut<uint16_t> turn(std::vector<uint16_t> buf, int64_t w, int64_t h, int64_t degrees);
    // Cut to the crop's rounded rectangle (clamped into the picture; the input for none or for a
    // crop under a pixel). The angle is not looked at.
    static Cut<uint8_t> cropped(std::vector<uint8_t> buf, int64_t w, int64_t h, const std::optional<CropRect>& crop);
    static Cut<uint16_t> cropped(std::vector<uint16_t> buf, int64_t w, int64_t h, const std::optional<CropRect>& crop);
    // Cut with the crop's straightening angle (degrees, clockwise), sampled bilinearly, edges
    // repeated, alpha `top`; throws `Failure` for a rectangle past what the picture can frame.
    static Cut<uint8_t> straightenCropped(std::vector<uint8_t> buf, int64_t w, int64_t h, const CropRect& crop,
                                          double top);
    static Cut<uint16_t> straightenCropped(std::vector<uint16_t> buf, int64_t w, int64_t h, const CropRect& crop,
                                           double top);
    // A thumbnail cut by a stored crop (straightened when the crop carries an angle), as the
    // filmstrip and the grid show it; unchanged for none. The result is never pre-turned.
    static Thumb croppedThumb(const Thumb& thumb, const std::optional<std::vector<double>>& stored);

    static constexpr const char* version = Build::version;

    // Nothing would be lost by quitting for an update now.
    bool mayQuitForUpdate() const;

private:
    explicit App(Host host, Prefs prefs);
    void post(Dispatch::Block block);
    void after(std::chrono::milliseconds delay, Dispatch::Block block);
    void setBusy(bool on);
    void waitForIdleThenReset(std::vector<std::string> paths, bool tone, int64_t timer, int ticks);
    void landAutoRotate(bool cancelled, const std::vector<std::string>& paths,
                        const std::map<std::string, Orientation::Guess>& guesses,
                        const std::map<std::string, int64_t>& consensus);
    void pushLook(Look before);
    void landAutoLevels(const std::map<std::string, std::pair<float, float>>& results, int64_t skipped,
                        bool cancelled);


public:
    // ==== the roles this object owns and wires, each in its folder ====
    SavedEdits edits;  // the open scan's saved edits and their store (before the roles that lend its serial)
    RunsSide runs;     // the model set and the per-frame detection driver
    Filmstrip filmstrip;  // the list, the selection and the sessions (the others lend its list)
    Viewer viewer;        // the tiles, the turn and zoom base, the tone preview, the scope, the tone tools
    Support support;
    Contribution contribution;
    Settings settings;
    HotFolderSide hotFolder;
    Export exporter;  // export, overwrite and round trips (`export` is a keyword)

private:
    SavedEdits::Needs editsNeeds();
    RunsSide::Needs runsNeeds();
    Filmstrip::Needs filmstripNeeds();
    Viewer::Needs viewerNeeds();
    Support::Needs supportNeeds();
    Contribution::Needs contributionNeeds();
    Settings::Needs settingsNeeds();
    HotFolderSide::Needs hotFolderNeeds();
    Export::Needs exportNeeds();
};
