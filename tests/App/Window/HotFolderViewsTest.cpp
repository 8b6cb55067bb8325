// The hot folder's views in the real window, offscreen: the inspector's card, and the Hot Folder
// window after a few scans were processed (one repaired, one set aside, one failed): its header,
// lists, picking, the row menu and removing rows. The window is grabbed to PNG files.

#include <gtest/gtest.h>

#include <QLayout>
#include <QTest>

#include <filesystem>

#include "App/HotFolder/HotFolder.h"
#include "App/HotFolder/HotFolderAccess.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/DustyPicture.h"
#include "App/Pipeline/Models.h"
#include "App/Window/HotFolderViews.h"
#include "WindowFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace WindowFixture;

std::vector<std::string> texts(QWidget* root) {
    std::vector<std::string> out;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) out.push_back(label->text().toStdString());
    return out;
}

bool shows(QWidget* root, const std::string& text) {
    const auto all = texts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}

class HotFolderViewsTest : public Launched {
protected:
    TestSupport::TempDir dir;
    fs::path in = dir / "In", out = dir / "Out";

    void SetUp() override {
        Launched::SetUp();
        // Each test starts with a hot folder that has done nothing yet.
        for (const char* name : {"hotfolder-state.json", "hotfolder-settings.json"}) fs::remove(dataDir_ / name);
    }

    // Opens the Hot Folder window and waits for its second fit, made once the frame is known,
    // so that a size the test sets afterwards is the one grabbed.
    HotViews& openFramed(MainWindow& w) {
        w.showHotFolderWindow();
        TestSupport::pump();
        HotViews& v = *w.hotViews;
        EXPECT_TRUE(v.window);
        if (v.window) {
            EXPECT_TRUE(TestSupport::pumpUntil([&] { return v.window && v.window->property("quenby.workAreaFits").toInt() >= 2; },
                                               std::chrono::seconds(10)));
        }
        return v;
    }

    void process(MainWindow& w) {
        fs::create_directories(in);
        fs::create_directories(out);
        auto models = std::make_shared<Pipeline::Models>(TestSupport::fixture("models"), std::nullopt, 1);
        w.app->hotFolder.hot->models = [models](int) { return models; };
        w.app->hotFolder.hot->changeSettings([&](HotFolder::Settings& s) {
            s.input = in.string();
            s.output = out.string();
        });
        const DustyPicture clean;
        const DustyPicture dusty(160, 120, {{20, 20, 70}});
        PortableImage::writePNG((in / "clean.png").string(), clean.width, clean.height, clean.rgba, std::nullopt, std::nullopt);
        PortableImage::writePNG((in / "dusty.png").string(), dusty.width, dusty.height, dusty.rgba, std::nullopt, std::nullopt);
        std::string broken = "no picture here";
        broken += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
        TestSupport::writeText(in / "broken.png", broken);
        HotFolderTestAccess::setRunning(*w.app->hotFolder.hot, true);
        w.app->hotFolder.hot->pollOnce();
        HotFolderTestAccess::age(*w.app->hotFolder.hot, std::chrono::seconds(10));
        w.app->hotFolder.hot->pollOnce();
        TestSupport::pump();
    }
};

}  // namespace

TEST_F(HotFolderViewsTest, TheCardSaysWhatIsMissingThenWhatItDoes) {
    Prefs prefs;
    prefs.folds["HOT FOLDER"] = true;
    prefs.folds["SPOT"] = false;
    MainWindow& w = launch({}, true, prefs);
    ASSERT_TRUE(w.hotViews && w.hotViews->start);
    EXPECT_FALSE(w.hotViews->start->isEnabled());
    EXPECT_EQ(w.hotViews->status->text(),
              "Pick a folder and every scan dropped into it is repaired and exported on its own.");
    process(w);
    w.refreshHotPanel();
    EXPECT_TRUE(w.hotViews->start->isEnabled());
    EXPECT_EQ(w.hotViews->summary->text(), "In  \u2192  Out");
    EXPECT_NE(w.hotViews->status->text().find("Watching \u2014 1 repaired"), std::string::npos);
    ASSERT_EQ(w.hotViews->chips->children().size(), 2u) << "failed and need review";
    grab("hotfolder-card");

    // A chip lists its files; the list holds the chips back until it closes.
    const auto buttons = [&](size_t i) {
        auto* outer = static_cast<UI::Border*>(w.hotViews->chips->children()[i]);
        const auto parts = static_cast<UI::Grid*>(outer->child())->children();
        return std::pair(static_cast<UI::Button*>(parts[0]), static_cast<UI::Button*>(parts[1]));
    };
    QTest::mouseClick(buttons(0).first, Qt::LeftButton);
    TestSupport::pump();
    ASSERT_TRUE(w.hotViews->chipFlyout);
    QWidget* list = w.hotViews->chipFlyout;
    EXPECT_TRUE(shows(list, "1 failed"));
    EXPECT_TRUE(shows(list, "broken.png"));
    EXPECT_TRUE(shows(list, "Open All (1)"));
    list->grab().toImage().save(QString::fromStdString((TestSupport::galleryDir() / "hotfolder-chip-list.png").string()));
    w.refreshHotPanel();
    EXPECT_TRUE(w.hotViews->chipsRefreshPending);
    w.hotViews->chipFlyout->hide();
    TestSupport::pump();
    EXPECT_FALSE(w.hotViews->chipsRefreshPending);
    // Its cross empties that list only.
    QTest::mouseClick(buttons(1).second, Qt::LeftButton);
    TestSupport::pump();
    EXPECT_TRUE(w.app->hotFolder.hot->listsNow().flagged.empty());
    EXPECT_EQ(w.app->hotFolder.hot->listsNow().failed.size(), 1u);
    EXPECT_EQ(w.hotViews->chips->children().size(), 1u);
    HotFolderTestAccess::setRunning(*w.app->hotFolder.hot, false);
}

TEST_F(HotFolderViewsTest, TheWindowListsPicksAndRemoves) {
    MainWindow& w = launch();
    process(w);
    HotViews& v = openFramed(w);
    ASSERT_TRUE(v.window);
    v.window->resize(1500, 1010);
    TestSupport::pump();
    QWidget* root = v.window.get();
    EXPECT_TRUE(shows(root, "Watching"));
    EXPECT_TRUE(shows(root, "In  \u2192  Out"));
    EXPECT_TRUE(shows(root, "TO REVIEW"));
    // Recent: three rows, newest first.
    ASSERT_EQ(v.rowKeys.size(), 3u);
    EXPECT_TRUE(shows(root, "Recent"));
    EXPECT_TRUE(shows(root, "To review 1"));
    EXPECT_TRUE(shows(root, "Failed 1"));
    const QImage recent = root->grab().toImage();
    recent.save(QString::fromStdString((TestSupport::galleryDir() / "hotfolder-window-recent.png").string()));

    // A plain click picks; the preview follows the pick.
    const auto rows = v.rows->children();
    auto* repairedRow = dynamic_cast<UI::Button*>(rows[size_t(std::find(v.rowKeys.begin(), v.rowKeys.end(),
                                                                        (out / "clean.png").string()) -
                                                              v.rowKeys.begin())]);
    ASSERT_TRUE(repairedRow);
    QTest::mouseClick(repairedRow, Qt::LeftButton);
    TestSupport::pump();
    EXPECT_EQ(v.pick.picked, (out / "clean.png").string());
    EXPECT_TRUE(shows(root, "Repaired"));

    // The row menu of a repaired file.
    auto* row = dynamic_cast<UI::Button*>(v.rows->children()[0]);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::RightButton);
    TestSupport::pump();
    ASSERT_TRUE(v.rowMenu);
    std::vector<std::string> items;
    for (QAction* a : v.rowMenu->actions())
        if (!a->isSeparator()) items.push_back(a->text().toStdString());
    EXPECT_FALSE(items.empty());
    EXPECT_EQ(items.back(), "Remove from List");
    v.rowMenu->hide();

    // The failed tab shows the reason; Delete removes the picked row from the list.
    v.tab = 3;
    v.listKey.clear();
    v.refreshWindow();
    TestSupport::pump();
    ASSERT_EQ(v.rowKeys.size(), 1u);
    EXPECT_EQ(v.rowKeys[0], (in / "broken.png").string());
    const QImage failed = root->grab().toImage();
    failed.save(QString::fromStdString((TestSupport::galleryDir() / "hotfolder-window-failed.png").string()));
    QTest::mouseClick(dynamic_cast<UI::Button*>(v.rows->children()[0]), Qt::LeftButton);
    TestSupport::pump();
    EXPECT_EQ(v.pick.viewing, 1) << "no marks picture: the original, since the file failed";
    // Its original cannot be read; that is said once, and the file is not read again meanwhile.
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return shows(root, "This file could not be read."); }));
    QTest::mouseClick(v.viewTabs[2], Qt::LeftButton);
    TestSupport::pump();
    EXPECT_TRUE(shows(root, std::string("This image was not repaired. ") +
                                w.app->hotFolder.hot->listsNow().failReason.at((in / "broken.png").string())));
    QWidget* list = v.rows->parentWidget();
    while (list && !dynamic_cast<UI::ScrollViewer*>(list)) list = list->parentWidget();
    ASSERT_TRUE(list);
    QTest::keyClick(list, Qt::Key_Delete);
    TestSupport::pump();
    EXPECT_TRUE(w.app->hotFolder.hot->listsNow().failed.empty());
    EXPECT_TRUE(shows(root, "Nothing has failed."));

    // Closing keeps the hot folder; opening again starts with nothing picked.
    v.window->close();
    TestSupport::pump();
    EXPECT_FALSE(v.window);
    w.showHotFolderWindow();
    TestSupport::pump();
    EXPECT_FALSE(w.hotViews->pick.picked);
    w.hotViews->window->close();
    TestSupport::pump();
    HotFolderTestAccess::setRunning(*w.app->hotFolder.hot, false);
}

namespace {

MacCheck* checkNamed(QWidget* root, const std::string& name) {
    for (QWidget* widget : root->findChildren<QWidget*>())
        if (auto* c = dynamic_cast<MacCheck*>(widget); c && c->isVisibleTo(root) && c->text->text() == name) return c;
    return nullptr;
}

}  // namespace

TEST_F(HotFolderViewsTest, TheWindowKeepsItsSheetsAndChoosesFoldersToWatch) {
    for (const char* d : {"Roll 10", "Roll 9/a", "Scans", "_completed"}) fs::create_directories(in / d);
    fs::create_directories(out);
    MainWindow& w = launch();
    w.app->hotFolder.hot->changeSettings([&](HotFolder::Settings& s) {
        s.input = in.string();
        s.output = out.string();
    });
    HotViews& v = openFramed(w);
    ASSERT_TRUE(v.window);
    v.window->resize(1500, 1010);
    TestSupport::pump();
    QWidget* root = v.window.get();
    ASSERT_TRUE(v.watchRow && v.watchRow->isVisibleTo(root));
    EXPECT_EQ(v.watchLabel->text(), "All folders");

    // A question raised in the window is asked in the window; Escape there closes it, and the
    // next question from elsewhere goes to the main window.
    auto* overwrite = checkNamed(root, "Is overwritten");
    ASSERT_TRUE(overwrite);
    QTest::mouseClick(overwrite, Qt::LeftButton, {}, QPoint(5, 8));
    TestSupport::pump();
    ASSERT_TRUE(w.sheets->sheetOpen());
    EXPECT_TRUE(w.sheets->sheetInHot());
    EXPECT_TRUE(shows(root, "Overwrite originals in the Hot Folder?"));
    QTest::keyClick(v.root, Qt::Key_Escape);
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    EXPECT_FALSE(w.app->hotFolder.hot->settings()->overwrite);
    w.app->ask(App::Question{"Elsewhere", "A question of the main window.", {"OK"}}, [](const std::shared_ptr<App>&, int) {});
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetInHot());
    w.sheets->closeSheet();
    TestSupport::pump();

    // The watch sheet: every folder ticked while everything is watched, the hot folder's own
    // folders left out, numbers in order.
    showWatchFolders(w);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return checkNamed(root, "Scans") != nullptr; }));
    EXPECT_TRUE(w.sheets->sheetInHot());
    EXPECT_TRUE(shows(root, "Folders to Watch"));
    EXPECT_TRUE(shows(root, "Watching everything"));
    EXPECT_FALSE(checkNamed(root, "_completed"));
    for (const char* name : {"Roll 9", "Roll 10", "Scans"}) EXPECT_TRUE(checkNamed(root, name)->isChecked) << name;
    QTest::mouseClick(checkNamed(root, "Scans"), Qt::LeftButton, {}, QPoint(5, 8));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return checkNamed(root, "Scans") && !checkNamed(root, "Scans")->isChecked; }));
    EXPECT_TRUE(shows(root, "2 folders checked"));
    TestSupport::pump();  // the rebuilt list laid out before the grab
    const QImage sheet = root->grab().toImage();
    sheet.save(QString::fromStdString((TestSupport::galleryDir() / "hotfolder-watch-folders.png").string()));
    // Enter presses Done: the choice is stored at once and the row says it.
    QTest::keyClick(v.root, Qt::Key_Return);
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    EXPECT_EQ(w.app->hotFolder.hot->settings()->watchedFolders(), (std::vector<std::string>{"Roll 10", "Roll 9"}));
    EXPECT_EQ(v.watchLabel->text(), "Roll 10, Roll 9");
    // Cancel after changes stores nothing; closing the window takes its sheet down.
    showWatchFolders(w);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return checkNamed(root, "Scans") != nullptr; }));
    QTest::mouseClick(checkNamed(root, "Roll 9"), Qt::LeftButton, {}, QPoint(5, 8));
    TestSupport::pump();
    v.window->close();
    TestSupport::pump();
    EXPECT_FALSE(w.sheets->sheetOpen());
    EXPECT_EQ(w.app->hotFolder.hot->settings()->watchedFolders(), (std::vector<std::string>{"Roll 10", "Roll 9"}));
}

TEST_F(HotFolderViewsTest, ShowInQuenbyCentresOnTheSkippedRepair) {
    MainWindow& w = launch();
    const auto scan = dir / "frame.png";
    writeScan(scan, 3000, 2000);
    App& a = *w.app;
    // A request for another scan waits.
    a.hotFolder.pendingCenter = HotFolderSide::PendingCenter{SavedEdits::canonicalPath((dir / "other.png").string()), {100, 100, 120, 120}, std::nullopt};
    a.openPaths({scan.string()}, false);
    ASSERT_TRUE(waitForScan("frame.png"));
    EXPECT_TRUE(a.hotFolder.pendingCenter);
    // Its own scan's request centres at 1:1 on the box, scaled from the size it was found at.
    a.hotFolder.pendingCenter = HotFolderSide::PendingCenter{SavedEdits::canonicalPath(scan.string()), {190, 270, 210, 290}, std::pair<int64_t, int64_t>(600, 400)};
    a.hotFolder.centerPending();
    TestSupport::pump();
    EXPECT_FALSE(a.hotFolder.pendingCenter);
    EXPECT_DOUBLE_EQ(w.canvas->view->zoomFactor(), 1.0);
    const QPointF middle = w.canvas->toPicture(QPointF(w.canvas->view->viewportWidth() / 2, w.canvas->view->viewportHeight() / 2));
    EXPECT_NEAR(middle.x(), 1000, 8);  // Qt centres within the scroll bars' width
    EXPECT_NEAR(middle.y(), 1400, 8);
    grab("hotfolder-centred-on-skip");

    // Turned a quarter for display: the box stays in the stored pixels' terms, the canvas turns.
    a.doc->rotation = 90;
    w.canvas->documentChanged();
    TestSupport::pump();
    a.hotFolder.pendingCenter = HotFolderSide::PendingCenter{SavedEdits::canonicalPath(scan.string()), {1780, 680, 1820, 720}, std::nullopt};
    a.hotFolder.centerPending();
    TestSupport::pump();
    const QPointF turned = w.canvas->toPicture(QPointF(w.canvas->view->viewportWidth() / 2, w.canvas->view->viewportHeight() / 2));
    EXPECT_NEAR(turned.x(), 1800, 8);
    EXPECT_NEAR(turned.y(), 700, 8);
    grab("hotfolder-centred-on-skip-turned");
}

// The window fits the screen's work area whole (the title bar and its close button too), the
// lists let go of rows whose file was deleted or moved (a row whose folder went with it stays,
// said to be no longer there), and a frame that failed because the models did not load says so.
TEST_F(HotFolderViewsTest, TheWindowFitsTheScreenDropsGoneRowsAndSaysWhyFramesFailed) {
    MainWindow& w = launch();
    process(w);
    // The fit is made again once the window manager has framed the window.
    HotViews& v = openFramed(w);
    ASSERT_TRUE(v.window);
    const QRect area = v.window->screen()->availableGeometry();
    // Wholly inside, title bar first; only a screen narrower than the window's three columns
    // can ask (the offscreen one is 800 wide), and then the window starts at its left edge.
    const QRect frame = v.window->frameGeometry();
    const int narrowest = v.window->layout()->minimumSize().width();
    EXPECT_GE(frame.top(), area.top());
    EXPECT_LE(frame.bottom(), area.bottom());
    EXPECT_GE(frame.left(), area.left());
    if (area.width() >= narrowest) EXPECT_LE(frame.right(), area.right());
    else EXPECT_EQ(frame.left(), area.left());
    EXPECT_LE(v.window->width(), 1500);
    EXPECT_LE(v.window->height(), 1010);
    ASSERT_EQ(v.rowKeys.size(), 3u);

    // The repaired file deleted: its row goes, from the list kept on disk too.
    fs::remove(out / "clean.png");
    v.listKey.clear();
    v.refreshWindow();
    TestSupport::pump();
    EXPECT_EQ(std::find(v.rowKeys.begin(), v.rowKeys.end(), (out / "clean.png").string()), v.rowKeys.end());
    for (const auto& f : w.app->hotFolder.hot->recentNow()) EXPECT_NE(f.path, std::optional((out / "clean.png").string()));
    EXPECT_FALSE(shows(v.window.get(), "no longer there"));
    // A folder gone as a whole (a drive not connected) keeps its rows.
    const size_t left = v.rowKeys.size();
    fs::rename(in, dir / "In-away");
    v.listKey.clear();
    v.refreshWindow();
    TestSupport::pump();
    EXPECT_EQ(v.rowKeys.size(), left);
    EXPECT_TRUE(shows(v.window.get(), "no longer there"));
    fs::rename(dir / "In-away", in);
    v.window->close();
    TestSupport::pump();

    // The models not loading: every frame of the pass fails with that reason, not a file's.
    w.app->hotFolder.hot->models = [](int) { return std::shared_ptr<Pipeline::Models>(); };
    w.app->hotFolder.hot->modelsFailure = [] { return std::string("DustDetector.onnx: the file is not there"); };
    const DustyPicture dusty(160, 120, {{30, 30, 60}});
    PortableImage::writePNG((in / "later.png").string(), dusty.width, dusty.height, dusty.rgba, std::nullopt, std::nullopt);
    w.app->hotFolder.hot->pollOnce();
    HotFolderTestAccess::age(*w.app->hotFolder.hot, std::chrono::seconds(10));
    w.app->hotFolder.hot->pollOnce();
    TestSupport::pump();
    const auto lists = w.app->hotFolder.hot->listsNow();
    ASSERT_TRUE(lists.failReason.contains((in / "later.png").string()))
        << lists.failed.size() << " failed; " << w.app->hotFolder.hot->statusLine() << "; running " << w.app->hotFolder.hot->running();
    EXPECT_EQ(lists.failReason.at((in / "later.png").string()),
              "The detection models did not load: DustDetector.onnx: the file is not there");
    openFramed(w);
    w.hotViews->tab = 3;
    w.hotViews->listKey.clear();
    w.hotViews->refreshWindow();
    TestSupport::pump();
    QWidget* root = w.hotViews->window.get();
    bool said = false;
    for (const std::string& t : texts(root)) {
        EXPECT_EQ(t.find("Could not be read or written"), std::string::npos) << t;
        said = said || t.find("The detection models did not load") != std::string::npos;
    }
    EXPECT_TRUE(said);
    const QImage failed = root->grab().toImage();
    failed.save(QString::fromStdString((TestSupport::galleryDir() / "hotfolder-window-models-failed.png").string()));
    w.hotViews->window->close();
    TestSupport::pump();
    HotFolderTestAccess::setRunning(*w.app->hotFolder.hot, false);
}
