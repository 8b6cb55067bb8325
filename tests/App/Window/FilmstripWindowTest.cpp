// The filmstrip in the real window on the offscreen platform: a roll opened from the command
// line fills the strip with a cell per image, their thumbnails arriving one by one; the session
// comes back in the next launch; a filter that hides every image says so. Grabs go beside the
// other window grabs.

#include <filesystem>

#include "../Runs/RunFixtures.h"
#include "App/Strip/SessionFile.h"
#include "App/Window/ExportViews.h"
#include "WindowFixture.h"

using namespace WindowFixture;
namespace fs = std::filesystem;

namespace {

class FilmstripWindow : public Launched {
protected:
    // Real scans from the shared data when they are there, else small dusty ones.
    std::vector<std::string> roll(size_t n) {
        std::vector<std::string> out;
        const fs::path shared = fs::path(QUENBY_SOURCE_DIR) / ".." / "shared" / "data" / "clean";
        std::error_code ec;
        if (fs::is_directory(shared, ec)) {
            std::vector<fs::path> found;
            for (const auto& item : fs::directory_iterator(shared))
                if (item.path().extension() == ".png") found.push_back(item.path());
            std::sort(found.begin(), found.end());
            for (size_t i = 0; i < found.size() && out.size() < n; ++i) out.push_back(fs::canonical(found[i]).string());
        }
        const fs::path made = TestSupport::suiteHome() / "roll";
        fs::create_directories(made);
        for (size_t i = out.size(); i < n; ++i) {
            const fs::path p = made / ("frame-" + std::to_string(i) + ".png");
            RunFixtures::writeDustyScan(p, 120, 80);
            out.push_back(fs::canonical(p).string());
        }
        return out;
    }
    bool thumbsIn(size_t n) {
        return TestSupport::pumpUntil([&] { return window->app->thumbs.size() >= n && !window->app->fetchingThumbs; },
                                      std::chrono::seconds(30));
    }
};

}  // namespace

TEST_F(FilmstripWindow, ARollFillsTheStripAndComesBackNextLaunch) {
    fs::remove(dataDir_ / "session.json");
    const auto scans = roll(8);
    Prefs prefs;
    prefs.secondPass = false;
    MainWindow& w = launch(scans, true, prefs);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }, std::chrono::seconds(30)))
        << w.app->statusSaid;
    ASSERT_TRUE(thumbsIn(scans.size()));
    TestSupport::pump();
    ASSERT_GE(w.app->strip.size(), scans.size());
    EXPECT_EQ(w.stripCells.size(), w.app->strip.size());
    EXPECT_EQ(w.stripPanel->children().size(), w.app->strip.size());
    grab("filmstrip");

    // A second image selected with Ctrl: two rings and the count in the status bar.
    w.app->stripClick(w.app->strip[2].path, true, false);
    TestSupport::pump();
    EXPECT_EQ(w.statusSelected->text(), "2 selected");
    grab("filmstrip-selected");

    // A filter that hides everything says so.
    w.filterBox->setText("no-such-frame");
    TestSupport::pump();
    EXPECT_EQ(w.stripPanel->children().size(), 2u);
    EXPECT_EQ(w.filterCount->text(), "0/" + std::to_string(w.app->strip.size()));
    grab("filmstrip-no-match");
    w.filterBox->setText("");
    TestSupport::pump();

    // The session was written as the roll opened; the next launch brings the strip back.
    const size_t count = w.app->strip.size();
    TearDown();
    launch({}, true, prefs);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->doc && !window->app->loadingPath; }));
    EXPECT_EQ(window->app->strip.size(), count);
    EXPECT_FALSE(fs::exists(App::restoreMarker()));
    EXPECT_EQ(window->app->statusSaid, "Restored session: " + std::to_string(count) + " images");
}

// A restored session whose files went away: the notice, then the sheet listing them; Forget
// drops them from the session and leaves the rest open.
TEST_F(FilmstripWindow, MissingFilesAreListedAndForgotten) {
    fs::remove(dataDir_ / "session.json");
    const fs::path folder = TestSupport::suiteHome() / "moving";
    fs::create_directories(folder);
    std::vector<std::string> scans;
    for (int i = 0; i < 3; ++i) {
        const fs::path p = folder / ("moved-" + std::to_string(i) + ".png");
        RunFixtures::writeDustyScan(p, 120, 80);
        scans.push_back(fs::canonical(p).string());
    }
    Prefs prefs;
    prefs.secondPass = false;
    launch(scans, true, prefs);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->doc && !window->app->loadingPath; }));
    TearDown();
    fs::remove(scans[1]);
    fs::remove(scans[2]);

    MainWindow& w = launch({}, true, prefs);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.sheets && w.sheets->sheetOpen(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }));
    EXPECT_EQ(w.app->missingPaths().size(), 2u);
    grab("missing-files");

    w.app->copyMissingPaths(w.app->missingPaths());
    EXPECT_EQ(w.app->statusSaid, "Copied 2 paths.");
    w.app->forgetMissing(w.app->missingPaths());
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    ASSERT_EQ(w.app->strip.size(), 1u);
    EXPECT_EQ(w.app->strip[0].path, scans[0]);
    EXPECT_EQ(w.app->statusSaid, "Forgot 2 missing files. Their brush edits stay saved with the images.");
}

// A question or sheet about a picture goes, unanswered, when the picture leaves the list: the
// export sheet never exports a removed file, and a question waiting behind it comes up in turn.
TEST_F(FilmstripWindow, ASheetAboutARemovedPictureGoesUnanswered) {
    const auto scans = roll(3);
    Prefs prefs;
    prefs.secondPass = false;
    MainWindow& w = launch(scans, true, prefs);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }, std::chrono::seconds(30)));
    ASSERT_GE(w.app->strip.size(), 3u);
    const std::string open = w.app->doc->path;
    std::string other;
    for (const auto& e : w.app->strip)
        if (e.path != open && other.empty()) other = e.path;

    // The export question about the open picture; the picture removed under it.
    w.app->beginExport({open}, false);  // no repair yet: the question
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    grab("sheet-about-removed-before");
    w.app->removeFromList({open});
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    EXPECT_TRUE(w.app->exportPending.empty());
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }, std::chrono::seconds(30)));

    // The export sheet over two pictures, and a question about a third waiting behind it.
    const std::string now = w.app->doc->path;
    std::string third;
    for (const auto& e : w.app->strip)
        if (e.path != now && e.path != other) third = e.path;
    // The dialog as the export bar puts it up (the window does not connect it yet).
    ExportViews::Host views;
    views.sheets = w.sheets.get();
    views.builder = w.builder.get();
    w.app->host.showExportDialog = [&] { ExportViews::ExportDialogView::show(w.app, views); };
    w.app->exportPending = {now, other};
    w.app->host.showExportDialog();
    w.app->beginExport({third.empty() ? now : third}, false);
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    EXPECT_EQ(w.sheets->queue().waitingCount(), 1u);
    const auto before = w.sheets->queue().current();
    w.app->removeFromList({other});
    TestSupport::pump();
    // The waiting question (its picture still listed) comes up in the export sheet's place.
    EXPECT_FALSE(w.app->busy);
    EXPECT_EQ(w.sheets->queue().waitingCount(), 0u);
    ASSERT_TRUE(w.sheets->sheetOpen());
    EXPECT_NE(w.sheets->queue().current(), before);
    grab("sheet-about-removed-after");
    w.sheets->closeSheet();
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    for (const auto& e : w.app->strip) EXPECT_NE(e.path, other);
}
