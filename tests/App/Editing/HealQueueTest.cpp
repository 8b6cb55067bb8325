#include "EditingFixture.h"
#include "Platform/Files/SafeFile.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

using namespace EditingFixture;

TEST(HealBox, AtLeast512AndInsideThePicture) {
    struct Case {
        Bounds marks;
        int64_t w, h;
        Bounds box;
    };
    const std::vector<Case> cases = {
        {{1995, 1495, 2004, 1504}, 4000, 3000, {1744, 1244, 2255, 1755}},  // centred, 512 square
        {{20, 1495, 29, 1504}, 4000, 3000, {0, 1244, 511, 1755}},           // pushed off the left edge
        {{100, 50, 110, 60}, 300, 200, {0, 0, 299, 199}},                    // a small picture: all of it
        {{100, 100, 1099, 199}, 4000, 3000, {4, 0, 1195, 511}},              // wide marks keep their width
    };
    for (const Case& c : cases) {
        const Bounds b = App::healBox(c.marks, c.w, c.h);
        EXPECT_EQ(b, c.box) << c.marks.x0 << "," << c.marks.y0;
    }
}

// Three strokes painted quickly land in the order painted and report who waits.
TEST_F(EditingTest, StrokesQueueFirstInFirstOut) {
    Document& d = open(300, 200);
    app->setTool(App::Tool::brush);
    app->brushRadius = 3;
    drag({{40, 40}});
    drag({{150, 100}});
    EXPECT_EQ(app->statusSaid, "Healing\u2026 1 waiting.");
    drag({{250, 150}});
    EXPECT_EQ(app->statusSaid, "Healing\u2026 2 waiting.");
    ASSERT_EQ(app->healQueue.size(), 2u);
    EXPECT_LT(app->healQueue[0].idxs.front(), app->healQueue[1].idxs.front());
    EXPECT_EQ(count(d, 1), 3 * 29);  // all three discs marked while they wait
    ASSERT_TRUE(healsLand());
    ASSERT_EQ(d.undoStack.size(), 3u);
    // Records land in the order painted: the first record's pixels lie at the first stroke.
    EXPECT_LT(d.undoStack[0].idx.front(), d.undoStack[1].idx.front());
    EXPECT_LT(d.undoStack[1].idx.front(), d.undoStack[2].idx.front());
    EXPECT_FALSE(app->busy);
}

TEST_F(EditingTest, CancelDropsWaitingMarksAndStopsTheRunningHeal) {
    Document& d = open(300, 200);
    app->setTool(App::Tool::brush);
    app->brushRadius = 3;
    drag({{40, 40}});
    drag({{150, 100}});
    drag({{250, 150}});
    app->cancelHeals();
    EXPECT_TRUE(app->healQueue.empty());
    EXPECT_LE(count(d, 1), 29);  // only the running job's marks remain until it stops
    ASSERT_TRUE(healsLand());
    EXPECT_EQ(count(d, 1), 0);
    EXPECT_TRUE(d.undoStack.empty() || d.undoStack.size() == 1);  // the running one may have finished first
    if (d.undoStack.empty()) {
        EXPECT_EQ(app->statusSaid, "Healing stopped. The strokes that hadn't landed were removed; finished ones stay.");
    }
}

// Undo takes back, newest first: a search still looking, a waiting heal, the running heal,
// and only then the newest record.
TEST_F(EditingTest, UndoTakesBackPendingWorkBeforeRecords) {
    Document& d = open(300, 200);
    app->setTool(App::Tool::brush);
    app->brushRadius = 3;
    drag({{40, 40}});
    drag({{150, 100}});
    const int64_t look = app->beginLook();
    app->undo();
    EXPECT_EQ(app->statusSaid, "Taken back before it healed.");
    EXPECT_FALSE(app->landLook(look));
    app->undo();
    EXPECT_EQ(app->statusSaid, "Undid the last stroke.");
    EXPECT_TRUE(app->healQueue.empty());
    EXPECT_EQ((*d.user)[100 * 300 + 150], 0);
    app->undo();
    EXPECT_TRUE(app->healUndone);
    app->undo();  // nothing more until the heal landed
    ASSERT_TRUE(healsLand());
    EXPECT_EQ(count(d, 1), 0);
    EXPECT_TRUE(d.undoStack.empty() || d.undoStack.size() == 1);
}

TEST_F(EditingTest, ARepeatedHealCountsItsAttempts) {
    Document& d = open(300, 200);
    app->setTool(App::Tool::brush);
    app->brushRadius = 4;
    drag({{150, 100}});
    ASSERT_TRUE(healsLand());
    ASSERT_FALSE(d.touch8->empty());
    drag({{150, 100}});
    ASSERT_TRUE(healsLand());
    EXPECT_EQ(d.attempt, 1);
    EXPECT_NE(app->statusSaid.find("(attempt 2)"), std::string::npos) << app->statusSaid;
    app->setTool(App::Tool::reroll);
    drag({{150, 100}});
    ASSERT_TRUE(healsLand());
    EXPECT_EQ(d.attempt, 1);  // re-heals count on their own
    EXPECT_EQ(shell.usage["heal.retry"], 1);
}

TEST_F(EditingTest, AHealForAReplacedDocumentChangesNothingThere) {
    open(300, 200);
    app->setTool(App::Tool::brush);
    drag({{150, 100}});
    Document& other = open(300, 200, "/scans/b.tif");
    const std::vector<uint8_t> pixels = *other.rgba;
    ASSERT_TRUE(healsLand());
    EXPECT_EQ(*other.rgba, pixels);
    EXPECT_TRUE(other.undoStack.empty());
}

// ---- the Heal tool's search ----

TEST(HealSearch, TheWindowIsAtLeast1024AndCoversTheStroke) {
    struct Case {
        std::vector<Document::Stamp> stamps;
        int64_t W, H;
        Bounds window;
    };
    const std::vector<Case> cases = {
        {{{10, 10, 5}}, 8000, 6000, {0, 0, 1023, 1023}},            // a corner: touches both edges
        {{{7990, 5990, 5}}, 8000, 6000, {6976, 4976, 7999, 5999}},
        {{{300, 3000, 5}}, 600, 6000, {0, 2489, 599, 3512}},        // narrower than 1024: all its width
        {{{100, 100, 0.4}}, 200, 200, {0, 0, 199, 199}},
    };
    for (const Case& c : cases) EXPECT_EQ(App::healWindow(c.stamps, c.W, c.H), c.window);
}

TEST(HealSearch, ScoresAboveTheCutoffAndDarkClustersOfTenAreMarked) {
    const int64_t n = 64;
    std::vector<uint8_t> crop(size_t(4 * n * n), 128);
    std::vector<float> prob(size_t(n * n), 0.0f);
    prob[size_t(10 * n + 10)] = 0.2f;  // scored under the stroke
    prob[size_t(12 * n + 10)] = 0.04f;
    // Two dark clusters under the stroke the network does not score: 9 pixels and 10 pixels.
    const auto darken = [&](int64_t x, int64_t y) {
        for (int c = 0; c < 3; ++c) crop[size_t(4 * (y * n + x) + c)] = 20;
    };
    for (int64_t k = 0; k < 9; ++k) darken(30 + k % 3, 30 + k / 3);
    for (int64_t k = 0; k < 10; ++k) darken(45 + k % 5, 30 + k / 5);
    const std::vector<Document::Stamp> stamps = {{11, 11, 3}, {31, 31, 3}, {47, 31, 4}};
    const App::HealPick pick = App::healPick(crop, prob, {0, 0, n - 1, n - 1}, stamps, 0.05f);
    EXPECT_FLOAT_EQ(pick.strongest, 0.2f);
    const auto has = [&](int64_t x, int64_t y) {
        return std::binary_search(pick.marked.begin(), pick.marked.end(), y * n + x);
    };
    EXPECT_TRUE(has(10, 10));
    EXPECT_FALSE(has(10, 12));
    EXPECT_FALSE(has(30, 30));
    EXPECT_TRUE(has(45, 30));
    EXPECT_EQ(pick.marked.size(), 11u);
    // A stamp of radius 0.4 is one pixel.
    EXPECT_EQ(App::healPick(crop, prob, {0, 0, n - 1, n - 1}, {{10, 10, 0.4}}, 0.05f).marked,
              (std::vector<int64_t>{10 * n + 10}));
}

TEST(HealSearch, TheCutoffFollowsSensitivityAndTheScale) {
    EXPECT_FLOAT_EQ(App::healCutoff(80, 1), 0.07f);
    EXPECT_FLOAT_EQ(App::healCutoff(0, 1), 0.1f);
    EXPECT_FLOAT_EQ(App::healCutoff(99, 1), 0.02f);
    EXPECT_FLOAT_EQ(App::healCutoff(80, 2), 0.14f);
}

// The Heal tool over the test detector: the search lands its look and either heals what it
// marked or says why not; a search that lands while another stroke is drawn waits for it.
TEST_F(EditingTest, AHealStrokeSearchesAroundItselfAndLandsItsLook) {
    app->runs.modelFolder = TestSupport::fixture("models");
    ASSERT_TRUE(drainUntil([&] { return app->runs.ensureModels() != nullptr; }));
    Document& d = open(400, 300);
    for (int64_t y = 148; y < 153; ++y)
        for (int64_t x = 198; x < 203; ++x) paint(d, y * 400 + x, 5);
    app->setTool(App::Tool::heal);
    app->brushRadius = 6;
    drag({{200, 150}, {201, 150}});
    EXPECT_EQ(app->statusSaid, "Heal: looking closely\u2026");
    EXPECT_EQ(app->looks.size(), 1u);
    // Another stroke is being drawn when the search lands: its hand-over waits for the release.
    app->painting = true;
    ASSERT_TRUE(drainUntil([&] { return app->looks.empty(); }));
    const bool found = !app->pendingFinds.empty();
    EXPECT_EQ(count(d, 1), 0);
    app->painting = false;
    app->release(nullptr);
    EXPECT_TRUE(app->pendingFinds.empty());
    ASSERT_TRUE(healsLand());
    EXPECT_FALSE(app->busy);
    if (found) {
        EXPECT_GT(count(d, 1), 0);
    } else {
        EXPECT_NE(app->statusSaid.find("Brush (B) it instead."), std::string::npos) << app->statusSaid;
    }
}

// ---- saves after heals ----

// A save after a heal compares the heal's box alone, from the patch the save before it left;
// what it writes is what a save comparing the whole frame writes, also after edits the boxes
// never saw (an undo) and heals landing before the save before them was done.
TEST_F(EditingTest, SavesAfterHealsWriteWhatAWholeFrameSaveWrites) {
    for (const bool deep : {false, true}) {
        const std::string path = deep ? "/scans/deep.tif" : "/scans/narrow.tif";
        app->setDoc(std::make_shared<Document>(picture(1400, 900, deep), path));
        Document& d = *app->doc;
        app->setTool(App::Tool::brush);
        app->brushRadius = 4;
        const auto stored = [&] {
            SavedEdits::settleEdits(path);
            Dispatch::drainMain();  // the patch the lane built comes back to the document
            return SafeFile::readAll(SavedEdits::payloadURL(path, "repair"), uint64_t(1) << 30);
        };
        const auto wholeFrame = [&] {
            d.patchCache.reset();
            app->edits.persist();
            return stored();
        };
        drag({{200, 200}, {260, 210}});
        ASSERT_TRUE(healsLand());
        ASSERT_TRUE(stored());
        drag({{900, 600}, {950, 640}});
        drag({{1200, 150}, {1250, 160}});  // lands while the save before it may still run
        ASSERT_TRUE(healsLand());
        const auto afterHeals = stored();
        ASSERT_TRUE(d.patchCache) << deep;
        EXPECT_EQ(d.patchCache->at, d.generations()) << deep;
        EXPECT_EQ(afterHeals, wholeFrame()) << deep;

        app->undo();  // the middle heal's pixels back, outside any box edit
        drag({{600, 450}, {640, 470}});
        ASSERT_TRUE(healsLand());
        const auto afterUndo = stored();
        EXPECT_EQ(afterUndo, wholeFrame()) << deep;
    }
}

// The marks and the examined record are saved from their runs, read anew in the boxes strokes
// changed: the bytes are those of the whole planes, after strokes at the frame's edges, an undo,
// an erase and the whole frame examined (edits no box follows), and strokes inside those.
TEST_F(EditingTest, SavedMarksAndExaminedRecordAreThoseOfTheWholePlanes) {
    const std::string path = "/scans/planes.tif";
    app->setDoc(std::make_shared<Document>(picture(700, 500), path));
    Document& d = *app->doc;
    app->brushRadius = 4;
    const auto expectWhole = [&](const std::string& step) {
        SavedEdits::settleEdits(path);
        Dispatch::drainMain();
        const auto file = [&](const char* kind) {
            return SafeFile::readAll(SavedEdits::payloadURL(path, kind), uint64_t(1) << 30).value_or(std::vector<uint8_t>{});
        };
        const auto whole = [](const std::vector<uint8_t>& plane) {
            return std::any_of(plane.begin(), plane.end(), [](uint8_t v) { return v != 0; }) ? EditsPayload::rleEncode(plane)
                                                                                             : std::vector<uint8_t>{};
        };
        EXPECT_EQ(file("mask"), whole(*d.user)) << step;
        EXPECT_EQ(file("seen"), whole(*d.seen)) << step;
    };
    struct Stroke {
        const char* step;
        App::Tool tool;
        std::vector<std::pair<double, double>> points;
    };
    const Stroke strokes[] = {
        {"a stroke", App::Tool::brush, {{200, 200}, {260, 210}}},
        {"on the left edge", App::Tool::brush, {{0, 40}, {2, 120}}},
        {"on the right edge, to the last row", App::Tool::brush, {{699, 430}, {690, 499}}},
        {"an erase", App::Tool::erase, {{230, 190}, {250, 220}}},
    };
    for (const auto& stroke : strokes) {
        app->setTool(stroke.tool);
        drag(stroke.points);
        ASSERT_TRUE(healsLand()) << stroke.step;
        expectWhole(stroke.step);
    }
    app->undo();
    ASSERT_TRUE(healsLand());
    expectWhole("the erase undone");
    app->markWholeFrameExamined();
    expectWhole("the whole frame examined");
    app->setTool(App::Tool::brush);
    drag({{350, 250}, {420, 262}});  // inside the examined rows
    drag({{100, 450}, {140, 452}});  // heals while the save before may still run
    ASSERT_TRUE(healsLand());
    expectWhole("strokes inside the examined rows");
    EXPECT_EQ(d.userTrack.runsAt, d.user.generation());
    EXPECT_EQ(d.seenTrack.runsAt, d.seen.generation());
}

// The mark count after strokes follows them in their boxes: it says what a count of the whole
// frame says, with a detection map at the sensitivity and a mark erased back.
TEST_F(EditingTest, TheMarkCountFollowsTheStrokesAsACountOfTheWholeFrame) {
    app->setDoc(std::make_shared<Document>(picture(900, 600), "/scans/count.tif"));
    Document& d = *app->doc;
    FloatPlane map(size_t(900 * 600), 0.0f);
    for (const int64_t at : {30 * 900 + 40, 31 * 900 + 40, 300 * 900 + 500, 580 * 900 + 880})
        map[size_t(at)] = 0.99f;
    d.prob = map;
    std::vector<std::string> lines;
    app->host.markStats = [&](const std::string& share, const std::string&, const std::string& line,
                              const std::string& detail) { lines.push_back(share + " " + line + " " + detail); };
    const auto counted = [&] {
        lines.clear();
        app->refreshMarkStats();
        EXPECT_TRUE(drainUntil([&] { return !lines.empty(); }));
        return lines.empty() ? std::string() : lines.back();
    };
    const auto whole = [&] {
        d.markCells.reset();
        return counted();
    };
    app->brushRadius = 3;
    app->setTool(App::Tool::brush);
    const std::vector<std::vector<std::pair<double, double>>> strokes = {
        {{500, 300}, {540, 310}}, {{100, 100}, {104, 100}}, {{895, 590}, {899, 599}}};
    const std::string atFirst = whole();
    for (const auto& stroke : strokes) {
        drag(stroke);
        ASSERT_TRUE(healsLand());
        ASSERT_TRUE(d.markCells);
        const std::string after = counted();
        EXPECT_EQ(after, whole());
    }
    app->setTool(App::Tool::erase);
    drag({{100, 100}, {104, 100}});
    const std::string afterErase = counted();
    EXPECT_EQ(afterErase, whole());
    app->undo();
    const std::string afterUndo = counted();
    EXPECT_EQ(afterUndo, whole());
    EXPECT_NE(afterUndo, atFirst);
}
