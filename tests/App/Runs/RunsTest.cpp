// Detect, Repair, Detect All and Repair All on small dusty scans with the real engine and the
// test networks, the models' warm-up, and the pure rules of the mark statistics and of the
// skipped marks that stand after two looks are joined, and the camera-scan test.

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

#include "App/ModelFeed/ModelFeed.h"
#include "RunFixtures.h"
#include "support/LogCapture.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Dispatch/Idle.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace fs = std::filesystem;
using namespace RunFixtures;

namespace {

// A summary line with its seconds, which depend on the machine.
bool summary(const std::string& text, const std::string& before, const std::string& after) {
    if (text.rfind(before, 0) != 0 || text.size() < before.size() + after.size()) return false;
    if (text.compare(text.size() - after.size(), after.size(), after) != 0) return false;
    const std::string seconds = text.substr(before.size(), text.size() - before.size() - after.size());
    return !seconds.empty() && std::all_of(seconds.begin(), seconds.end(), [](char c) { return std::isdigit(c); });
}

class Runs : public RunTest {
protected:
    // Opens a dusty scan and detects it.
    void openAndDetect(const std::string& path) {
        ASSERT_TRUE(open({path}));
        ASSERT_TRUE(app->doc);
        app->runDetect(false);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(app->doc->prob);
    }
    // A cancelled repair said so and left the picture, the undo stack and the saved edits as
    // they were.
    void expectRepairCanceled(const std::string& path, const std::vector<uint8_t>& before) {
        EXPECT_EQ(recorder.last(), "Repair canceled.");
        EXPECT_EQ(*app->doc->rgba, before);
        EXPECT_TRUE(app->doc->undoStack.empty());
        SavedEdits::settleEdits(path);
        EXPECT_FALSE(SavedEdits::hasPayload(path, "repair"));
    }
};

}  // namespace

TEST_F(Runs, DetectFindsTheSpecksAndSaysHowMany) {
    const std::string a = scan("a.png");
    openAndDetect(a);
    EXPECT_EQ(recorder.last(), "a.png: 3 marks found—review, then Repair.");
    EXPECT_EQ(recorder.usage["detect.runs"], 1);
    EXPECT_TRUE(app->doc->showMarks);
    EXPECT_EQ(rows, (std::vector<std::string>{"detect:Detecting", "detect:hide"}));
    const FloatPlane& map = *app->doc->prob;
    for (const Speck& s : specks()) EXPECT_GT(map[size_t(s.y * 96 + s.x)], 0.5f);
    EXPECT_LT(map[size_t(40 * 96 + 30)], 0.5f);
    SavedEdits::settleEdits(a);
    EXPECT_EQ(SavedEdits::detectModel(a, true), "bundled");
    EXPECT_TRUE(SavedEdits::hasPayload(a, "prob"));
}

TEST_F(Runs, ACancelledDetectLeavesTheDocumentAsItWas) {
    const std::string a = scan("a.png");
    ASSERT_TRUE(open({a}));
    app->startDetect(false);
    ASSERT_TRUE(app->busy);
    app->cancelJobs();
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder.last(), "Detect canceled.");
    EXPECT_FALSE(app->doc->prob);
    EXPECT_FALSE(SavedEdits::hasPayload(a, "prob"));
}

// Over the user's own work Detect asks first; "Skip Examined Film" keeps the marks that lie on
// examined film quiet, and a remembered answer is not asked again.
TEST_F(Runs, DetectAsksFirstOverHandWorkAndKeepsExaminedFilmQuiet) {
    const std::string a = scan("a.png");
    ASSERT_TRUE(open({a}));
    app->doc->user.edit()[size_t(60 * 96 + 5)] = 1;
    auto& seen = app->doc->seen.edit();
    for (int y = 10; y <= 22; ++y)
        for (int x = 14; x <= 26; ++x) seen[size_t(y * 96 + x)] = 1;  // around the first speck
    app->runDetect(false);
    EXPECT_FALSE(app->busy);
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(recorder.titles.back(), "Detect on an image you have already worked?");
    EXPECT_EQ(recorder.messages.back(),
              "Your marks and heals stay. Detect adds its own marks, replaces any earlier detection, and can't be undone. "
              "Skip Examined Film leaves out film you already looked at.");
    remembered.back()(1, true);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(app->prefs.detectSkipsExamined);
    EXPECT_TRUE(app->prefs.hushDetectOverHandWork);
    EXPECT_EQ(recorder.last(), "a.png: 2 marks found, 1 kept quiet where you have worked (hollow)—brush one to take it, "
                               "or Detect Everywhere.");
    ASSERT_EQ(app->doc->quiet.quiet().size(), 1u);
    EXPECT_EQ((*app->doc->prob)[size_t(16 * 96 + 20)], 0.0f);
    // Remembered: no question, examined film skipped again.
    app->runDetect(false);
    EXPECT_EQ(remembered.size(), 1u);
    ASSERT_TRUE(settle());
    EXPECT_EQ(app->doc->quiet.quiet().size(), 1u);
    app->prefs = Prefs{};
    app->prefs.save();
}

TEST_F(Runs, RepairChangesOnlyTheMarksAsOneUndoStepAndSurvivesARestart) {
    const std::string a = scan("a.png");
    openAndDetect(a);
    const std::vector<uint8_t> before = *app->doc->rgba;
    app->runRepair();
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder.last(), "Repaired. Paint over anything left; Export when done.");
    ASSERT_EQ(app->doc->undoStack.size(), 1u);
    EXPECT_EQ(app->doc->undoStack[0].name, "Repair");
    const std::vector<uint8_t> after = *app->doc->rgba;
    int64_t changed = 0;
    for (int64_t i = 0; i < 96 * 64; ++i) {
        if (std::equal(before.begin() + 4 * i, before.begin() + 4 * i + 3, after.begin() + 4 * i)) continue;
        ++changed;
        EXPECT_LT(speckDistance(i, 96), 6.0) << "pixel " << i;
    }
    EXPECT_GT(changed, 10);
    // The specks are gone.
    for (const Speck& s : specks()) EXPECT_LT(after[size_t(4 * (s.y * 96 + s.x))], 200);
    EXPECT_EQ(recorder.usage["repair.full"], 1);
    SavedEdits::settleEdits(a);
    EXPECT_EQ(SavedEdits::repairThreshold(a), 0.5f);

    // Undo gives the picture back byte for byte.
    app->doc->undoStack.back().apply(*app->doc, true);
    EXPECT_EQ(*app->doc->rgba, before);

    // A restart: a new application object opens the scan with its saved repair.
    make();
    ASSERT_TRUE(open({a}));
    ASSERT_TRUE(app->doc);
    EXPECT_EQ(*app->doc->rgba, after);
}

// A cancelled Repair changes nothing; a finished one leaves a pixel healed by hand as it was
// shown, in the middle of a speck it repairs.
TEST_F(Runs, ACancelledRepairChangesNothingAndARepairKeepsHandWork) {
    const TestSupport::LogCapture log;
    const std::string a = scan("a.png");
    openAndDetect(a);
    const std::vector<uint8_t> before = *app->doc->rgba;
    app->runRepair();
    ASSERT_TRUE(app->busy);
    app->cancelJobs();
    ASSERT_TRUE(settle());
    expectRepairCanceled(a, before);

    const size_t kept = size_t(40 * 96 + 60);  // the second speck's centre
    app->doc->touch8.edit()[int64_t(kept)] = RGB8{before[4 * kept], before[4 * kept + 1], before[4 * kept + 2]};
    app->runRepair();
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder.last(), "Repaired. Paint over anything left; Export when done.");
    const std::vector<uint8_t>& after = *app->doc->rgba;
    EXPECT_TRUE(std::equal(after.begin() + 4 * kept, after.begin() + 4 * kept + 3, before.begin() + 4 * kept));
    EXPECT_LT(after[size_t(4 * (40 * 96 + 61))], 200) << "the rest of the speck is repaired";
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "relay (apply): 1 touch-up px re-laid on the fresh fill"), lines.end());
}

// Ctrl+. pressed once the repair has finished but before its landing reached the window still
// cancels it: the user was told it was canceling.
TEST_F(Runs, ACancelWhileTheFinishedRepairWaitsForTheWindowLandsNothing) {
    const std::string a = scan("a.png");
    openAndDetect(a);
    const std::vector<uint8_t> before = *app->doc->rgba;
    app->runRepair();
    ASSERT_TRUE(app->busy);
    // The repair's work ends; its landing waits on the window's queue, which is not run here.
    ASSERT_TRUE(Dispatch::waitUntilIdle(std::chrono::seconds(60))) << "the repair never ended";
    ASSERT_TRUE(app->busy);
    app->cancelJobs();
    ASSERT_TRUE(settle());
    expectRepairCanceled(a, before);
}

TEST_F(Runs, RepairWantsADetectionOrAMarkAndHandsErasedPixelsAsClean) {
    const std::string a = scan("a.png");
    ASSERT_TRUE(open({a}));
    app->runRepair();
    EXPECT_EQ(recorder.last(), "Detect first, or mark something to repair.");
    EXPECT_FALSE(app->busy);
    std::vector<uint8_t> user(6, 0);
    user[1] = 1;
    user[2] = 2;
    user[3] = 7;
    const FloatPlane map = App::markedMap(FloatPlane{0.9f, 0.1f, 0.9f, 0.9f, 0.3f, 0.6f}, user, 6);
    EXPECT_EQ(map, (FloatPlane{0.9f, 1.0f, 0.0f, 0.0f, 0.3f, 0.6f}));
    EXPECT_EQ(App::markedMap(std::nullopt, user, 6), (FloatPlane{0, 1, 0, 0, 0, 0}));
    VetoedMark unanswered, repairIt, notDust;
    unanswered.px = {1, 2};
    repairIt.px = {3};
    repairIt.confirmed = false;
    notDust.px = {4};
    notDust.confirmed = true;
    EXPECT_EQ(App::skippedPixels({unanswered, repairIt, notDust}), (std::vector<int32_t>{1, 2, 4}));
}

// A Detect the user steps away from goes on behind: the next scan opens at once, and the
// detection lands in the saved edits of the scan it was started on, not in the one now open.
TEST_F(Runs, ADetectLeftBehindLandsInItsOwnScan) {
    const std::string a = scan("a.png"), b = scan("b.png");
    ASSERT_TRUE(open({a, b}));
    ASSERT_EQ(app->doc->path, a);
    app->startDetect(false);
    ASSERT_TRUE(app->busy);
    // Put in the editor before the detection can land (its landing waits for the window's queue).
    app->applyLoad(b, PortableImage::load(b, true, {}), nullptr);
    ASSERT_EQ(app->doc->path, b);
    EXPECT_EQ(app->detectsBehind, 1);
    EXPECT_FALSE(app->busy) << "the window is free while the detection goes on";
    ASSERT_TRUE(settle());
    EXPECT_FALSE(app->doc->prob) << "the open scan keeps no map of another";
    SavedEdits::settleEdits(a);
    EXPECT_TRUE(SavedEdits::hasPayload(a, "prob"));
    EXPECT_EQ(SavedEdits::detectModel(a, true), "bundled");
    EXPECT_FALSE(SavedEdits::hasPayload(b, "prob"));
    ASSERT_TRUE(app->filmstrip.entry(a));
    EXPECT_TRUE(app->filmstrip.entry(a)->hasDetection);
    app->filmstrip.stepStrip(-1);
    ASSERT_TRUE(drainUntil([this, &a] { return app->doc && app->doc->path == a && !app->loadingPath; }));
    ASSERT_TRUE(app->doc->prob) << "reopened with its detection";
    for (const Speck& s : specks()) EXPECT_GT((*app->doc->prob)[size_t(s.y * 96 + s.x)], 0.5f);
}

TEST_F(Runs, DetectAllWritesEachImagesDetectionAndSummarises) {
    const std::string a = scan("a.png"), b = scan("b.png");
    const fs::path bad = dir / "c.tif";
    { std::ofstream(bad) << "no"; }
    for (const auto& p : {a, b, bad.string()}) app->filmstrip.strip.push_back(entryFor(p));
    app->detectAll(false);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(summary(recorder.last(), "Detect All: 2 of 3 detected in ", " s, failed: c.tif.")) << recorder.last();
    SavedEdits::settleEdits(a);
    SavedEdits::settleEdits(b);
    for (const auto& p : {a, b}) {
        EXPECT_TRUE(SavedEdits::hasPayload(p, "prob"));
        EXPECT_EQ(SavedEdits::detectModel(p, true), "bundled");
        EXPECT_TRUE(app->filmstrip.entry(p)->hasDetection);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"detect:Detect All", "detect:hide"}));
    // Everything detected: nothing more to do.
    app->filmstrip.strip.pop_back();
    app->detectAll(false);
    EXPECT_EQ(recorder.last(), "Nothing to detect: every image in the list has a detection.");
    // An image gone from the disk is not one that holds a detection.
    app->filmstrip.strip.push_back(entryFor((dir / "gone.png").string()));
    app->detectAll(false);
    EXPECT_EQ(recorder.last(), "None of these images can be found on disk.");
}

TEST_F(Runs, RepairAllAsksAboutUndetectedImagesAndCanSkipThem) {
    const std::string done = scan("done.png"), detected = scan("detected.png"), bare = scan("bare.png");
    for (const auto& p : {done, detected, bare}) app->filmstrip.strip.push_back(entryFor(p));
    SavedEdits::putPayload(done, "repair", std::span<const uint8_t>(std::vector<uint8_t>{0}));
    // A detection saved for `detected`, as Detect All leaves it.
    ASSERT_TRUE(open({detected}));
    app->runDetect(false);
    ASSERT_TRUE(settle());
    SavedEdits::settleEdits(detected);
    ASSERT_TRUE(SavedEdits::hasPayload(detected, "prob"));
    app->filmstrip.selection.clear();

    app->repairAll();
    ASSERT_EQ(recorder.titles.size(), 1u);
    EXPECT_EQ(recorder.titles[0], "1 of 2 images have no detection yet.");
    EXPECT_EQ(recorder.messages[0],
              "Repair All can detect them first, at your Sensitivity (50%), and then repair them. Or it can repair only "
              "the images that already have a detection and leave the rest as they are.");
    answer(1);  // Skip Undetected Images
    ASSERT_TRUE(settle());
    ASSERT_TRUE(drainUntil([this] { return !app->loadingPath; })) << "the open image read again";
    EXPECT_TRUE(summary(recorder.last(), "Repair All: 1 of 1 repaired in ", " s, 1 already repaired.")) << recorder.last();
    SavedEdits::settleEdits(detected);
    EXPECT_TRUE(SavedEdits::hasPayload(detected, "repair"));
    EXPECT_FALSE(SavedEdits::hasPayload(bare, "repair"));
    // The open image was repaired in the batch: it is read again and shows the repair, the summary kept.
    ASSERT_TRUE(app->doc);
    EXPECT_FALSE(app->doc->rgba.sameAs(app->doc->scan8));
    EXPECT_NE(*app->doc->rgba, *app->doc->scan8);

    // Detect then Repair: the bare image is detected by the batch, which names its model.
    app->repairAll();
    EXPECT_EQ(recorder.titles.back(), "This image has no detection yet.");
    answer(0);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(summary(recorder.last(), "Repair All: 1 of 1 repaired in ", " s, 2 already repaired.")) << recorder.last();
    SavedEdits::settleEdits(bare);
    EXPECT_TRUE(SavedEdits::hasPayload(bare, "repair"));
    EXPECT_EQ(SavedEdits::detectModel(bare, true), "bundled");
    EXPECT_EQ(SavedEdits::repairThreshold(bare), 0.5f);

    app->repairAll();
    EXPECT_EQ(recorder.last(), "Everything already holds a repair.");
    for (const auto& p : {done, detected, bare}) fs::remove(p);
    app->repairAll();
    EXPECT_EQ(recorder.last(), "None of these images can be found on disk.");
}

// The full-resolution pass is each image's own choice against the preferences' default, kept as
// a difference from it; and a detection made by another model than the current one is noticed,
// naming both.
TEST_F(Runs, TheFullResPassIsChosenPerImageAndAnotherModelsDetectionIsNoticed) {
    Prefs prefs;
    prefs.fineDetect = prefs.showFineToggle = true;
    make(prefs);
    std::vector<std::pair<bool, bool>> box;  // shown, ticked
    app->host.fineCheck = [&](bool shown, bool ticked) { box.emplace_back(shown, ticked); };
    std::optional<std::string> tip;
    app->host.staleNotices = [&](const std::optional<std::string>& detection, bool, bool) { tip = detection; };
    const std::string a = scan("a.png");
    openAndDetect(a);
    ASSERT_TRUE(app->filmstrip.entry(a));
    app->refreshFineCheck();
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(box.back(), std::make_pair(true, true)) << "ticked: the default is on";

    app->setFineOverride(false);
    EXPECT_EQ(app->filmstrip.entry(a)->fineOverride, 2);
    EXPECT_EQ(app->fineFor(a), false);
    EXPECT_EQ(recorder.last(), "Full-res pass off for this image\u2014re-detect to apply.");
    app->refreshFineCheck();
    EXPECT_EQ(box.back(), std::make_pair(true, false));
    app->setFineOverride(true);
    EXPECT_EQ(app->filmstrip.entry(a)->fineOverride, 0) << "back to the default is stored as no difference";
    EXPECT_EQ(app->fineFor(a), std::nullopt);
    EXPECT_EQ(recorder.last(), "Full-res pass back to the default for this image\u2014re-detect to apply.");
    const size_t said = recorder.said.size();
    app->setFineOverride(true);
    EXPECT_EQ(recorder.said.size(), said) << "no change, nothing said";

    app->filmstrip.entry(a)->fineOverride = 1;
    EXPECT_EQ(app->fineFor(a), true);
    app->prefs.showFineToggle = false;
    EXPECT_EQ(app->fineFor(a), std::nullopt) << "without the box every image follows the engine's default";
    app->refreshFineCheck();
    EXPECT_FALSE(box.back().first);

    // With only the automatic choice, the longer side decides: 8000 px off, 8001 on.
    app->prefs.fineDetect = false;
    app->prefs.fineAutoDetect = true;
    const auto open = app->doc;
    for (const int64_t side : {8000, 8001}) {
        PortableImage wide;
        wide.width = side;
        wide.height = 2;
        wide.rgba.assign(size_t(side * 2 * 4), 0);
        app->doc = std::make_shared<Document>(std::move(wide), (dir / "wide.png").string());
        EXPECT_EQ(app->defaultFine(), side == 8001) << side;
    }
    app->doc = open;

    SavedEdits::settleEdits(a);
    app->refreshStaleNotices();
    EXPECT_FALSE(tip) << "made by the current model";
    const std::string older = "2026.01";
    SavedEdits::putPayload(a, "model", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(older.data()), older.size()));
    app->refreshStaleNotices();
    ASSERT_TRUE(tip);
    EXPECT_EQ(*tip, "This detection was made by 2026.01; the current model is bundled. Re-detecting replaces the "
                    "detection and keeps your brush edits.");
}

TEST_F(Runs, ModelsWarmOnceAndCommandsWaitForThem) {
    app->runs.warmModels();
    EXPECT_TRUE(app->runs.modelsWarming);
    app->runs.warmModels();  // a no-op while warming
    EXPECT_FALSE(app->runs.ensureModels());
    EXPECT_EQ(recorder.last(), "Loading the detection model… Try again in a moment.");
    int ran = 0, dropped = 0;
    app->runs.ensureModels([&] { ++dropped; });
    app->runs.ensureModels([&] { ++ran; });
    ASSERT_TRUE(drainUntil([&] { return !app->runs.modelsWarming; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(app->runs.models);
    EXPECT_EQ(recorder.last(), "");  // the waiting message is cleared
}

TEST_F(Runs, AWarmUpThatReadTheNetworksBeforeAnInstallLandsNothing) {
    app->runs.warmModels();
    ModelFeed::raiseGeneration();
    ASSERT_TRUE(drainUntil([&] { return !app->runs.modelsWarming; }));
    EXPECT_FALSE(app->runs.models) << "the set read before the install would be kept for good";
    EXPECT_TRUE(app->runs.ensureModels()) << "the next command opens the installed networks";
}

TEST_F(Runs, ModelsThatFailToLoadSayWhy) {
    app->runs.modelFolder = dir / "nothing-here";
    EXPECT_FALSE(app->runs.ensureModels());
    EXPECT_EQ(recorder.last().rfind("Models failed to load: ", 0), 0u) << recorder.last();
}

TEST(MarkStats, SummaryCountsMarksByCellsAndCorners) {
    const auto grid = [](int64_t w, int64_t h, std::vector<int64_t> cells) {
        std::vector<bool> on(size_t(w * h), false);
        for (int64_t c : cells) on[size_t(c)] = true;
        return on;
    };
    const std::vector<bool> none(100, false);
    EXPECT_EQ(App::summarize(none, none, 10, 10, 1).line, "no marks");
    EXPECT_EQ(App::summarize(grid(10, 10, {55}), none, 10, 10, 1).line, "1 mark, 1 tiny");
    // Corners touch: one mark.
    EXPECT_EQ(App::summarize(grid(10, 10, {0, 11, 22}), none, 10, 10, 1).line, "1 mark, 1 tiny");
    std::vector<int64_t> square;
    for (int64_t y = 0; y < 21; ++y)
        for (int64_t x = 0; x < 21; ++x) square.push_back(y * 30 + x);
    EXPECT_EQ(App::summarize(grid(30, 30, square), std::vector<bool>(900), 30, 30, 1).line, "1 mark, 1 big");
    std::erase_if(square, [](int64_t i) { return i % 30 == 20 || i / 30 == 20; });  // 20 x 20 = 400: middle
    EXPECT_EQ(App::summarize(grid(30, 30, square), std::vector<bool>(900), 30, 30, 1).line, "1 mark");
    // Cells of 3 x 3 pixels: one cell is 9 px (tiny), two neighbours 18 px.
    EXPECT_EQ(App::summarize(grid(10, 10, {5, 6}), none, 10, 10, 9).line, "1 mark");
    const auto hand = grid(10, 10, {5});
    EXPECT_EQ(App::summarize(grid(10, 10, {5, 50}), hand, 10, 10, 1).detail.substr(0, 42),
              "1 found by Detect, 1 marked by hand (a mar");
}

TEST(StandingVetoes, MarksStandWhenEnoughOfThemStaysSuppressed) {
    const int64_t w = 20, h = 1;
    const auto markOf = [](std::vector<int64_t> px) {
        VetoedMark m;
        m.px.assign(px.begin(), px.end());
        m.sc.assign(m.px.size(), 255);
        return m;
    };
    FloatPlane joined(20, 0.0f);
    // Six suppressed pixels out of twelve stand; the six others are held up by the join.
    std::vector<int64_t> twelve;
    for (int64_t i = 0; i < 12; ++i) twelve.push_back(i);
    for (int64_t i = 6; i < 12; ++i) joined[size_t(i)] = 0.9f;
    auto standing = RunsSide::standingVetoes(joined, w, h, {markOf(twelve)}, std::nullopt, "f.dng");
    ASSERT_EQ(standing.size(), 1u);
    EXPECT_EQ(standing[0].px, (PixelList{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(standing[0].box, (std::vector<int64_t>{0, 0, 5, 0}));
    EXPECT_EQ(standing[0].sc, std::vector<uint8_t>(6, 255));
    // Out of thirteen it is put back; five suppressed never stand.
    std::vector<int64_t> thirteen = twelve;
    thirteen.push_back(12);
    joined[12] = 0.9f;
    EXPECT_TRUE(RunsSide::standingVetoes(joined, w, h, {markOf(thirteen)}, std::nullopt, "f.dng").empty());
    EXPECT_TRUE(RunsSide::standingVetoes(FloatPlane(20, 0.0f), w, h, {markOf({0, 1, 2, 3, 4})}, std::nullopt, "f.dng").empty());
    // The other look's scores join in.
    const auto there = RunsSide::vetoScores({markOf({10, 11, 12, 13, 14, 15, 16})}, 20);
    ASSERT_TRUE(there);
    EXPECT_EQ((*there)[10], 1.0f);
    EXPECT_EQ(RunsSide::standingVetoes(FloatPlane(20, 0.0f), w, h, {}, there, "f.dng").size(), 1u);
    EXPECT_FALSE(RunsSide::vetoScores({}, 20));
}

TEST(SlideMode, TheSwitchIsAWholeNumberFromZeroToTwoElseTheStoredChoice) {
    Defaults& store = Switches::store();
    struct Case {
        std::optional<std::string> env;
        std::optional<bool> join, invert;
        int mode;
    };
    const std::vector<Case> cases{
        {"0", std::nullopt, std::nullopt, 0}, {"2", std::nullopt, std::nullopt, 2}, {"+1", false, false, 1},
        {"3", std::nullopt, std::nullopt, 1}, {"-1", std::nullopt, std::nullopt, 1}, {"1x", std::nullopt, false, 0},
        {"", true, false, 2},                 {std::nullopt, false, true, 1},        {std::nullopt, std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        TestSupport::ScopedEnv env("QUENBY_SLIDE_INVERT", c.env);
        store.remove("slideJoinDetection");
        store.remove("slideInvertDetection");
        if (c.join) store.setBoolean("slideJoinDetection", *c.join);
        if (c.invert) store.setBoolean("slideInvertDetection", *c.invert);
        Switches::resetOnceForTesting();
        EXPECT_EQ(RunsSide::slideDetectMode(), c.mode) << (c.env ? "\"" + *c.env + "\"" : "unset");
    }
    store.remove("slideJoinDetection");
    store.remove("slideInvertDetection");
    Switches::resetOnceForTesting();
}

// A camera's exposure in the EXIF, or the camera dock's mark in the XMP, makes a camera scan; an
// unchanged file is read once, a touched one again; a plain scan or a missing file is none.
TEST(CameraScan, TheExifExposureOrTheDocksMarkTellsAndATouchedFileIsReadAgain) {
    using namespace ImageFixtures;
    const TestSupport::LogCapture log;
    const TestSupport::TempDir dir;
    const auto file = [&](const std::string& name, const Bytes& bytes) {
        TestSupport::writeFile(dir / name, bytes);
        return (dir / name).string();
    };
    const std::string dockMark = "<x:xmpmeta><rdf:Description qorin.dock=\"1\"/></x:xmpmeta>";
    JpegSpec docked;
    docked.markers = {{JPEG_APP0 + 1, xmpPayload(dockMark)}};
    const std::string camera = file("cam.jpg", cameraJpeg()), dock = file("dock.jpg", makeJpeg(docked, Bytes(8 * 8 * 3, 128))),
                      both = file("both.jpg", cameraJpeg(dockMark)), plain = file("plain.jpg", makeJpeg({}, Bytes(8 * 8 * 3, 128)));
    EXPECT_TRUE(RunsSide::isCameraScan(camera));
    EXPECT_TRUE(RunsSide::isCameraScan(camera));
    EXPECT_TRUE(RunsSide::isCameraScan(dock));
    EXPECT_TRUE(RunsSide::isCameraScan(both));
    EXPECT_FALSE(RunsSide::isCameraScan(plain));
    EXPECT_FALSE(RunsSide::isCameraScan((dir / "missing.jpg").string()));
    std::vector<std::string> said;
    for (const std::string& line : log.lines())
        if (line.rfind("camerascan: ", 0) == 0) said.push_back(line);
    EXPECT_EQ(said, (std::vector<std::string>{"camerascan: cam.jpg is a camera scan (camera EXIF)",
                                              "camerascan: dock.jpg is a camera scan (Morva dock XMP)",
                                              "camerascan: both.jpg is a camera scan (camera EXIF)"}));
    // The camera's file replaced by a plain one with a later date: asked again.
    TestSupport::writeFile(dir / "cam.jpg", makeJpeg({}, Bytes(8 * 8 * 3, 128)));
    fs::last_write_time(dir / "cam.jpg", fs::last_write_time(dir / "cam.jpg") + std::chrono::seconds(5));
    EXPECT_FALSE(RunsSide::isCameraScan(camera));
}
