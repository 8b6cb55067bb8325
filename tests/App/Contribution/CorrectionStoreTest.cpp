// The correction store: what a record holds, when nothing is kept, and how records go.

#include <gtest/gtest.h>

#include "App/Contribution/ContributionFixtures.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

using namespace ContributionFixtures;
using Corrections::SaveResult;

namespace {

// Drives the correction store from start to end: a test builds an in-memory record, marks pixels
// as painted (1) or erased (2), saves it, and then reads the written files back from disk. The
// picture, the mask, the optional seen map, the metadata and the optional sweeps are separate
// files that share one record name derived from the source path. The tests work on the same store
// folder, so it is emptied before a test starts. Values that decide whether a record is kept, such
// as the probability floor, the marked share and the free disk space, are probed on both sides of
// their limits.
class CorrectionStore : public ::testing::Test {
protected:
    void SetUp() override { emptyStore(); }
    // The store's own check of the free space is tested on its own.
    TestSupport::ScopedEnv anySpace_{"QUENBY_CONTRIBUTE_MIN_FREE", "0"};
    // The suffix carries the extension and, for side files, the part before it: ".tif" gives the
    // picture and "_mask.png" the mask of the same record.
    fs::path file(const std::string& path, const std::string& suffix) {
        return Corrections::folder() / (Corrections::recordName(path) + suffix);
    }
};

}  // namespace

TEST_F(CorrectionStore, ACorrectionKeepsItsPictureMaskAndMetadata) {
    const std::string path = "/scans/roll12/roll12-04.tif";
    auto r = record(path, 40, 30, 0.0f);
    // The record holds its planes as shared pointers to const data, so a test copies the plane,
    // changes the copy and puts a new pointer in its place.
    auto prob = *r.prob;
    for (int64_t p = 200; p < 210; ++p) prob[size_t(p)] = 0.9f;   // detected dust
    for (int64_t p = 300; p < 305; ++p) prob[size_t(p)] = 0.6f;   // detected, then erased
    for (int64_t p = 400; p < 403; ++p) prob[size_t(p)] = 0.05f;  // erased below the floor
    r.prob = std::make_shared<const FloatPlane>(prob);
    mark(r, {10, 11, 12}, 1);
    mark(r, {300, 301, 302, 303, 304, 400, 401, 402}, 2);
    // Pixel 10 is painted as well as levelled. It counts once, as painted, which is why the
    // metadata below reports 2 levelled pixels and not 3.
    r.leveled = {500, 501, 10};
    auto seen = std::vector<uint8_t>(40 * 30, 0);
    // 600 of the 1200 pixels are examined, the first 15 rows of 40, which gives the seenFraction
    // of 0.5 expected below.
    std::fill(seen.begin(), seen.begin() + 600, 1);
    r.seen = std::make_shared<const std::vector<uint8_t>>(seen);
    r.bitDepth = 16;
    r.model = "2024.06";

    ASSERT_EQ(Corrections::save(r), SaveResult{SaveResult::Kind::saved});
    EXPECT_EQ(Corrections::recordName(path), EditsPayload::key(path) + "_roll12-04");
    EXPECT_EQ(Corrections::count(), 1);

    int w = 0, h = 0;
    const auto picture = pixelsOf(file(path, ".tif"), &w, &h);
    ASSERT_EQ(picture.size(), size_t(40 * 30 * 3));
    // The stored picture has three channels, so this is the green value of pixel 7: 7 * 3 + 50 =
    // 71.
    EXPECT_EQ(picture[3 * 7 + 1], uint8_t((7 * 3 + 50) % 256));
    const auto mask = pixelsOf(file(path, "_mask.png"));
    ASSERT_EQ(mask.size(), size_t(40 * 30));
    EXPECT_EQ(mask[10], 255);   // painted
    EXPECT_EQ(mask[205], 255);  // detected
    EXPECT_EQ(mask[300], 64);   // a false mark
    EXPECT_EQ(mask[400], 0);    // erased where nothing was detected
    EXPECT_EQ(mask[500], 255);  // levelled
    EXPECT_EQ(mask[0], 0);
    const auto seenMap = pixelsOf(file(path, "_seen.png"));
    ASSERT_EQ(seenMap.size(), size_t(40 * 30));
    EXPECT_EQ(seenMap[599], 255);
    EXPECT_EQ(seenMap[600], 0);

    const auto meta = jsonOf(file(path, ".json"));
    EXPECT_EQ(meta["sourcePath"], "roll12-04.tif") << "never a folder of the user's";
    // Comparing the dumped text pins how the number is written in the JSON, not just its value.
    EXPECT_EQ(meta["threshold"].dump(), "0.5");
    EXPECT_EQ(meta["addedPixels"], 3);
    // The count takes in all erased marks, 5 on detections and 3 below the floor, although the
    // latter three leave 0 in the mask.
    EXPECT_EQ(meta["erasedPixels"], 8);
    EXPECT_EQ(meta["leveledPixels"], 2);
    EXPECT_EQ(meta["width"], 40);
    EXPECT_EQ(meta["writer"], Contribution::installID());
    EXPECT_EQ(meta["app"], std::string(App::version) + " (Linux)");
    EXPECT_EQ(meta["model"], "2024.06");
    EXPECT_EQ(meta["kind"], "correction");
    EXPECT_DOUBLE_EQ(meta["seenFraction"].get<double>(), 0.5);
    EXPECT_EQ(meta["bitDepth"], 16);
    EXPECT_EQ(meta["sourceWidth"], 40);
    // Without answered marks the key is left out altogether, not written as an empty list.
    EXPECT_FALSE(meta.contains("secondLook"));
    EXPECT_TRUE(Corrections::Meta::decode(TestSupport::readFile(file(path, ".json"))));
}

TEST_F(CorrectionStore, WhatIsNotKept) {
    struct Case {
        const char* what;
        float threshold;
        std::vector<int64_t> painted, erased;
        float erasedProb;
        SaveResult expected;
    };
    const int64_t n = 100 * 100;
    // The picture has 10000 pixels, so 5 % painted is 500 pixels and still saved, while 6 % is 600
    // and refused with a share of 0.06. Erased pixels have to lie above the floor to matter at
    // all, hence the 0.9 in the 30 % case.
    const std::vector<Case> cases{
        {"nothing changed", 0.5f, {}, {}, 0, {SaveResult::Kind::noSignal}},
        {"erased at the floor (0.1 for 0.5)", 0.5f, {}, {1, 2, 3}, 0.1f, {SaveResult::Kind::noSignal}},
        {"erased at the floor (0.07 for 0.2)", 0.2f, {}, {1, 2, 3}, 0.07f, {SaveResult::Kind::noSignal}},
        {"erased above the floor (0.07 for 0.2)", 0.2f, {}, {1, 2, 3}, 0.071f, {SaveResult::Kind::saved}},
        {"erased at the floor (0.02 for 0.04)", 0.04f, {}, {1}, 0.02f, {SaveResult::Kind::noSignal}},
        {"erased above the threshold 0.01", 0.01f, {}, {1}, 0.011f, {SaveResult::Kind::saved}},
        {"6 % painted", 0.5f, firstPixels(n * 6 / 100), {}, 0, {SaveResult::Kind::skippedTooLarge, 0.06}},
        {"30 % erased", 0.5f, {}, firstPixels(n * 30 / 100), 0.9f, {SaveResult::Kind::skippedTooLarge, 0.3}},
        {"5 % painted", 0.5f, firstPixels(n * 5 / 100), {}, 0, {SaveResult::Kind::saved}},
    };
    for (const auto& c : cases) {
        // The cases share one path and the count is checked after each, so a record left by an
        // earlier saved case would make a refused one look kept.
        emptyStore();
        auto r = record("/s/case.png", 100, 100, 0.0f);
        r.threshold = c.threshold;
        auto prob = *r.prob;
        for (int64_t p : c.erased) prob[size_t(p)] = c.erasedProb;
        r.prob = std::make_shared<const FloatPlane>(prob);
        mark(r, c.painted, 1);
        mark(r, c.erased, 2);
        const auto result = Corrections::save(r);
        EXPECT_EQ(result.kind, c.expected.kind) << c.what << ": " << result.text();
        // The share is a computed quotient and gets a tolerance. It is checked for saved and
        // signal-free cases too, where it must stay at its default.
        EXPECT_NEAR(result.share, c.expected.share, 1e-12) << c.what;
        EXPECT_EQ(Corrections::count(), c.expected.kind == SaveResult::Kind::saved ? 1 : 0) << c.what;
    }
    EXPECT_EQ((SaveResult{SaveResult::Kind::skippedTooLarge, 0.06}).text(), "skippedTooLarge(0.06)");
}

// A record without a single mark is normally refused as having no signal. With the kind
// "confirmation" it is saved, and its mask comes from the probabilities above the threshold, here
// pixel 42 alone.
TEST_F(CorrectionStore, AConfirmationKeepsTheDetectionsAlone) {
    auto r = record("/s/plain.jpg", 20, 20, 0.0f);
    auto prob = *r.prob;
    prob[42] = 0.8f;
    r.prob = std::make_shared<const FloatPlane>(prob);
    r.kind = "confirmation";
    ASSERT_EQ(Corrections::save(r).kind, SaveResult::Kind::saved);
    const auto mask = pixelsOf(file(r.path, "_mask.png"));
    ASSERT_EQ(mask.size(), 400u);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), 1);
    EXPECT_EQ(mask[42], 255);
    EXPECT_EQ(jsonOf(file(r.path, ".json"))["kind"], "confirmation");
}

TEST_F(CorrectionStore, LargeScansAreStoredAt3600OnTheirLongSide) {
    // A long side of exactly 3600 is within the limit and is stored without scaling. The painted
    // pixel is there because a correction without marks would not be saved.
    auto full = record("/s/exact.tif", 3600, 8);
    mark(full, {5}, 1);
    ASSERT_EQ(Corrections::save(full).kind, SaveResult::Kind::saved);
    EXPECT_EQ(jsonOf(file(full.path, ".json"))["width"], 3600);

    auto big = record("/s/big.tif", 7200, 8);
    mark(big, {7200 * 3 + 1001}, 1);  // one painted pixel survives the pooling
    ASSERT_EQ(Corrections::save(big).kind, SaveResult::Kind::saved);
    const auto meta = jsonOf(file(big.path, ".json"));
    EXPECT_EQ(meta["width"], 3600);
    EXPECT_EQ(meta["height"], 4);
    EXPECT_EQ(meta["sourceWidth"], 7200);
    int w = 0, h = 0;
    const auto mask = pixelsOf(file(big.path, "_mask.png"), &w, &h);
    ASSERT_EQ(w, 3600);
    ASSERT_EQ(h, 4);
    // The painted pixel lies at x = 1001, y = 3. Halving both sides, from 7200 x 8 to 3600 x 4,
    // puts it at x = 500, y = 1.
    EXPECT_EQ(mask[1 * 3600 + 500], 255);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), 1);
    const auto picture = pixelsOf(file(big.path, ".tif"));
    const auto expected = Corrections::boxDownscale(*big.scan, 7200, 8, 3600, 4);
    ASSERT_EQ(picture.size(), size_t(3600 * 4 * 3));
    // The stored picture has three channels and the downscaled buffer four, so the two indices
    // both point to the red value of pixel 777.
    EXPECT_EQ(picture[3 * 777], expected[4 * 777]);
}

// Pooling takes the largest value of a block and then snaps it to one of the mask's classes. The
// top left block peaks at 11 and gives 64, the bottom left one at 10 and gives 4, and 128 at the
// bottom right becomes 255, so 10 and 11 sit on either side of a class boundary.
TEST_F(CorrectionStore, MaxPoolKeepsTheStrongestClass) {
    const std::vector<uint8_t> mask{0, 0, 4, 0,  //
                                    0, 11, 0, 0,  //
                                    0, 0, 0, 128,  //
                                    10, 0, 0, 0};
    EXPECT_EQ(Corrections::maxPool(mask, 4, 4, 2, 2), (std::vector<uint8_t>{64, 4, 4, 255}));
    // The snapping happens even when the size does not change: the 11 at index 5 becomes 64.
    EXPECT_EQ(Corrections::maxPool(mask, 4, 4, 4, 4)[5], 64);
    // Sixteen values cannot fill 4 x 5 pixels, and a buffer of the wrong size gives an empty
    // result.
    EXPECT_TRUE(Corrections::maxPool(mask, 4, 5, 2, 2).empty());
}

// Marks the verifier had skipped and the user has since answered are read from the path's "vetoed"
// payload during save and merged into the mask. An answer of "not dust" acts as an erase, while
// the ring painted by a repair is kept apart from the user's own paint.
TEST_F(CorrectionStore, AnsweredSkippedMarks) {
    const std::string path = "/s/answered.tif";
    auto r = record(path, 30, 30, 0.0f);
    VetoedFile vetoed{30, 30, {}};
    VetoedMark notDust;  // pixels 10..12 of row 2
    notDust.box = {10, 2, 12, 2};
    notDust.px = {70, 71, 72};
    notDust.sc = {230, 230, 230};
    // The flag confirms the veto, not the dust: true means the mark is not dust, false means it is
    // dust after all, and an unset value means there is no answer yet.
    notDust.confirmed = true;
    VetoedMark dust;  // one pixel at (15, 15), repaired at the user's word
    dust.box = {15, 15, 15, 15};
    dust.px = {15 * 30 + 15};
    dust.sc = {200};
    dust.confirmed = false;
    VetoedMark open;  // unanswered: no verdict
    open.box = {1, 1, 1, 1};
    open.px = {31};
    open.sc = {200};
    vetoed.marks = {notDust, dust, open};
    const std::string text = vetoed.encode();
    // The payload has to be in place before save, which finds it by the record's path; the record
    // itself does not carry the marks.
    SavedEdits::putPayload(path, "vetoed", std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));

    // The user painted the ring the repair laid around the dust mark, and one pixel elsewhere.
    const auto rim = Corrections::repairThisMarkRim(vetoed.marks, 30, 30);
    EXPECT_FALSE(rim.count(15 * 30 + 15));
    EXPECT_TRUE(rim.count(15 * 30 + 19)) << "4 px to the right";
    EXPECT_FALSE(rim.count(15 * 30 + 20));
    EXPECT_FALSE(rim.count(70));
    std::vector<int64_t> painted(rim.begin(), rim.end());
    painted.push_back(29 * 30 + 29);
    mark(r, painted, 1);

    ASSERT_EQ(Corrections::save(r).kind, SaveResult::Kind::saved);
    const auto mask = pixelsOf(file(path, "_mask.png"));
    // The probability plane is 0 here, so an ordinary erase would fall below the floor and leave
    // 0. The 64 shows that the mark's own scores are used instead.
    EXPECT_EQ(mask[70], 64) << "answered as not dust: a significant erase at the mark's scores";
    EXPECT_EQ(mask[15 * 30 + 19], 4) << "the laid ring is no dust";
    EXPECT_EQ(mask[29 * 30 + 29], 255);
    const auto meta = jsonOf(file(path, ".json"));
    // The ring pixels are painted in the record but do not count as added, which leaves the one
    // pixel at (29, 29).
    EXPECT_EQ(meta["addedPixels"], 1);
    // The user erased nothing; the three are the pixels of the mark answered as not dust.
    EXPECT_EQ(meta["erasedPixels"], 3);
    // The unanswered mark gets no entry.
    ASSERT_EQ(meta["secondLook"].size(), 2u);
    EXPECT_EQ(meta["secondLook"][0]["verdict"], "not_dust");
    EXPECT_EQ(meta["secondLook"][0]["box"], nlohmann::json({10, 2, 12, 2}));
    EXPECT_EQ(meta["secondLook"][1]["verdict"], "dust");
    EXPECT_EQ(meta["secondLook"][1]["pixels"], 1);

    VetoedMark laid = dust;
    // A recorded ring is used as it stands instead of being worked out from the mark. Two entries
    // drop out: 15 * 30 + 15 = 465 is the mark's own pixel, and 9999 lies outside the 900 pixels.
    laid.laidRim = PixelList{3, 4, 5, 15 * 30 + 15, 9999};
    EXPECT_EQ(Corrections::repairThisMarkRim({laid}, 30, 30), (std::set<int64_t>{3, 4, 5}));

    // A "vetoed" file of another size means no answered marks.
    vetoed.w = 31;
    const std::string other = vetoed.encode();
    SavedEdits::putPayload(path, "vetoed", std::span(reinterpret_cast<const uint8_t*>(other.data()), other.size()));
    auto plain = record(path, 30, 30, 0.0f);
    // Had the marks been applied, the one answered as not dust would have been a signal and the
    // record would have been saved.
    EXPECT_EQ(Corrections::save(plain).kind, SaveResult::Kind::noSignal);
}

TEST_F(CorrectionStore, SeenMapsSweepsAndSavingAgain) {
    const std::string path = "/s/again.tif";
    auto r = record(path, 10, 10);
    mark(r, {1, 2}, 1);
    mark(r, {3}, 2);
    r.seen = std::make_shared<const std::vector<uint8_t>>(100, 1);
    Corrections::Sweep sweep;
    sweep.w = sweep.h = 10;
    // The sweep's pixels are sorted by what the final marks say: 1 and 2 are painted and count as
    // kept, 3 is erased, and 50 has no mark and counts as dropped. The indices -1 and 100 lie
    // outside the 100 pixels and are not counted.
    sweep.pixels = {1, 2, 3, 50, -1, 100};
    sweep.stamps = {{1.5, 2.5, 8}};
    r.sweeps = {sweep};
    ASSERT_EQ(Corrections::save(r).kind, SaveResult::Kind::saved);
    const auto sweeps = jsonOf(Corrections::sweepURL(Corrections::recordName(path)));
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0]["keptPixels"], 2);
    EXPECT_EQ(sweeps[0]["erasedPixels"], 1);
    EXPECT_EQ(sweeps[0]["droppedPixels"], 1);
    EXPECT_TRUE(Corrections::Sweep::fromJSON(sweeps[0]));
    EXPECT_TRUE(fs::exists(file(path, "_seen.png")));

    // Saved again without an examined map or sweeps: nothing of the old save stays with it.
    r.seen = std::make_shared<const std::vector<uint8_t>>(99, 1);
    r.sweeps.clear();
    ASSERT_EQ(Corrections::save(r).kind, SaveResult::Kind::saved);
    EXPECT_FALSE(fs::exists(file(path, "_seen.png")));
    EXPECT_FALSE(fs::exists(Corrections::sweepURL(Corrections::recordName(path))));
    // A seen map of 99 values for 100 pixels counts as no map: the save succeeds with a fraction
    // of 0. A user mask of the wrong size, in contrast, makes the save fail.
    EXPECT_EQ(jsonOf(file(path, ".json"))["seenFraction"], 0.0);
    EXPECT_EQ(Corrections::count(), 1);
    // No temporary stays behind.
    for (const auto& entry : fs::recursive_directory_iterator(Corrections::folder()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(CorrectionStore, LowDiskKeepsNothing) {
    // Overrides the fixture's limit of 0 with a number of free bytes that no disk reaches.
    TestSupport::ScopedEnv full("QUENBY_CONTRIBUTE_MIN_FREE", std::to_string(INT64_MAX));
    auto r = record("/s/full.tif", 10, 10);
    mark(r, {1}, 1);
    EXPECT_EQ(Corrections::save(r).kind, SaveResult::Kind::skippedLowDisk);
    // fs::is_empty throws for a missing path, so this also requires the store folder to exist
    // after the refused save.
    EXPECT_TRUE(fs::is_empty(Corrections::folder()));
    EXPECT_EQ(Corrections::minFreeBytes(), uint64_t(INT64_MAX));
    TestSupport::ScopedEnv unset("QUENBY_CONTRIBUTE_MIN_FREE", std::nullopt);
    EXPECT_EQ(Corrections::minFreeBytes(), 2'000'000'000u);
}

TEST_F(CorrectionStore, BuffersThatDoNotMatchTheirSizeFail) {
    auto r = record("/s/short.tif", 10, 10);
    mark(r, {1}, 1);
    // Replaces the marks with 99 values for 100 pixels. The size is checked before anything is
    // written, so not even a partial record remains.
    r.user = std::make_shared<const std::vector<uint8_t>>(99, 1);
    EXPECT_EQ(Corrections::save(r).kind, SaveResult::Kind::failed);
    EXPECT_EQ(Corrections::count(), 0);
    EXPECT_TRUE(fs::is_empty(Corrections::folder()));
}

TEST_F(CorrectionStore, DiscardAndClear) {
    EXPECT_EQ(Corrections::count(), 0) << "a missing store";
    // Discarding a path that has no record must pass quietly, even before the store holds
    // anything.
    Corrections::discard("/s/none.tif");
    for (const char* path : {"/s/a.tif", "/s/b.tif"}) {
        auto r = record(path, 10, 10);
        mark(r, {1}, 1);
        Corrections::Sweep sweep;
        sweep.pixels = {1};
        r.sweeps = {sweep};
        ASSERT_EQ(Corrections::save(r).kind, SaveResult::Kind::saved);
    }
    EXPECT_EQ(Corrections::count(), 2);
    std::vector<fs::path> recycled;
    // The callback is offered the record's files one after another, the metadata first. Its false
    // answer makes the store delete the file itself, so the record is gone either way.
    Corrections::discard("/s/a.tif", [&](const fs::path& p) {
        recycled.push_back(p);
        return false;  // no trash here: deleted instead
    });
    EXPECT_EQ(Corrections::count(), 1);
    EXPECT_EQ(recycled.size(), 4u) << "json, tif, mask and sweeps; no seen map was written";
    EXPECT_EQ(recycled.front().extension(), ".json");
    EXPECT_FALSE(fs::exists(file("/s/a.tif", ".tif")));
    EXPECT_TRUE(fs::exists(file("/s/b.tif", ".tif")));

    Corrections::clearAll();
    EXPECT_EQ(Corrections::count(), 0);
    // Clearing removes the contents but leaves the folder itself in place.
    EXPECT_TRUE(fs::is_empty(Corrections::folder()));
}
