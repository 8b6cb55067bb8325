// The application's side of the hot folder, headless: the panel's faces, resuming at launch,
// Start with its questions, and what the Hot Folder window works out (header, pick, lists,
// preview, the settings boxes).

#include <gtest/gtest.h>

#include <filesystem>

#include "App/App/ShellFixture.h"
#include "App/HotFolder/HotFolder.h"
#include "App/HotFolder/HotWindowModel.h"
#include "App/ModelFeed/ModelFeed.h"
#include "HotFolderAccess.h"
#include "support/TestSupport.h"
#include "App/Pipeline/Models.h"

namespace {

namespace fs = std::filesystem;
using namespace ShellFixture;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// The fixture keeps each test in a folder of its own. The data folder comes from the
// QUENBY_DATA_DIR variable, so settings and state files land in the temporary folder and not in
// the user's profile.
class HotFolderApp : public ShellTest {
protected:
    // Declared before data, because data builds its path from it. Members are destroyed in reverse
    // order, so the variable is restored while the folder object still exists.
    TempDir dir;
    ScopedEnv data{"QUENBY_DATA_DIR", (dir / "data").string()};
    // The three folders are made before the base SetUp runs, so the data folder is there from the
    // start. In and Out exist, but no setting points at them until a test says so.
    void SetUp() override {
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "In");
        fs::create_directories(dir / "Out");
        ShellTest::SetUp();
    }
    // hot may still be null when a test ends before setUpHotFolder, hence the first check. A
    // running folder is stopped and waited for, so that its lanes are not left working in a
    // temporary folder that is about to go.
    void TearDown() override {
        if (app->hotFolder.hot && app->hotFolder.hot->running()) {
            app->hotFolder.hot->stop();
            EXPECT_TRUE(app->hotFolder.hot->waitStopped(std::chrono::seconds(10))) << "the hot folder did not stop";
        }
    }
    // Writes the settings file as an earlier run would have left it. It starts from a default
    // Settings and replaces the whole file, so nothing carries over from a previous call. It has
    // to run before setUpHotFolder for the app to resume from it.
    void settings(const std::function<void(HotFolder::Settings&)>& f) {
        HotFolder::Settings s;
        f(s);
        TestSupport::writeText(dir / "data" / "hotfolder-settings.json", s.encode().dump());
    }
    // Reads from disk and not from the running object, so a check on it shows what the next launch
    // will find. The parse throws if the file is missing or is not JSON.
    HotFolder::Settings saved() {
        return HotFolder::Settings::decode(
            nlohmann::json::parse(TestSupport::readText(dir / "data" / "hotfolder-settings.json")));
    }
};

}  // namespace

TEST_F(HotFolderApp, PanelFacesAndTimeLeft) {
    app->hotFolder.setUpHotFolder();
    auto face = app->hotFolder.hotFace(true);
    EXPECT_FALSE(face.canPress);
    EXPECT_TRUE(face.summary.empty());
    EXPECT_EQ(face.status, "Pick a folder and every scan dropped into it is repaired and exported on its own.");

    // An In folder alone is not enough to start: with no Out folder and overwrite off, the output
    // side of the summary is a dash and the button stays disabled.
    app->hotFolder.hot->changeSettings([&](HotFolder::Settings& s) { s.input = (dir / "In").string(); });
    // The argument decides where the folder's name shows: false puts it in the header note and
    // leaves the status empty, true leaves the note empty.
    face = app->hotFolder.hotFace(false);
    EXPECT_FALSE(face.canPress);
    EXPECT_EQ(face.summary, "In  \u2192  \u2014");
    EXPECT_EQ(face.headerNote, "\u00b7 In");
    EXPECT_TRUE(face.status.empty());
    EXPECT_TRUE(app->hotFolder.hotFace(true).headerNote.empty());
    // Overwriting makes In its own destination, so the summary names it twice and Start becomes
    // possible without an Out folder.
    app->hotFolder.hot->changeSettings([&](HotFolder::Settings& s) { s.overwrite = true; });
    face = app->hotFolder.hotFace(true);
    EXPECT_TRUE(face.canPress);
    EXPECT_EQ(face.summary, "In  \u2192  In");

    // Lists and counts are planted directly, with no lane at work. 12 is the done count, 2 the
    // images left because they are open here, and the single flagged path gives "1 to review".
    HotFolder::Lists lists;
    lists.flagged = {"x"};
    HotFolderTestAccess::setLists(*app->hotFolder.hot, lists);
    HotFolderTestAccess::setCounts(*app->hotFolder.hot, 12, 2, {});
    EXPECT_EQ(app->hotFolder.hotFace(true).chip, "Watching In \u00b7 12 done \u00b7 2 open here, left for you \u00b7 1 to review");

    // Seconds are rounded to whole minutes before hours are split off. 89 s is 1.48 min and reads
    // 1, 90 s is 1.5 and reads 2. 3570 s is 59.5 min, which rounds to 60 and so reads "1 hr" and
    // not "60 min"; 3631 s is 60.52 min, which gives 61.
    const std::vector<std::pair<double, std::string>> times{{59.9, "under a minute left"}, {89, "about 1 min left"},
                                                           {90, "about 2 min left"},       {3570, "about 1 hr left"},
                                                           {3629, "about 1 hr left"},      {3631, "about 1 hr 1 min left"}};
    for (const auto& [s, words] : times) EXPECT_EQ(HotFolderSide::waitingLine(3, s), "3 waiting \u00b7 " + words) << s;
    // Without an estimate the line drops the time and its separator, and keeps the count.
    EXPECT_EQ(HotFolderSide::waitingLine(1, std::nullopt), "1 waiting");
}

TEST_F(HotFolderApp, ResumingAtLaunch) {
    const std::string in = (dir / "In").string(), out = (dir / "Out").string();
    // Overwrite on: not resumed, and not the next time either.
    settings([&](HotFolder::Settings& s) {
        s.input = in;
        s.resume = s.wasWatching = s.overwrite = true;
    });
    app->hotFolder.setUpHotFolder();
    EXPECT_FALSE(app->hotFolder.hot->running());
    EXPECT_EQ(app->statusSaid, "Hot Folder not resumed: Overwrite originals is on. Start Watching when ready.");
    // The refusal is written to disk at once. Otherwise the next launch would still find the
    // folder marked as watching.
    EXPECT_FALSE(saved().wasWatching);

    // Removal of originals on: the same with its own words.
    make();
    // An Out folder is given and overwrite is off, so the refusal can only come from
    // removeOriginals. The status line names the In folder that would lose its files.
    settings([&](HotFolder::Settings& s) {
        s.input = in;
        s.output = out;
        s.resume = s.wasWatching = s.removeOriginals = true;
    });
    app->hotFolder.setUpHotFolder();
    EXPECT_FALSE(app->hotFolder.hot->running());
    EXPECT_EQ(app->statusSaid, "Hot Folder not resumed: originals are set to be removed from In. Start Watching when ready.");

    // Shift held: not now, still remembered.
    make();
    // Nothing here endangers the originals, so these settings would resume if Shift were not down.
    settings([&](HotFolder::Settings& s) {
        s.input = in;
        s.output = out;
        s.resume = s.wasWatching = true;
    });
    // The key has to be down before setUpHotFolder, which is where the decision to resume is made.
    shell.held.insert(16);
    app->hotFolder.setUpHotFolder();
    EXPECT_FALSE(app->hotFolder.hot->running());
    // Unlike the refusals above, holding Shift skips this launch alone: the saved flag stays true.
    EXPECT_TRUE(saved().wasWatching);
    shell.held.clear();

    // No settings are written here on purpose. The new app reads the file left by the Shift launch
    // and resumes from it, which proves that the flag really survived. TearDown stops the folder.
    make();
    app->hotFolder.setUpHotFolder();
    EXPECT_TRUE(app->hotFolder.hot->running());
}

// A fresh install has nothing in the data folder's "models": the lanes open the networks shipped
// beside the program, as the window does, and a detector update installed there still wins.
TEST_F(HotFolderApp, TheLanesOpenTheShippedNetworksOnAFreshInstall) {
    // A precondition: with a model folder already set, the path checked below would say nothing
    // about a fresh install.
    ASSERT_TRUE(app->runs.modelFolder.empty());
    app->hotFolder.setUpHotFolder();
    // Asks the hot folder itself for its models, so the path checked is the one the lanes would
    // open and not the window's.
    const auto models = app->hotFolder.hot->models(1);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->detectorURL(), ModelFeed::shippedFolder() / "DustDetector.onnx");
}

TEST_F(HotFolderApp, StartChecksAndAsks) {
    app->hotFolder.setUpHotFolder();
    // The checks run in order, In first and then Out. Each missing folder is reported in the
    // status line and ends the attempt there.
    app->hotFolder.toggleHot();
    EXPECT_EQ(app->statusSaid, "Hot Folder: choose an In folder first.");
    app->hotFolder.hot->changeSettings([&](HotFolder::Settings& s) { s.input = (dir / "In").string(); });
    app->hotFolder.toggleHot();
    EXPECT_EQ(app->statusSaid, "Hot Folder: choose an Out folder (or overwrite originals).");

    // Removing originals asks once per In folder; a yes records it and starts.
    app->hotFolder.hot->changeSettings([&](HotFolder::Settings& s) {
        s.output = (dir / "Out").string();
        s.removeOriginals = true;
    });
    // In this dialog answer 1 declines and answer 0 agrees, as the two runs below show.
    shell.answer = 1;
    app->hotFolder.toggleHot();
    EXPECT_EQ(shell.titles.back(), "Remove originals from the Hot Folder after they are repaired?");
    // The question names the In folder in curly quotes, so the user sees which originals are at
    // stake.
    EXPECT_NE(shell.messages.back().find("\u201cIn\u201d"), std::string::npos);
    EXPECT_FALSE(app->hotFolder.hot->running());
    shell.answer = 0;
    app->hotFolder.toggleHot();
    EXPECT_TRUE(app->hotFolder.hot->running());
    // The consent is stored as the folder's path and not as a yes or no, so it holds for this In
    // folder and does not carry over to another.
    EXPECT_EQ(app->hotFolder.hot->settings()->removeConfirmedFor, app->hotFolder.hot->settings()->input);
    app->hotFolder.toggleHot();  // stop
    // Stopping is not immediate. The settings are changed again below, so the test first waits
    // until the lanes are done.
    ASSERT_TRUE(app->hotFolder.hot->waitStopped(std::chrono::seconds(10)));
    // A stop by the user clears the flag, so the next launch does not resume.
    EXPECT_FALSE(saved().wasWatching);

    // Overwrite asks its own question (removal needs none then); Cancel starts nothing.
    const size_t asked = shell.titles.size();
    // removeOriginals is still on and its consent is wiped, so a removal question would be due if
    // overwrite did not make it pointless.
    app->hotFolder.hot->changeSettings([](HotFolder::Settings& s) {
        s.overwrite = true;
        s.reviewHeavy = false;
        s.removeConfirmedFor.reset();
    });
    shell.answer = 1;
    app->hotFolder.toggleHot();
    // Exactly one more question proves that the removal one was left out. It is an ASSERT because
    // the checks below read the last title and message.
    ASSERT_EQ(shell.titles.size(), asked + 1);
    EXPECT_EQ(shell.titles.back(), "Start watching and OVERWRITE originals?");
    // With reviewHeavy off, very dusty images would be overwritten too, so the question adds a
    // warning about it.
    EXPECT_NE(shell.messages.back().find("Set very dusty images aside for review is off"), std::string::npos);
    EXPECT_FALSE(app->hotFolder.hot->running());
}

TEST(HotWindowModel, HeaderAndPreviewMessages) {
    // The window's texts are worked out from a plain Snapshot, so neither a HotFolder nor an app
    // is needed here.
    HotWindow::Snapshot s;
    auto h = HotWindow::header(s);
    EXPECT_EQ(h.title, "Not watching");
    EXPECT_FALSE(h.canStart);
    EXPECT_EQ(h.folders, "Pick a folder and every scan dropped into it is repaired and exported on its own.");
    s.settings.input = "/f/In";
    s.settings.overwrite = true;
    h = HotWindow::header(s);
    EXPECT_TRUE(h.canStart);
    EXPECT_EQ(h.folders, "In  \u2192  In");
    EXPECT_EQ(h.badge, "OVERWRITING ORIGINALS");
    // Paused is a state of a running folder: both flags are set, and the title shows the pause.
    s.running = s.paused = true;
    // Three images and 80 seconds; 80 s is 1.33 min and rounds to 1.
    s.queue = {3, 80.0};
    h = HotWindow::header(s);
    EXPECT_EQ(h.title, "Paused");
    EXPECT_EQ(h.waiting, "3 waiting \u00b7 about 1 min left");
    EXPECT_EQ(h.counters[0].label, "DONE");

    // Two answers for the path check that preview and pick take: no for each path, or yes for each
    // path. No files have to exist on disk.
    const auto none = [](const std::string&) { return false; };
    const auto all = [](const std::string&) { return true; };
    s.paused = false;
    // One held scan is spoken of as "its roll", several as "their roll". Held scans come before
    // the plain waiting text, which appears once the list is empty.
    s.held = {"/f/In/a.tif"};
    HotWindow::Pick p;
    EXPECT_EQ(HotWindow::preview(p, s, none).title, "1 held for its roll\u2026");
    s.held = {"a", "b", "c"};
    EXPECT_EQ(HotWindow::preview(p, s, none).title, "3 held for their roll\u2026");
    s.held.clear();
    EXPECT_EQ(HotWindow::preview(p, s, none).title, "Waiting for scans\u2026");
    EXPECT_NE(HotWindow::preview(p, s, none).text.find("\u201cIn\u201d"), std::string::npos);

    // A picked flagged row, a failed one with its reason, an overwritten original.
    s.lists.flagged = {"/f/In/_needs_review/a.tif"};
    s.lists.failed = {"/f/In/b.tif"};
    s.lists.failReason["/f/In/b.tif"] = "bad header";
    // In viewing, 2 is the repaired picture and 1 the original. A flagged scan has no repair, so 2
    // explains why, while 1 fetches the picked file itself.
    p.picked = "/f/In/_needs_review/a.tif";
    p.viewing = 2;
    EXPECT_EQ(HotWindow::preview(p, s, all).text, "This image was set aside for review, not repaired.");
    p.viewing = 1;
    EXPECT_EQ(HotWindow::preview(p, s, all).fetch, p.picked);
    p.picked = "/f/In/b.tif";
    p.viewing = 2;
    EXPECT_EQ(HotWindow::preview(p, s, all).text, "This image was not repaired.");
    // The reason is looked up by the scan's full path, so failReason must use the same key as the
    // failed list.
    EXPECT_EQ(HotWindow::preview(p, s, all).reason, "bad header");
    // This path is in neither list, so it counts as repaired. Overwrite is on and the path check
    // says no, hence the words about the overwritten original.
    p.picked = "/f/Out/c.tif";
    p.viewing = 1;
    EXPECT_EQ(HotWindow::preview(p, s, none).text, "The repair was written over the original; there is no original to show.");

    // Two skipped repairs: counted, Next enabled, the index wraps.
    s.lists.boxes["/f/Out/c.tif"] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    p.viewing = 2;
    // Index 3 with two boxes wraps to 3 mod 2 = 1, the second box, shown to the user as "2 of 2".
    p.skipIndex = 3;
    const auto v = HotWindow::preview(p, s, all);
    EXPECT_EQ(v.skipText, "Skipped repair 2 of 2");
    EXPECT_TRUE(v.nextEnabled);
    EXPECT_EQ(v.skipTarget->second, (std::vector<int64_t>{5, 6, 7, 8}));
}

TEST(HotWindowModel, PickingWithShiftAndCtrl) {
    HotWindow::Snapshot s;
    // The order of the keys is the order of the rows on screen; Shift ranges and pickedRows both
    // follow it.
    const std::vector<std::string> keys{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"};
    const auto all = [](const std::string&) { return true; };
    HotWindow::Pick p;
    HotWindow::pick(p, "r3", true, false, keys, s, all);  // Shift with nothing picked: a plain click
    EXPECT_EQ(p.picked, "r3");
    EXPECT_TRUE(p.more.empty());
    EXPECT_EQ(p.viewing, 2) << "no marks picture: the repaired file";
    // The range runs from the earlier pick r3 to the clicked r7. The clicked row becomes the main
    // pick, and the other four go into more.
    HotWindow::pick(p, "r7", true, false, keys, s, all);
    EXPECT_EQ(p.picked, "r7");
    EXPECT_EQ(p.more, (std::vector<std::string>{"r3", "r4", "r5", "r6"}));
    // The result is in list order, with the main pick in its place and not in front.
    EXPECT_EQ(HotWindow::pickedRows(p, keys), (std::vector<std::string>{"r3", "r4", "r5", "r6", "r7"}));
    // r7 leaves the selection and r6, the last of more, takes over as the main pick.
    HotWindow::pick(p, "r7", false, true, keys, s, all);  // Ctrl on the pick hands it on
    EXPECT_EQ(p.picked, "r6");
    // A plain click drops the whole range, which leaves r1 alone for the next step.
    HotWindow::pick(p, "r1", false, false, keys, s, all);
    HotWindow::pick(p, "r1", false, true, keys, s, all);  // Ctrl on the only pick
    EXPECT_FALSE(p.picked);
    EXPECT_TRUE(p.more.empty());
}

TEST(HotWindowModel, ListTabsAndTheirKey) {
    HotWindow::Snapshot s;
    // Each known time reads "9:00" and a missing one is empty, so the row texts depend on neither
    // clock nor locale.
    const auto when = [](std::optional<double> at) { return at ? std::string("9:00") : std::string(); };
    HotFolder::RecentFrame f;
    f.name = "a.tif";
    f.outcome = "repaired";
    f.path = "/Out/a.tif";
    f.skipped = 2;
    f.losslessDNG = true;
    s.recent = {f};
    s.held = {"/In/h.tif"};
    auto t = HotWindow::tab(0, s, when);
    ASSERT_EQ(t.rows.size(), 2u);
    // Held scans come before the finished ones. They have no key, so such a row cannot be picked,
    // and they are not among the tab's files.
    EXPECT_EQ(t.rows[0].detail, "Held for its roll, up to a minute");
    EXPECT_FALSE(t.rows[0].key);
    EXPECT_EQ(t.rows[1].detail, "Repaired \u00b7 saved as lossless DNG \u00b7 2 skipped \u00b7 9:00");
    EXPECT_EQ(t.files, std::vector<std::string>{"/Out/a.tif"});
    // 501 entries go past the row cap. The rows are cut to kMaxRows, while the files and the count
    // in the title still cover the whole list.
    for (int i = 0; i < 501; ++i) s.lists.flagged.push_back("/In/_needs_review/" + std::to_string(i) + ".tif");
    t = HotWindow::tab(1, s, when);
    EXPECT_EQ(t.rows.size(), HotWindow::kMaxRows);
    EXPECT_EQ(t.files.size(), 501u);
    EXPECT_EQ(t.titles[1], "To review 501");
    EXPECT_EQ(HotWindow::tab(3, s, when).empty, "Nothing has failed.");

    HotWindow::Pick p;
    // The key stands for what the list shows: equal input gives an equal key. A new entry in
    // failed changes it even for tab 0.
    const std::string before = HotWindow::listKey(p, 0, s);
    EXPECT_EQ(HotWindow::listKey(p, 0, s), before);
    s.lists.failed.push_back("/In/x.tif");
    EXPECT_NE(HotWindow::listKey(p, 0, s), before);
}

TEST(HotWindowModel, SettingsBoxes) {
    // A comma works as the decimal sign. Positive values outside the range are moved to its ends,
    // 0.5 and 25, but zero, negative and unreadable input gives no value at all.
    EXPECT_EQ(HotWindow::reviewPercentFrom("2,5"), 2.5);
    EXPECT_EQ(HotWindow::reviewPercentFrom("0.2"), 0.5);
    EXPECT_EQ(HotWindow::reviewPercentFrom("30"), 25);
    for (const char* bad : {"0", "-1", "abc", ""}) EXPECT_FALSE(HotWindow::reviewPercentFrom(bad)) << bad;
    EXPECT_EQ(HotWindow::inchesFrom("8,5"), 8.5);
    EXPECT_EQ(HotWindow::inchesFrom("1e9"), 200) << "the size is capped";
    EXPECT_FALSE(HotWindow::inchesFrom("0"));
    // Spaces and letters are dropped and the digits joined, so "3 0 0" is 300. Text without a
    // digit gives no value.
    EXPECT_EQ(HotWindow::dpiFrom("3 0 0"), 300);
    EXPECT_EQ(HotWindow::dpiFrom("300dpi"), 300);
    // Fourteen digits do not fit into 32 bits; the result still has to be the upper limit and not
    // a wrapped number.
    EXPECT_EQ(HotWindow::dpiFrom("99999999999999"), 4800);
    EXPECT_FALSE(HotWindow::dpiFrom("dpi"));
    // A slash or colon would make the suffix part of a path, so both are removed. What is left is
    // cut to 40 characters.
    EXPECT_EQ(HotWindow::suffixFrom("a/b:c"), "abc");
    EXPECT_EQ(HotWindow::suffixFrom(std::string(50, 'x')), std::string(40, 'x'));
}
