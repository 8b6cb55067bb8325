// The filmstrip in the real window on the offscreen platform: a roll opened from the command
// line fills the strip with a cell per image, their thumbnails arriving one by one; the session
// comes back in the next launch; a filter that hides every image says so. Grabs go beside the
// other window grabs.

#include <filesystem>

#include "../Runs/RunFixtures.h"
#include "App/Strip/SessionFile.h"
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
    ASSERT_GE(w.app->filmstrip.strip.size(), scans.size());
    EXPECT_EQ(w.stripCells.size(), w.app->filmstrip.strip.size());
    EXPECT_EQ(w.stripPanel->children().size(), w.app->filmstrip.strip.size());
    grab("filmstrip");

    // A second image selected with Ctrl: two rings and the count in the status bar.
    w.app->filmstrip.stripClick(w.app->filmstrip.strip[2].path, true, false);
    TestSupport::pump();
    EXPECT_EQ(w.statusSelected->text(), "2 selected");
    grab("filmstrip-selected");

    // A filter that hides everything says so.
    w.filterBox->setText("no-such-frame");
    TestSupport::pump();
    EXPECT_EQ(w.stripPanel->children().size(), 2u);
    EXPECT_EQ(w.filterCount->text(), "0/" + std::to_string(w.app->filmstrip.strip.size()));
    grab("filmstrip-no-match");
    w.filterBox->setText("");
    TestSupport::pump();

    // The session was written as the roll opened; the next launch brings the strip back.
    const size_t count = w.app->filmstrip.strip.size();
    TearDown();
    launch({}, true, prefs);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->doc && !window->app->loadingPath; }));
    EXPECT_EQ(window->app->filmstrip.strip.size(), count);
    EXPECT_FALSE(fs::exists(Filmstrip::restoreMarker()));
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
    EXPECT_EQ(w.app->filmstrip.missingPaths().size(), 2u);
    grab("missing-files");

    w.app->filmstrip.copyMissingPaths(w.app->filmstrip.missingPaths());
    EXPECT_EQ(w.app->statusSaid, "Copied 2 paths.");
    w.app->filmstrip.forgetMissing(w.app->filmstrip.missingPaths());
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    ASSERT_EQ(w.app->filmstrip.strip.size(), 1u);
    EXPECT_EQ(w.app->filmstrip.strip[0].path, scans[0]);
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
    ASSERT_GE(w.app->filmstrip.strip.size(), 3u);
    const std::string open = w.app->doc->path;
    std::string other;
    for (const auto& e : w.app->filmstrip.strip)
        if (e.path != open && other.empty()) other = e.path;

    // The export question about the open picture; the picture removed under it.
    w.app->exporter.beginExport({open}, false);  // no repair yet: the question
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    grab("sheet-about-removed-before");
    w.app->filmstrip.removeFromList({open});
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    EXPECT_TRUE(w.app->exporter.exportPending.empty());
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }, std::chrono::seconds(30)));

    // The export sheet over two pictures, and a question about a third waiting behind it.
    const std::string now = w.app->doc->path;
    std::string third;
    for (const auto& e : w.app->filmstrip.strip)
        if (e.path != now && e.path != other) third = e.path;
    w.app->exporter.exportPending = {now, other};
    w.app->host.showExportDialog();
    w.app->exporter.beginExport({third.empty() ? now : third}, false);
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    EXPECT_EQ(w.sheets->queue().waitingCount(), 1u);
    const auto before = w.sheets->queue().current();
    w.app->filmstrip.removeFromList({other});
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
    for (const auto& e : w.app->filmstrip.strip) EXPECT_NE(e.path, other);
}

// A long roll: only the cells in or near the view are built, spacers as long as the others
// stand in for them (so the built cells sit exactly where the whole strip would put them), the
// rest are built as they scroll into view, and a thumbnail that lands draws its own cell again
// and no other.
TEST_F(FilmstripWindow, ALongRollBuildsTheCellsInViewAndOneCellPerThumbnail) {
    const fs::path folder = TestSupport::suiteHome() / "long-roll";
    fs::create_directories(folder);
    std::vector<std::string> scans;
    for (int i = 0; i < 150; ++i) {
        const fs::path p = folder / ("long-" + std::to_string(1000 + i) + ".png");
        if (!fs::exists(p)) RunFixtures::writeDustyScan(p, 60, 40);
        scans.push_back(fs::canonical(p).string());
    }
    Prefs prefs;
    prefs.secondPass = false;
    MainWindow& w = launch(scans, true, prefs);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }, std::chrono::seconds(30)));
    ASSERT_TRUE(thumbsIn(scans.size()));
    TestSupport::pump();
    ASSERT_EQ(w.stripCells.size(), scans.size());
    ASSERT_EQ(w.stripOrder.size(), scans.size());
    const auto builtCells = [&] {
        size_t n = 0;
        for (const auto& [path, cached] : w.stripCells) n += cached.cell ? 1 : 0;
        return n;
    };
    const size_t firstBuilt = builtCells();
    EXPECT_GT(firstBuilt, 5u);
    EXPECT_LT(firstBuilt, scans.size() / 2);
    EXPECT_LT(w.stripPanel->children().size(), scans.size() / 2);
    grab("filmstrip-long-roll");

    // Every built cell is where the sum of the lengths before it says.
    const auto placedRight = [&] {
        double pos = MainWindow::kStripPadding;
        for (const std::string& path : w.stripOrder) {
            const auto& c = w.stripCells.at(path);
            if (c.cell) {
                EXPECT_NEAR(c.cell->asWidget()->y(), pos, 0.5) << path;
                EXPECT_NEAR(c.cell->actualHeight(), c.extent, 0.5) << path;
            }
            pos += c.extent + MainWindow::kStripSpacing;
        }
    };
    placedRight();

    // Scrolled to the end, the last cells are built where their spacer was.
    // A turn builds what its share of time allows, so a busy machine takes a few turns.
    w.stripScroll->changeView(NAN, 1e9);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return bool(w.stripCells.at(w.stripOrder.back()).cell); }));
    TestSupport::pumpUntil([&] { return !w.stripLayoutQueued; });
    TestSupport::pump();  // and laid out
    EXPECT_GT(builtCells(), firstBuilt);
    placedRight();
    grab("filmstrip-long-roll-end");

    // A thumbnail made again (as after a repair) draws its own cell and no other.
    const std::string& again = w.stripOrder[w.stripOrder.size() - 2];
    const std::string& neighbour = w.stripOrder[w.stripOrder.size() - 3];
    const QPointer<UI::StackPanel> before = w.stripCells.at(again).cell, other = w.stripCells.at(neighbour).cell;
    ASSERT_TRUE(before && other);
    Thumb t = w.app->thumbs.at(again);
    w.app->thumbs.erase(again);
    w.app->thumbLanded(again, std::move(t));
    TestSupport::pump();
    EXPECT_FALSE(before);  // deleted: drawn again
    EXPECT_TRUE(w.stripCells.at(again).cell);
    EXPECT_EQ(w.stripCells.at(neighbour).cell.data(), other.data());
    placedRight();
}

// Files that are there but hold no picture (text named .tif, a TIFF cut short, an empty PNG)
// leave the filmstrip and the session as their reads fail, with one notice naming them all; the
// open read of the first of them asks no question either, and nothing tries them again.
TEST_F(FilmstripWindow, UnreadableFilesLeaveTheRollWithOneNotice) {
    const fs::path folder = TestSupport::suiteHome() / "unreadable";
    fs::create_directories(folder);
    const fs::path notes = folder / "notes.tif", cut = folder / "cut.tif", empty = folder / "empty.png";
    TestSupport::writeText(notes, "these are not pixels\n");
    {
        ImageFixtures::TiffSpec spec;
        spec.width = 200;
        spec.height = 150;
        spec.samples = 3;
        spec.photometric = PHOTOMETRIC_RGB;
        spec.rowsPerStrip = 150;
        ImageFixtures::writeTiff(cut, spec, ImageFixtures::Bytes(200 * 150 * 3, 90));
        fs::resize_file(cut, fs::file_size(cut) / 3);
    }
    TestSupport::writeText(empty, "");
    const auto good = roll(2);
    const std::vector<std::string> scans = {fs::canonical(notes).string(), good[0], fs::canonical(cut).string(),
                                            good[1], fs::canonical(empty).string()};
    fs::remove(dataDir_ / "session.json");
    Prefs prefs;
    prefs.secondPass = false;
    MainWindow& w = launch(scans, true, prefs);
    // The first of them is read to be opened: it fails, and goes like the others.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->filmstrip.strip.size() == 2 && w.noticeChip->shown(); },
                                       std::chrono::seconds(30)))
        << w.app->filmstrip.strip.size() << " left; " << w.app->statusSaid;
    EXPECT_FALSE(w.sheets->sheetOpen());
    EXPECT_EQ(w.noticeText->text(),
              "Couldn't open 3 files, so they were taken out of the filmstrip: notes.tif, cut.tif, empty.png.");
    EXPECT_EQ(w.app->filmstrip.strip[0].path, good[0]);
    EXPECT_EQ(w.app->filmstrip.strip[1].path, good[1]);
    // The image that took the unreadable one's place opens.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }, std::chrono::seconds(30)));
    EXPECT_EQ(w.app->doc->path, good[0]);
    ASSERT_TRUE(thumbsIn(2));
    TestSupport::pump();
    EXPECT_EQ(w.stripCells.size(), 2u);
    const std::string title = w.window->title();
    EXPECT_EQ(title.substr(title.rfind(" · ")), " · 2 images") << "the title counts what is left: " << title;
    EXPECT_FALSE(w.app->fetchingThumbs);  // nothing is read again
    const std::string session = TestSupport::readText(dataDir_ / "session.json");
    for (const fs::path& bad : {notes, cut, empty}) EXPECT_EQ(session.find(bad.filename().string()), std::string::npos);
    grab("filmstrip-unreadable-taken-out");

    // One more dropped later: its own notice, with the reason.
    const fs::path late = folder / "late.png";
    TestSupport::writeText(late, "PNG? no");
    w.noticeChip->setShown(false);
    w.app->openPaths({good[0], fs::canonical(late).string()}, false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return w.noticeChip->shown(); }, std::chrono::seconds(30)));
    EXPECT_EQ(w.noticeText->text().rfind("Couldn't open late.png: ", 0), 0u) << w.noticeText->text();
    EXPECT_NE(w.noticeText->text().find("It was taken out of the filmstrip."), std::string::npos);
    EXPECT_EQ(w.app->filmstrip.strip.size(), 2u);
}
