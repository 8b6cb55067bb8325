// The hot folder's rules without images: its two files, folder rules, the lane ceiling and the
// climb, the views' texts, the QC line, the turn of boxes, the marks pictures, output names,
// archiving and the hand-exports record.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "App/App/App.h"
#include "App/HotFolder/HandExports.h"
#include "App/HotFolder/HotFolder.h"
#include "HotFolderAccess.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Each test gets its own data folder.
class HotFolderRules : public ::testing::Test {
protected:
    // Must stay ahead of data, which takes its path from it while the members are being
    // initialised.
    TempDir dir;
    ScopedEnv data{"QUENBY_DATA_DIR", (dir / "data").string()};
    void SetUp() override { fs::create_directories(dir / "data"); }
    // Gives the path of a file directly in the data folder; it neither creates nor checks it.
    fs::path dataFile(const std::string& name) const { return dir / "data" / name; }
};

// Creates missing parent folders first, so tests can name a nested scan directly. Calling it again
// on the same path replaces the content, which several tests use to make a "new" file.
void touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    TestSupport::writeText(p, text);
}

}  // namespace

TEST_F(HotFolderRules, SettingsReadMemberByMember) {
    // A file that names an In folder but no suffix reads as "_cleaned"; an empty object, tested
    // further down, reads as an empty suffix. The fallback therefore depends on what else is in
    // the file.
    auto s = HotFolder::Settings::decode(json{{"input", "/scans/In"}});
    EXPECT_EQ(s.suffix, "_cleaned");
    EXPECT_FALSE(s.wasWatching);
    EXPECT_DOUBLE_EQ(s.reviewPercent, 1.5);
    EXPECT_EQ(s.rawPolarity, "auto");
    EXPECT_FLOAT_EQ(s.threshold, 0.6f);
    EXPECT_EQ(HotFolder::Settings::decode(json::object()).suffix, "");

    // Numbers outside the range are moved to the nearer end: 0.1 becomes 0.5 and 40 becomes 25.
    EXPECT_DOUBLE_EQ(HotFolder::Settings::decode(json{{"reviewPercent", 0.1}}).reviewPercent, 0.5);
    EXPECT_DOUBLE_EQ(HotFolder::Settings::decode(json{{"reviewPercent", 40}}).reviewPercent, 25);
    // An unknown word falls back to "auto" and is not kept as it stands.
    EXPECT_EQ(HotFolder::Settings::decode(json{{"rawPolarity", "negative"}}).rawPolarity, "auto");
    EXPECT_EQ(HotFolder::Settings::decode(json{{"rawPolarity", "positive"}}).rawPolarity, "positive");
    // Where wasWatching is missing it takes the value of resume, so a file with resume alone still
    // counts as having been watching.
    EXPECT_TRUE(HotFolder::Settings::decode(json{{"resume", true}}).wasWatching);
    // A member of the wrong type takes its fallback; the others still read.
    s = HotFolder::Settings::decode(json{{"threshold", "high"}, {"overwrite", 1}, {"saveQC", true}, {"printSize", 3}});
    EXPECT_FLOAT_EQ(s.threshold, 0.6f);
    // The number 1 is not taken as true: a JSON number does not count as a boolean, so overwrite
    // stays off.
    EXPECT_FALSE(s.overwrite);
    EXPECT_TRUE(s.saveQC);
    EXPECT_EQ(s.printSize, PrintSize{});

    // Round trip: a member that encode or decode forgot would come back as its default and break
    // the equality. This works for the members given another value here, so a new setting should
    // be added to this block.
    HotFolder::Settings full;
    full.input = "/a/In";
    full.output = "/a/Out";
    // A trailing "/." stands for the folder's own images without its subfolders, and must survive
    // the round trip unchanged.
    full.watched["/a/In"] = {"Roll1", "Roll2/."};
    full.printSize.mode = PrintSize::Mode::tag;
    full.removeConfirmedFor = "/a/In";
    EXPECT_EQ(HotFolder::Settings::decode(full.encode()), full);
}

TEST_F(HotFolderRules, ReviewLimitAndRemovalConfirmation) {
    HotFolder::Settings s;
    // The setting is a percentage and the limit a fraction: 0.5 becomes 0.005.
    s.reviewPercent = 0.5;
    EXPECT_FLOAT_EQ(s.flagLimit(), 0.005f);
    // The struct can hold a value that never went through decode, so flagLimit applies the 25
    // percent cap itself: 30 gives 0.25 and not 0.30.
    s.reviewPercent = 30;
    EXPECT_FLOAT_EQ(s.flagLimit(), 0.25f);
    // With the review off the limit is infinite. No share of dust can exceed it, so the comparison
    // needs no special case.
    s.reviewHeavy = false;
    EXPECT_EQ(s.flagLimit(), std::numeric_limits<float>::infinity());

    s.input = "/In";
    s.removeOriginals = true;
    EXPECT_TRUE(s.removeNeedsConfirming());
    s.removeConfirmedFor = "/In";
    EXPECT_FALSE(s.removeNeedsConfirming());
    // The consent is now for another folder, so it cannot be what makes the answer false.
    // Overwrite does that: there is no separate original left to remove.
    s.removeConfirmedFor = "/Other";
    s.overwrite = true;
    EXPECT_FALSE(s.removeNeedsConfirming());
}

TEST_F(HotFolderRules, ListsReadWhatIsThereAndStartForgetsFailures) {
    // The state file is written before the HotFolder is made, so that it finds it. The number
    // under "sizes" has the wrong type and must cost that member alone, not the failed list beside
    // it.
    TestSupport::writeText(dataFile("hotfolder-state.json"), R"({"failed":["/In/a.tif"],"boxes":{"x":[[1,2]]},"sizes":7})");
    auto hot = std::make_shared<HotFolder>();
    auto lists = hot->listsNow();
    EXPECT_EQ(lists.failed, std::vector<std::string>{"/In/a.tif"});
    EXPECT_TRUE(lists.processed.empty());
    EXPECT_TRUE(lists.sizes.empty());

    HotFolder::Lists seeded;
    // The keys join a stamp and the path with a bar, and the value is the outcome. One entry of
    // each kind shows which of them a start forgets.
    seeded.processed = {{"1-2|/In/a.tif", "failed"}, {"3-4|/In/b.tif", "repaired"}};
    HotFolderTestAccess::setLists(*hot, seeded);
    // Without an Out folder and overwrite off nothing starts: no settings written.
    hot->changeSettings([&](HotFolder::Settings& s) { s.input = (dir / "In").string(); });
    // changeSettings has just written this file. Once it is deleted, its return would prove that
    // the refused start had saved something.
    fs::remove(dataFile("hotfolder-settings.json"));
    hot->start();
    EXPECT_FALSE(hot->running());
    EXPECT_FALSE(fs::exists(dataFile("hotfolder-settings.json")));

    fs::create_directories(dir / "In");
    fs::create_directories(dir / "Out");
    hot->changeSettings([&](HotFolder::Settings& s) { s.output = (dir / "Out").string(); });
    // A start drops the entries marked "failed", so those scans get another try, and keeps the
    // repaired ones, so they are not done twice. In is empty, so no lane adds entries in the
    // meantime.
    hot->start();
    EXPECT_TRUE(hot->running());
    EXPECT_EQ(hot->listsNow().processed, (std::map<std::string, std::string>{{"3-4|/In/b.tif", "repaired"}}));
    // The flag is read from disk right after the start, since a later launch has just the file to
    // go by. The stop below clears it the same way.
    EXPECT_TRUE(HotFolder::Settings::decode(json::parse(TestSupport::readText(dataFile("hotfolder-settings.json")))).wasWatching);
    hot->stop();
    ASSERT_TRUE(hot->waitStopped(std::chrono::seconds(10)));
    EXPECT_FALSE(HotFolder::Settings::decode(json::parse(TestSupport::readText(dataFile("hotfolder-settings.json")))).wasWatching);

    // The recent list lives in memory only; the others rewrite the state file.
    fs::remove(dataFile("hotfolder-state.json"));
    // The number is the window's tab: 0 is the recent list and 3 the failed one. The state file
    // was deleted above, so whether it exists shows which dismissals write it.
    hot->dismiss("/In/a.tif", 0);
    EXPECT_FALSE(fs::exists(dataFile("hotfolder-state.json")));
    hot->dismiss("/In/a.tif", 3);
    EXPECT_TRUE(fs::exists(dataFile("hotfolder-state.json")));
    EXPECT_TRUE(hot->listsNow().failed.empty());
}

TEST_F(HotFolderRules, StatusLineAndTimeLeft) {
    auto hot = std::make_shared<HotFolder>();
    EXPECT_EQ(hot->statusLine(), "Hot Folder stopped.");
    // Sets the flag without starting a lane, so the texts can be tested with no folders at all. It
    // is put back to false at the end.
    HotFolderTestAccess::setRunning(*hot, true);
    HotFolder::Lists lists;
    lists.flagged = {"a", "b"};
    lists.failed = {"c"};
    HotFolderTestAccess::setLists(*hot, lists);
    HotFolderTestAccess::setCounts(*hot, 12, 0, {});
    EXPECT_EQ(hot->statusLine(), "Watching \u2014 12 repaired, 2 need review, 1 FAILED");
    // Images left because they are open here come before the review count, and a checked folder
    // that is missing from In is named at the end. Parts with a zero count were left out of the
    // line above.
    HotFolderTestAccess::setCounts(*hot, 12, 2, {"Roll9"});
    EXPECT_EQ(hot->statusLine(),
              "Watching \u2014 12 repaired, 2 open here, left for you, 2 need review, 1 FAILED; the checked folder "
              "\u201cRoll9\u201d is not in In (renamed or moved?), so it is not watched");

    const auto t0 = HotFolder::Clock::now();
    // Three images wait, one is in work, and two finishes lie 20 s apart. Four images at 20 s each
    // make the 80 s expected below.
    HotFolderTestAccess::setWork(*hot, 3, {"x.tif"}, {t0, t0 + std::chrono::seconds(20)});
    EXPECT_EQ(hot->statusLine(), "Processing x.tif\u2026");
    const auto [count, left] = hot->waitingNow();
    // The count covers the waiting images alone; the one in work goes into the time but not into
    // the number.
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(left);
    EXPECT_NEAR(*left, 80, 1e-6);
    // A single finish gives no interval to measure, so there is no estimate. With two images in
    // work the status gives their number in place of a name.
    HotFolderTestAccess::setWork(*hot, 3, {"x.tif", "y.tif"}, {t0});
    EXPECT_EQ(hot->statusLine(), "Processing 2 images\u2026");
    EXPECT_FALSE(hot->waitingNow().second);
    HotFolderTestAccess::setRunning(*hot, false);

    // The line quotes the last part of the path, not the whole of it.
    EXPECT_EQ(HotFolder::missingFolderLine("In", "/Film/In"),
              "Can\u2019t find the In folder \u201cIn\u201d. Choose it again, or put it back.");
}

TEST(HotFolderFolders, OwnFoldersWatchedFoldersAndRelativeFolders) {
    // The names a file manager gives to copies still count as our folders, in upper or lower case.
    // If they did not, a copy of "_completed" would be taken for new scans.
    for (const char* own : {"_completed", "_QC", "_qc_", "_completed copy", "_completed - Copy (2)", "_needs_review 3",
                            "_completed (3)", "_QC - Copy", "_completed ()"})
        EXPECT_TRUE(HotFolder::isOwnFolder(own)) << own;
    // Further words or letters after the name make it the user's own folder, and so does a missing
    // underscore in front.
    for (const char* not_own : {"_qcx", "_completed old", "_completedness", "completed", "Roll_qc"})
        EXPECT_FALSE(HotFolder::isOwnFolder(not_own)) << not_own;

    using R = HotFolder::Reach;
    // "A/." watches the images of A alone, "A" the whole tree under it. No list at all, as in the
    // first check, means that everything is watched.
    const std::optional<std::vector<std::string>> filesOnlyA{{"A/."}}, plainA{{"A"}};
    EXPECT_EQ(HotFolder::reach("A", std::nullopt), R::whole);
    // In itself is partial here: it has to be entered to get to A, but not all of it is watched.
    EXPECT_EQ(HotFolder::reach("", plainA), R::partial);
    EXPECT_EQ(HotFolder::reach("A/B", plainA), R::whole);
    // Names are compared by whole path parts: "AB" begins with "A" but is not inside it.
    EXPECT_EQ(HotFolder::reach("AB", plainA), R::none);
    EXPECT_EQ(HotFolder::reach("A", filesOnlyA), R::partial) << "its own images, not its subfolders";
    EXPECT_EQ(HotFolder::reach("B", filesOnlyA), R::none);
    // X is not in the list, but it leads to X/Y and so must still be entered.
    EXPECT_EQ(HotFolder::reach("X", std::optional<std::vector<std::string>>{{"X/Y"}}), R::partial);
    // Images lying directly in In are watched even when the list names subfolders only.
    EXPECT_TRUE(HotFolder::filesWatched("", filesOnlyA));
    EXPECT_TRUE(HotFolder::filesWatched("A", filesOnlyA));
    EXPECT_FALSE(HotFolder::filesWatched("A/B", filesOnlyA));
    EXPECT_TRUE(HotFolder::filesWatched("A/B", plainA));
    EXPECT_FALSE(HotFolder::filesWatched("a", plainA)) << "case-sensitive";

    EXPECT_EQ(HotFolder::relDir("/s/In/a.tif", "/s/In"), "");
    // The slash at the end of In must make no difference to the result.
    EXPECT_EQ(HotFolder::relDir("/s/In/R1/R2/a.tif", "/s/In/"), "R1/R2");
    // A file outside In gives the same empty text as one directly in it, so the result alone
    // cannot tell whether a file is inside.
    EXPECT_EQ(HotFolder::relDir("/s/Other/a.tif", "/s/In"), "");
    EXPECT_EQ(HotFolder::relDir("/s/In2/a.tif", "/s/In"), "") << "In2 is not inside In";
}

TEST(HotFolderLanes, CeilingFromTheSwitchOrTheMachine) {
    HotFolder::Machine big;
    // Eight performance and eight efficient cores, 32 GB of memory and a card budget of 12.0 GB
    // come to three lanes. The text lists what the number was based on. Memory is counted in units
    // of 2^30 bytes, the card in units of 10^9.
    big.cores = std::pair(8, 8);
    big.memory = uint64_t(32) << 30;
    big.cardBudget = 12'000'000'000ull;
    EXPECT_EQ(HotFolder::laneCeiling(true, big, std::nullopt),
              std::pair(3, std::string("8 performance + 8 efficient cores, 32 GB, card 12.0 GB")));
    EXPECT_EQ(HotFolder::laneCeiling(false, big, std::nullopt), std::pair(1, std::string("no graphics card")));
    HotFolder::Machine battery = big;
    battery.onBattery = true;
    EXPECT_EQ(HotFolder::laneCeiling(true, battery, std::nullopt).first, 1);
    // The switch outranks the machine: four lanes, although running on battery alone would give
    // one.
    EXPECT_EQ(HotFolder::laneCeiling(true, battery, "4").first, 4);

    // Whole numbers are moved into the range 1 to 6, and a plus sign is allowed. The machine
    // passed in has no graphics card, yet the switch still decides.
    const std::vector<std::pair<std::string, int>> switches{{"9", 6}, {"0", 1}, {"-3", 1}, {"+2", 2}, {"4", 4}};
    for (const auto& [text, lanes] : switches)
        EXPECT_EQ(HotFolder::laneCeiling(false, big, text), std::pair(lanes, std::string("QUENBY_HOT_LANES"))) << text;
    // Text that is not a whole number, or too large to hold, counts as no switch. The reason then
    // falls back to the machine's own.
    for (const char* bad : {"two", "", "3x", "99999999999999999999"})
        EXPECT_EQ(HotFolder::laneCeiling(false, big, std::string(bad)).second, "no graphics card") << bad;

    HotFolder::Machine m = big;
    // With no card budget known and 32 performance cores, memory is the limit that is left, so the
    // table tests it alone.
    m.cardBudget.reset();
    m.cores = std::pair(32, 0);
    // At the low end, 16 GB and even 7.9 GB still give one lane; the ceiling does not reach zero.
    const std::vector<std::pair<double, int>> memory{{16, 1}, {32, 3}, {64, 6}, {7.9, 1}};
    for (const auto& [gb, lanes] : memory) {
        m.memory = uint64_t(gb * double(uint64_t(1) << 30));
        EXPECT_EQ(HotFolder::laneCeiling(true, m, std::nullopt).first, lanes) << gb;
    }
    m.memory = uint64_t(64) << 30;
    // Without a split into core types half of the processors count as performance cores: 15 / 2 =
    // 7 in whole numbers. That is one short of the eight that allowed three lanes above.
    m.cores.reset();
    m.processors = 15;  // 7 performance cores counted: one lane
    EXPECT_EQ(HotFolder::laneCeiling(true, m, std::nullopt).first, 1);
}

TEST(HotFolderLanes, ClimbKeepsALaneOnlyForTenPercentMore) {
    auto hot = std::make_shared<HotFolder>();
    // A reference into the HotFolder, so the checks below see each change that noteForClimb makes.
    auto& climb = HotFolderTestAccess::climb(*hot);
    // Feeds frames whose per-lane rate makes `rate` MP/s over all active lanes.
    const auto feed = [&](double rate, int frames) {
        // The arguments are pixels, seconds, lane ceiling and images waiting. Each frame reports
        // one lane's share, so the total rate is divided by the active lanes. climb.active is read
        // afresh for each frame, because a step can come in the middle of the loop.
        for (int i = 0; i < frames; ++i) hot->noteForClimb(1'000'000.0 * rate / climb.active, 1.0, 3, 100);
    };
    // Four frames per active lane are enough for a verdict. One lane at 10 MP/s is the first
    // measurement, and a second lane is tried next.
    feed(10, 4);
    EXPECT_EQ(climb.active, 2);
    // Eight frames, four for each of two lanes. 12 is above 10 x 1.1 = 11, so the second lane
    // stays and a third is tried.
    feed(12, 8);
    EXPECT_EQ(climb.active, 3);
    // Twelve frames for three lanes. 12.5 is faster than 12 but below 12 x 1.1 = 13.2, so the
    // third lane is given up and the climb ends.
    feed(12.5, 12);
    EXPECT_EQ(climb.active, 2);
    EXPECT_TRUE(climb.settled);
    feed(50, 20);
    EXPECT_EQ(climb.active, 2) << "settled until the next start";

    auto short_ = std::make_shared<HotFolder>();
    auto& c2 = HotFolderTestAccess::climb(*short_);
    c2.active = 4;
    // Three images wait for four lanes, so some lane may be idle and the rate would say little
    // about the lane count. These frames are not counted.
    for (int i = 0; i < 40; ++i) short_->noteForClimb(1e6, 1, 6, 3);
    EXPECT_EQ(c2.n, 0) << "a list shorter than the lanes in use says nothing";
    for (int i = 0; i < 40; ++i) short_->noteForClimb(1e6, 1, 1, 100);
    EXPECT_EQ(c2.n, 0) << "no climb under a ceiling of 1";
}

TEST(HotFolderPictures, QcLineTurnedBoxesOverlayAndShrink) {
    // The columns are time, name, share and outcome. An unknown share leaves its field empty and
    // keeps the commas, so the outcome stays in the fourth column.
    EXPECT_EQ(HotFolder::qcLine("T", "a.tif", std::nullopt, "FAILED incomplete file"), "T,\"a.tif\",,\"FAILED incomplete file\"\n");
    // The share is written as a percentage with three decimals, 0.0125 as 1.250. A quote inside
    // the name is doubled, as CSV requires.
    EXPECT_EQ(HotFolder::qcLine("T", "a \"b\".tif", 0.0125f, "repaired"), "T,\"a \"\"b\"\".tif\",1.250,\"repaired\"\n");
    // A field that begins with = or - gets an apostrophe in front, so that a spreadsheet shows it
    // as text and does not run it as a formula.
    EXPECT_EQ(HotFolder::qcLine("T", "=HYPERLINK(1).tif", std::nullopt, "-x"), "T,\"'=HYPERLINK(1).tif\",,\"'-x\"\n");

    // Boxes are left, top, right, bottom with both ends included, here in a picture of 100 x 50.
    // After a quarter turn clockwise the new x is 49 - y: rows 0 to 4 become columns 45 to 49, and
    // columns 0 to 9 become rows 0 to 9.
    EXPECT_EQ(HotFolder::turnBox({0, 0, 9, 4}, 1, 100, 50), (std::vector<int64_t>{45, 0, 49, 9}));
    // A half turn mirrors both axes: x becomes 99 - x, giving 90 to 99, and y becomes 49 - y,
    // giving 45 to 49. The corners are put back in order, so left stays below right.
    EXPECT_EQ(HotFolder::turnBox({0, 0, 9, 4}, 2, 100, 50), (std::vector<int64_t>{90, 45, 99, 49}));
    EXPECT_EQ(HotFolder::turnBox({0, 0, 9, 4}, 3, 100, 50), (std::vector<int64_t>{0, 90, 4, 99}));
    // A box without four numbers comes back unchanged and is not read past its end.
    EXPECT_EQ(HotFolder::turnBox({1, 2, 3}, 1, 100, 50), (std::vector<int64_t>{1, 2, 3}));

    // 16-bit turns agree with the 8-bit ones.
    const int64_t w = 3, h = 2;
    std::vector<uint8_t> px8(size_t(w * h * 4));
    std::vector<uint16_t> px16(px8.size());
    // Each byte has a value of its own, 0 to 23, so a pixel in the wrong place cannot go
    // unnoticed. The picture is not square, so swapped sides show as well.
    for (size_t i = 0; i < px8.size(); ++i) px8[i] = uint8_t(i), px16[i] = uint16_t(i);
    for (int q = 1; q < 4; ++q) {
        const auto t8 = Orientation::turned(px8, w, h, q);
        const auto t16 = HotFolder::turned16(px16, w, h, q);
        // Each fourth value is alpha and is left out of the comparison.
        for (size_t i = 0; i < t16.size(); ++i)
            if (i % 4 != 3) {
                ASSERT_EQ(t16[i], t8.rgba[i]) << q << " " << i;
            }
    }

    std::vector<uint8_t> rgba(size_t(2400 * 1600 * 4), 100);
    std::vector<float> prob(size_t(2400 * 1600), 0);
    // One marked pixel at x 1201, y 801. Both are odd, so a reduction that took just the first
    // pixel of each 2 x 2 block would lose it.
    prob[size_t(801 * 2400 + 1201)] = 0.9f;
    const Thumb t = HotFolder::overlay(rgba, 2400, 1600, prob, 0.5f, 1200);
    EXPECT_EQ(t.w, 1200);
    EXPECT_EQ(t.h, 800);
    // The picture is halved to fit 1200, so the mark belongs at x 600, y 400, which is 1201 / 2
    // and 801 / 2 in whole numbers. The four bytes are in the order blue, green, red, alpha.
    const uint8_t* marked = t.bgra.data() + (400 * 1200 + 600) * 4;
    EXPECT_EQ((std::vector<int>{marked[0], marked[1], marked[2], marked[3]}), (std::vector<int>{0, 63, 190, 255}));
    // The number limits the longer side and the other follows: 1200 to 900 is three quarters, so
    // 800 becomes 600.
    const Thumb small = HotFolder::shrink(t, 900);
    EXPECT_EQ(small.w, 900);
    EXPECT_EQ(small.h, 600);
}

TEST_F(HotFolderRules, OutputNamesAreMirroredAndReserved) {
    fs::create_directories(dir / "In" / "R1");
    auto hot = std::make_shared<HotFolder>();
    const std::string in = (dir / "In").string();
    // No Out folder and no suffix: beside the scans with "_cleaned".
    hot->changeSettings([&](HotFolder::Settings& s) { s.input = in; });
    // The result goes beside the scan, so an empty suffix would give it the scan's own name;
    // "_cleaned" steps in to keep the two apart.
    EXPECT_EQ(hot->mirrored(in + "/R1/a.tif", in, "tif"), in + "/R1/a_cleaned.tif");
    // An Out folder of its own: the scan's stem, the subfolders mirrored; two lanes never share a name.
    hot->changeSettings([&](HotFolder::Settings& s) { s.output = (dir / "Out").string(); });
    const std::string out = (dir / "Out").string();
    // mirrored also reserves the name it returns. No file is written yet, so the "-1" of the
    // second call comes from the reservation and not from the disk.
    const std::string first = hot->mirrored(in + "/R1/a.tif", in, "jpg");
    const std::string second = hot->mirrored(in + "/R1/a.png", in, "jpg");
    EXPECT_EQ(first, out + "/R1/a.jpg");
    EXPECT_EQ(second, out + "/R1/a-1.jpg");
    // Now a.jpg is free as a reservation but exists as a file, while a-1.jpg is still reserved.
    // Both are passed over, which leaves a-2.jpg.
    hot->release(first);
    touch(out + "/R1/a.jpg");
    EXPECT_EQ(hot->mirrored(in + "/R1/a.tif", in, "jpg"), out + "/R1/a-2.jpg") << "an existing file is never named";
}

TEST_F(HotFolderRules, ArchivingNeverReplacesAndStaysInsideIn) {
    const fs::path in = dir / "In";
    touch(in / "R1" / "a.tif", "first");
    // The scan moves to _completed inside In and keeps its subfolder, so scans with the same name
    // from different rolls do not meet.
    const auto moved = HotFolder::archive((in / "R1" / "a.tif").string(), in.string(), "_completed");
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (in / "_completed" / "R1" / "a.tif").string());
    touch(in / "R1" / "a.tif", "second");
    // The target name is taken, so the second scan gets a name with an addition after "a-". Both
    // contents are read back to show that neither was lost.
    const auto again = HotFolder::archive((in / "R1" / "a.tif").string(), in.string(), "_completed");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *moved);
    EXPECT_EQ(TestSupport::readText(*moved), "first");
    EXPECT_EQ(TestSupport::readText(*again), "second");
    EXPECT_NE(fs::path(*again).filename().string().find("a-"), std::string::npos);
    touch(in / "R1" / "a.tif", "third");
    // The third move follows at once. A name made from the time in seconds could repeat here, so
    // it too has to be checked against what is on disk.
    const auto third = HotFolder::archive((in / "R1" / "a.tif").string(), in.string(), "_completed");
    ASSERT_TRUE(third);
    EXPECT_EQ(TestSupport::readText(*again), "second") << "same second, still no replacement";

    // A link inside In that points outside is never moved, nor is a file outside In.
    touch(dir / "outside.tif", "theirs");
    // The link lies in In but leads to a file outside. Moving it could carry off a file that does
    // not belong to the hot folder, so both the link and its target must stay where they are.
    fs::create_symlink(dir / "outside.tif", in / "link.tif");
    EXPECT_FALSE(HotFolder::archive((in / "link.tif").string(), in.string(), "_completed"));
    EXPECT_FALSE(HotFolder::archive((dir / "outside.tif").string(), in.string(), "_completed"));
    EXPECT_EQ(TestSupport::readText(dir / "outside.tif"), "theirs");
    EXPECT_TRUE(fs::is_symlink(in / "link.tif"));
}

TEST_F(HotFolderRules, HandExportsRecogniseUnchangedFiles) {
    // The record is kept in memory for the whole process. Clearing it first keeps other tests out,
    // and the next call reads the file of this test's data folder.
    HandExports::resetForTesting();
    const fs::path a = dir / "Out" / "a.jpg";
    touch(a, "one");
    EXPECT_FALSE(HandExports::isOurs(a.string()));
    HandExports::record(a.string());
    // The same file spelled with a "." in the path. Both spellings must come to one key, so the
    // order list has a single entry.
    HandExports::record((dir / "Out" / "." / "a.jpg").string());
    EXPECT_TRUE(HandExports::isOurs(a.string()));
    auto stored = json::parse(TestSupport::readText(dataFile("hand-exports.json")));
    EXPECT_EQ(stored["order"].size(), 1u);
    // The new text has another length, so the change does not rest on the file time alone, which
    // might not differ within so short a test.
    touch(a, "longer now");
    EXPECT_FALSE(HandExports::isOurs(a.string()));
    fs::remove(a);
    EXPECT_FALSE(HandExports::isOurs(a.string()));
    HandExports::record(a.string());  // gone: nothing recorded

    // The record survives the process; a damaged file counts as empty.
    touch(a, "two");
    HandExports::record(a.string());
    // Stands in for a restart: the memory is emptied, so the next answer has to come from the
    // file.
    HandExports::resetForTesting();
    EXPECT_TRUE(HandExports::isOurs(a.string()));
    // Valid JSON, but without the "order" member. It is treated as an empty record, and the next
    // export writes a complete file again.
    TestSupport::writeText(dataFile("hand-exports.json"), R"({"stamps":{}})");
    HandExports::resetForTesting();
    EXPECT_FALSE(HandExports::isOurs(a.string()));
    HandExports::record(a.string());
    EXPECT_EQ(json::parse(TestSupport::readText(dataFile("hand-exports.json")))["order"].size(), 1u);

    // The cap drops the oldest key from both members.
    HandExports::resetForTesting();
    // The full record is written straight to the file, which spares the test from making kMaxKeys
    // real exports. The reset above makes sure that it is read.
    json big{{"stamps", json::object()}, {"order", json::array()}};
    for (size_t i = 0; i < HandExports::kMaxKeys; ++i) {
        const std::string key = "/k/" + std::to_string(i);
        big["stamps"][key] = "1-1";
        big["order"].push_back(key);
    }
    TestSupport::writeText(dataFile("hand-exports.json"), big.dump());
    // One key more than allowed. The oldest, /k/0, must leave both stamps and order; left in just
    // one of them, the two would drift apart.
    HandExports::record(a.string());
    stored = json::parse(TestSupport::readText(dataFile("hand-exports.json")));
    EXPECT_EQ(stored["order"].size(), HandExports::kMaxKeys);
    EXPECT_FALSE(stored["stamps"].contains("/k/0"));
    EXPECT_EQ(stored["order"][0], "/k/1");
    // Leaves no trace of this data folder in memory for the tests that follow.
    HandExports::resetForTesting();
}

TEST(HotFolderRotation, FramesFollowTheirRollOrWaitAMinute) {
    auto hot = std::make_shared<HotFolder>();
    const std::string roll = "/In/Roll1/frame_00";
    // No vote yet: held, then delivered as scanned a minute after the hold began.
    EXPECT_FALSE(hot->turnDecision(roll + "1.tif", std::nullopt));
    // Asking again must not restart the minute, or a frame that is asked about often would be held
    // forever.
    EXPECT_FALSE(hot->turnDecision(roll + "1.tif", std::nullopt));
    // Moves the start of the hold back by a minute, so the test does not have to wait for it.
    HotFolderTestAccess::backdateHold(*hot, roll + "1.tif", std::chrono::seconds(60));
    EXPECT_EQ(hot->turnDecision(roll + "1.tif", std::nullopt), std::pair(0, std::string("roll undecided, as scanned")));
    // Frames with faces vote; a faceless frame then takes the roll's turn.
    EXPECT_FALSE(hot->turnDecision(roll + "2.tif", std::nullopt));
    // A frame with a clear guess is delivered at once with its own turn and votes for its roll.
    // These three votes are enough for frame 2, which has been held since before the first of
    // them.
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(hot->turnDecision(roll + std::to_string(i) + ".tif", Orientation::Guess{90, 5.0}),
                  std::pair(90, std::string("by its faces")));
    EXPECT_EQ(hot->turnDecision(roll + "2.tif", std::nullopt), std::pair(90, std::string("followed the roll")));
    // Another roll has votes of its own.
    EXPECT_FALSE(hot->turnDecision("/In/Roll2/frame_001.tif", std::nullopt));
}

TEST_F(HotFolderRules, ReopenRecordsKeepTheUsersEditsAndOnlyWhatChanged) {
    const std::string scan = (dir / "In" / "_completed" / "a.tif").string();
    touch(scan);
    // Eight pixels: prob has one value for each, and the pictures four bytes each, 32 in all.
    const int64_t w = 4, h = 2;
    const std::vector<float> prob(8, 0.1f);
    std::vector<uint8_t> before(32, 40), after = before;
    // 4 * 3 is the first byte of the fourth pixel. One differing value is enough for the repair to
    // count as a change.
    after[4 * 3] = 90;  // one pixel repaired
    KeepRepair repair{before, std::nullopt, after, std::nullopt};
    HotFolder::keepForReopening(prob, w, h, scan, 0.6f, &repair, {});
    EXPECT_TRUE(SavedEdits::hasPayload(scan, "prob"));
    EXPECT_TRUE(SavedEdits::hasPayload(scan, "repair"));
    EXPECT_TRUE(SavedEdits::hasPayload(scan, "ledger"));
    // The "auto" payload marks the record as the hot folder's own. It keeps the scan's path and
    // the threshold used, so both are checked after decoding.
    const auto record = HotFolder::AutoRecord::decode(json::parse(TestSupport::readText(SavedEdits::payloadURL(scan, "auto"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, scan);
    EXPECT_FLOAT_EQ(record->threshold, 0.6f);
    // A later record whose repair changed nothing drops the pair.
    KeepRepair unchanged{before, std::nullopt, before, std::nullopt};
    // Before and after are equal here. The pair from the first record has to be deleted and not
    // just left unwritten, or reopening would show a repair that no longer belongs to this record.
    HotFolder::keepForReopening(prob, w, h, scan, 0.6f, &unchanged, {});
    EXPECT_FALSE(SavedEdits::hasPayload(scan, "repair"));
    EXPECT_FALSE(SavedEdits::hasPayload(scan, "ledger"));

    // The user's own edits (a mask and no record of ours) are never replaced.
    const std::string mine = (dir / "In" / "mine.tif").string();
    touch(mine);
    const std::vector<uint8_t> mask{1, 2, 3};
    // A mask without an "auto" payload is what tells the user's work from ours. Its content does
    // not matter, just that it is there.
    SavedEdits::putPayload(mine, "mask", std::span<const uint8_t>(mask));
    // The whole record is left out, not the mask alone: neither prob nor auto may appear beside
    // the user's edits.
    HotFolder::keepForReopening(prob, w, h, mine, 0.6f, &repair, {});
    EXPECT_FALSE(SavedEdits::hasPayload(mine, "prob"));
    EXPECT_FALSE(SavedEdits::hasPayload(mine, "auto"));
}

TEST_F(HotFolderRules, TheRecordBudgetFollowsTheStorageSettingAndAChangeTrims) {
    // The settings row's choice reaches the hot folder: half the storage budget.
    auto app = App::make();
    // First path: a change in the settings row takes effect at once. Half of 4 GB, counted in
    // units of 10^9, is 2,000,000,000 bytes.
    app->settings.setRecordKeep(4);
    EXPECT_EQ(HotFolder::recordBudget(), 2'000'000'000);
    // Second path: the preference is set directly, as if loaded at launch, and setUpHotFolder has
    // to pass it on. Half of 24 GB is 12,000,000,000 bytes.
    app->prefs.recordKeepGB = 24;
    app->hotFolder.setUpHotFolder();
    EXPECT_EQ(HotFolder::recordBudget(), 12'000'000'000);

    // Three records kept under a roomy budget all stay.
    const int64_t w = 8, h = 8;
    const std::vector<float> prob(size_t(w * h), 0.2f);
    std::vector<std::string> scans;
    for (int i = 0; i < 3; ++i) {
        scans.push_back((dir / "In" / "_completed" / ("f" + std::to_string(i) + ".tif")).string());
        touch(scans.back());
        // With no repair passed, a record consists of prob and auto alone, which is what the size
        // function below adds up.
        HotFolder::keepForReopening(prob, w, h, scans.back(), 0.5f, nullptr, {});
        // The trimming goes by age, so the records need file times that differ.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& scan : scans) EXPECT_TRUE(SavedEdits::hasPayload(scan, "auto")) << scan;
    const auto size = [](const std::string& scan) {
        int64_t n = 0;
        for (const char* kind : {"prob", "auto"}) n += int64_t(fs::file_size(SavedEdits::payloadURL(scan, kind)));
        return n;
    };

    // A lowered budget is checked by the very next record, inside the capping's usual pause: the
    // oldest go until the rest fit.
    HotFolder::setRecordBudget(size(scans[2]) * 5 / 2);
    const std::string next = (dir / "In" / "_completed" / "f3.tif").string();
    touch(next);
    // Lowering the budget deletes nothing yet; this call does the trimming, and its own new record
    // must survive it.
    HotFolder::keepForReopening(prob, w, h, next, 0.5f, nullptr, {});
    EXPECT_FALSE(SavedEdits::hasPayload(scans[0], "auto"));
    EXPECT_FALSE(SavedEdits::hasPayload(scans[0], "prob"));
    EXPECT_FALSE(SavedEdits::hasPayload(scans[1], "auto"));
    EXPECT_TRUE(SavedEdits::hasPayload(scans[2], "auto"));
    EXPECT_TRUE(SavedEdits::hasPayload(next, "auto"));
    // The budget belongs to the process and not to an object, so the default is put back for the
    // tests that follow.
    HotFolder::setRecordBudget(Prefs{}.recordKeepGB * Settings::recordHalfBytes);
}
