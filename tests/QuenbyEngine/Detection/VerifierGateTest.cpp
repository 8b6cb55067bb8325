/*
 * Runs the verifier gate with fake networks and checks which marks it clears from a probability
 * map. The gate finds large connected marks, asks the first network about their crops in batches,
 * puts its vetoes to a second network if one is set, and zeroes the marks that stay vetoed. It
 * returns statistics, or an empty optional when it did not run or a prediction failed, with the
 * map left unchanged. The networks are hooks shared by the whole process, so the fixture sets them
 * before each test and drops them afterwards. Other tests check the summary text and the
 * half-resolution crops value by value.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "DetectionFakes.h"
#include "QuenbyEngine/Detection/Verifier.h"

using namespace DetectionFakes;
using TestSupport::ScopedEnv;

namespace {

class VerifierGate : public ::testing::Test {
protected:
    // The second network is cleared too, so a test that sets none of its own gets the first
    // network's verdict alone.
    void SetUp() override {
        Verifier::setPortableNet(first_);
        Verifier::setPortableConfirmNet(nullptr);
    }
    void TearDown() override {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
    }
    std::optional<Verifier::Stats> gate(TestMap& map, const std::vector<uint8_t>& rgba, bool force = false,
                                        const ShouldContinue& go = {}) {
        return Verifier::gate(map.values, rgba, map.width, map.height, force, go);
    }
    std::optional<Verifier::Stats> gate(TestMap& map, const std::vector<uint8_t>& rgba, bool force,
                                        const Verifier::GateParams& params) {
        return Verifier::gate(map.values, rgba, map.width, map.height, force, params);
    }
    // GoogleTest builds a new fixture object for each test, so recorded counts and queued scores
    // start fresh.
    std::shared_ptr<FakeVerifier> first_ = std::make_shared<FakeVerifier>();
    ScopedDefaults defaults_;
};

}  // namespace

TEST_F(VerifierGate, SmallMarksAreNotAskedAbout) {
    TestMap map(200, 100);
    map.fill(10, 29, 10, 24, 0.9f);  // 300 px would count, but this one is 299
    map.at(29, 24) = 0.0f;
    map.fill(100, 119, 10, 24, 0.5f);  // exactly 0.5 is not on
    const auto before = map.values;
    LogCapture log;
    const auto stats = gate(map, grayPicture(200, 100));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->candidates, 0);
    EXPECT_TRUE(first_->counts.empty());
    EXPECT_EQ(map.values, before);
    EXPECT_TRUE(loggedPrefix(log, "verifier: 0 large candidates (0 straight lines kept unasked), 0 vetoed (thr 0.70) in "));
}

TEST_F(VerifierGate, CandidatesAreEightConnectedFromThreeHundredPixels) {
    TestMap map(300, 100);
    map.fill(10, 29, 10, 24, 0.9f);    // 300 px
    map.fill(50, 59, 10, 24, 0.9f);    // 150 px ...
    map.fill(60, 69, 25, 39, 0.9f);    // ... and 150 touching it only at a corner
    // (59, 24) and (60, 25) touch only at a corner; with four neighbours the halves would be 150
    // px each and neither would count.
    const auto found = Verifier::largeComponents(map.values, 300, 100);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pixels.size(), 300u);
    EXPECT_EQ(found[0].box(), (std::array<int64_t, 4>{10, 10, 29, 24}));
    EXPECT_EQ(found[0].cx, 20);  // mean 19.5 rounds to even
    EXPECT_EQ(found[0].cy, 17);
    EXPECT_EQ(found[0].pixels.front(), 10 * 300 + 10);
    EXPECT_EQ(found[1].pixels.size(), 300u);
    EXPECT_EQ(found[1].box(), (std::array<int64_t, 4>{50, 10, 69, 39}));
}

TEST_F(VerifierGate, ContentIsVetoedAndClearedWithItsSlope) {
    TestMap map(400, 200);
    map.fill(20, 39, 20, 39, 0.9f);    // A: content (red centre)
    // 24 x 2 = 48 pixels directly above A. At 0.3 they are no part of the candidate, but the
    // clearing takes them along, hence the 400 + 48 below.
    map.fill(18, 41, 18, 19, 0.3f);    // A's slope, above it
    map.fill(200, 219, 20, 39, 0.9f);  // B: dust
    auto rgba = grayPicture(400, 200, 0);
    for (int y = 20; y < 40; ++y) {
        for (int x = 20; x < 40; ++x) rgba[(static_cast<size_t>(y) * 400 + x) * 4] = 255;
    }
    first_->fromCrop = true;
    const auto stats = gate(map, rgba);
    ASSERT_TRUE(stats);
    EXPECT_EQ(first_->counts, (std::vector<int>{2}));
    EXPECT_EQ(stats->candidates, 2);
    EXPECT_EQ(stats->vetoed, 1);
    EXPECT_EQ(stats->vetoedBoxes, (std::vector<std::array<int64_t, 4>>{{20, 20, 39, 39}}));
    ASSERT_EQ(stats->vetoedPixels.size(), 1u);
    EXPECT_EQ(stats->vetoedPixels[0].size(), 400u);
    // The scores are the map's values from before the clearing, one for each vetoed pixel.
    EXPECT_EQ(stats->vetoedScores, (std::vector<std::vector<float>>{std::vector<float>(400, 0.9f)}));
    EXPECT_EQ(stats->vetoedPx, 400 + 48);
    EXPECT_EQ(map.at(30, 30), 0.0f);
    EXPECT_EQ(map.at(30, 18), 0.0f);
    EXPECT_EQ(map.at(210, 30), 0.9f);
}

TEST_F(VerifierGate, ThresholdAndConfirmation) {
    TestMap map(600, 100);
    // The marks start at columns 20, 170 and 320; the columns checked later, 30, 180 and 330, lie
    // inside them.
    for (int k = 0; k < 3; ++k) map.fill(20 + 150 * k, 39 + 150 * k, 20, 39, 0.9f);
    const auto before = map.values;
    auto confirm = std::make_shared<FakeVerifier>();
    Verifier::setPortableConfirmNet(confirm);
    // Exactly the threshold vetoes; the confirming net keeps the first at exactly the threshold
    // (veto stands) and clears the second just below it.
    first_->queue = {0.7f, 0.7f, 0.69f};
    confirm->queue = {0.7f, std::nextafter(0.7f, 0.0f)};
    const auto stats = gate(map, grayPicture(600, 100));
    ASSERT_TRUE(stats);
    // Only the two vetoed marks are passed on, one per call; the third scored 0.69 and was not
    // vetoed in the first place.
    EXPECT_EQ(confirm->counts, (std::vector<int>{1, 1}));
    EXPECT_EQ(stats->vetoed, 1);
    EXPECT_EQ(stats->confirmKept, 1);
    EXPECT_EQ(map.at(30, 30), 0.0f);
    EXPECT_EQ(map.at(180, 30), 0.9f);
    EXPECT_EQ(map.at(330, 30), 0.9f);

    // A failing second opinion stops asking and leaves the first opinion's vetoes.
    map.values = before;
    first_->queue = {0.9f, 0.9f, 0.9f};
    confirm->queue.clear();
    confirm->counts.clear();
    // Calls count from 0, so the very first one fails. The count of 1 below shows that the other
    // two vetoes were not sent.
    confirm->failOnCall = 0;
    LogCapture log;
    const auto standing = gate(map, grayPicture(600, 100));
    ASSERT_TRUE(standing);
    EXPECT_EQ(confirm->counts.size(), 1u);
    EXPECT_EQ(standing->vetoed, 3);
    EXPECT_TRUE(logged(log, "verifier: the second opinion failed; the first model's vetoes stand"));

    // Not a number never vetoes, and never clears a veto.
    map.values = before;
    // The first mark scores NaN and stays. The second is vetoed, and a NaN second opinion leaves
    // that veto; the third is vetoed, but 0.1 clears it. One veto remains.
    first_->queue = {NAN, 0.9f, 0.9f};
    confirm->failOnCall.reset();
    confirm->queue = {NAN, 0.1f};
    EXPECT_EQ(gate(map, grayPicture(600, 100))->vetoed, 1);
    EXPECT_EQ(map.at(180, 30), 0.0f);
}

TEST_F(VerifierGate, FailuresKeepEveryMark) {
    TestMap map(300, 100);
    map.fill(20, 39, 20, 39, 0.9f);
    const auto before = map.values;
    // A score of 1 would veto the mark, so an unchanged map shows that the failed runs applied
    // nothing.
    first_->fallback = 1.0f;
    first_->failOnCall = 0;
    {
        LogCapture log;
        EXPECT_FALSE(gate(map, grayPicture(300, 100)));
        EXPECT_TRUE(logged(log, "verifier: prediction failed; this frame keeps every mark"));
    }
    first_->failOnCall.reset();
    first_->answerFewer = true;
    EXPECT_FALSE(gate(map, grayPicture(300, 100)));
    EXPECT_EQ(map.values, before);
}

TEST_F(VerifierGate, WhenTheGateDoesNotRun) {
    TestMap map(300, 100);
    map.fill(20, 39, 20, 39, 0.9f);
    const auto rgba = grayPicture(300, 100);
    first_->fallback = 1.0f;
    const auto before = map.values;
    EXPECT_FALSE(gate(map, rgba, false, [] { return false; }));  // cancelled before asking
    // Three sizes that do not fit: 300 * 99 is not the map's 30000 values, 100 bytes are not the
    // picture's 120000, and -300 * -100 gives 30000 again but from negative sides.
    EXPECT_FALSE(Verifier::gate(map.values, rgba, 300, 99, false));
    EXPECT_FALSE(Verifier::gate(map.values, std::vector<uint8_t>(100), 300, 100, false));
    EXPECT_FALSE(Verifier::gate(map.values, rgba, -300, -100, false));
    EXPECT_TRUE(first_->counts.empty());
    EXPECT_EQ(map.values, before);
    Verifier::setPortableNet(nullptr);
    EXPECT_FALSE(gate(map, rgba, true));
}

TEST_F(VerifierGate, Switches) {
    EXPECT_TRUE(Verifier::enabled());
    defaults_.store().setBoolean("verifierEnabled", false);
    EXPECT_FALSE(Verifier::enabled());
    defaults_.store().setBoolean("verifierEnabled", true);
    {
        ScopedEnv off("QUENBY_VERIFIER", "0");
        EXPECT_FALSE(Verifier::enabled());
        TestMap map(50, 50);
        EXPECT_FALSE(gate(map, grayPicture(50, 50)));
    }
    {
        ScopedEnv yes("QUENBY_VERIFIER", "yes");
        // A value of yes turns the gate off as well, although the stored setting is true at this
        // point.
        EXPECT_FALSE(Verifier::enabled());
    }
    EXPECT_EQ(Verifier::threshold(), 0.7f);
    {
        ScopedEnv junk("QUENBY_VERIFIER_THR", "high");
        EXPECT_EQ(Verifier::threshold(), 0.7f);
    }
    ScopedEnv higher("QUENBY_VERIFIER_THR", "0.9");
    EXPECT_EQ(Verifier::threshold(), 0.9f);
}

TEST_F(VerifierGate, TuningTurnsTheGateOffAndSetsItsThreshold) {
    Verifier::GateParams off;
    off.enabled = false;
    TestMap map(50, 50);
    EXPECT_FALSE(gate(map, grayPicture(50, 50), false, off));
    // force outranks the switch. The map holds no mark, yet a run returns statistics with 0
    // candidates, so a set result means that the gate ran.
    EXPECT_TRUE(gate(map, grayPicture(50, 50), true, off));
    Verifier::GateParams higher;
    higher.threshold = 0.9f;
    LogCapture log;
    gate(map, grayPicture(50, 50), false, higher);
    EXPECT_TRUE(loggedPrefix(log, "verifier: 0 large candidates (0 straight lines kept unasked), 0 vetoed (thr 0.90) in "));
}

TEST_F(VerifierGate, ScannerLinesStayUnasked) {
    TestMap map(2100, 50);
    // 2000 x 3 pixels, long and thin. It still counts as a candidate, but is kept without a
    // question unless askLines is set.
    map.fill(50, 2049, 20, 22, 0.9f);
    auto stats = gate(map, grayPicture(2100, 50));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->candidates, 1);
    EXPECT_EQ(stats->straightKept, 1);
    EXPECT_TRUE(first_->counts.empty());

    Verifier::GateParams lines;
    lines.askLines = true;
    stats = gate(map, grayPicture(2100, 50), false, lines);
    EXPECT_EQ(stats->straightKept, 0);
    EXPECT_EQ(first_->counts, (std::vector<int>{1}));
}

TEST_F(VerifierGate, BatchesOfThirtyTwo) {
    TestMap map(33 * 25, 40);
    // 33 marks of 20 x 15 = 300 pixels, five empty columns apart so that they do not join; one
    // more than a batch holds.
    for (int k = 0; k < 33; ++k) map.fill(25 * k, 25 * k + 19, 5, 19, 0.9f);
    const auto stats = gate(map, grayPicture(33 * 25, 40));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->candidates, 33);
    EXPECT_EQ(first_->counts, (std::vector<int>{32, 1}));
}

// Batches run on several lanes are scored and taken as one lane takes them; a batch that fails
// on a lane still keeps every mark.
TEST_F(VerifierGate, BatchesOnLanesAsOnOne) {
    constexpr int kMarks = 70;
    TestMap map(kMarks * 25, 40);
    auto rgba = grayPicture(kMarks * 25, 40, 0);
    for (int k = 0; k < kMarks; ++k) {
        map.fill(25 * k, 25 * k + 19, 5, 19, 0.9f);
        // Multiples of 3 from 0 to 69: 24 marks, which is the (70 + 2) / 3 expected below.
        if (k % 3 == 0)  // content: a red centre
            for (int y = 5; y < 20; ++y)
                for (int x = 25 * k; x < 25 * k + 20; ++x) rgba[(static_cast<size_t>(y) * map.width + x) * 4] = 255;
    }
    first_->fromCrop = true;
    // The gate clears marks in place, so each compared run works on its own copy of the map.
    TestMap oneLane = map;
    const auto one = gate(oneLane, rgba);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->vetoed, (kMarks + 2) / 3);
    for (int lanes : {2, 3}) {
        first_->lanes = lanes;
        first_->counts.clear();
        TestMap onLanes = map;
        const auto stats = gate(onLanes, rgba);
        ASSERT_TRUE(stats) << lanes;
        EXPECT_EQ(stats->vetoedBoxes, one->vetoedBoxes) << lanes;
        EXPECT_EQ(stats->vetoedScores, one->vetoedScores) << lanes;
        EXPECT_EQ(onLanes.values, oneLane.values) << lanes;
        // Lanes may record their batches in any order, so the sizes are sorted first: 70 = 32 + 32
        // + 6.
        std::sort(first_->counts.begin(), first_->counts.end());
        EXPECT_EQ(first_->counts, (std::vector<int>{6, 32, 32})) << lanes;
    }
    first_->counts.clear();
    // One failed batch of three discards the whole run, along with what the other batches scored.
    // lanes is still 3 from the loop.
    first_->failOnCall = 1;
    const auto before = map.values;
    EXPECT_FALSE(gate(map, rgba));
    EXPECT_EQ(map.values, before);
}

TEST(VerifierLine, SummaryText) {
    Verifier::Stats stats;
    stats.candidates = 3;
    stats.straightKept = 1;
    stats.vetoed = 1;
    stats.confirmKept = 1;
    stats.threshold = 0.7f;
    stats.ms = 12;
    stats.findMs = 3;
    stats.loadMs = 7;
    stats.vetoedPx = 40;
    EXPECT_EQ(stats.line(), "verifier: 3 large candidates (1 straight lines kept unasked), 1 vetoed, 1 kept on the "
                            "second opinion (thr 0.70) in 12 ms (components 3 ms, model load 7 ms first), 40 px cleared");
    // With zero in these two fields, the parts about the second opinion and the model load drop
    // out of the line.
    stats.confirmKept = 0;
    stats.loadMs = 0;
    EXPECT_EQ(stats.line(), "verifier: 3 large candidates (1 straight lines kept unasked), 1 vetoed (thr 0.70) in 12 "
                            "ms (components 3 ms), 40 px cleared");
}

TEST(VerifierCrops, HalfFrames) {
    const Verifier::HalfFrame even(4, 4);
    EXPECT_TRUE(even.fast);
    EXPECT_TRUE(even.xTab.empty());
    const Verifier::HalfFrame odd(5, 7);
    EXPECT_EQ(odd.hw, 2);  // 2.5 rounds to even
    EXPECT_EQ(odd.hh, 4);  // 3.5 rounds to even
    EXPECT_FALSE(odd.fast);
    using Table = Verifier::AreaTable;
    // 5 columns onto 2 give 2.5 each: the first takes columns 0 and 1 whole (1 / 2.5 = 0.4) and
    // half of column 2 (0.5 / 2.5 = 0.2). The weights of each entry add up to 1.
    EXPECT_EQ(odd.xTab, (Table{{{0, 0.4f}, {1, 0.4f}, {2, 0.2f}}, {{2, 0.2f}, {3, 0.4f}, {4, 0.4f}}}));
    // 0.5 would round to 0, but a picture one pixel wide still gets one column.
    EXPECT_EQ(Verifier::HalfFrame(1, 1).hw, 1);
    EXPECT_TRUE(Verifier::areaTable(4, 0).empty());
    EXPECT_EQ(Verifier::areaTable(0, 2), (Table{{}, {}}));  // nothing to read from
}

TEST(VerifierCrops, CropShowsTheHalfResolutionPicture) {
    const int w = 600, h = 600;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            // Red holds the column and green the row, so a crop value tells which pixels it came
            // from.
            p[0] = static_cast<uint8_t>(x % 256);
            p[1] = static_cast<uint8_t>(y % 256);
            p[2] = 7;
            p[3] = 255;
        }
    }
    Verifier::Candidate c;
    for (int y = 10; y < 20; ++y) {
        for (int x = 291; x < 310; ++x) c.pixels.push_back(y * w + x);
    }
    c.cx = 300;
    c.cy = 15;
    const Verifier::HalfFrame half(w, h);
    std::vector<float> crop(Verifier::cropValues, 0.0f);
    Verifier::writeCrop(c, rgba, half, crop);
    // The crop is centred on half-resolution (150, 8): crop row r shows half row r - 120.
    auto at = [&](int plane, int q, int r) { return crop[static_cast<size_t>(plane) * 65536 + r * 256 + q]; };
    // Crop (10, 125) is half (150 + 10 - 128, 8 + 125 - 128) = (32, 5), so full rows 10 and 11.
    // The + 2 rounds the mean of four: 258 / 4 = 64.5 becomes 65.
    EXPECT_EQ(at(0, 10, 125), (64 + 65 + 64 + 65 + 2) / 4);  // half (32, 5): full columns 64, 65
    EXPECT_EQ(at(1, 10, 125), (10 + 10 + 11 + 11 + 2) / 4);
    EXPECT_EQ(at(2, 10, 125), 7);
    for (int plane = 0; plane < 4; ++plane) {
        for (int r = 0; r < 120; ++r) ASSERT_EQ(at(plane, 10, r), 0.0f) << plane << "," << r;  // above the picture
    }
    EXPECT_EQ(at(3, 128, 128), 255.0f);  // half (150, 8) = full 300..301 x 16..17: all mark
    EXPECT_EQ(at(3, 123, 128), (255 + 255 + 2) / 4);  // half (145, 8): full column 291 of 290..291
    EXPECT_EQ(at(3, 128, 124), 0.0f);                  // half row 4: full rows 8, 9, above the mark
    // Crop row 125 is half row 5, full rows 10 and 11, where the mark begins.
    EXPECT_EQ(at(3, 128, 125), 255.0f);
}

TEST(VerifierCrops, OddPicturesUseAreaWeights) {
    // 5 x 4: two half-resolution columns made of 2.5 full columns each.
    std::vector<uint8_t> rgba(5 * 4 * 4, 255);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) rgba[(static_cast<size_t>(y) * 5 + x) * 4] = static_cast<uint8_t>(x * 50);
    }
    Verifier::Candidate c;
    // The mark is the top row alone, so half row 0 is half covered (512 / 4 = 128) and half row 1
    // not at all.
    c.pixels = {0, 1, 2, 3, 4};
    c.cx = 2;
    c.cy = 0;
    const Verifier::HalfFrame half(5, 4);
    std::vector<float> crop(Verifier::cropValues, 0.0f);
    Verifier::writeCrop(c, rgba, half, crop);
    // Centre (1, 0): half column 0 is at crop column 127, column 1 at 128; rows 0, 1 at 128, 129.
    auto at = [&](int plane, int q, int r) { return crop[static_cast<size_t>(plane) * 65536 + r * 256 + q]; };
    // Red rises by 50 a column: 0 + 20 + 20 = 40 here and 20 + 60 + 80 = 160 for the next.
    EXPECT_EQ(at(0, 127, 128), std::nearbyint(0.4f * 0 + 0.4f * 50 + 0.2f * 100));
    EXPECT_EQ(at(0, 128, 128), std::nearbyint(0.2f * 100 + 0.4f * 150 + 0.4f * 200));
    EXPECT_EQ(at(1, 127, 128), 255.0f);
    EXPECT_EQ(at(0, 126, 128), 0.0f);
    // The mask region is the 4 x 4 full-resolution pixels under the valid crop: 2 x 2 means.
    EXPECT_EQ(at(3, 127, 128), (255 + 255 + 2) / 4);
    EXPECT_EQ(at(3, 127, 129), 0.0f);
}

TEST_F(VerifierGate, HooksReplacedWhileGatesRun) {
    // A run keeps the networks it took; replacing them meanwhile must neither crash nor free
    // one still in use (the sanitizer build watches).
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        while (!done) {
            auto net = std::make_shared<FakeVerifier>();
            // A score of 1 vetoes the mark, so the outcome of a run can depend on which networks
            // it took; the test looks only at the candidate count.
            net->fallback = 1.0f;
            Verifier::setPortableNet(net);
            Verifier::setPortableConfirmNet(std::make_shared<FakeVerifier>());
        }
    });
    for (int run = 0; run < 20; ++run) {
        // Built again for each run, as a veto in the run before may have cleared the mark.
        TestMap map(100, 60);
        map.fill(20, 39, 20, 39, 0.9f);
        const auto stats = gate(map, grayPicture(100, 60));
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->candidates, 1);
    }
    // Must come before join, since the replacer loops until it sees this.
    done = true;
    replacer.join();
}
