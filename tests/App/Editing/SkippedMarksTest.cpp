/*
 * Drives the marks that detection skipped and the answers a user gives them: carrying answers to a
 * new detection, clearing leftover map pixels, erasing neighbours, laying out rings and repairing
 * a mark. The TEST cases call App functions on hand-built marks and score maps. The TEST_F cases
 * open a document in the fixture's app and read the document, its undo records and the status text
 * afterwards. Payload files appear and vanish some time after a call, so those cases drain until
 * the disk shows the result.
 */
#include "EditingFixture.h"

#include <filesystem>

using namespace EditingFixture;

namespace {

VetoedMark mark(std::vector<int64_t> box, std::optional<bool> confirmed = std::nullopt) {
    VetoedMark m;
    m.box = std::move(box);
    // Three states: empty is unanswered, true is not dust, false is repair. An expected lack of an
    // answer means an empty optional, which differs from false.
    m.confirmed = confirmed;
    m.whole = true;
    return m;
}

// The mark's box filled with pixels of a w-wide picture, each with score `score`.
VetoedMark filled(std::vector<int64_t> box, int64_t w, uint8_t score) {
    VetoedMark m = mark(box);
    // Box corners are inclusive, so {50, 50, 52, 51} gives 3 x 2 = 6 pixels. px and sc are filled
    // in step: entry k of one belongs to entry k of the other.
    for (int64_t y = box[1]; y <= box[3]; ++y)
        for (int64_t x = box[0]; x <= box[2]; ++x) {
            m.px.push_back(PixelIndex(y * w + x));
            m.sc.push_back(score);
        }
    return m;
}

}  // namespace

TEST(CarryVerdicts, ANewMarkTakesTheFirstAnsweredOldMarkCoveringHalfTheSmallerBox) {
    struct Case {
        const char* name;
        std::vector<VetoedMark> old;
        std::vector<int64_t> box;
        std::optional<bool> taken;
    };
    // With sides taken as right minus left, the first case overlaps by 5 x 10 = 50 of 100, just
    // half, and the second by 4 x 10 = 40. By the same measure the one-column box has no area, so
    // it takes nothing although it lies inside the old mark.
    const std::vector<Case> cases = {
        {"half", {mark({10, 10, 20, 20}, true)}, {15, 10, 25, 20}, true},
        {"less than half", {mark({10, 10, 20, 20}, true)}, {16, 10, 26, 20}, std::nullopt},
        {"unanswered old", {mark({10, 10, 20, 20})}, {10, 10, 20, 20}, std::nullopt},
        {"first decides", {mark({10, 10, 20, 20}, false), mark({10, 10, 20, 20}, true)}, {10, 10, 20, 20}, false},
        {"one column", {mark({10, 10, 20, 20}, true)}, {12, 10, 12, 20}, std::nullopt},
        {"short box", {mark({10, 10, 20, 20}, true)}, {10, 10, 20}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<VetoedMark> fresh{mark(c.box)};
        FloatPlane prob;
        // This asks whether the optional holds a value, not which one: "first decides" takes a
        // false and still counts as one carried answer.
        EXPECT_EQ(App::carryVerdicts(c.old, fresh, prob), c.taken ? 1 : 0) << c.name;
        EXPECT_EQ(fresh[0].confirmed, c.taken) << c.name;
    }
}

TEST(CarryVerdicts, ARepairAnswerRaisesTheNewMapToTheNewMarksOwnScores) {
    std::vector<VetoedMark> old{mark({0, 0, 3, 3}, false)};
    old[0].laidRim = PixelList{99};
    // 204 / 255 = 0.8, the score expected at pixel 11 (row 1, column 1 of a 10-wide map). Pixel 4
    // lies just right of the box and must stay 0.
    std::vector<VetoedMark> fresh{filled({0, 0, 3, 3}, 10, 204)};
    fresh[0].px.push_back(5000);  // outside the map: skipped
    fresh[0].sc.push_back(255);
    FloatPlane prob(100, 0.f);
    prob[0] = 0.95f;
    ASSERT_EQ(App::carryVerdicts(old, fresh, prob), 1);
    EXPECT_EQ(fresh[0].laidRim, PixelList{99});
    EXPECT_FLOAT_EQ(prob[0], 0.95f);  // never lowered
    EXPECT_FLOAT_EQ(prob[11], 0.8f);
    EXPECT_FLOAT_EQ(prob[4], 0.f);
}

TEST_F(EditingTest, TakingAnEmptyListRemovesThePayload) {
    Document& d = open(40, 30);
    FloatPlane prob(size_t(d.pixels()), 0.f);
    app->takeVetoes(d, {filled({1, 1, 3, 3}, 40, 200)}, prob);
    const auto file = SavedEdits::payloadURL(d.path, "vetoed");
    // Wait for the file first; otherwise its absence below could mean that it was never written.
    ASSERT_TRUE(drainUntil([&] { return std::filesystem::exists(file); }));
    app->takeVetoes(d, {}, prob);
    EXPECT_TRUE(drainUntil([&] { return !std::filesystem::exists(file); }));
    EXPECT_TRUE(d.vetoed.empty());
}

TEST(ClearOldRims, OlderFilesLoseTipsAndRimsNewerOnlyFaintRimsAndWholeMarksNothing) {
    const int64_t w = 100, h = 100;
    const std::string path = "/scans/rims.tif";
    const auto map = [&] {
        FloatPlane prob(size_t(w * h), 0.f);
        for (int64_t y = 40; y <= 44; ++y) {
            for (int64_t x = 40; x <= 44; ++x) prob[size_t(y * w + x)] = 0.9f;
            prob[size_t(y * w + 39)] = 0.03f;  // faint rim
        }
        const float tip[] = {0.5f, 0.4f, 0.3f, 0.2f};
        for (int64_t k = 0; k < 4; ++k) prob[size_t(42 * w + 45 + k)] = tip[k];
        return prob;
    };
    VetoedMark m = filled({40, 40, 44, 44}, w, 230);
    m.whole.reset();
    const std::string text = VetoedFile{w, h, {m}}.encode();
    SavedEdits::writePayload(path, "vetoed", std::vector<uint8_t>(text.begin(), text.end()));
    const auto file = SavedEdits::payloadURL(path, "vetoed");
    // The file's modification time picks the rule, and the cut lies between the two days used.
    // tm_mon counts from 0, and timegm reads UTC, so the local time zone does not shift the
    // result.
    const auto dated = [&](int day) {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 10;
        t.tm_mday = day;
        t.tm_hour = 12;
        std::filesystem::last_write_time(
            file, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(timegm(&t))));
    };

    dated(15);
    FloatPlane newer = map();
    // The count for the newer file is the baseline: the older one must clear more, since the tip
    // right of column 44 goes as well.
    const int64_t rim = App::clearOldRims(newer, {m}, w, h, path);
    EXPECT_GT(rim, 0);
    EXPECT_EQ(newer[size_t(42 * w + 39)], 0.f);
    EXPECT_GT(newer[size_t(42 * w + 46)], 0.f);

    dated(13);
    FloatPlane older = map();
    EXPECT_GT(App::clearOldRims(older, {m}, w, h, path), rim);
    EXPECT_EQ(older[size_t(42 * w + 46)], 0.f);

    VetoedMark whole = m, repaired = m;
    whole.whole = true;
    repaired.confirmed = false;
    FloatPlane untouched = map();
    EXPECT_EQ(App::clearOldRims(untouched, {whole, repaired}, w, h, path), 0);
    EXPECT_EQ(untouched, map());
}

TEST_F(EditingTest, JoinedMarksAreErasedWithANotDustMarkWithinTheirCap) {
    Document& d = open(300, 200);
    app->sensitivity = 50;  // threshold 0.5
    FloatPlane prob(size_t(d.pixels()), 0.f);
    // A detected mark of 50 px beginning 3 px right of the skipped mark's box.
    for (int64_t y = 100; y < 105; ++y)
        for (int64_t x = 113; x < 123; ++x) prob[size_t(y * 300 + x)] = 0.9f;
    d.prob = prob;
    const VetoedMark big = filled({100, 100, 109, 109}, 300, 200);
    // The refusals come first, while the undo stack is still empty, and the call that erases comes
    // last, so a single record at the end shows that the others left none.
    EXPECT_EQ(app->eraseJoinedMarks(d, filled({100, 100, 101, 100}, 300, 200)), 0);  // cap 40 px
    EXPECT_TRUE(d.undoStack.empty());
    d.painted = 1;
    EXPECT_EQ(app->eraseJoinedMarks(d, big), 0);  // a stroke is in progress
    d.painted = 0;
    EXPECT_EQ(app->eraseJoinedMarks(d, filled({10, 10, 15, 15}, 300, 200)), 0);  // nothing near
    ASSERT_EQ(app->eraseJoinedMarks(d, big), 50);
    EXPECT_EQ((*d.user)[size_t(102 * 300 + 115)], 2);
    EXPECT_EQ((*d.user)[size_t(102 * 300 + 105)], 0);
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Erase");
    EXPECT_EQ(d.painted, 0);
}

TEST_F(EditingTest, NotDustAnswersAndTakingThemBack) {
    Document& d = open(300, 200);
    d.vetoed = {filled({100, 100, 104, 103}, 300, 200), filled({10, 10, 12, 12}, 300, 200)};
    d.vetoed[1].confirmed = false;
    Change redo;
    redo.name = "Repair This Mark";
    // A pending redo that carries an answer for mark 0. Once the user answers that mark anew, the
    // record stays on the stack but loses its answer.
    redo.answer = Change::Answer{0, {}};
    d.redoStack.push_back(redo);

    app->busy = true;
    app->confirmSkipped(0);
    EXPECT_EQ(app->statusSaid, "Answer the ring when the current work finishes.");
    EXPECT_FALSE(d.vetoed[0].confirmed);
    app->busy = false;

    app->confirmSkipped(7);  // not in the list: nothing
    app->confirmSkipped(0);
    EXPECT_EQ(d.vetoed[0].confirmed, true);
    EXPECT_FALSE(d.redoStack[0].answer);
    EXPECT_EQ(app->statusSaid, "a.tif: marked as not dust. It stays skipped.");
    ASSERT_TRUE(drainUntil([&] { return std::filesystem::exists(SavedEdits::payloadURL(d.path, "vetoed")); }));

    d.showMarks = false;
    app->resetSkippedAnswers();
    EXPECT_FALSE(d.vetoed[0].confirmed);
    EXPECT_EQ(d.vetoed[1].confirmed, false);  // a repair answer stays
    EXPECT_TRUE(d.showMarks);
    EXPECT_EQ(app->statusSaid, "a.tif: 1 skipped mark is ringed again.");
    app->statusSaid.clear();
    app->resetSkippedAnswers();
    EXPECT_TRUE(app->statusSaid.empty());
}

TEST_F(EditingTest, RingsGrowToFourteenScreenPixelsStayInsideAndAnswerNearbyPresses) {
    Document& d = open(3000, 2000);
    d.vetoed = {mark({100, 100, 104, 103}), mark({0, 0, 2, 2}), mark({500, 500, 510, 510}, true)};
    app->layoutSkipRings(0.5);
    ASSERT_EQ(app->drawnRings.size(), 2u);  // the answered mark has none
    // 14 screen pixels at scale 0.5 are 14 / 0.5 = 28 picture pixels. The mark in the corner has
    // its ring centre moved to 28, 28, so the circle touches the edges instead of crossing them.
    EXPECT_DOUBLE_EQ(app->drawnRings[0].r, 28);
    EXPECT_DOUBLE_EQ(app->drawnRings[1].x, 28);
    EXPECT_DOUBLE_EQ(app->drawnRings[1].y, 28);

    app->layoutSkipRings(1);
    const App::SkipRing ring = app->drawnRings[0];
    EXPECT_DOUBLE_EQ(ring.r, 14);
    app->lastPress = std::make_pair(ring.x + ring.r + 6, ring.y);
    EXPECT_EQ(app->pickRing(1, 1), 0);
    app->lastPress = std::make_pair(ring.x + ring.r + 7, ring.y);
    EXPECT_FALSE(app->pickRing(1, 1));

    d.showMarks = false;
    app->layoutSkipRings(1);
    EXPECT_TRUE(app->drawnRings.empty());
}

TEST_F(EditingTest, RepairThisMarkOnAnUnrepairedScanLaysABrushMarkThatUndoTakesBack) {
    Document& d = open(300, 200, "/scans/never-repaired.tif");
    FloatPlane prob(size_t(d.pixels()), 0.f);
    prob[size_t(50 * 300 + 51)] = 0.9f;  // already above its score: not raised
    d.prob = prob;
    d.vetoed = {filled({50, 50, 52, 51}, 300, 204)};

    app->busy = true;
    app->repairSkipped(0);
    EXPECT_EQ(app->statusSaid, "Answer the ring when the current work finishes.");
    EXPECT_FALSE(d.vetoed[0].confirmed);
    app->busy = false;

    app->repairSkipped(0);
    EXPECT_EQ(app->statusSaid, "never-repaired.tif: the skipped mark is marked for repair.");
    EXPECT_EQ(d.vetoed[0].confirmed, false);
    ASSERT_TRUE(d.vetoed[0].laidRim);
    EXPECT_FALSE(d.vetoed[0].laidRim->empty());
    EXPECT_FLOAT_EQ((*d.prob)[size_t(50 * 300 + 50)], 0.8f);
    EXPECT_FLOAT_EQ((*d.prob)[size_t(50 * 300 + 51)], 0.9f);
    EXPECT_EQ((*d.user)[size_t(48 * 300 + 51)], 1);  // widened by 4 px
    ASSERT_EQ(d.undoStack.size(), 1u);
    EXPECT_EQ(d.undoStack.back().name, "Repair This Mark");
    ASSERT_TRUE(d.undoStack.back().answer);
    // The mark has 6 pixels and one already scored 0.9, above 204 / 255 = 0.8, so 5 were raised
    // and need their old values for undo.
    EXPECT_EQ(d.undoStack.back().answer->probBefore.size(), 5u);

    // One undo takes back three things together: the answer, the raised scores and the brush mark.
    app->undo();
    EXPECT_FALSE(d.vetoed[0].confirmed);
    EXPECT_FLOAT_EQ((*d.prob)[size_t(50 * 300 + 50)], 0.f);
    EXPECT_EQ((*d.user)[size_t(48 * 300 + 51)], 0);
}
