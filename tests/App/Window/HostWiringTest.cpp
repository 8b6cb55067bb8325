// The window's wiring: the `App::Host` the real window hands the application (built by
// MainWindow::makeHost and completed by the launch sequence, which is where the Tone panel, the
// navigator and the hot folder put in theirs) leaves no hook empty that the headless half needs.
// The headless tests lend hooks of their own, so a hook only they set would pass everywhere and
// be dead in the program; this is the one place that sees the program's own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "App/Canvas/PictureCanvas.h"
#include "App/Panels/NavigatorView.h"
#include "App/Panels/TonePanel.h"
#include "App/Pipeline/SecondWave.h"
#include "WindowFixture.h"
#include "support/LogCapture.h"
#include "App/Pipeline/Models.h"

using namespace WindowFixture;

namespace {

struct Hook {
    const char* name;
    bool (*set)(const App::Host&);
};

#define HOOK(field) Hook{#field, [](const App::Host& h) { return bool(h.field); }}

// Every hook of App::Host, in its order.
const Hook hooks[] = {
    HOOK(post), HOOK(after), HOOK(status), HOOK(notice), HOOK(ask), HOOK(askRemember),
    HOOK(refreshMenus), HOOK(show), HOOK(showRegion), HOOK(showReadPreview), HOOK(refreshPanels),
    HOOK(refreshBeforeChip), HOOK(drawSkipRings), HOOK(setToggle), HOOK(showSpotsBar), HOOK(viewGeometry),
    HOOK(syncToneSliders), HOOK(zoomFit), HOOK(focusFilterBox), HOOK(saveSession), HOOK(rebuildStrip),
    HOOK(stripCellChanged),
    HOOK(fetchThumbs), HOOK(styleGridCells), HOOK(fillGridCell), HOOK(redrawGridCell), HOOK(refreshExportButton),
    HOOK(refreshSelectionCount), HOOK(showMissingFiles), HOOK(refreshSessionMenus), HOOK(showSaveSessionAs),
    HOOK(filmstripMoved), HOOK(scrollGridTo), HOOK(showGrid), HOOK(rebuildGrid), HOOK(gridViewportWidth),
    HOOK(showSessionBrowser), HOOK(refreshReRepairChip), HOOK(opened), HOOK(openFailed), HOOK(faceFinder),
    HOOK(bumpUsage), HOOK(forgetHostLook),
    HOOK(setHandWork), HOOK(showHistogram), HOOK(showScope), HOOK(previewArea), HOOK(showPreview),
    HOOK(toneLanded), HOOK(pickingNeutralChanged), HOOK(refreshToneControls), HOOK(applyRotation),
    HOOK(refreshNavigator), HOOK(clearOldRims), HOOK(now), HOOK(refresh), HOOK(keyDown), HOOK(keyToggled),
    HOOK(zoomTo), HOOK(centerOnPicture), HOOK(zoomStep), HOOK(changeView), HOOK(setViewMargin), HOOK(antsTimer),
    HOOK(setFullScreen), HOOK(sheetOpen), HOOK(runSheetDefault), HOOK(closeSheet), HOOK(browserOpen),
    HOOK(closeBrowser), HOOK(settingsOpen), HOOK(closeSettings), HOOK(focusMain), HOOK(filterFocus),
    HOOK(clearFilterBoxes), HOOK(showTermsGate), HOOK(closeTermsGate), HOOK(hotFolderWork), HOOK(uncommittedPaths),
    HOOK(commitCorrections), HOOK(showAbout), HOOK(showSyncSettings), HOOK(showAcknowledgments), HOOK(showTermsReadOnly),
    HOOK(checkModelUpdatesNow), HOOK(exitProcess), HOOK(busyStart), HOOK(busyUpdate), HOOK(busyHide),
    HOOK(refreshExportSummary), HOOK(showExportDialog), HOOK(showOverwriteBanner), HOOK(refreshToneSummary),
    HOOK(recordHandExport), HOOK(roundTripCopy), HOOK(openSettings), HOOK(arrangeTone), HOOK(arrangeInspector),
    HOOK(setSensitivity), HOOK(markStats), HOOK(staleNotices), HOOK(fineCheck), HOOK(sensitivity), HOOK(recycle),
    HOOK(showHelp), HOOK(showFeedback), HOOK(tourShow), HOOK(reveal),
};

#undef HOOK

// The hooks the window may leave empty, and why: each has a fallback of its own or only tells.
const std::vector<std::string> mayStayEmpty = {
    "now",          // empty: the steady clock; tests move time with it
    "exitProcess",  // empty: the system's immediate exit (the fixture lends one that ends nothing)
    "recycle",      // empty: the shim's qb_recycle, the desktop's trash
    "reveal",       // empty: the shim's qb_reveal, the file manager
    "saveSession",  // told of each session save, which the application writes itself; tests watch it
    "openFailed",   // told of a failed opening, which the application says and asks about itself
};

}  // namespace

class HostWiringTest : public Launched {};

TEST_F(HostWiringTest, TheProgramsHostLeavesNoNeededHookEmpty) {
    // A hook added to App::Host and not to the list above would go unchecked.
    EXPECT_EQ(sizeof(App::Host), std::size(hooks) * sizeof(std::function<void()>))
        << "App::Host has a hook this test does not list";
    launch();
    const App::Host& host = window->app->host;
    std::vector<std::string> empty;
    for (const Hook& hook : hooks) {
        const bool allowed = std::find(mayStayEmpty.begin(), mayStayEmpty.end(), hook.name) != mayStayEmpty.end();
        if (!hook.set(host) && !allowed) empty.push_back(hook.name);
    }
    std::string names;
    for (const auto& name : empty) names += (names.empty() ? "" : ", ") + name;
    EXPECT_TRUE(empty.empty()) << "the window leaves these hooks of App::Host empty: " << names;
}

// ---- each hook named above, driven through the program's own Host ----

namespace {

namespace fs = std::filesystem;

class WiredWindow : public Launched {
protected:
    ~WiredWindow() override {
        std::error_code ec;
        for (const char* name : {"session.json", "session.json.bak"}) fs::remove(dataDir_ / name, ec);
    }
    MainWindow& open(const std::vector<fs::path>& scans, Prefs prefs = {},
                     const fs::path& models = TestSupport::fixture("models")) {
        prefs.secondPass = false;  // the second look lands on its own time
        std::vector<std::string> args;
        for (const auto& s : scans) args.push_back(s.string());
        MainWindow& w = launch(args, true, std::move(prefs), [models](MainWindow& m) { m.app->runs.modelFolder = models; });
        EXPECT_TRUE(waitForScan(scans.front().filename().string()));
        EXPECT_TRUE(TestSupport::pumpUntil([&] { return !w.app->runs.modelsWarming && !w.app->busy; }));
        return w;
    }
    // The mean of the picture's part of the canvas, grabbed as it is on screen.
    double canvasMean() {
        TestSupport::pump();
        const QImage shot = window->canvas->view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor backdrop = shot.pixelColor(1, 1);
        double sum = 0;
        int64_t n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c == backdrop) continue;
                sum += (c.red() + c.green() + c.blue()) / 3.0;
                ++n;
            }
        return n ? sum / double(n) : 0;
    }
    TestSupport::TempDir scans_;
};

// A 640 x 640 frame with one face of the stand-in network lying on its side (its top to the
// left), so a quarter turn clockwise stands it upright (tests/fixtures/models/README.md).
void writeLyingFace(const fs::path& file) {
    PortableImage p;
    p.width = p.height = 640;
    p.rgba.assign(size_t(640 * 640 * 4), 0);
    for (int y = 320; y < 352; ++y)
        for (int x = 320; x < 352; ++x) {
            uint8_t* px = &p.rgba[size_t((y * 640 + x) * 4)];
            px[x < 336 ? 0 : 1] = 255;
            px[3] = 255;
        }
    for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
    PortableImage::writePNG(file.string(), 640, 640, p.rgba, std::nullopt, std::nullopt);
}

}  // namespace

// faceFinder and cancelSecondWave: the tool strip's Auto-Rotate reads faces with the model
// set's finder, stopping a second look first.
TEST_F(WiredWindow, AutoRotateTurnsByTheFacesTheModelSetsFinderReads) {
    const fs::path lying = scans_ / "lying.png";
    writeLyingFace(lying);
    Prefs prefs;
    prefs.autoRotateEnabled = true;
    MainWindow& w = open({lying}, prefs);
    ASSERT_TRUE(w.app->runs.models && w.app->runs.models->faces());
    ASSERT_TRUE(w.autoRotateButton && w.autoRotateButton->shown());
    w.app->secondWave = SecondWave::Controller::make({});
    w.autoRotateButton->onClick();
    EXPECT_FALSE(w.app->secondWave) << "the second look is stopped";
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !w.app->busy; }));
    EXPECT_EQ(w.app->doc->rotation, 90);
    EXPECT_EQ(w.noticeText->text(), "Auto-Rotate: turned 1 \u00b7 read 0 as already upright");
    grab("autorotate-turned");
}

// With no face network in the model set, Auto-Rotate says so and turns nothing.
TEST_F(WiredWindow, AutoRotateWithoutAFaceNetworkSaysSo) {
    const fs::path lying = scans_ / "lying.png";
    writeLyingFace(lying);
    TestSupport::TempDir faceless;
    fs::copy_file(TestSupport::fixture("models") / "DustDetector.onnx", faceless / "DustDetector.onnx");
    Prefs prefs;
    prefs.autoRotateEnabled = true;
    MainWindow& w = open({lying}, prefs, faceless.path());
    ASSERT_TRUE(w.app->runs.models);
    ASSERT_FALSE(w.app->runs.models->faces());
    const int64_t before = w.app->doc->rotation;
    w.autoRotateButton->onClick();
    TestSupport::pump();
    EXPECT_FALSE(w.app->busy);
    EXPECT_EQ(w.noticeText->text(),
              "Auto-Rotate needs a face network, and none is installed (face_detection_yunet_2023mar.onnx). "
              "Nothing was turned.");
    EXPECT_EQ(w.app->doc->rotation, before);
    grab("autorotate-no-face-network");
}

// cancelJobs: a reset asked for while a job runs stops that job, then resets.
TEST_F(WiredWindow, AResetDuringARunningJobStopsTheJobThenResets) {
    TestSupport::LogCapture log;
    std::vector<fs::path> roll;
    for (int i = 0; i < 40; ++i) {
        roll.push_back(scans_ / ("Roll_" + std::to_string(100 + i) + ".png"));
        writeScan(roll.back(), 640, 480);
    }
    Prefs prefs;
    prefs.autoRotateEnabled = true;
    MainWindow& w = open(roll, prefs);
    // The job is held on its first face look until the test has seen the cancel, and finds no
    // faces after it: the order is the test's, not the machine's load.
    struct Gate {
        std::atomic<bool> entered{false}, released{false};
    };
    auto gate = std::make_shared<Gate>();
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() { gate->released = true; }  // a failed step never leaves the worker held
    } release{gate};
    ASSERT_TRUE(w.app->host.faceFinder);
    w.app->host.faceFinder = [gate, wired = w.app->host.faceFinder]() -> Orientation::FaceFinder {
        Orientation::FaceFinder real = wired();
        if (!real) return real;
        return [gate, real](std::span<const uint8_t>, int, int, float) -> std::optional<std::vector<OnnxEyeFinder::Face>> {
            gate->entered = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!gate->released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::vector<OnnxEyeFinder::Face>{};
        };
    };
    const std::string target = SavedEdits::canonicalPath(roll[5].string());
    SavedEdits::putPayload(target, "mask", std::vector<uint8_t>{1, 2, 3});
    w.app->autoRotate();
    ASSERT_TRUE(w.app->busy && w.app->jobCancel);
    const auto job = w.app->jobCancel;
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return gate->entered.load(); }, std::chrono::seconds(30)))
        << "the job never looked for a face";
    w.app->resetImages(false, std::vector<std::string>{target});
    ASSERT_NE(sheetButton("Reset Spot Work"), nullptr);
    sheetButton("Reset Spot Work")->onClick();
    const bool told = TestSupport::pumpUntil([&] { return job->isSet(); }, std::chrono::seconds(10));
    EXPECT_TRUE(SavedEdits::hasPayload(target, "mask")) << "nothing is reset before the job has stopped";
    gate->released = true;
    ASSERT_TRUE(told) << "the running job was not told to stop";
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->statusSaid == "Spot work reset: Roll_105.png. Tone and crop kept."; },
                                       std::chrono::seconds(20)))
        << w.app->statusSaid;
    EXPECT_FALSE(w.app->busy);
    EXPECT_FALSE(SavedEdits::hasPayload(target, "mask"));
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return w.app->thumbs.contains(target); }))
        << "the reset frame's thumbnail is fetched again";
    const auto lines = log.lines();
    const auto logged = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(logged("reset: canceling the running job first"));
    EXPECT_TRUE(logged("reset: SPOT only on 1 frame(s)"));
    EXPECT_FALSE(logged("autorotate: turned")) << "the job ended cancelled, not done";
    EXPECT_FALSE(logged("reset: the running job did not stop"));
}

// showSyncSettings and cancelSecondWave: Image > Sync Settings... and the export bar's Sync
// button put the sheet up; its Sync copies onto the selection and its automatic levels stop a
// second look.
TEST_F(WiredWindow, SyncSettingsOpensFromTheMenuAndTheBarAndCopies) {
    std::vector<fs::path> roll;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        roll.push_back(scans_ / name);
        writeScan(roll.back(), 600, 400);
    }
    Prefs prefs;
    prefs.syncOptions = {"levels"};
    MainWindow& w = open(roll, prefs);
    App& a = *w.app;
    a.doc->adjust.gamma = 1.4f;
    a.filmstrip.selectAllImages();
    TestSupport::pump();
    QAction* item = w.menuItem("Sync Settings\u2026");
    ASSERT_NE(item, nullptr);
    w.refreshMenus();
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    ASSERT_NE(sheetButton("Sync"), nullptr);
    grab("sync-settings-sheet");
    sheetButton("Sync")->onClick();
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    EXPECT_EQ(a.statusSaid, "Synced levels to 2 images.");
    for (const auto& path : {roll[1], roll[2]}) {
        const StripEntry* e = a.filmstrip.entry(SavedEdits::canonicalPath(path.string()));
        ASSERT_TRUE(e && e->adjust) << path;
        EXPECT_FLOAT_EQ(e->adjust->gamma, 1.4f);
    }

    // The bar's button; the automatic levels, a job of their own, stop a second look first.
    ASSERT_TRUE(w.syncBarButton->shown());
    w.syncBarButton->onClick();
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    a.prefs.syncLevelsAuto = true;
    a.secondWave = SecondWave::Controller::make({});
    sheetButton("Sync")->onClick();
    EXPECT_FALSE(a.secondWave);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.busy; }));
    EXPECT_EQ(a.statusSaid.rfind("Auto Levels: ", 0), 0u) << a.statusSaid;
}

// previewArea, showPreview and toneLanded: an exposure change shows at once over the part in
// view, then the render's tiles; what the canvas shows is what export writes.
TEST_F(WiredWindow, TheToneOnTheCanvasIsWhatExportWrites) {
    const fs::path scan = scans_ / "tone.png";
    writeScan(scan, 1600, 1067);
    TestSupport::TempDir out;
    Prefs prefs;
    prefs.exportDestination = "folder";
    prefs.exportFolder = out.path().string();
    MainWindow& w = open({scan}, prefs);
    App& a = *w.app;
    const double plain = canvasMean();
    grab("tone-before");
    bool previewed = false;
    for (auto& row : w.tonePanel->toneSliders)
        if (row.row->name == "Exposure") row.slider->setValue(0.8);
    ASSERT_FLOAT_EQ(a.doc->adjust.exposure, 0.8f);
    ASSERT_TRUE(TestSupport::pumpUntil([&] {
        previewed = previewed || w.canvas->tonePreviewShown();
        return a.viewer.toneRGBA && !w.canvas->tonePreviewShown() && a.viewer.canvasPixels().rgba == a.viewer.toneRGBA;
    }));
    const double toned = canvasMean();
    grab("tone-exposure");
    EXPECT_TRUE(previewed) << "the quick preview never showed";
    EXPECT_GT(toned, plain + 20) << "the canvas did not follow the exposure";

    // The export, as the dialog's Export runs it, against the render the canvas shows; it stops
    // a second look first.
    a.secondWave = SecondWave::Controller::make({});
    a.exporter.runExport({a.doc->path});
    EXPECT_FALSE(a.secondWave);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.busy; }, std::chrono::seconds(120)));
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(out.path())) written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u) << a.statusSaid;
    const PortableImage exported = PortableImage::load(written[0].string());
    ASSERT_EQ(exported.rgba.size(), a.viewer.toneRGBA->size());
    double shownSum = 0, writtenSum = 0;
    int64_t apart = 0;
    for (size_t i = 0; i < exported.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const uint8_t shown = (*a.viewer.toneRGBA)[i + c];
            shownSum += shown;
            writtenSum += exported.rgba[i + c];
            apart = std::max<int64_t>(apart, std::abs(int64_t(shown) - int64_t(exported.rgba[i + c])));
        }
    const double n = double(exported.rgba.size() / 4 * 3);
    EXPECT_NEAR(shownSum / n, writtenSum / n, 0.5);
    EXPECT_LE(apart, 2) << "the canvas's render and the exported picture differ";
}

// refreshNavigator: View > Show Navigator puts the overview in the picture's corner, its
// rectangle following the view.
TEST_F(WiredWindow, TheNavigatorShowsTheViewInTheCorner) {
    const fs::path scan = scans_ / "navigate.png";
    writeScan(scan, 2400, 1600);
    MainWindow& w = open({scan});
    EXPECT_FALSE(w.navBox->shown()) << "off by default";
    QAction* item = w.menuItem("Show Navigator");
    ASSERT_NE(item, nullptr);
    item->trigger();
    TestSupport::pump();
    ASSERT_TRUE(w.app->prefs.showNavigator);
    ASSERT_TRUE(w.navBox->shown());
    EXPECT_EQ(w.navBox->opacity(), 0.35) << "the whole picture in view";
    w.app->zoomTo(1.0);
    TestSupport::pump();
    EXPECT_EQ(w.navBox->opacity(), 1.0);
    EXPECT_LT(w.navigator->navRect->width(), w.navigator->navShape.shownW);
    grab("navigator");
    item->trigger();
    TestSupport::pump();
    EXPECT_FALSE(w.navBox->shown());
}
