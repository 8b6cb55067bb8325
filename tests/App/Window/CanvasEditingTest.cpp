// Strokes on the real canvas: QTest presses, moves and releases on the picture view drive the
// editing commands; grabs of a stroke in progress and of the result go to PNG files.

#include <cmath>

#include <QTest>

#include "App/Canvas/PictureCanvas.h"
#include "App/Panels/CurvesCanvas.h"
#include "WindowFixture.h"

using namespace WindowFixture;

namespace {

// A photograph from the shared data when it is there, else a scan made in code.
std::filesystem::path scanFile() {
    const auto photo = std::filesystem::path(QUENBY_SOURCE_DIR) / ".." / "shared" / "data" / "clean" / "cbsd68-101087.png";
    if (std::filesystem::exists(photo)) return photo;
    const auto made = TestSupport::suiteHome() / "editing-frame.png";
    writeScan(made, 1200, 800);
    return made;
}

}  // namespace

class CanvasEditingTest : public Launched {
protected:
    // Launches the window with the scan open.
    bool openScan() {
        launch();
        const auto scan = scanFile();
        window->app->openPaths({scan.string()}, false);
        return waitForScan(scan.filename().string());
    }
    QWidget* viewport() { return window->canvas->view->viewport(); }
    QPoint at(double x, double y) { return window->canvas->view->toViewport({x, y}).toPoint(); }
    void move(QPoint p, Qt::MouseButtons held) {
        QMouseEvent e(QEvent::MouseMove, p, viewport()->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &e);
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
    for (int k = 1; k <= 10; ++k) move(at(cx + 4 * k, cy + k), Qt::LeftButton);
    EXPECT_TRUE(a.painting);
    EXPECT_GT(d.painted, 0);
    ASSERT_TRUE(a.stroke);
    grab("canvas-brush-stroke");
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 40, cy + 10));
    EXPECT_FALSE(a.painting);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.healing; }));
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Heal");
    EXPECT_FALSE(d.touch8->empty());
    grab("canvas-brush-healed");
    a.undo();
    EXPECT_TRUE(d.touch8->empty());
}

TEST_F(CanvasEditingTest, ACloneStrokeCopiesFromItsAltSource) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    Document& d = *a.doc;
    a.setTool(App::Tool::clone);
    a.brushRadius = 10;
    a.cloneSoftness = 0;
    a.cloneSource = std::make_pair(double(d.w) / 4, double(d.h) / 4);
    const double cx = double(d.w) / 2, cy = double(d.h) / 2;
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx, cy));
    for (int k = 1; k <= 8; ++k) move(at(cx + 3 * k, cy), Qt::LeftButton);
    grab("canvas-clone-stroke");
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 24, cy));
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
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 30, cy));
    for (int k = 1; k <= 24; ++k)
        move(at(cx + 30 * std::cos(k * M_PI / 12), cy + 30 * std::sin(k * M_PI / 12)), Qt::LeftButton);
    ASSERT_TRUE(a.stroke);
    grab("canvas-lasso-loop");
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(cx + 30, cy));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.lassoLook && !a.healing && !a.busy; }));
    EXPECT_EQ(d.sweeps.size(), 1u);

    // Two skipped marks, ringed; a right press on one answers it.
    const int64_t mx = d.w / 3, my = d.h / 3;
    VetoedMark m;
    m.box = {mx, my, mx + 6, my + 4};
    m.px = {PixelIndex(my * d.w + mx)};
    m.sc = {200};
    m.whole = true;
    d.vetoed = {m, m};
    d.vetoed[1].box = {2 * mx, my, 2 * mx + 6, my + 4};
    d.prob = FloatPlane(size_t(d.pixels()), 0.f);
    d.showMarks = true;
    window->canvas->drawSkipRings();
    ASSERT_EQ(a.drawnRings.size(), 2u);
    EXPECT_EQ(window->canvas->skipLayer->childItems().size(), 4u);
    grab("canvas-skip-rings");
    QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, at(double(mx) + 3, double(my) + 2));
    ASSERT_TRUE(window->ringMenu);
    EXPECT_TRUE(window->ringMenu->isVisible());
    window->ringMenu->close();
    a.confirmSkipped(0);
    window->canvas->drawSkipRings();
    EXPECT_EQ(a.drawnRings.size(), 1u);
    EXPECT_EQ(window->canvas->skipLayer->childItems().size(), 2u);
}

TEST_F(CanvasEditingTest, TheCurvesCanvasDrawsAndEditsTheChannel) {
    ASSERT_TRUE(openScan());
    App& a = *window->app;
    CurvesCanvas canvas(window->app);
    canvas.show();
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(98, 40));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(98, 40));
    ASSERT_EQ(a.doc->adjust.curves[0].size(), 3u);
    a.curveChannel = 3;
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 110));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 110));
    EXPECT_EQ(a.doc->adjust.curves[3].size(), 3u);
    TestSupport::pump();
    canvas.grab().toImage().save(QString::fromStdString((pictures() / "curves-editor.png").string()));
}
