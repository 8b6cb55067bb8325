// The hot folder's views in the real window, offscreen: the inspector's card, and the Hot Folder
// window after a few scans were processed (one repaired, one set aside, one failed): its header,
// lists, picking, the row menu and removing rows. The window is grabbed to PNG files.

#include <gtest/gtest.h>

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

    void process(MainWindow& w) {
        fs::create_directories(in);
        fs::create_directories(out);
        auto models = std::make_shared<Pipeline::Models>(TestSupport::fixture("models"), std::nullopt, 1);
        w.app->hot->models = [models](int) { return models; };
        w.app->hot->changeSettings([&](HotFolder::Settings& s) {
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
        HotFolderTestAccess::setRunning(*w.app->hot, true);
        w.app->hot->pollOnce();
        HotFolderTestAccess::age(*w.app->hot, std::chrono::seconds(10));
        w.app->hot->pollOnce();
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
    EXPECT_EQ(w.hotViews->chips->children().size(), 2u) << "failed and need review";
    grab("hotfolder-card");
    HotFolderTestAccess::setRunning(*w.app->hot, false);
}

TEST_F(HotFolderViewsTest, TheWindowListsPicksAndRemoves) {
    MainWindow& w = launch();
    process(w);
    w.showHotFolderWindow();
    TestSupport::pump();
    HotViews& v = *w.hotViews;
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
                                w.app->hot->listsNow().failReason.at((in / "broken.png").string())));
    QWidget* list = v.rows->parentWidget();
    while (list && !dynamic_cast<UI::ScrollViewer*>(list)) list = list->parentWidget();
    ASSERT_TRUE(list);
    QTest::keyClick(list, Qt::Key_Delete);
    TestSupport::pump();
    EXPECT_TRUE(w.app->hot->listsNow().failed.empty());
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
    HotFolderTestAccess::setRunning(*w.app->hot, false);
}
