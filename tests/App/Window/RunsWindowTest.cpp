// The main road in the real window on the offscreen platform: a dusty scan opened from the
// command line, Detect (marks, the status line's count, the mark statistics), Repair, a cancel
// mid-Detect, Repair All's busy row, and the program itself started on a folder with a link
// loop. Grabs go to PNG files beside the other window grabs.

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "../Runs/RunFixtures.h"
#include "App/Canvas/PictureCanvas.h"
#include "WindowFixture.h"
#include "support/LogCapture.h"

using namespace WindowFixture;
namespace fs = std::filesystem;

namespace {

class RunsWindow : public Launched {
protected:
    // The session a test leaves (the scan opened again at the next launch) would be restored by
    // the next test's launch.
    ~RunsWindow() override {
        std::error_code ec;
        for (const char* name : {"session.json", "session.json.bak"}) fs::remove(dataDir_ / name, ec);
    }
    MainWindow& open(const fs::path& scan) {
        MainWindow& w = launch({scan.string()}, true, prefs(),
                               [](MainWindow& m) { m.app->runs.modelFolder = TestSupport::fixture("models"); });
        EXPECT_TRUE(waitForScan(scan.filename().string()));
        EXPECT_TRUE(modelsLoaded());
        return w;
    }
    static Prefs prefs() {
        Prefs p;
        p.secondPass = false;  // the second look lands on its own time
        return p;
    }
    bool modelsLoaded() {
        return TestSupport::pumpUntil([&] { return window->app->runs.models != nullptr; }, std::chrono::seconds(60));
    }
    bool idle() {
        return TestSupport::pumpUntil([&] { return !window->app->busy; }, std::chrono::seconds(120));
    }
};

}  // namespace

TEST_F(RunsWindow, DetectShowsMarksAndCountsThenRepairCleansTheScan) {
    const auto scan = TestSupport::suiteHome() / "dusty-01.png";
    RunFixtures::writeDustyScan(scan, 900, 600);
    MainWindow& w = open(scan);
    EXPECT_EQ(w.status->text(), "dusty-01.png · 900×600");

    w.app->runDetect(false);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(w.app->doc->prob);
    EXPECT_NE(w.status->text().find("found"), std::string::npos) << w.status->text();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.markSummary->shown(); }));
    EXPECT_NE(w.markSummary->text().find("mark"), std::string::npos);
    EXPECT_EQ(w.statusMasked->text().rfind("masked ", 0), 0u) << w.statusMasked->text();
    grab("runs-detected");

    const std::vector<uint8_t> before = *w.app->doc->rgba;
    w.app->runRepair();
    ASSERT_TRUE(idle());
    EXPECT_EQ(w.status->text(), "Repaired. Paint over anything left; Export when done.");
    const std::vector<uint8_t> after = *w.app->doc->rgba;
    int64_t changed = 0, astray = 0;
    for (int64_t i = 0; i < 900 * 600; ++i) {
        if (std::equal(before.begin() + 4 * i, before.begin() + 4 * i + 3, after.begin() + 4 * i)) continue;
        ++changed;
        astray += RunFixtures::speckDistance(i, 900) >= 6.0;
    }
    EXPECT_GT(changed, 10);
    EXPECT_EQ(astray, 0);
    EXPECT_EQ(w.app->doc->undoStack.size(), 1u);
    EXPECT_FALSE(w.repairBusy->root->shown());
    grab("runs-repaired");

    // Undo gives the picture back byte for byte; redo the repair again.
    w.app->undo();
    EXPECT_EQ(*w.app->doc->rgba, before);
    w.app->redo();
    EXPECT_EQ(*w.app->doc->rgba, after);

    // The sensitivity moves past the repair's (as written beside the repair, once it has landed):
    // the notice, and over the picture once the panels go.
    SavedEdits::settleEdits(w.app->doc->path);
    w.sensitivity->setValue(w.sensitivity->value() - 5);
    EXPECT_TRUE(w.staleRepairLabel->shown());
    EXPECT_FALSE(w.staleOverlay->shown());
    w.app->togglePanels();
    EXPECT_TRUE(w.staleOverlay->shown());
    grab("runs-stale-overlay");
    w.app->togglePanels();
    EXPECT_FALSE(w.staleOverlay->shown());

    // The next launch on the scan shows its saved repair.
    SavedEdits::settleEdits(w.app->doc->path);
    MainWindow& again = open(scan);
    EXPECT_EQ(*again.app->doc->rgba, after);
}

// A large 16-bit TIFF of one-row strips shows reduced while it is read, placed as its document
// then is: the view neither moves nor zooms when the document replaces it, and the reduced
// picture goes once every tile is shown.
TEST_F(RunsWindow, ALargeScanShowsReducedWhileReadAndItsDocumentTakesItsPlace) {
    const auto scan = TestSupport::suiteHome() / "large-16.tif";
    ImageFixtures::TiffSpec spec;
    spec.width = 4100, spec.height = 2048;  // 50 MB of samples
    spec.bits = 16, spec.samples = 3, spec.photometric = PHOTOMETRIC_RGB, spec.rowsPerStrip = 1;
    ImageFixtures::Bytes samples(size_t(spec.width) * spec.height * 6);
    for (size_t k = 0; k < samples.size() / 2; ++k) {
        const size_t p = k / 3, x = p % spec.width, y = p / spec.width;
        const uint16_t v = uint16_t((x * 13 + y * 29 + (k % 3) * 9000) % 60000);
        std::memcpy(&samples[2 * k], &v, 2);
    }
    ImageFixtures::writeTiff(scan, spec, samples);

    MainWindow& w = launch({}, true, prefs(), [](MainWindow& m) { m.app->runs.modelFolder = TestSupport::fixture("models"); });
    // The same place within a few pixels: after some window tests the canvas narrows by a scroll
    // bar's width (1 % of the zoom) as the document comes in
    struct View {
        double zoom, x, y;
        bool operator==(const View& o) const {
            return std::fabs(zoom / o.zoom - 1) < 0.015 && std::fabs(x - o.x) < 12 && std::fabs(y - o.y) < 12;
        }
    };
    const auto view = [&] {
        return View{w.canvas->zoom(), w.canvas->view->horizontalOffset(), w.canvas->view->verticalOffset()};
    };
    std::optional<View> atPreview;
    bool backdrop = false, loadingShown = false;
    const auto shown = w.app->host.showReadPreview;
    w.app->host.showReadPreview = [&, shown](std::shared_ptr<const App::ReadPreview> preview) {
        shown(std::move(preview));
        atPreview = view();
        backdrop = w.canvas->tiles->hasBackdrop();
        loadingShown = w.loadingLayer->shown();
        grab("open-reduced");
    };
    w.app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("large-16.tif"));
    ASSERT_TRUE(atPreview);
    EXPECT_TRUE(backdrop);
    EXPECT_TRUE(loadingShown);
    EXPECT_EQ(view(), *atPreview);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.canvas->tilesShown() == 10; }));
    EXPECT_FALSE(w.canvas->tiles->hasBackdrop());
    EXPECT_FALSE(w.loadingLayer->shown());
    EXPECT_EQ(view(), *atPreview);
}

TEST_F(RunsWindow, ADragOfFilesIsCaptionedAndItsDropOpensThem) {
    TestSupport::LogCapture log;
    const auto first = TestSupport::suiteHome() / "drag-01.png", second = TestSupport::suiteHome() / "drag-02.png";
    RunFixtures::writeDustyScan(first, 300, 200);
    RunFixtures::writeDustyScan(second, 300, 200);
    MainWindow& w = open(first);
    QWidget* target = w.rootGrid->asWidget();
    const QPoint at(target->width() / 2, target->height() / 2);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(second.string()))});
    for (int i = 0; i < 2; ++i) {  // over and over: logged once
        QDragEnterEvent over(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &over);
        EXPECT_TRUE(over.isAccepted());
        EXPECT_EQ(over.dropAction(), Qt::CopyAction);
    }
    EXPECT_TRUE(w.dropCaption->shown());
    grab("runs-drag-caption");
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_FALSE(w.dropCaption->shown());
    EXPECT_TRUE(waitForScan("drag-02.png"));
    EXPECT_EQ(w.app->filmstrip.strip.size(), 2u);

    // Text alone is not taken; the next drag is logged afresh.
    QMimeData words;
    words.setText("dust");
    QDragEnterEvent over(at, Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &over);
    EXPECT_FALSE(over.isAccepted());
    EXPECT_FALSE(w.dropCaption->shown());
    const auto lines = log.lines();
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count("drag: over the window, carrying text/uri-list"), 1);
    EXPECT_EQ(count("drag: over the window, carrying text/plain"), 1);
    EXPECT_EQ(count("drop: 1 item(s), 1 scan(s)"), 1);
}

TEST_F(RunsWindow, ACancelMidDetectLeavesTheScanAsItWas) {
    const auto scan = TestSupport::suiteHome() / "dusty-02.png";
    RunFixtures::writeDustyScan(scan, 1600, 1067);
    MainWindow& w = open(scan);
    w.app->startDetect(false);
    ASSERT_TRUE(w.app->busy);
    EXPECT_TRUE(w.detectBusy->root->shown());
    w.app->cancelJobs();
    ASSERT_TRUE(idle());
    EXPECT_EQ(w.status->text(), "Detect canceled.");
    EXPECT_FALSE(w.app->doc->prob);
    EXPECT_FALSE(w.detectBusy->root->shown());
}

TEST_F(RunsWindow, RepairAllShowsItsRowAndSummarises) {
    std::vector<fs::path> scans;
    for (int i = 0; i < 3; ++i) {
        scans.push_back(TestSupport::suiteHome() / ("roll-" + std::to_string(i) + ".png"));
        RunFixtures::writeDustyScan(scans.back(), 1600, 1067);
    }
    MainWindow& w = open(scans[0]);
    w.app->openPaths({scans[0].string(), scans[1].string(), scans[2].string()}, false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !w.app->loadingPath; }));
    w.app->runRepairAll({{SavedEdits::canonicalPath(scans[0].string()), 0.5f}, {SavedEdits::canonicalPath(scans[1].string()), 0.5f},
                         {SavedEdits::canonicalPath(scans[2].string()), 0.5f}},
                        0, w.app->runs.models);
    ASSERT_TRUE(w.app->busy);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.status->text().find("Repair All, ") == 0; }));
    EXPECT_TRUE(w.repairBusy->root->shown());
    grab("runs-repair-all");
    ASSERT_TRUE(idle());
    EXPECT_FALSE(w.repairBusy->root->shown());
    // The open scan was repaired in the batch: read again, it shows its repair, and the summary stays.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !w.app->loadingPath; }));
    EXPECT_EQ(w.status->text().rfind("Repair All: 3 of 3 repaired in ", 0), 0u) << w.status->text();
    grab("runs-repair-all-done");
    EXPECT_NE(*w.app->doc->rgba, *w.app->doc->scan8);
    for (const auto& s : scans) EXPECT_TRUE(SavedEdits::hasPayload(SavedEdits::canonicalPath(s.string()), "repair"));
}

// Each image keeps its own sensitivity: a roll detected at 50 % (Detect on the open one, Detect
// All on the others), then 95 % set on one image and Repair All run, repairs the others at 50 %
// and shows them at 50 % when opened, in this launch and the next (the session).
TEST_F(RunsWindow, RepairAllKeepsEachImagesSensitivity) {
    std::vector<std::string> scans;
    for (int i = 0; i < 4; ++i) {
        const fs::path p = TestSupport::suiteHome() / ("own-" + std::to_string(i) + ".png");
        RunFixtures::writeDustyScan(p, 320, 240);
        scans.push_back(SavedEdits::canonicalPath(p.string()));
    }
    MainWindow& w = open(scans[0]);
    w.app->openPaths(scans, false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }));
    const auto openAndWait = [&](const std::string& path) {
        w.app->loadInBackground(path);
        return TestSupport::pumpUntil([&] { return w.app->doc && w.app->doc->path == path && !w.app->loadingPath; });
    };
    w.sensitivity->setValue(50);
    w.app->runDetect(false);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(openAndWait(scans[1]));  // detected by hand too, then left
    w.sensitivity->setValue(50);
    w.app->runDetect(false);
    ASSERT_TRUE(idle());
    w.app->detectAll(true);  // the other two, not opened
    ASSERT_TRUE(idle());
    for (const std::string& path : scans) ASSERT_TRUE(w.app->filmstrip.entry(path)->hasDetection) << path;

    ASSERT_TRUE(openAndWait(scans[3]));
    w.sensitivity->setValue(95);
    w.app->repairAll();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !w.app->loadingPath; }));
    for (size_t i = 0; i < scans.size(); ++i) {
        const StripEntry* e = w.app->filmstrip.entry(scans[i]);
        ASSERT_TRUE(e && e->threshold) << scans[i];
        EXPECT_NEAR(*e->threshold, i == 3 ? 0.05f : 0.5f, 1e-6) << scans[i];
        EXPECT_TRUE(SavedEdits::hasPayload(scans[i], "repair")) << scans[i];
    }
    ASSERT_TRUE(openAndWait(scans[2]));
    EXPECT_NEAR(w.sensitivity->value(), 50, 1e-9);
    grab("runs-own-sensitivity");

    // The session keeps them for the next launch.
    w.app->filmstrip.saveSession();
    TearDown();
    MainWindow& again = launch({}, true, prefs(), [](MainWindow& m) { m.app->runs.modelFolder = TestSupport::fixture("models"); });
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return again.app->doc && !again.app->loadingPath; }));
    for (size_t i = 0; i < scans.size(); ++i) {
        const StripEntry* e = again.app->filmstrip.entry(scans[i]);
        ASSERT_TRUE(e && e->threshold) << scans[i];
        EXPECT_NEAR(*e->threshold, i == 3 ? 0.05f : 0.5f, 1e-6) << scans[i];
    }
}

// The export road in the real window: a scan with no repair asks first; "Export As Is" puts the
// export dialog up over it, and the dialog's Export writes the file.
TEST_F(RunsWindow, ExportAsIsOpensTheDialogAndItsExportWritesTheFile) {
    const auto scan = TestSupport::suiteHome() / "dusty-export.png";
    RunFixtures::writeDustyScan(scan, 900, 600);
    TestSupport::TempDir out;
    Prefs p = prefs();
    p.exportDestination = "folder";
    p.exportFolder = out.path().string();
    MainWindow& w = launch({scan.string()}, true, p);
    ASSERT_TRUE(waitForScan(scan.filename().string()));

    w.app->exporter.beginExport({w.app->doc->path}, false);
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    UI::Button* asIs = sheetButton("Export As Is");
    ASSERT_NE(asIs, nullptr);
    asIs->onClick();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return sheetButton("Export") != nullptr; }))
        << "no export dialog after Export As Is";
    EXPECT_EQ(w.app->exporter.exportPending, std::vector<std::string>{w.app->doc->path});
    grab("runs-export-dialog");

    sheetButton("Export")->onClick();
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    ASSERT_TRUE(idle());
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(out.path())) written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u) << w.status->text();
    EXPECT_EQ(written[0].extension(), ".png");
    EXPECT_GT(fs::file_size(written[0]), 1000u);
}

TEST(RunsProgram, AFolderWithALinkLoopOpensFromTheCommandLine) {
    TestSupport::qtApp();
    TestSupport::TempDir home;
    const fs::path roll = home / "roll";
    fs::create_directories(roll / "sub");
    RunFixtures::writeDustyScan(roll / "a.png", 160, 100);
    RunFixtures::writeDustyScan(roll / "sub" / "b.png", 160, 100);
    fs::create_directory_symlink(roll, roll / "sub" / "loop");
    fs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUENBY_DATA_DIR", QString::fromStdString((home / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:1");
    env.remove("QUENBY_LOG");
    env.remove("XCTestConfigurationFilePath");  // the test programs' own log switch
    QProcess quenby;
    quenby.setProcessEnvironment(env);
    quenby.setProgram(QString::fromStdString((fs::path(QUENBY_BIN_DIR) / "quenby").string()));
    quenby.setArguments({QString::fromStdString(roll.string())});
    quenby.start();
    ASSERT_TRUE(quenby.waitForStarted(10000));
    const fs::path log = home / "data" / "logs" / "quenby.log";
    const auto says = [&](const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (fs::exists(log) && TestSupport::readText(log).find(text) != std::string::npos) return true;
            QThread::msleep(50);
        }
        return false;
    };
    EXPECT_TRUE(says("launch: opening 2 path(s)"));
    EXPECT_TRUE(says("open: UI thread pre "));
    EXPECT_TRUE(says("open: 160x100"));
    EXPECT_TRUE(says("models: loaded at launch in ")) << TestSupport::readText(log);
    quenby.kill();
    quenby.waitForFinished(10000);
}

// A real photograph with real dust overlays, detected and repaired by the networks shipped
// with the program. It needs the shared photographs beside the checkout; without them it skips.
TEST_F(RunsWindow, ARealPhotographWithDustThroughTheShippedNetworks) {
    const fs::path data = fs::path(QUENBY_SOURCE_DIR).parent_path() / "shared" / "data";
    const fs::path photo = data / "clean" / "kodak24-kodim01.png";
    if (!fs::exists(photo)) GTEST_SKIP() << "no shared photographs at " << data;
    QImage picture(QString::fromStdString(photo.string()));
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    // Dust as a print's scan shows it: small dark and bright specks, one overlay of spots, a thin hair.
    {
        QPainter paint(&picture);
        paint.setRenderHint(QPainter::Antialiasing);
        paint.setPen(Qt::NoPen);
        for (int k = 0; k < 16; ++k) {
            paint.setBrush(k % 2 ? QColor(245, 245, 240) : QColor(20, 18, 16));
            const double r = 1.5 + (k % 4) * 0.6;
            paint.drawEllipse(QPointF(40 + (k * 173) % 700, 30 + (k * 97) % 450), r, r);
        }
        paint.setPen(QPen(QColor(25, 22, 20), 1.6));
        paint.setBrush(Qt::NoBrush);
        QPainterPath hair(QPointF(520, 300));
        hair.cubicTo(QPointF(560, 330), QPointF(540, 380), QPointF(600, 410));
        paint.drawPath(hair);
        QImage spots(QString::fromStdString((data / "artifacts" / "spots" / "spots-001.png").string()));
        paint.drawImage(QRectF(300, 40, 200, 200), spots);
    }
    const auto scan = TestSupport::suiteHome() / "kodim01-dusty.png";
    picture.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(scan.string()));
    MainWindow& w = launch({scan.string()}, true, prefs());
    ASSERT_TRUE(waitForScan(scan.filename().string()));
    ASSERT_TRUE(modelsLoaded());
    w.app->runDetect(false);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(w.app->doc->prob);
    EXPECT_NE(w.status->text().find(" found—review, then Repair."), std::string::npos) << w.status->text();
    grab("runs-real-detected");
    w.app->runRepair();
    ASSERT_TRUE(idle());
    EXPECT_EQ(w.status->text(), "Repaired. Paint over anything left; Export when done.");
    grab("runs-real-repaired");
}
