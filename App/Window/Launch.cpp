// Process start and the launch sequence: the Qt application, the single instance and the
// hand-over of a later launch's paths, the window built and wired, what the command line asks
// for opened, and the work that waits for the terms of use.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>

#include "App/Canvas/PictureCanvas.h"
#include "App/HotFolder/HotWindowModel.h"
#include "App/L10n/L10n.h"
#include "App/ModelFeed/ModelFeed.h"
#include "App/ModelFeed/ModelUpdates.h"
#include "App/Panels/NavigatorView.h"
#include "App/Panels/TonePanel.h"
#include "App/Settings/Usage.h"
#include "App/RoundTrip/Handoff.h"
#include "App/Shell/OpenRequest.h"
#include "App/Shell/WriteFolders.h"
#include "App/Strip/SessionStore.h"
#include "App/Window/MainWindow.h"
#include "App/Window/ExportViews.h"
#include "App/Controls/Pal.h"
#include "App/Window/SettingsSheet.h"
#include "NativeShim/System.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Base/Paths.h"
#include "Platform/Switches/Switches.h"
#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;

namespace {

const auto processStart = std::chrono::steady_clock::now();

// Notes the window's first painted frame.
class FirstFrame : public QObject {
public:
    explicit FirstFrame(std::function<void()> seen) : seen_(std::move(seen)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && seen_) {
            auto seen = std::move(seen_);
            seen_ = nullptr;
            // After this paint has reached the screen.
            QMetaObject::invokeMethod(this, [seen] { seen(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(object, event);
    }

private:
    std::function<void()> seen_;
};

void receiveHandOver(const char*, void* context) { static_cast<MainWindow*>(context)->takeOpenRequests(); }

}  // namespace

MainWindow::MainWindow(std::vector<std::string> args) : arguments(std::move(args)) {
    options = App::LaunchOptions::parse(arguments);
    app = App::make(makeHost(), Prefs::load());
}

MainWindow::~MainWindow() {
    qb_set_instance_handler(nullptr, nullptr);
    if (app) app->host = {};
}

void MainWindow::after(std::chrono::milliseconds delay, std::function<void()> action) {
    auto timer = std::make_unique<UI::DispatcherQueueTimer>();
    UI::DispatcherQueueTimer* raw = timer.get();
    timer->setInterval(delay);
    timer->setRepeating(false);
    timer->onTick = [this, raw, action = std::move(action)] {
        action();
        // The timer goes once its tick has returned, unless the window went first (a tick that
        // closes the window, or a window closed before the posted block runs): its timers went
        // with it.
        QPointer<QWidget> alive = window.get();
        UI::DispatcherQueue::main()->tryEnqueue([this, raw, alive] {
            if (alive) std::erase_if(oneShots, [raw](const auto& t) { return t.get() == raw; });
        });
    };
    timer->start();
    oneShots.push_back(std::move(timer));
}

// The hooks the headless half calls, set phase by phase: the window's own (status, notices, sheets,
// the filmstrip and the grid), canvas editing, the jobs, and the runs.
App::Host MainWindow::makeHost() {
    App::Host h;
    hostWindowHooks(h);
    hostCanvasHooks(h);
    hostJobHooks(h);
    hostRunHooks(h);
    return h;
}

void MainWindow::hostWindowHooks(App::Host& h) {
    h.post = [](Dispatch::Block block) {
        if (UI::DispatcherQueue* queue = UI::DispatcherQueue::main()) queue->tryEnqueue(std::move(block));
    };
    h.after = [this](std::chrono::milliseconds delay, Dispatch::Block block) { after(delay, std::move(block)); };
    h.status = [this](const std::string& shown) {
        if (!status) return;
        status->setText(shown);
        // A notice beside a short status wraps rather than squeeze the status out of sight.
        const int natural = status->fontMetrics().horizontalAdvance(QString::fromStdString(shown)) + 2;
        status->setMinWidth(std::min(natural, 220));
        fitStatusBar();
    };
    h.notice = [this](const std::string& shown) {
        if (!noticeChip || !noticeText) {
            if (status) status->setText(shown);
            return;
        }
        noticeText->setText(shown);
        // Wide enough to read as a few lines, never as a narrow column.
        const int natural = noticeText->fontMetrics().horizontalAdvance(QString::fromStdString(shown)) + 2;
        noticeText->setMinWidth(std::min(natural, 360));
        noticeChip->setShown(true);
        fitStatusBar();
    };
    h.ask = [this](const App::Question& q, std::function<void(int)> answer) {
        if (sheets) sheets->setAbout(sheets->ask(q.title, q.message, q.buttons, std::move(answer)), q.about);  // l10n: marked
    };
    h.refreshMenus = [this] { refreshMenus(); };
    h.rebuildStrip = [this] {
        // A sheet about a picture that left the list goes with it, before it can act on the file.
        if (sheets) sheets->dropSheetsAbout();
        std::erase_if(app->exporter.exportPending,
                      [this](const std::string& path) { return app->filmstrip.entry(path) == nullptr; });
        rebuildStrip();
    };
    h.stripCellChanged = [this](const std::string& path) { stripCellChanged(path); };
    h.refreshSessionMenus = [this] { refreshSessionMenus(); };
    h.showSaveSessionAs = [this] { showSaveSessionAs(); };
    // The image grid and the session browser.
    h.showGrid = [this](bool on) { showGrid(on); };
    h.rebuildGrid = [this] { rebuildGrid(); };
    h.styleGridCells = [this] { styleGridCells(); };
    h.fillGridCell = [this](const std::string& path) { redrawGridCell(path); };
    h.redrawGridCell = [this](const std::string& path) { redrawGridCell(path); };
    h.scrollGridTo = [this](const std::string& path) { scrollGridTo(path); };
    h.gridViewportWidth = [this] { return gridScroll ? gridScroll->viewportWidth() : 0.0; };
    h.showSessionBrowser = [this] { showSessionBrowser(); };
    h.browserOpen = [this] { return browserOpen(); };
    h.closeBrowser = [this] { hideSessionBrowser(); };
    h.refreshReRepairChip = [this] { refreshReRepairChip(); };
    h.filmstripMoved = [this] {
        if (!stripPanel) return;
        // The cells run along the strip: across for the top and bottom, down for the sides.
        const std::string& side = app->prefs.filmstripPosition;
        // The old panel goes with its cells and notes when the new one takes its place.
        stripCells.clear();
        stripNotes.clear();
        stripPanel = new UI::StackPanel(side == "top" || side == "bottom" ? UI::Orientation::horizontal : UI::Orientation::vertical, 8);
        stripPanel->setPadding({8, 8, 8, 8});
        stripScroll->setContent(stripPanel);
        stripRevealed.reset();
        layoutBody();
        rebuildStrip();
    };
    h.refreshSelectionCount = [this] {
        if (statusSelected) statusSelected->setText(app->filmstrip.selectionCountText());
        fitStatusBar();
    };
    h.show = [this] {
        if (overlayCheck && app->doc && overlayCheck->isChecked != app->doc->showMarks) {
            overlayCheck->isChecked = app->doc->showMarks;
            overlayCheck->redraw();
        }
        if (canvas) {
            canvas->show();
            canvas->drawSkipRings();
        }
    };
    h.showRegion = [this](const Bounds& b) {
        if (canvas) canvas->showRegion(b);
    };
    h.showReadPreview = [this](std::shared_ptr<const App::ReadPreview> preview) {
        if (!canvas) return;
        canvas->showPreview(std::move(preview));
        if (emptyCard) emptyCard->setShown(false);
        showLoading();
    };
    h.refreshPanels = [this] {
        refreshBeforeChip();
        refreshInspectorControls();
    };
    h.refreshBeforeChip = [this] { refreshBeforeChip(); };
    // The quick tone preview over the tiles while a tone render is made.
    h.previewArea = [this]() -> std::optional<App::PreviewArea> {
        return canvas ? canvas->previewArea() : std::nullopt;
    };
    h.showPreview = [this](std::shared_ptr<const TilePicture> picture, const Tiles::Rect& area, int64_t serial) {
        if (canvas) canvas->showTonePreview(picture, area, serial);
    };
    h.toneLanded = [this](int64_t serial) {
        if (canvas) canvas->toneLanded(serial);
    };
    h.setToggle = [this](const std::string&, bool) { syncToggles("", nullptr); };
    h.showSpotsBar = [this](bool visible) {
        if (spotsBar) spotsBar->setShown(visible);
        fitStatusBar();
    };
    h.viewGeometry = [this] {
        App::ViewGeometry g;
        if (canvas && canvas->view) {
            g.zoom = canvas->zoom();
            g.viewportWidth = canvas->view->viewportWidth();
            g.viewportHeight = canvas->view->viewportHeight();
            g.horizontalOffset = canvas->view->horizontalOffset();
            g.verticalOffset = canvas->view->verticalOffset();
        }
        return g;
    };
}

// Canvas editing: the view, its margins and the lasso's ants.
void MainWindow::hostCanvasHooks(App::Host& h) {
    h.zoomFit = [this] { app->zoomFit(); };
    h.zoomTo = [this](double factor) { app->zoomTo(factor); };
    h.zoomStep = [this](bool up) { app->zoomStep(up); };
    h.centerOnPicture = [this](double x, double y) {
        if (!canvas || !canvas->view) return;
        app->zoomTo(1.0);
        canvas->view->centerOnContent(QPointF(x, y));
    };
    h.changeView = [this](std::optional<double> x, std::optional<double> y, std::optional<double> zoom) {
        if (canvas && canvas->view) canvas->view->changeView(x, y, zoom);
    };
    h.setViewMargin = [this](double mx, double my) {
        if (canvas && canvas->view) canvas->view->setMargins(mx, my);
    };
    h.applyRotation = [this](double) {
        if (!canvas || !canvas->view || !app->doc) return;
        canvas->view->setZoomLimits(0.1 * app->viewer.zoomBase, 32 * app->viewer.zoomBase);
        canvas->view->setRotation(int(app->doc->rotation));
    };
    h.antsTimer = [this](bool run) {
        if (!antsTimer) {
            antsTimer = std::make_unique<UI::DispatcherQueueTimer>();
            antsTimer->setInterval(std::chrono::milliseconds(33));
            antsTimer->setRepeating(true);
            antsTimer->onTick = [this] {
                app->marchAnts();
                if (canvas) canvas->styleAnts();
            };
        }
        if (run) antsTimer->start();
        else antsTimer->stop();
    };
    h.refreshExportButton = [this] { refreshExportButton(); };
    h.refreshExportSummary = [this] { refreshExportSummary(); };
    h.showOverwriteBanner = [this](bool shown) {
        if (overwriteBanner) overwriteBanner->setShown(shown);
    };
    // The dialog's last sheet outlives each showing, so a rebuild takes that sheet's place.
    h.showExportDialog = [this, dialogSheet = std::make_shared<SheetQueue::Id>(0)] {
        if (!sheets || !builder) return;
        ExportViews::Host views;
        views.sheets = sheets.get();
        views.builder = builder.get();
        views.dialogSheet = dialogSheet;
        views.trackTyping = [this](UI::TextBox* box) { trackTyping(box); };
        // The picker runs on a later turn, once the menu that asked for it has closed.
        views.pickFolder = [](const std::string& title, const std::optional<std::string>& start,
                              std::function<void(std::optional<std::string>)> chosen) {
            UI::DispatcherQueue* queue = UI::DispatcherQueue::main();
            if (!queue) return;
            queue->tryEnqueue([title, start, chosen = std::move(chosen)] {
                std::vector<char> buffer(4096, 0);
                const bool picked = qb_pick_folder(title.c_str(), start ? start->c_str() : nullptr, buffer.data(),
                                                   int(buffer.size())) == 1;
                chosen(picked ? std::optional<std::string>(buffer.data()) : std::nullopt);
            });
        };
        ExportViews::ExportDialogView::show(app, views);
    };
    h.opened = [this](const std::string&, const std::optional<std::string>&) {
        refreshExportSummary();
        refreshBeforeChip();
        refreshInspectorControls();
    };
    h.refresh = [this](App::View part) { refresh(part); };
}

// Jobs: the model set's face finder for Auto-Rotate, the filmstrip's thumbnails.
void MainWindow::hostJobHooks(App::Host& h) {
    h.faceFinder = [this] { return app->modelFaceFinder(); };
    h.fetchThumbs = [this] { app->fetchThumbs(); };
    h.uncommittedPaths = [this] { return app->contribution.uncommittedPaths(); };
    h.commitCorrections = [this](const std::vector<std::string>& paths, std::function<void()> done) {
        app->contribution.commitSelected(paths, std::move(done));
    };
    h.keyDown = [](int vk) { return qb_key_down(vk) != 0; };
    h.keyToggled = [](int vk) { return qb_key_toggled(vk) != 0; };
    h.setFullScreen = [this](bool on) {
        if (!window) return;
        if (on) {
            window->showFullScreen();
        } else {
            window->showNormal();
            qb_maximize_active();
        }
    };
    h.sheetOpen = [this] { return sheets && sheets->sheetOpen(); };
    h.runSheetDefault = [this] {
        if (!sheets) return;
        if (auto action = sheets->sheetDefault()) action();
    };
    h.closeSheet = [this] {
        if (sheets) sheets->closeSheet();
    };
    h.focusMain = [this] {
        if (canvas && canvas->view) canvas->view->focus();
    };
    h.filterFocus = [this] {
        if (gridFilterBox && gridFilterBox->hasFocus()) return App::FilterFocus::grid;
        if (filterBox && filterBox->hasFocus()) return App::FilterFocus::strip;
        return App::FilterFocus::other;
    };
    h.clearFilterBoxes = [this] {
        if (filterBox) filterBox->setText("");
        if (gridFilterBox) gridFilterBox->setText("");
    };
    h.focusFilterBox = [this](bool grid) {
        if (UI::TextBox* box = grid ? gridFilterBox.data() : filterBox.data()) box->focus();
    };
    h.showTermsGate = [this] { showTermsGate(false); };
    h.closeTermsGate = [this] {
        if (sheets) sheets->acceptTerms();
    };
    h.showAbout = [this] { showAbout(); };
    h.showSyncSettings = [this] { showSyncSettings(); };
    h.showHelp = [this] { showHelp(); };
    h.showFeedback = [this] { showFeedback(); };
    h.showMissingFiles = [this] { showMissingFiles(); };
    h.tourShow = [this] { tourShow(); };
    h.showAcknowledgments = [this] { showAcknowledgments(); };
    h.showTermsReadOnly = [this] { showTermsGate(true); };
    h.forgetHostLook = [](const std::string& path) { Handoff::forgetLook(path); };
    h.roundTripCopy = [](const std::string& path) { return Handoff::copy(path).has_value(); };
    h.checkModelUpdatesNow = [this] {
        if (!modelUpdates) return;
        std::weak_ptr<App> weak = app;
        modelUpdates->checkModelUpdatesNow([weak](const std::string& line) {
            auto a = weak.lock();
            if (a && !line.empty()) a->say(line);  // l10n: marked
        });
    };
}

// Opening scans, detection and repair runs.
void MainWindow::hostRunHooks(App::Host& h) {
    h.askRemember = [this](const App::Question& q, const std::string& remember, std::function<void(int, bool)> answer) {
        if (sheets) sheets->setAbout(sheets->ask(q.title, q.message, q.buttons, remember, std::move(answer)), q.about);  // l10n: marked
    };
    // The detect row, the repair row and the export bar's row (shared by export and Save & Return).
    const auto row = [this](const std::string& name) -> BusyRow* {
        if (name == "detect") return detectBusy.get();
        if (name == "repair") return repairBusy.get();
        if (name == "export") return returnBusy.get();
        return nullptr;
    };
    h.busyStart = [this, row](const std::string& name, const std::string& label) {
        if (BusyRow* r = row(name)) r->start(label, true);
        if (!busyClock) {
            busyClock = std::make_unique<BusyClock>([this] {
                for (BusyRow* r : {detectBusy.get(), repairBusy.get(), returnBusy.get()})
                    if (r) r->tick();
            });
        }
        busyClock->start();
    };
    h.busyUpdate = [row](const std::string& name, double fraction, const std::optional<std::string>& text) {
        if (BusyRow* r = row(name)) r->update(fraction, text);
    };
    h.busyHide = [row](const std::string& name) {
        if (BusyRow* r = row(name)) r->hide();
    };
    h.sensitivity = [this]() -> std::optional<double> {
        if (!sensitivity) return std::nullopt;
        return sensitivity->value();
    };
    h.setSensitivity = [this](double value) {
        if (sensitivity) sensitivity->setValue(value);
    };
    h.markStats = [this](const std::string& masked, const std::string& shownMasked, const std::string& line,
                         const std::string& detail) {
        if (maskedLabel) maskedLabel->setText(masked);
        if (statusMasked) statusMasked->setText(shownMasked);
        fitStatusBar();
        if (markSummary) {
            markSummary->setText(line);
            markSummary->setToolTipText(detail);
            markSummary->setShown(!line.empty());
        }
    };
    h.staleNotices = [this](const std::optional<std::string>& tip, bool repairStale, bool overlay) {
        if (staleDetectionLabel) {
            staleDetectionLabel->setShown(tip.has_value());
            if (tip) staleDetectionLabel->setToolTipText(*tip);
        }
        if (staleRepairLabel) staleRepairLabel->setShown(repairStale);
        if (staleOverlay) staleOverlay->setShown(overlay);
    };
    h.fineCheck = [this](bool shown, bool checked) {
        if (!fineCheck) return;
        fineCheck->setShown(shown);
        syncingFine = true;
        if (fineCheck->isChecked != checked) {
            fineCheck->isChecked = checked;
            fineCheck->redraw();
        }
        syncingFine = false;
    };
    h.bumpUsage = [](const std::string& counter, int64_t by) { Usage::bump(counter, by); };
    h.drawSkipRings = [this] {
        if (canvas) canvas->drawSkipRings();
    };
    h.clearOldRims = [](FloatPlane& prob, const std::vector<VetoedMark>& vetoed, int64_t w, int64_t h,
                        const std::string& path) { App::clearOldRims(prob, vetoed, w, h, path); };
    h.openSettings = [this] {
        if (!settings) settings = std::make_unique<SettingsSheet>(*this);
        settings->open();
    };
    h.settingsOpen = [this] { return settings && settings->settingsOpen(); };
    h.closeSettings = [this] {
        if (settings) settings->close();
    };
    h.arrangeInspector = [this] { arrangeInspector(); };
}

void MainWindow::onFirstFrame() {
    if (firstFrameSeen) return;
    firstFrameSeen = true;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - processStart).count();
    dlog("launch: first frame " + std::to_string(int(ms)) + " ms after start");
    if (Switches::envFlagOn("QUENBY_QUIT_AFTER_FIRST_FRAME")) qb_exit_now(0);
}

std::optional<int> MainWindow::onLaunched() {
    // 1. Exceptions that escape a queued block or a tick are logged by the dispatcher queue.
    // 2.
    PortableImage::installJXLDecoder();

    // 3. A later launch hands its paths (made absolute here) to the running instance and ends.
    if (!qb_claim_single_instance()) {
        std::error_code ec;
        const fs::path here = fs::current_path(ec);
        // The host word is only a hint to the running instance, which asks before replacing anything.
        if (!options.paths.empty())
            OpenRequest::add(Paths::dataDir(), options.paths, Handoff::trustedParentHost(app->prefs.trustedHostApps), here);
        dlog("launch: another instance runs; handed it " + std::to_string(options.paths.size()) + " path(s)");
        qb_bring_other_forward();
        return 0;
    }
    qb_set_instance_handler(receiveHandOver, this);
    SafeFile::sweepLaunchFolders();
    // What a write of the last run left beside the user's pictures, when it was killed midway:
    // the folders it wrote into and the hot folder's own.
    {
        const HotFolder::Settings hot = HotFolder::storedSettings();
        std::vector<fs::path> hotFolders;
        for (const auto& folder : {hot.input, hot.output})
            if (folder) hotFolders.emplace_back(*folder);
        WriteFolders::sweep(hotFolders);
        WriteFolders::remember();
    }
    // A save the last run was killed in is finished or undone before any edits are read.
    SavedEdits::settleAllSaves();

    // 4. The launch lines and the crash records.
    app->support.startDiagnostics();

    // 5-7. Safe start, the start marker, the terms gate's first half.
    std::weak_ptr<App> weak = app;
    ModelUpdates::Host feedHost;
    feedHost.post = [](Dispatch::Block block) {
        if (UI::DispatcherQueue* queue = UI::DispatcherQueue::main()) queue->tryEnqueue(std::move(block));
    };
    // an installed update is what the next command opens (a warm-up reading the old
    // networks lands nothing: RunsSide::warmModels)
    feedHost.dropModels = [weak] {
        if (auto a = weak.lock()) a->runs.models.reset();
    };
    feedHost.say = [weak](const std::string& english) {
        if (auto a = weak.lock()) a->say(english);  // l10n: marked
    };
    feedHost.ask = [this](const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                          std::function<void(int)> then) {
        if (sheets) sheets->ask(title, text, buttons, std::move(then));  // l10n: marked
    };
    feedHost.sheetOpen = [this] { return sheets && sheets->sheetOpen(); };
    feedHost.tourRunning = [weak] {
        auto a = weak.lock();
        return a && a->support.tourStep.has_value();
    };
    feedHost.busy = [weak] {
        auto a = weak.lock();
        return a && a->busy;
    };
    modelUpdates = ModelUpdates::Controller::make(feedHost, {ModelFeed::Feed::ofSettings(), std::string(App::version), nullptr});
    std::weak_ptr<ModelUpdates::Controller> feed = modelUpdates;
    app->silentModelCheck = [feed] {
        if (auto controller = feed.lock()) controller->checkModelUpdatesSilently();
    };
    app->launchPing = [weak] {
        if (auto a = weak.lock()) a->contribution.sendLaunchPing();
    };
    app->correctionUploads = [weak] {
        if (auto a = weak.lock()) a->contribution.uploadCorrections(false);
    };
    app->appUpdates = [weak] {
        if (auto a = weak.lock()) a->support.startAppUpdates();
    };
    app->crashUploads = [weak] {
        if (auto a = weak.lock()) a->support.uploadCrashReports();
    };
    app->feedbackFlush = [] { Support::flushPendingFeedback(); };
    app->launchBeforeWindow();

    // 8.
    if (options.crashTest) {
        dlog("launch: crash test");
        qFatal("crash test");
    }

    // 9-12. The window, its colours, and the preferences the window starts from.
    dlog("launch: shipped build");
    window = std::make_unique<UI::Window>();
    window->setTitle(L10n::tr("Quenby"));
    Pal::use(app->prefs.chromeStyle);
    app->resetOverwriteMode();
    app->copyLaunchPrefs();

    // 13-14. The layout (the picture surface makes its ring shapes with it).
    rootGrid = buildLayout();
    // Files and folders dropped anywhere on the window (the desktop's uri-list of local files).
    setUpDrop(rootGrid);
    if (app->canvasShade != 0) app->setCanvasShade(app->canvasShade);
    dlog("launch: layout built");

    // 15. Handlers, then the blank canvas cursor.
    wireHandlers();
    canvas->setCanvasCursor(App::cursorBlank);

    // 16-17. Into the window, guarded; shown maximised.
    window->setContent(rootGrid);
    window->onClosing = [this](bool& cancel) { cancel = !closing(); };
    dlog("launch: close guard attached");
    window->onActivated = [this](bool active) {
        mainWindowActive = active;
        // The pointer is taken away mid-drag when the window loses the focus: no release comes.
        if (!active) endDrags();
    };
    auto* frames = new FirstFrame([this] { onFirstFrame(); });
    frames->setParent(window.get());
    window->installEventFilter(frames);
    window->resize(1440, 900);
    window->activate();
    qb_set_window_icon();
    qb_maximize_active();
    refreshExportSummary();

    // 18. The start marker goes after 20 seconds.
    Dispatch::global(Dispatch::QoS::utility).asyncAfter(std::chrono::seconds(20), [] {
        std::error_code ec;
        fs::remove(App::startMarker(), ec);
    });
    // 19.
    if (app->safeStart) {
        // It runs on the processor like every start here, where the graphics card is never used.
        say("The last start did not finish, so this one skips the tour.");
    }

    // 21. The picture model's hooks.
    SavedEdits::installPictureHooks();
    PortableImage::looksDir = SavedEdits::editsDir() / "handoff-looks";
    PortableImage::renderViewMade = [](const std::string& scan) {
        for (const char* kind : {"prob", "quiet", "model", "vetoed"}) SavedEdits::putPayload(scan, kind, std::nullopt);
        std::error_code ec;
        const fs::path thumbs = SavedEdits::editsDir() / "thumbs";
        fs::create_directories(thumbs, ec);
        fs::remove(thumbs / (EditsPayload::key(scan) + ".thumb"), ec);
    };

    // 22. The hot folder, which may resume watching.
    app->hotFolder.setUpHotFolder();
    HotWindow::openWindow = [this] { showHotFolderWindow(); };
    refreshHotPanel();

    PortableImage::hostRender = [](const std::string& scan) { return Handoff::render(scan); };
    Handoff::pruneRenders(2);
    app->exporter.forgetDroppedRenderViews();

    // 22b. The round trips among the command-line paths; a launch for them leaves the saved
    // session alone.
    std::set<std::string> roundTrip;
    if (!options.paths.empty()) {
        roundTrip = app->exporter.takeHandOff(options.paths, Handoff::trustedParentHost(app->prefs.trustedHostApps));
        if (!roundTrip.empty()) {
            app->persistSession = false;
            app->exporter.prepareRoundTrip(roundTrip);
        }
    }

    // 22c. The last session, unless a host editor handed frames over.
    SessionStore::historyLimit = app->prefs.sessionHistoryCount;
    std::optional<std::string> restored;
    if (roundTrip.empty() && app->exporter.handedOver.empty() && app->prefs.restoreSessionOnLaunch)
        restored = app->filmstrip.launchRestore();
    if (restored) {
        say("Restoring your session…");
        app->filmstrip.startRestoredLoad(*restored);
    } else {
        rebuildStrip();
    }
    if (app->filmstrip.restoreAsk) app->filmstrip.askAboutUnfinishedRestore();

    // 23-26. What opens first.
    if (!options.paths.empty() && !app->filmstrip.restoreAsk) {
        std::vector<std::string> found = App::scans(options.paths);
        dlog("launch: opening " + std::to_string(found.size()) + " path(s)");
        if (found.empty()) app->say("Nothing to open there: Quenby opens TIFF, JPEG, PNG, and raw DNG scans.");
        else app->openPaths(found, false);
    } else if (!app->filmstrip.restoreAsk && !restored) {
        app->sayOpenScans();
        app->refreshMenus();
        if (app->prefs.sessionBrowserAtLaunch && (!SessionStore::history().empty() || !SessionStore::saved().empty()))
            UI::DispatcherQueue::main()->tryEnqueue([weak] {
                if (auto a = weak.lock()) a->filmstrip.showSessionBrowser();
            }, UI::DispatcherQueuePriority::low);
    }
    if (!roundTrip.empty() && app->exporter.autoCleanWanted(roundTrip)) app->exporter.autoCleanRoundTrip(roundTrip);
    // 28.
    if (app->filmstrip.launchSkipLine) say(*app->filmstrip.launchSkipLine);  // l10n: marked
    // 29.
    watchOpenRequests();

    // 30. The terms gate, second half.
    const auto notices = [weak] {
        if (auto a = weak.lock()) {
            a->startLaunchNotices();
            a->support.showTourIfFirstRun();
        }
    };
    if (app->termsAccepted()) {
        notices();
    } else {
        app->afterTerms.push_back(notices);
        UI::DispatcherQueue::main()->tryEnqueue([this] { showTermsGate(false); }, UI::DispatcherQueuePriority::low);
    }

    // 31. Developer options; those that act on the window or the document come after the
    // layout and the first load.
    const auto later = [weak](std::function<void(App&)> action) {
        UI::DispatcherQueue::main()->tryEnqueue([weak, action = std::move(action)] {
            if (auto a = weak.lock()) action(*a);
        }, UI::DispatcherQueuePriority::low);
    };
    const auto onceLoaded = [this](std::function<void(App&)> action) {
        UI::DispatcherQueue::main()->tryEnqueue([this, action = std::move(action)] { whenLoaded(action); },
                                                UI::DispatcherQueuePriority::low);
    };
    if (options.tour) {
        const std::string step = *options.tour;
        later([step](App& a) {
            a.openSampleScan(true);
            const bool number = !step.empty() && std::all_of(step.begin(), step.end(), [](unsigned char c) {
                return std::isdigit(c);
            }) && step.size() < 10;
            if (number && a.support.tourStep) a.support.tourEnter(std::stoll(step));
        });
    }
    if (options.spots) app->setVisualizeSpots(true);
    if (options.hotWindow) {
        hotOpenTimer = std::make_unique<UI::DispatcherQueueTimer>();
        hotOpenTimer->setInterval(std::chrono::seconds(3));
        hotOpenTimer->setRepeating(false);
        hotOpenTimer->onTick = [this] {
            app->showHotFolderWindow();
            // The timer goes once its tick has returned.
            UI::DispatcherQueue::main()->tryEnqueue([this] { hotOpenTimer.reset(); });
        };
        hotOpenTimer->start();
    }
    if (options.coverage) app->setCoverage(true);
    if (options.grid) app->setGrid(true);
    if (options.glyphs && pictureArea) pictureArea->add(builder->glyphSheet());
    if (options.clone) app->setTool(App::Tool::clone);
    if (options.browse) later([](App& a) { a.filmstrip.showSessionBrowser(); });
    if (options.session) later([file = *options.session](App& a) { a.filmstrip.openSession(file); });
    if (options.settings) {
        const std::optional<std::string> tab = options.settings->empty() ? std::nullopt : options.settings;
        later([tab](App& a) { a.settings.openSettings(tab); });
    }
    if (options.crop) onceLoaded([cropped = options.cropped](App& a) { a.developerCrop(cropped); });
    if (options.turn) {
        onceLoaded([](App& a) {
            if (a.doc) a.turnFrame(a.doc->path, 90, true);
        });
    }

    // 32. Focus on the picture and the models warmed, last.
    UI::DispatcherQueue::main()->tryEnqueue([this] {
        if (canvas && canvas->view) canvas->view->focus();
        app->acceptDropsWhenElevated();
        app->runs.warmModels();
        app->settings.pruneDetectionCache();
    }, UI::DispatcherQueuePriority::low);
    return std::nullopt;
}

void MainWindow::whenLoaded(std::function<void(App&)> action) {
    if (app->loadingPath) {
        after(std::chrono::milliseconds(100), [this, action = std::move(action)] { whenLoaded(action); });
        return;
    }
    action(*app);
}

void MainWindow::watchOpenRequests() {
    openRequestTimer = std::make_unique<UI::DispatcherQueueTimer>();
    openRequestTimer->setInterval(std::chrono::seconds(1));
    openRequestTimer->setRepeating(true);
    openRequestTimer->onTick = [this] { takeOpenRequests(); };
    openRequestTimer->start();
}

void MainWindow::takeOpenRequests() {
    for (const OpenRequest::Request& request : OpenRequest::take(Paths::dataDir())) {
        dlog("handoff: a later launch asks to open " + std::to_string(request.paths.size()) + " path(s)");
        const std::set<std::string> roundTrip = app->exporter.takeHandOff(request.paths, request.host);
        if (!roundTrip.empty()) {
            app->exporter.setAsideSessionForRoundTrip();
            app->exporter.prepareRoundTrip(roundTrip);
        }
        app->dropped(request.paths, " (a later launch)");
        if (!roundTrip.empty() && app->exporter.autoCleanWanted(roundTrip)) app->exporter.autoCleanRoundTrip(roundTrip);
    }
}

namespace Launch {

int main(int argc, char** argv) {
    // The design first starts a runtime of its platform, trying up to seven times and running
    // the window even when every try failed; there is no such runtime here, so the window's
    // host runs at once, which is what those tries end in.
    QApplication application(argc, argv);
    // Qt's own texts (the file dialogs, a text box's context menu) follow the interface language
    // where the system has Qt's translation of them.
    QTranslator qtTexts;
    if (const auto& lang = L10n::lang();
        lang && qtTexts.load("qtbase_" + QString::fromStdString(*lang), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    UI::DispatcherQueue::attach();
    std::vector<std::string> arguments(argv, argv + argc);
    MainWindow window(arguments);
    if (auto code = window.onLaunched()) return *code;
    return QApplication::exec();
}

}  // namespace Launch
