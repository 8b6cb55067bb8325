// The image grid and the session browser in the real window on the offscreen platform.

#include <filesystem>

#include "../Runs/RunFixtures.h"
#include "App/Strip/SessionStore.h"
#include "App/Controls/Pal.h"
#include "WindowFixture.h"

using namespace WindowFixture;
namespace fs = std::filesystem;

namespace {

class GridWindow : public Launched {
protected:
    std::vector<std::string> roll(size_t n, const std::string& stem) {
        std::vector<std::string> out;
        const fs::path made = TestSupport::suiteHome() / ("grid-" + stem);
        fs::create_directories(made);
        for (size_t i = 0; i < n; ++i) {
            const fs::path p = made / (stem + "-" + std::to_string(i) + ".png");
            writeScan(p, i % 3 == 2 ? 80 : 120, i % 3 == 2 ? 120 : 80, i == 1);
            out.push_back(fs::canonical(p).string());
        }
        return out;
    }
    MainWindow& opened(const std::vector<std::string>& scans) {
        std::error_code ec;
        for (const char* name : {"session.json", "sessions", "saved"}) fs::remove_all(dataDir_ / name, ec);
        Prefs prefs;
        prefs.secondPass = false;
        MainWindow& w = launch(scans, true, prefs);
        EXPECT_TRUE(TestSupport::pumpUntil([&] { return w.app->doc && !w.app->loadingPath; }, std::chrono::seconds(30)));
        EXPECT_TRUE(TestSupport::pumpUntil([&] { return w.app->thumbs.size() >= scans.size() && !w.app->fetchingThumbs; },
                                           std::chrono::seconds(30)));
        return w;
    }
};

}  // namespace

TEST_F(GridWindow, TheGridShowsEveryImageAndOpensThePick) {
    const auto scans = roll(7, "grid");
    MainWindow& w = opened(scans);
    w.app->setGrid(true);
    TestSupport::pump();
    EXPECT_TRUE(w.gridView->shown());
    EXPECT_FALSE(w.pictureArea->shown());
    EXPECT_EQ(w.gridCells.size(), scans.size());
    EXPECT_EQ(w.gridCount->text(), "7 images");
    EXPECT_GE(w.app->gridColumns(), 4);
    // The picked cell is ringed in the accent colour; a thumbnail wider than tall fills the width.
    const auto& first = *w.gridCells.at(scans[0]);
    EXPECT_EQ(first.ring->borderBrush(), Pal::accent);
    grab("grid");

    // Ctrl-clicks add cells; the bar counts them.
    w.app->gridPressMods = {true, false};
    w.app->gridClick(scans[3]);
    w.app->gridClick(scans[4]);
    TestSupport::pump();
    EXPECT_EQ(w.gridSelCount->text(), "· 3 selected");
    grab("grid-selected");

    // The grid's filter box filters the filmstrip too, in one rebuild.
    w.gridFilterBox->setText("grid-1");
    TestSupport::pump();
    EXPECT_EQ(w.filterBox->text(), "grid-1");
    EXPECT_EQ(w.gridCells.size(), 1u);
    EXPECT_EQ(w.gridCount->text(), "1 of 7 images");
    w.gridFilterBox->setText("");
    TestSupport::pump();

    // A double-click on a cell closes the grid and opens that image.
    w.app->gridDoubleClick(scans[5]);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !w.app->gridOn && w.app->doc && w.app->doc->path == scans[5] && !w.app->loadingPath; }));
    EXPECT_FALSE(w.gridView->shown());
    EXPECT_TRUE(w.pictureArea->shown());

    // Two images to repair again: the chip over the filmstrip shows only them while its filter is on.
    w.app->filmstrip.reRepair = {scans[0], scans[1]};
    w.app->filmstrip.reRepairFilterOn = true;
    w.rebuildStrip();
    TestSupport::pump();
    EXPECT_TRUE(w.reRepairChipView->shown());
    EXPECT_EQ(w.stripCells.size(), 2u);
    grab("rerepair-chip");
    // Its close button shows every image again.
    UI::Button* close = nullptr;
    for (auto* b : w.reRepairChipView->findChildren<UI::Button*>())
        if (b->toolTip().toStdString() == "Show every image" && b->parent() == w.reRepairChipView.data()) close = b;
    ASSERT_NE(close, nullptr);
    close->onClick();
    TestSupport::pump();
    EXPECT_FALSE(w.app->filmstrip.reRepairFilterOn);
    EXPECT_EQ(w.stripCells.size(), scans.size());
}

TEST_F(GridWindow, TheSessionBrowserListsSavedAndRecentSessions) {
    const auto first = roll(3, "roll-a");
    MainWindow& w = opened(first);
    w.app->filmstrip.showSessionBrowser();
    TestSupport::pump();
    ASSERT_TRUE(w.browserOpen());
    grab("sessions-empty");
    w.hideSessionBrowser();

    EXPECT_EQ(w.app->filmstrip.storeSessionAs("Holiday"), "");
    w.app->filmstrip.newSession();  // archives the roll into the history
    TestSupport::pump();
    ASSERT_EQ(SessionStore::history().size(), 1u);
    ASSERT_EQ(SessionStore::saved().size(), 1u);
    const size_t layersBefore = w.rootGrid->children().size() - (w.browserLayer ? 1 : 0);
    w.app->filmstrip.showSessionBrowser();
    w.app->filmstrip.showSessionBrowser();  // the earlier overlay goes, it does not pile up
    TestSupport::pump();
    size_t layers = 0;
    for (UI::Element* child : w.rootGrid->children())
        if (w.browserLayer && child == static_cast<UI::Element*>(w.browserLayer.data())) ++layers;
    EXPECT_EQ(layers, 1u);
    EXPECT_EQ(w.rootGrid->children().size(), layersBefore + 1) << "one browser overlay, not one per showing";
    grab("sessions");

    // Esc hides it; a tap on the recent card opens that session.
    App::Key esc;
    esc.vk = App::vkEscape;
    w.app->key(esc, true);
    EXPECT_FALSE(w.browserOpen());
    w.app->filmstrip.showSessionBrowser();
    TestSupport::pump();
    const auto recent = SessionStore::history().front();
    UI::Border* card = nullptr;
    for (auto* b : w.browserLayer->findChildren<UI::Border*>())
        if (b->toolTip().toStdString() == recent.title) card = b;
    ASSERT_NE(card, nullptr);
    UI::PointerEvent tap;
    card->onTapped(tap);
    ASSERT_TRUE(TestSupport::pumpUntil(
        [&] { return w.app->filmstrip.strip.size() == first.size() && w.app->doc && !w.app->loadingPath; }));
    EXPECT_FALSE(w.browserOpen());
    EXPECT_EQ(w.app->statusSaid, "Opened a session of 3 images.");
}
