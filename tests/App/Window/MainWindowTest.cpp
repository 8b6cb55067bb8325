// The real main window on the offscreen platform: the empty start, a small scan opened, the
// menus' enabled states, the keys, the terms gate and the quit guard, with grabs to PNG.

#include <QTest>

#include "App/App/MenuSituations.h"
#include "App/Canvas/PictureCanvas.h"
#include "App/Controls/Pal.h"
#include "WindowFixture.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"

using namespace WindowFixture;

class MainWindowTest : public Launched {};
// Walks of the window that grab each screen to PNG to look at, apart from the tests that assert
// (ctest -L tour runs them, ctest -LE tour leaves them out).
class MainWindowTour : public Launched {
protected:
    // Opens `scan` and waits for its picture and its filmstrip thumbnail, so a grab shows both.
    void openShown(const std::filesystem::path& scan) {
        window->app->openPaths({scan.string()}, false);
        ASSERT_TRUE(waitForScan(scan.filename().string()));
        const std::string key = SavedEdits::canonicalPath(scan.string());
        ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->thumbs.contains(key); }));
        TestSupport::pump();
    }
};

TEST_F(MainWindowTour, EmptyWindowAndScanWindow) {
    launch();
    grab("empty-window");
    const auto scan = TestSupport::suiteHome() / "frame-01.png";
    writeScan(scan, 1600, 1067);
    openShown(scan);
    grab("scan-window");
}

TEST_F(MainWindowTour, SheetsMenusAndBars) {
    launch({}, false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->termsGateUp; }));
    grab("terms-gate");
    window->app->acceptTerms();
    TestSupport::pump();
    const auto scan = TestSupport::suiteHome() / "frame-02.png";
    writeScan(scan, 2400, 1600);
    openShown(scan);
    window->app->setTool(App::Tool::clone);
    window->app->ringAt = std::make_pair(900.0, 700.0);
    window->canvas->placeRing();
    grab("clone-tool");
    window->app->setTool(App::Tool::heal);
    grab("heal-ring");
    for (const char* name : {"File", "Edit", "View", "Image", "Help"}) {
        for (QAction* top : window->menuBar->actions()) {
            if (top->text().toStdString() != name) continue;
            QMenu* menu = top->menu();
            window->refreshMenus();
            menu->popup(QPoint(0, 0));
            TestSupport::pump();
            menu->grab().save(QString::fromStdString((pictures() / (std::string("menu-") + name + ".png")).string()));
            menu->hide();
        }
    }
    window->showAbout();
    grab("about");
    window->sheets->closeSheet();
    window->showAcknowledgments();
    TestSupport::pump();
    window->acknowledgmentsFlyout->grab().save(QString::fromStdString((pictures() / "acknowledgments.png").string()));
}

namespace {

// A small linear raw scan, enough for the raw-only menu items.
void writeRawScan(const std::filesystem::path& path) {
    DNGBuilder::Spec s;
    s.width = 160, s.height = 120, s.samples = 3;
    s.image = DNGBuilder::gradient(s.width, s.height, 3, 16);
    TestSupport::writeFile(path, DNGBuilder::build(s));
}

bool enabledInWindow(MainWindow& w, const std::string& title) {
    QAction* action = w.menuItem(title);
    EXPECT_NE(action, nullptr) << title;
    return action && action->isEnabled();
}

}  // namespace

TEST_F(MainWindowTest, MenuItemsFollowTheSituations) {
    using namespace MenuSituations;
    launch();
    const auto check = [&](Situation s) {
        window->refreshMenus();
        for (const Row& row : rows())
            EXPECT_EQ(enabledInWindow(*window, row.title), row.enabled[s]) << row.title << " / " << name(s);
    };
    check(noScan);
    const auto scan = TestSupport::suiteHome() / "menus.png";
    writeScan(scan, 320, 200);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("menus.png"));
    check(scanOpen);
    window->app->busy = true;
    check(busy);
    window->app->busy = false;
    // The raw scan takes the first's place as the only image, as the table's situation has it.
    window->app->filmstrip.strip.clear();
    const auto raw = TestSupport::suiteHome() / "menus.dng";
    writeRawScan(raw);
    window->app->openPaths({raw.string()}, false);
    ASSERT_TRUE(waitForScan("menus.dng"));
    check(rawScan);
}

TEST_F(MainWindowTest, TheLaunchLogsItsStepsInOrder) {
    TestSupport::LogCapture log;
    const auto scan = TestSupport::suiteHome() / "order.png";
    writeScan(scan, 320, 200);
    launch({scan.string(), "--clone"});
    ASSERT_TRUE(waitForScan("order.png"));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->firstFrameSeen; }));
    const std::vector<std::string> steps{"launch: ===== Quenby for Linux ", "launch: shipped build", "launch: layout built",
                                         "launch: close guard attached", "launch: opening 1 path(s)",
                                         "launch: first frame "};
    const auto lines = log.lines();
    size_t at = 0;
    for (const std::string& step : steps) {
        const auto found = std::find_if(lines.begin() + std::ptrdiff_t(at), lines.end(),
                                        [&](const std::string& line) { return line.rfind(step, 0) == 0; });
        ASSERT_NE(found, lines.end()) << "missing, or out of order: " << step;
        at = size_t(found - lines.begin()) + 1;
    }
    EXPECT_EQ(window->app->tool, App::Tool::clone);
}

TEST_F(MainWindowTest, TheTermsGateHoldsUntilAgreed) {
    launch({}, false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->termsGateUp; }));
    window->showAbout();  // a sheet asked for meanwhile waits for the terms
    QWidget* focus = window->canvas->view;
    QTest::keyClick(focus, Qt::Key_Escape);
    TestSupport::pump();
    EXPECT_TRUE(window->app->termsGateUp);
    EXPECT_TRUE(window->sheets->sheetOpen());
    QTest::keyClick(focus, Qt::Key_Return);
    TestSupport::pump();
    EXPECT_FALSE(window->app->termsGateUp);
    EXPECT_EQ(Prefs::load().acceptedTermsVersion, App::acceptanceKey());
    // The About sheet that waited comes up now.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->sheets->sheetOpen(); }));
    QTest::keyClick(focus, Qt::Key_Return);
    TestSupport::pump();
    EXPECT_FALSE(window->sheets->sheetOpen());
}

TEST_F(MainWindowTest, ClosingAsksWhileARepairRuns) {
    const auto scan = TestSupport::suiteHome() / "quit.png";
    writeScan(scan, 320, 200);
    launch({scan.string()});
    ASSERT_TRUE(waitForScan("quit.png"));
    window->app->repairRowLabel = "Repairing";
    window->window->close();
    TestSupport::pump();
    EXPECT_TRUE(window->window->isVisible());
    ASSERT_TRUE(window->sheets->sheetOpen());
    grab("quit-question");
    EXPECT_EQ(exits, 0);
    // "Quit Anyway", then any later closing quits at once.
    window->app->quitConfirmed = true;
    window->window->close();
    TestSupport::pump();
    EXPECT_EQ(exits, 1);
}

// Overwrite mode does not outlive its launch, and while it is on the export button says so.
TEST_F(MainWindowTest, OverwriteModeIsOffAtLaunchAndNamesTheExportButton) {
    Prefs prefs;
    prefs.overwriteMode = true;  // reset at launch: the next launch starts with it off
    launch({}, true, prefs);
    EXPECT_FALSE(window->app->prefs.overwriteMode);
    const auto scan = TestSupport::suiteHome() / "bars.png";
    writeScan(scan, 900, 600);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("bars.png"));
    EXPECT_NE(window->exportButtonLabel->text(), "Save (Overwrite)…");
    window->app->prefs.overwriteMode = true;
    window->refreshExportSummary();
    EXPECT_EQ(window->exportButtonLabel->text(), "Save (Overwrite)…");
    window->app->prefs.overwriteMode = false;
    window->refreshExportSummary();
    EXPECT_NE(window->exportButtonLabel->text(), "Save (Overwrite)…");
}

TEST_F(MainWindowTour, BarsAndLayers) {
    launch();
    const auto scan = TestSupport::suiteHome() / "bars.png";
    writeScan(scan, 900, 600);
    openShown(scan);
    window->app->notice("Quenby closed unexpectedly last time. Help ▸ Collect Diagnostics gathers what it left, to send us.");
    window->app->prefs.overwriteMode = true;
    window->refreshExportSummary();
    grab("notice-and-overwrite");
    window->app->prefs.overwriteMode = false;
    window->refreshExportSummary();
    window->app->setCanvasShade(2);
    window->app->loadingPath = scan.string();
    window->refresh(App::View::loading);
    grab("loading-layer");
    window->app->loadingPath.reset();
    window->refresh(App::View::loading);
    window->app->setCanvasShade(0);
    window->canvasMenu->showAt(window->canvas->view, QPointF(200, 200));
    TestSupport::pump();
    window->canvasMenu->grab().save(QString::fromStdString((pictures() / "canvas-menu.png").string()));
}

TEST_F(MainWindowTest, ATrackedTextBoxKeepsTheLettersTyped) {
    launch();
    auto* box = new UI::TextBox;
    window->pictureArea->add(box);
    window->trackTyping(box);
    window->window->activateWindow();
    box->setFocus();
    TestSupport::pump();
    ASSERT_EQ(window->app->typingInBox, 1);
    QTest::keyClick(box, Qt::Key_B);
    TestSupport::pump();
    EXPECT_EQ(window->app->tool, App::Tool::hand);
    EXPECT_EQ(box->text(), "b");
    window->canvas->view->setFocus();
    TestSupport::pump();
    EXPECT_EQ(window->app->typingInBox, 0);
    QTest::keyClick(window->canvas->view, Qt::Key_B);
    TestSupport::pump();
    EXPECT_EQ(window->app->tool, App::Tool::brush);
}

TEST_F(MainWindowTest, HoldingTheBeforeChipShowsTheScanAsItWas) {
    const auto scan = TestSupport::suiteHome() / "before.png";
    writeScan(scan, 320, 200);
    launch({scan.string()});
    ASSERT_TRUE(waitForScan("before.png"));
    EXPECT_FALSE(window->beforeChip->isVisible());  // nothing to compare with yet
    Change change;
    change.name = "Repair";
    window->app->doc->undoStack.push_back(change);
    window->refreshBeforeChip();
    TestSupport::pump();
    ASSERT_TRUE(window->beforeChip->isVisible());
    EXPECT_TRUE(window->previewRepairCheck->enabled);

    const QPoint middle = window->beforeChip->rect().center();
    QTest::mousePress(window->beforeChip, Qt::LeftButton, {}, middle);
    TestSupport::pump();
    EXPECT_TRUE(window->app->showingBefore);
    grab("before-held");
    QTest::mouseRelease(window->beforeChip, Qt::LeftButton, {}, middle);
    TestSupport::pump();
    EXPECT_FALSE(window->app->showingBefore);

    // Switched on by P first, the before view stays on after a hold.
    window->app->togglePreviewRepair();
    ASSERT_TRUE(window->app->showingBefore);
    QTest::mousePress(window->beforeChip, Qt::LeftButton, {}, middle);
    QTest::mouseRelease(window->beforeChip, Qt::LeftButton, {}, middle);
    TestSupport::pump();
    EXPECT_TRUE(window->app->showingBefore);

    // With the last picture removed there is nothing to compare: the chip goes, the check box dims.
    window->app->filmstrip.removeCurrentFromStrip();
    TestSupport::pump();
    ASSERT_EQ(window->app->doc, nullptr);
    EXPECT_FALSE(window->beforeChip->isVisible());
    EXPECT_FALSE(window->previewRepairCheck->enabled);
    grab("before-chip-empty");
}

TEST_F(MainWindowTest, LosingTheWindowMidDragEndsTheDrag) {
    launch();
    window->app->setTool(App::Tool::brush);
    window->app->setTool(App::Tool::zoom);
    window->app->zoomDragging = true;
    window->app->toolAfterZoomDrag = App::Tool::brush;  // Z was let go during the drag
    window->app->panning = true;
    window->window->onActivated(false);
    EXPECT_FALSE(window->mainWindowActive);
    EXPECT_FALSE(window->app->zoomDragging || window->app->panning);
    EXPECT_EQ(window->app->tool, App::Tool::brush);
    EXPECT_FALSE(window->app->toolAfterZoomDrag);
}

// With the last picture removed the canvas reads as at launch, whatever that picture left on it:
// a before view just switched on (its tiles still being made), the crop's shades, its overlay box.
TEST_F(MainWindowTest, TheEmptiedCanvasLooksAsAtLaunch) {
    launch();
    QWidget* area = window->pictureArea->asWidget();
    const QImage atLaunch = area->grab().toImage();
    const bool overlayAtLaunch = window->overlayCheck->isChecked;
    const auto scan = TestSupport::suiteHome() / "emptied.png";
    writeScan(scan, 1600, 1067);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("emptied.png"));
    Change change;
    change.name = "Repair";
    window->app->doc->undoStack.push_back(change);
    window->app->doc->showMarks = !overlayAtLaunch;
    window->refresh(App::View::overlayCheck);
    ASSERT_NE(window->overlayCheck->isChecked, overlayAtLaunch);
    window->app->setTool(App::Tool::crop);
    window->app->togglePreviewRepair();
    ASSERT_TRUE(window->app->showingBefore);
    window->app->filmstrip.removeCurrentFromStrip();  // before the before view's tiles have landed
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) TestSupport::pump();
    ASSERT_EQ(window->app->doc, nullptr);
    EXPECT_FALSE(window->app->showingBefore);
    EXPECT_EQ(window->canvas->tilesShown(), 0u);
    for (QGraphicsItem* item : window->canvas->cropLayer->childItems()) EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(window->overlayCheck->isChecked, overlayAtLaunch);
    EXPECT_FALSE(window->previewRepairCheck->isChecked == window->app->showingBefore);
    window->app->setTool(App::Tool::hand);  // the crop tool's options bar goes
    EXPECT_EQ(area->grab().toImage(), atLaunch);
}

// A fitted picture stays in view while the window grows, and the inspector's panels keep their
// right edge clear of its scroll bar.
TEST_F(MainWindowTest, AGrowingWindowKeepsThePictureInView) {
    Prefs prefs;
    prefs.folds["TONE"] = true;  // enough panel to scroll
    launch({}, true, prefs);
    const auto scan = TestSupport::suiteHome() / "growing.png";
    writeScan(scan, 1600, 1067);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("growing.png"));
    TestSupport::pump();
    window->window->resize(1440, 1400);
    TestSupport::pump();
    const App& a = *window->app;
    const double z = window->canvas->zoom();
    const double left = a.marginX * z - window->canvas->view->horizontalOffset();
    const double top = a.marginY * z - window->canvas->view->verticalOffset();
    EXPECT_GE(left, -1);
    EXPECT_GE(top, -1);
    EXPECT_LE(left + 1600 * z, window->canvas->view->viewportWidth() + 1);
    EXPECT_LE(top + 1067 * z, window->canvas->view->viewportHeight() + 1);

    window->window->resize(1440, 700);
    TestSupport::pump();
    EXPECT_GT(window->inspectorStack->height(), window->inspectorView->height());  // it scrolls
    EXPECT_EQ(window->inspectorStack->width(), window->inspectorView->width());
    EXPECT_DOUBLE_EQ(window->inspectorView->horizontalOffset(), 0);
}

// At a laptop's width the tools, the Before chip and the status bar's numbers keep their whole
// width: the breadcrumb and the key hints give way, and come back when there is room.
TEST_F(MainWindowTest, AtALaptopsWidthTheToolsAndNumbersStayWhole) {
    const auto folder = TestSupport::suiteHome() / "a folder of scans with a long name";
    std::filesystem::create_directories(folder);
    const auto scan = folder / "roll-07-frame-24.png";
    writeScan(scan, 900, 600);
    launch({scan.string()});
    ASSERT_TRUE(waitForScan("roll-07-frame-24.png"));
    Change change;
    change.name = "Repair";
    window->app->doc->undoStack.push_back(change);
    window->refreshBeforeChip();
    window->app->say("roll-07-frame-24.png: 107 marks found—review them, then Repair.");
    window->app->host.markStats("0.052%", "masked 0.052%", "40 marks, 7 tiny", "");
    const auto whole = [](UI::Element* e) { return e->asWidget()->width() >= e->asWidget()->sizeHint().width(); };
    for (int width : {1280, 1440}) {
        window->window->resize(width, 800);
        TestSupport::pump();
        for (const auto& [tool, button] : window->toolButtons) EXPECT_TRUE(whole(button)) << width;
        EXPECT_TRUE(whole(window->autoRotateButton)) << width;
        ASSERT_TRUE(window->beforeChip->isVisible());
        EXPECT_TRUE(whole(window->beforeChip)) << width;
        for (UI::TextBlock* t : {window->status.data(), window->statusMasked.data(), window->zoomLabel.data()})
            EXPECT_TRUE(whole(t)) << width << " " << t->text();
        if (window->keyHints->isVisible()) {
            const QWidget* bar = window->statusBarGrid->asWidget();
            EXPECT_LE(window->keyHints->asWidget()->mapTo(bar, QPoint(window->keyHints->width(), 0)).x(), bar->width());
        }
    }
    EXPECT_TRUE(window->crumbButton->isVisible());  // at 1440 there is room for the path
    window->window->resize(1280, 800);
    TestSupport::pump();
    EXPECT_FALSE(window->crumbButton->isVisible());
}

// Overwrite mode's banner in the window: off after a launch that found the mode left on, across
// the top of the picture column above the status bar once the question is answered, and gone
// again at its Turn Off, which asks nothing.
TEST_F(MainWindowTest, OverwriteModeLaysItsBannerAcrossThePictureColumn) {
    Prefs prefs;
    prefs.overwriteMode = true;
    launch({}, true, prefs);
    ASSERT_TRUE(window->overwriteBanner);
    EXPECT_FALSE(window->overwriteBanner->shown());
    const auto scan = TestSupport::suiteHome() / "overwrite.png";
    writeScan(scan, 900, 600);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("overwrite.png"));
    QWidget* bannerWidget = window->overwriteBanner->asWidget();
    const int statusTop = window->statusBarGrid->asWidget()->mapTo(window->window.get(), QPoint(0, 0)).y();

    window->app->exporter.setOverwriteMode(true, {});
    ASSERT_TRUE(window->sheets->sheetOpen());
    EXPECT_FALSE(window->overwriteBanner->shown()) << "not before the answer";
    window->sheets->sheetDefault()();  // "Turn On Overwrite Mode"
    TestSupport::pump();
    ASSERT_TRUE(window->app->exporter.overwriting());
    ASSERT_TRUE(window->overwriteBanner->shown());
    EXPECT_EQ(window->status->text(), "OVERWRITE MODE\u2014exports replace original files.");
    const QImage shot = QImage(grab("overwrite-banner-window").string().c_str());

    // Across the picture column, at its top; the status bar moves down under it.
    const QWidget* column = window->viewerColumn->asWidget();
    const QPoint at = bannerWidget->mapTo(window->window.get(), QPoint(0, 0));
    EXPECT_EQ(at, column->mapTo(window->window.get(), QPoint(0, 0)));
    EXPECT_EQ(bannerWidget->width(), column->width());
    EXPECT_GE(bannerWidget->height(), 24);
    EXPECT_EQ(window->statusBarGrid->asWidget()->mapTo(window->window.get(), QPoint(0, 0)).y(), statusTop + bannerWidget->height());
    const double scale = double(shot.width()) / window->window->width();
    EXPECT_EQ(shot.pixelColor(int((at.x() + 4) * scale), int((at.y() + 3) * scale)), UI::toQColor(Pal::accent));
    std::vector<std::string> lines;
    std::vector<UI::Button*> buttons;
    for (QWidget* w : bannerWidget->findChildren<QWidget*>()) {
        if (auto* t = dynamic_cast<UI::TextBlock*>(UI::Element::of(w))) lines.push_back(t->text());
        if (auto* b = dynamic_cast<UI::Button*>(UI::Element::of(w))) buttons.push_back(b);
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OVERWRITE MODE\u2014Export replaces the original files"), lines.end());
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_GT(buttons[0]->asWidget()->mapTo(bannerWidget, QPoint(0, 0)).x(), bannerWidget->width() / 2)
        << "Turn Off sits at the right";

    QTest::mouseClick(buttons[0]->asWidget(), Qt::LeftButton);
    // Read at once: the launch's own word on the mode it turned off may follow on a slow machine.
    EXPECT_EQ(window->status->text(), "Overwrite mode off\u2014exports write copies again.");
    TestSupport::pump();
    EXPECT_FALSE(window->sheets->sheetOpen());
    EXPECT_FALSE(window->app->exporter.overwriting());
    EXPECT_FALSE(window->overwriteBanner->shown());
    EXPECT_FALSE(Prefs::load().overwriteMode);
    EXPECT_EQ(window->statusBarGrid->asWidget()->mapTo(window->window.get(), QPoint(0, 0)).y(), statusTop);
    grab("overwrite-banner-off");
}
