// A working day in the real window, grabbed to PNG at each step ("day-…" beside the other window
// grabs, named with the screen's pixel ratio): the launch, a roll of three dusty scans, Detect
// with the marks shown, Repair, undo, the before view, the inspector's panels, Settings, the hot
// folder window, the export dialog, a question, the roll emptied again, and the window at a
// laptop's and a large monitor's size. Run it under QT_SCALE_FACTOR to see other pixel ratios.

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

#include "App/Window/ExportViews.h"
#include "App/Window/HotFolderViews.h"
#include "App/Window/SettingsSheet.h"
#include "Platform/Base/Format.h"
#include "WindowFixture.h"

using namespace WindowFixture;
namespace fs = std::filesystem;

namespace {

// Dark film (hills under a dim sky, grain) with white specks of dust and one hair: what the
// test detector (bright on dark) marks and the repair fills.
void writeDustyFilm(const fs::path& path, uint32_t w, uint32_t h, uint32_t seed) {
    ImageFixtures::PngSpec spec;
    spec.width = w;
    spec.height = h;
    ImageFixtures::Bytes rows(size_t(w) * h * 3);
    // Unsigned arithmetic wraps, so each seed gives its own repeatable sequence: the same seed and
    // size draw the same picture on every run.
    uint32_t s = seed * 2654435761u + 1;
    // Takes bits 16 to 30 of the state, a value from 0 to 32767, because the low bits of such a
    // generator repeat after short cycles.
    const auto next = [&] {
        s = s * 1103515245u + 12345u;
        return (s >> 16) & 0x7FFF;
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            // The two sines move the ridge by at most 0.12, so it stays between 0.43 and 0.67 and
            // the division by 1 - ridge below can't reach zero.
            const double ridge = 0.55 + 0.08 * std::sin(fx * 7.0 + seed) + 0.04 * std::sin(fx * 19.0);
            // One draw per pixel, from -7.5 to 7.5. The dust draws come from the same sequence
            // afterwards, so its places change with the picture's size as well as the seed.
            const double grain = double(next() & 15) - 7.5;
            double r, g, b;
            if (fy < ridge) {
                r = 62 + 20 * fy, g = 70 + 18 * fy, b = 92 - 6 * fy;
            } else {
                const double t = (fy - ridge) / (1 - ridge);
                r = 70 - 30 * t + 8 * std::sin(fx * 60), g = 60 - 26 * t, b = 40 - 18 * t;
            }
            const size_t i = (size_t(y) * w + x) * 3;
            rows[i] = uint8_t(std::clamp(r + grain, 0.0, 255.0));
            rows[i + 1] = uint8_t(std::clamp(g + grain, 0.0, 255.0));
            rows[i + 2] = uint8_t(std::clamp(b + grain, 0.0, 255.0));
        }
    // Signed coordinates let a speck hang over an edge: the pixels outside are skipped before the
    // index is formed. Radius 0 paints a single pixel. The value 245 stands far above the film,
    // which stays below 100 even with grain.
    const auto dot = [&](int64_t cx, int64_t cy, int64_t radius) {
        for (int64_t dy = -radius; dy <= radius; ++dy)
            for (int64_t dx = -radius; dx <= radius; ++dx) {
                const int64_t x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= int64_t(w) || y >= int64_t(h) || dx * dx + dy * dy > radius * radius) continue;
                const size_t i = (size_t(y) * w + size_t(x)) * 3;
                rows[i] = rows[i + 1] = rows[i + 2] = 245;
            }
    };
    for (int k = 0; k < 40; ++k) dot(next() % w, next() % h, 1 + next() % 4);
    // The hair starts between 0.2 and 0.7 of each side. At a width of 1800 that is 360 to 1259, so
    // its last pixel lies at 1418 at most. Both sides must be at least 2, or the remainder would
    // divide by zero.
    const double hx = 0.2 * w + next() % (w / 2), hy = 0.2 * h + next() % (h / 2);
    for (int t = 0; t < 160; ++t) dot(int64_t(hx + t), int64_t(hy + 18 * std::sin(t / 25.0)), 0);
    ImageFixtures::writePng(path, spec, rows);
}

class WorkingDayTour : public Launched {
protected:
    // Runs after TearDown has destroyed the window, so a session written while it closed is
    // removed too. The error code keeps an absent file from throwing.
    ~WorkingDayTour() override {
        std::error_code ec;
        for (const char* name : {"session.json", "session.json.bak"}) fs::remove(dataDir_ / name, ec);
    }
    std::string ratio() const {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return Text::format("%.2f", screen ? screen->devicePixelRatio() : 1.0);
    }
    // The ratio in the name keeps runs at different scales apart, as in day-1.00-01-launch.png.
    fs::path shot(const std::string& step) { return grab("day-" + ratio() + "-" + step); }
    // The fixture's grab takes only the main window; this one serves a window of its own.
    void shotOf(QWidget* widget, const std::string& step) {
        TestSupport::pump();
        widget->grab().toImage().save(QString::fromStdString((pictures() / ("day-" + ratio() + "-" + step + ".png")).string()));
    }
    // False means the work was still running after 120 seconds, so callers assert the result
    // before they go on.
    bool idle() {
        return TestSupport::pumpUntil([&] { return !window->app->busy; }, std::chrono::seconds(120));
    }
    void size(int width, int height) {
        window->window->resize(width, height);
        TestSupport::pump();
    }
};

}  // namespace

TEST_F(WorkingDayTour, TheWindowThroughADay) {
    Prefs prefs;
    prefs.secondPass = false;  // the second look lands on its own time
    prefs.folds["HOT FOLDER"] = true;
    prefs.folds["TONE"] = true;
    // The model folder is set in the hook that runs before onLaunched, because the models start
    // warming with the launch.
    MainWindow& w = launch({}, true, prefs, [](MainWindow& m) { m.app->runs.modelFolder = TestSupport::fixture("models"); });
    shot("01-launch");
    // Kept for the comparison at the end, which needs the window back at this size.
    const QImage launchCanvas = w.pictureArea->asWidget()->grab().toImage();

    std::vector<std::string> roll;
    for (uint32_t k = 1; k <= 3; ++k) {
        const auto scan = TestSupport::suiteHome() / Text::format("day-%02u.png", k);
        writeDustyFilm(scan, 1800, 1200, k);
        roll.push_back(scan.string());
    }
    w.app->openPaths(roll, false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath && w.canvas->tilesShown() > 0; },
                                       std::chrono::seconds(30)));
    // An open scan doesn't mean the models are loaded, and detection below runs on them.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->runs.models != nullptr; }, std::chrono::seconds(60)));
    ASSERT_TRUE(idle());
    shot("02-roll");

    w.app->runDetect(false);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(w.app->doc->prob.has());
    shot("03-detected");

    w.app->runRepair();
    ASSERT_TRUE(idle());
    shot("04-repaired");
    w.app->undo();
    TestSupport::pump();
    shot("05-undone");
    // Brings the undone repair back first, so that the before view has a repair to leave out.
    w.app->redo();
    w.app->togglePreviewRepair();
    TestSupport::pump();
    shot("06-before");
    w.app->togglePreviewRepair();

    // The inspector's panels, scrolled down one after another.
    size(1440, 1400);
    shot("07-inspector-open");
    size(1440, 900);
    // Measured only after the height is back at 900, since the viewport's height sets the furthest
    // offset: a stack of 2000 in a view of 800 would end at 1200.
    const double end = w.inspectorStack->height() - w.inspectorView->viewportHeight();
    w.inspectorView->changeView(NAN, end / 2);
    shot("08-inspector-middle");
    w.inspectorView->changeView(NAN, end);
    shot("09-inspector-end");
    w.inspectorView->changeView(NAN, 0);

    w.app->settings.openSettings({});
    TestSupport::pump();
    ASSERT_TRUE(w.settings);
    for (const auto& [id, button] : w.settings->settingsTabButtons) {
        button->onClick();
        TestSupport::pump();
        shot("10-settings-" + id);
    }
    w.app->host.closeSettings();
    TestSupport::pump();

    w.showHotFolderWindow();
    TestSupport::pump();
    ASSERT_TRUE(w.hotViews && w.hotViews->window);
    w.hotViews->window->resize(1100, 760);
    shotOf(w.hotViews->window.get(), "11-hot-folder");
    w.hotViews->window->close();
    TestSupport::pump();

    ExportViews::Host views;
    views.sheets = w.sheets.get();
    views.builder = w.builder.get();
    w.app->exporter.exportPending = {roll[0], roll[1]};
    ExportViews::ExportDialogView::show(w.app, views);
    TestSupport::pump();
    shot("12-export");
    w.sheets->closeSheet();
    w.app->exporter.exportPending.clear();
    TestSupport::pump();

    // The answer's callback does nothing, so the roll stays whole until removeFromList below.
    w.app->ask(App::Question{"Remove 3 images from the list?", "The files stay on the disk.", {"Remove", "Cancel"}},
               [](const std::shared_ptr<App>&, int) {});
    TestSupport::pump();
    shot("13-question");
    w.sheets->closeSheet();
    TestSupport::pump();

    size(1280, 800);
    shot("14-laptop");
    size(2560, 1440);
    shot("15-large");
    size(1440, 900);

    // The third flip of this switch, so the list is emptied with the preview changed, and the
    // comparison below also shows that this leaves no trace on the empty canvas.
    w.app->togglePreviewRepair();
    w.app->filmstrip.removeFromList(roll);
    TestSupport::pump();
    ASSERT_EQ(w.app->doc, nullptr);
    shot("16-emptied");
    const QImage emptied = w.pictureArea->asWidget()->grab().toImage();
    EXPECT_EQ(emptied, launchCanvas);
}
