// Strokes on the real canvas: QTest presses, moves and releases on the picture view drive the
// editing commands; grabs of a stroke in progress and of the result go to PNG files.

#include <cmath>

#include <QScrollBar>
#include <QTest>

#include "App/Canvas/PictureCanvas.h"
#include "App/Panels/CurvesCanvas.h"
#include "WindowFixture.h"

using namespace WindowFixture;

namespace {

// A photograph from the shared data when it is there, else a scan made in code.
std::filesystem::path scanFile() {
    const auto photo = std::filesystem::path(QUENBY_SOURCE_DIR) / ".." / "shared" / "data" / "clean" / "cbsd68-101087.png";
    // The picture's size therefore depends on the machine. Tests take positions from d.w and d.h
    // and must not count on 1200 x 800.
    if (std::filesystem::exists(photo)) return photo;
    const auto made = TestSupport::suiteHome() / "editing-frame.png";
    writeScan(made, 1200, 800);
    return made;
}

}  // namespace

// Gives strokes in picture coordinates: at() turns them into viewport pixels at the current zoom
// and scroll, so a test need not know how the picture was fitted. The view, the document and the
// application all come from the window, so the helpers need a launched one.
class CanvasEditingTest : public Launched {
protected:
    // Launches the window with the scan open.
    bool openScan() {
        // The window must exist before anything else here. The result is returned rather than
        // asserted, because an ASSERT in a helper would end the helper and not the test.
        launch();
        const auto scan = scanFile();
        window->app->openPaths({scan.string()}, false);
        return waitForScan(scan.filename().string());
    }
    // Looked up on each call, not kept. Mouse events for a scroll area go to its viewport, and
    // at() gives positions in that widget's coordinates.
    QWidget* viewport() { return window->canvas->view->viewport(); }
    // Rounds to whole viewport pixels. In a picture shown smaller than life, one such pixel covers
    // several picture pixels, which is why positions read back are compared with a tolerance.
    QPoint at(double x, double y) { return window->canvas->view->toViewport({x, y}).toPoint(); }
    void move(QPoint p, Qt::MouseButtons held) {
        // A move has no button of its own, so that argument is NoButton, and the held ones go into
        // the next. Without them the canvas would see plain hovering instead of a stroke.
        QMouseEvent e(QEvent::MouseMove, p, viewport()->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
        // Delivered synchronously, so the canvas has handled the move when this returns.
        QApplication::sendEvent(viewport(), &e);
    }
    // Presses at the right of a circle of radius r about the picture's centre and moves round
    // it in steps of 15 degrees, still held.
    void loop(double r, int steps) {
        const Document& d = *window->app->doc;
        const double cx = double(d.w) / 2, cy = double(d.h) / 2;
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + r, cy));
        // M_PI / 12 is 15 degrees: 24 steps close the circle, 20 stop at 300 degrees and leave it
        // open. The press sits at angle 0, so the path starts without a jump.
        for (int k = 1; k <= steps; ++k)
            move(at(cx + r * std::cos(k * M_PI / 12), cy + r * std::sin(k * M_PI / 12)), Qt::LeftButton);
    }
};

TEST_F(CanvasEditingTest, ABrushStrokeOnTheCanvasHealsAndUndoes) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    Document& d = *a.doc;
    a.setTool(App::Tool::brush);
    a.brushRadius = 6;
    const double cx = double(d.w) / 2, cy = double(d.h) / 2;
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx, cy));
    // Ten steps of 4 right and 1 down end at (40, 10) from the centre, where the release below
    // happens.
    for (int k = 1; k <= 10; ++k) move(at(cx + 4 * k, cy + k), Qt::LeftButton);
    EXPECT_TRUE(a.painting);
    EXPECT_GT(d.painted, 0);
    ASSERT_TRUE(a.stroke);
    // Taken before the release, while the stroke is still in progress.
    grab("canvas-brush-stroke");
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 40, cy + 10));
    EXPECT_FALSE(a.painting);
    // The release starts the heal and does not wait for it. The undo entry and the touched pixels
    // are checked after it has ended.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.healing; }));
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Heal");
    EXPECT_FALSE(d.touch8->empty());
    grab("canvas-brush-healed");
    a.undo();
    // Undo takes the repair out of the touched layer altogether, since this stroke was the first
    // edit of the document.
    EXPECT_TRUE(d.touch8->empty());
}

TEST_F(CanvasEditingTest, ACloneStrokeCopiesFromItsAltSource) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    Document& d = *a.doc;
    a.setTool(App::Tool::clone);
    a.brushRadius = 10;
    a.cloneSoftness = 0;
    // Set directly in place of an Alt press. The source lies a quarter into the picture and the
    // stroke at its middle, well apart for the brush of 10.
    a.cloneSource = std::make_pair(double(d.w) / 4, double(d.h) / 4);
    const double cx = double(d.w) / 2, cy = double(d.h) / 2;
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx, cy));
    for (int k = 1; k <= 8; ++k) move(at(cx + 3 * k, cy), Qt::LeftButton);
    grab("canvas-clone-stroke");
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 24, cy));
    // No wait here, unlike healing: the clone must be complete, with its undo entry, when the
    // release returns.
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Clone");
    EXPECT_EQ(a.statusSaid.rfind("Clone: wrote ", 0), 0u) << a.statusSaid;
}

TEST_F(CanvasEditingTest, ALassoLoopSearchesAndSkippedMarksAreRingedAndAnswered) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    Document& d = *a.doc;
    a.setTool(App::Tool::lasso);
    const double cx = double(d.w) / 2, cy = double(d.h) / 2;
    loop(30, 24);
    ASSERT_TRUE(a.stroke);
    grab("canvas-lasso-loop");
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 30, cy));
    // The look for marks, a heal and a busy job can follow one another, so all three flags must be
    // down before the sweep is counted.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.lassoLook && !a.healing && !a.busy; }));
    EXPECT_EQ(d.sweeps.size(), 1u);

    // Two skipped marks, ringed; a right press on one answers it.
    const int64_t mx = d.w / 3, my = d.h / 3;
    VetoedMark m;
    m.box = {mx, my, mx + 6, my + 4};
    // The index of the box's first pixel in row order, y * width + x. One pixel and one score are
    // enough for a mark here.
    m.px = {PixelIndex(my * d.w + mx)};
    m.sc = {200};
    m.whole = true;
    d.vetoed = {m, m};
    // Moves the second mark's box alone; its pixel list is still the first one's. That is enough
    // for two separate rings.
    d.vetoed[1].box = {2 * mx, my, 2 * mx + 6, my + 4};
    // The test fills in the detection result by hand, so the probability plane is given one zero
    // for each picture pixel to match its size.
    d.prob = FloatPlane(size_t(d.pixels()), 0.f);
    d.showMarks = true;
    window->canvas->drawSkipRings();
    ASSERT_EQ(a.drawnRings.size(), 2u);
    // Each ring is drawn as two items, so two rings make four, and one ring leaves two after the
    // answer below.
    EXPECT_EQ(window->canvas->skipLayer->childItems().size(), 4u);
    grab("canvas-skip-rings");
    // The middle of the first box, which is 6 wide and 4 high.
    QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, at(double(mx) + 3, double(my) + 2));
    ASSERT_TRUE(window->ringMenu);
    EXPECT_TRUE(window->ringMenu->isVisible());
    window->ringMenu->close();
    // Answers the first mark directly instead of through the menu, which was closed without a
    // choice. The rings are then drawn anew to bring drawnRings up to date.
    a.confirmSkipped(0);
    window->canvas->drawSkipRings();
    EXPECT_EQ(a.drawnRings.size(), 1u);
    EXPECT_EQ(window->canvas->skipLayer->childItems().size(), 2u);
}

TEST_F(CanvasEditingTest, TheCurvesCanvasDrawsAndEditsTheChannel) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    // A second curves canvas, outside the window's panels but on the same application, so its
    // edits land in the open document.
    CurvesCanvas canvas(window->app);
    canvas.show();
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(98, 40));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(98, 40));
    // One click leaves three points in channel 0, the channel in use until curveChannel is set.
    // The same is then expected of channel 3, which shows that the click goes to the chosen
    // channel.
    ASSERT_EQ(a.doc->adjust.curves[0].size(), 3u);
    a.curveChannel = 3;
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 110));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 110));
    EXPECT_EQ(a.doc->adjust.curves[3].size(), 3u);
    TestSupport::pump();
    canvas.grab().toImage().save(QString::fromStdString((pictures() / "curves-editor.png").string()));
}

TEST_F(CanvasEditingTest, TheCropToolDrawsItsOverlayAndClipsThePictureUnderOtherTools) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    Document& d = *a.doc;
    a.persistSession = false;  // later launches of this process start without it
    d.lookBase = d.look();
    a.setTool(App::Tool::crop);
    ASSERT_TRUE(window->cropOptions && window->cropOptions->isVisible());
    a.cropRatioIndex = 0;
    const double W = double(d.w), H = double(d.h);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(W * 0.2, H * 0.2));
    // A stop on the way, so that the crop has to follow the pointer and not just take its last
    // position.
    move(at(W * 0.5, H * 0.5), Qt::LeftButton);
    move(at(W * 0.8, H * 0.75), Qt::LeftButton);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(W * 0.8, H * 0.75));
    ASSERT_TRUE(d.crop);
    // The drag runs from 0.2 to 0.8 of the width, so the crop starts at 0.2 W and is 0.6 W wide.
    // The width depends on two rounded positions and gets the wider tolerance.
    EXPECT_NEAR(d.crop->x, W * 0.2, 2);
    EXPECT_NEAR(d.crop->w, W * 0.6, 3);
    // The whole drag is one undo step, however many moves it had.
    EXPECT_EQ(d.undoStack.size(), 1u);
    PictureCanvas& c = *window->canvas;
    EXPECT_TRUE(c.cropFrame->isVisible());
    EXPECT_TRUE(c.cropHandles[2]->isVisible());
    // While the crop tool is up and the crop is upright, the picture outside the frame stays
    // visible.
    EXPECT_FALSE(c.tiles->clipped());
    EXPECT_EQ(window->cropSizeLabel->text(), App::cropSizeText(*d.crop));
    grab("canvas-crop-tool");

    // A turn from just outside a corner turns the picture's layers, not the crop's.
    a.setStraightenAngle(4);
    ASSERT_TRUE(d.crop->a);
    EXPECT_NE(c.tiles->transform(), QTransform());
    EXPECT_EQ(c.cropLayer->transform(), QTransform());
    EXPECT_TRUE(c.tiles->clipped());
    EXPECT_TRUE(window->straightenResetButton->isVisible());
    // Counts the turns made so far, so the redraw below can be seen to skip the work when nothing
    // has changed.
    const int turns = c.turns;
    a.drawCrop();
    EXPECT_EQ(c.turns, turns);  // the same angle and size turn nothing again
    grab("canvas-crop-straightened");

    // Leaving the tool takes the frame away but keeps the picture clipped to the crop.
    a.setTool(App::Tool::brush);
    EXPECT_FALSE(c.cropFrame->isVisible());
    EXPECT_TRUE(c.tiles->clipped());
    grab("canvas-crop-applied");
}

TEST_F(CanvasEditingTest, TheCropBarShowsTheCustomNumbersOnlyForTheCustomFormat) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    a.setTool(App::Tool::crop);
    ASSERT_EQ(window->cropRatioButtons.size(), 6u);
    // The last of the six buttons is the custom format; the choice goes to the application and to
    // the stored preferences alike.
    window->cropRatioButtons[5]->click();
    EXPECT_EQ(a.cropRatioIndex, 5);
    EXPECT_EQ(a.prefs.cropRatioIndex, 5);
    TestSupport::pump();
    EXPECT_TRUE(window->cropCustomRow->isVisible());
    auto boxes = window->cropCustomRow->findChildren<UI::TextBox*>();
    // Compared with a plain 2, unlike the vectors elsewhere, because Qt's lists have a signed
    // size.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(), "16");
    // Text that gives no usable ratio: infinite, zero, negative, not a number. Each is refused as
    // it is typed, so the stored width stays at 16.
    for (const char* typed : {"inf", "0", "-2", "abc"}) {
        boxes[0]->setText(typed);
        EXPECT_EQ(a.prefs.cropCustomW, 16.0) << typed;
    }
    // Setting the text is enough to store it; no Enter or change of focus is needed.
    boxes[0]->setText("2.35");
    EXPECT_EQ(a.prefs.cropCustomW, 2.35);
    grab("canvas-crop-bar-custom");
    window->optionsBar->grab().toImage().save(QString::fromStdString((pictures() / "crop-bar.png").string()));
    window->cropRatioButtons[2]->click();
    TestSupport::pump();
    EXPECT_FALSE(window->cropCustomRow->isVisible());
}

TEST_F(CanvasEditingTest, TheLassoLoopMarchesOnTheCanvas) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    Document& d = *a.doc;
    a.setTool(App::Tool::lasso);
    // Stops at 300 degrees with the button still down, so the loop is open and the stroke is alive
    // for the checks below.
    loop(40, 20);
    PictureCanvas& c = *window->canvas;
    ASSERT_TRUE(c.antsBlack && c.antsBlack->isVisible());
    ASSERT_TRUE(window->antsTimer && window->antsTimer->isRunning());
    const double phase = a.antsPhase;
    // The result of the wait is not used, because the check after it tells the same and prints
    // both phases.
    TestSupport::pumpUntil([&] { return a.antsPhase != phase; }, std::chrono::seconds(2));
    EXPECT_NE(a.antsPhase, phase);
    // Pen widths are in picture units, so one pixel on screen is 1 / zoom: at zoom 0.5 the pen
    // must be 2 wide.
    EXPECT_NEAR(c.strokeItem->pen().widthF(), 1 / c.zoom(), 1e-9);
    grab("canvas-lasso-ants");
    App::Key escape{App::vkEscape};
    // Escape ends the stroke without a release: nothing stays painted, and the timer stops with
    // it.
    a.key(escape, true);
    EXPECT_FALSE(a.painting);
    EXPECT_EQ(d.painted, 0);
    EXPECT_FALSE(window->antsTimer->isRunning());
}

TEST_F(CanvasEditingTest, TheZoomToolDragsAndTheMarginsLetEveryCornerReachTheMiddle) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    PictureCanvas& c = *window->canvas;
    // Lets the layout finish first, since the fitted zoom and the margins depend on the view's
    // size.
    TestSupport::pump();
    const double fitted = c.zoom();
    EXPECT_GT(a.marginX, 0);
    a.setTool(App::Tool::zoom);
    const QPoint p(300, 300);
    const QPointF under = c.toPicture(p);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, p);
    move(p + QPoint(50, 0), Qt::LeftButton);
    move(p + QPoint(100, 0), Qt::LeftButton);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, p + QPoint(100, 0));
    // Each pixel dragged to the right multiplies the zoom by 1.01, so 100 pixels give about 2.7
    // times the fitted zoom.
    EXPECT_NEAR(c.zoom(), fitted * std::pow(1.01, 100), fitted * 0.01);
    const QPointF still = c.toPicture(p);
    // The picture point under the press must stay put. The allowance is two viewport pixels,
    // turned into picture units by the new zoom.
    EXPECT_NEAR(still.x(), under.x(), 2 / c.zoom());
    EXPECT_NEAR(still.y(), under.y(), 2 / c.zoom());
    grab("canvas-zoom-drag");
    // The picture's corners can be scrolled to the middle of the view.
    c.view->changeView(0, 0, std::nullopt);
    QPointF shown = c.view->toViewport(QPointF(0, 0));
    EXPECT_NEAR(shown.x(), c.view->viewportWidth() / 2, 1);
    EXPECT_NEAR(shown.y(), c.view->viewportHeight() / 2, 1);
    // Far beyond the end on purpose: the view holds the offset at its largest, which must bring
    // the bottom right corner to the middle.
    c.view->changeView(1e9, 1e9, std::nullopt);
    shown = c.view->toViewport(QPointF(double(a.doc->w), double(a.doc->h)));
    EXPECT_NEAR(shown.x(), c.view->viewportWidth() / 2, 5);
    EXPECT_NEAR(shown.y(), c.view->viewportHeight() / 2, 5);
    grab("canvas-corner-in-the-middle");

    // Clicks of the zoom tool walk the zoom keys' stops, 100, 200, 300, 400 %, and back with Alt.
    a.zoomTo(1);
    TestSupport::pump();
    // The modifiers go with the press alone, since that is where the canvas reads them; the
    // release is sent bare.
    const auto click = [&](Qt::KeyboardModifiers held) {
        QTest::mousePress(viewport(), Qt::LeftButton, held, p);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, p);
        TestSupport::pump();
    };
    for (const double stop : {2.0, 3.0, 4.0}) {
        click({});
        EXPECT_NEAR(c.zoom(), stop, 1e-4);
    }
    EXPECT_EQ(window->zoomLabel->text(), "400%");
    grab("canvas-zoom-400");
    // Alt as the application reads it (an Alt modifier sent through the test's events would
    // stay in the toolkit's state and hold the next launch's session restore back).
    const auto keys = a.host.keyDown;
    a.host.keyDown = [](int vk) { return vk == App::vkMenu; };
    click({});
    EXPECT_NEAR(c.zoom(), 3.0, 1e-4);
    // Puts the host's own key reader back, so Alt does not read as held for the rest of the
    // window's life.
    a.host.keyDown = keys;
}

// The status bar and the inspector tell of the picture open (its name and size, the zoom, the
// masked share and the mark count), and once it is removed, what they told at launch.
TEST_F(CanvasEditingTest, TheReadoutsEmptyWithTheEditor) {
    // Not openScan(): the readouts have to be taken once before a picture is open.
    launch();
    ASSERT_EQ(window->app->doc, nullptr);
    ASSERT_TRUE(window->app->filmstrip.strip.empty());
    MainWindow& w = *window;
    // Hidden blocks are all noted as "(hidden)", so text left over in a block that is not shown
    // makes no difference.
    const auto readouts = [&] {
        std::vector<std::string> shown;
        for (UI::TextBlock* t : {w.status.data(), w.statusSelected.data(), w.statusMasked.data(), w.zoomLabel.data(),
                                 w.sensitivityReadout.data(), w.maskedLabel.data(), w.markSummary.data(),
                                 w.staleDetectionLabel.data(), w.staleRepairLabel.data(), w.toneSummary.data()})
            shown.push_back(t->shown() ? t->text() : "(hidden)");
        // The canvas scrolls only over a picture.
        for (QScrollBar* bar : {w.canvas->view->horizontalScrollBar(), w.canvas->view->verticalScrollBar()})
            shown.push_back(bar->isVisible() ? "scroll bar" : "(no scroll bar)");
        shown.push_back(w.beforeChip->isVisible() ? "Before chip" : "(no Before chip)");
        shown.push_back(w.previewRepairCheck->enabled ? "Preview Repair" : "(Preview Repair dimmed)");
        return shown;
    };
    const std::vector<std::string> atLaunch = readouts();
    const auto scan = scanFile();
    w.app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan(scan.filename().string()));
    App& a = *w.app;
    const Document& d = *a.doc;
    a.setTool(App::Tool::brush);
    a.brushRadius = 6;
    const double cx = double(d.w) / 2, cy = double(d.h) / 2;
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx, cy));
    for (int k = 1; k <= 10; ++k) move(at(cx + 4 * k, cy + k), Qt::LeftButton);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 40, cy + 10));
    // The mark count arrives separately from the heal, so the wait covers both.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.healing && w.markSummary->shown(); }));
    w.canvas->view->changeView(std::nullopt, std::nullopt, 8.21);
    TestSupport::pump();
    EXPECT_EQ(w.zoomLabel->text(), "821%");
    EXPECT_EQ(w.statusMasked->text().rfind("masked ", 0), 0u) << w.statusMasked->text();
    EXPECT_EQ(w.markSummary->text().rfind("1 mark", 0), 0u) << w.markSummary->text();
    // Guards the comparisons further down: they would mean nothing if the readouts never changed.
    EXPECT_NE(readouts(), atLaunch);
    grab("canvas-readouts-open");

    // Fitted, the picture's margins let its corners reach the middle: they go with it.
    a.zoomFit();
    TestSupport::pump();
    // A count asked for just before the picture goes must not land after it.
    a.refreshMarkStats();
    a.filmstrip.removeCurrentFromStrip();
    TestSupport::pump();
    EXPECT_EQ(a.doc, nullptr);
    // Compared twice: at once, for what the removal itself clears, and again after settling, for a
    // late answer that would write over the emptied readouts.
    EXPECT_EQ(readouts(), atLaunch);
    ASSERT_TRUE(TestSupport::settle());
    EXPECT_EQ(readouts(), atLaunch);
    EXPECT_FALSE(w.previewRepairCheck->enabled);  // nothing to compare, at launch as now
    grab("canvas-readouts-empty");
}
