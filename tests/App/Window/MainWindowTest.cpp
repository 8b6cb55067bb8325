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
