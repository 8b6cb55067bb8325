// The real main window on the offscreen platform: the empty start, a small scan opened, the
// menus' enabled states, the keys, the terms gate and the quit guard, with grabs to PNG.

#include "App/Canvas/PictureCanvas.h"
#include "App/Window/Pal.h"
#include "WindowFixture.h"

using namespace WindowFixture;

class MainWindowTest : public Launched {};

TEST_F(MainWindowTest, EmptyWindowAndScanWindowAreGrabbed) {
    launch();
    grab("empty-window");
    const auto scan = TestSupport::suiteHome() / "frame-01.png";
    writeScan(scan, 1600, 1067);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("frame-01.png"));
    grab("scan-window");
}

TEST_F(MainWindowTest, LooksOfSheetsMenusAndBars) {
    launch({}, false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->termsGateUp; }));
    grab("terms-gate");
    window->app->acceptTerms();
    TestSupport::pump();
    const auto scan = TestSupport::suiteHome() / "frame-02.png";
    writeScan(scan, 2400, 1600);
    window->app->openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("frame-02.png"));
    window->app->setTool(App::Tool::clone);
    window->app->ringAt = std::make_pair(900.0, 700.0);
    window->canvas->placeRing();
    grab("clone-tool");
    window->app->setTool(App::Tool::heal);
    grab("heal-ring");
    for (const char* name : {"File", "View", "Image"}) {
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
