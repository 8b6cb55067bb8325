/*
 * Runs DetectionEngine on fake detectors to pin down which scaled passes a picture gets, how their
 * maps merge, and how progress, cancellation, bad input and the edge veto behave. The fakes record
 * the picture size of each tile, so a pass plan can be read back as a list of sizes. Settings
 * reach the engine either as an explicit DetectionParams or through DetectionEngine::params(),
 * which reads environment variables and the stored defaults. The PassScaling tests call the static
 * resampling helpers directly and compare them with hand-worked values and with a plain reference
 * resampler.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "DetectionFakes.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"

using namespace DetectionFakes;
using TestSupport::ScopedEnv;
using Sizes = std::vector<std::pair<int, int>>;

namespace {

class DetectionPasses : public ::testing::Test {
protected:
    // Runs the whole map and answers the picture sizes the detector saw, one per pass.
    Sizes plan(int width, int height, std::optional<bool> fine = std::nullopt,
               std::optional<DetectionParams> params = std::nullopt) {
        // The detector has one lane, so tiles arrive one after another and passSizes() lists the
        // passes in the order they ran. The test keeps its own pointer to read the calls after the
        // run.
        auto net = std::make_shared<FakeDetector>(constant(0.25f));
        DetectionEngine engine(net, "test.onnx");
        const auto rgba = grayPicture(width, height);
        // Without `params` the tuning comes from the environment and the stored defaults; an
        // explicit DetectionParams bypasses both. An empty `fine` leaves the choice of the fine
        // pass to that tuning.
        const auto map = engine.probabilityMapSRGB(rgba, width, height, {params ? *params : DetectionEngine::params(), fine, false});
        EXPECT_EQ(map.size(), static_cast<size_t>(width) * height);
        return net->passSizes();
    }
    // Built anew for each test, so a setting stored by one test cannot change the plan seen by the
    // next.
    ScopedDefaults defaults_;
};

float at(const FloatPlane& map, int width, int x, int y) { return map[static_cast<size_t>(y) * width + x]; }

}  // namespace

TEST_F(DetectionPasses, PassPlanFollowsTheLongEdge) {
    EXPECT_EQ(plan(4400, 10), (Sizes{{4400, 10}}));
    EXPECT_EQ(plan(10, 4400), (Sizes{{10, 4400}}));
    EXPECT_EQ(plan(4401, 10), (Sizes{{3600, 8}, {4400, 10}}));
    EXPECT_EQ(plan(8000, 4), (Sizes{{3600, 2}, {4400, 2}}));
    // 2 x 0.4 = 0.8 rounds to 1; past 8000 the fine pass runs at full resolution by itself.
    EXPECT_EQ(plan(9000, 2), (Sizes{{3600, 1}, {4400, 1}, {9000, 2}}));
    EXPECT_EQ(plan(9000, 2, false), (Sizes{{3600, 1}, {4400, 1}}));
    // Asking for the fine pass adds it below the automatic limit too; 4 * 3600 / 5000 = 2.88
    // rounds to 3 and 4 * 4400 / 5000 = 3.52 to 4.
    EXPECT_EQ(plan(5000, 4, true), (Sizes{{3600, 3}, {4400, 4}, {5000, 4}}));
    // A picture small enough for the single full-size pass gets no second one, even when fine is
    // asked for.
    EXPECT_EQ(plan(4000, 10, true), (Sizes{{4000, 10}}));
}

TEST_F(DetectionPasses, TuningChangesThePlan) {
    DetectionParams midOff;
    midOff.midPass = false;
    EXPECT_EQ(plan(5000, 4, std::nullopt, midOff), (Sizes{{3600, 3}}));
    DetectionParams fineOn;
    fineOn.fine = true;
    EXPECT_EQ(plan(5000, 4, std::nullopt, fineOn), (Sizes{{3600, 3}, {4400, 4}, {5000, 4}}));
    DetectionParams autoOff;
    autoOff.fineAuto = false;
    EXPECT_EQ(plan(9000, 2, std::nullopt, autoOff), (Sizes{{3600, 1}, {4400, 1}}));
    DetectionParams smaller;
    smaller.fineDim = 6000;
    // fineDim caps the long edge of the fine pass: 9000 x 3 shrinks to 6000 x 2 instead of running
    // at full size.
    EXPECT_EQ(plan(9000, 3, std::nullopt, smaller), (Sizes{{3600, 1}, {4400, 1}, {6000, 2}}));
}

// What the switches and the stored settings say; the map reads them when no tuning is given.
TEST_F(DetectionPasses, SwitchesChangeThePlan) {
    {
        ScopedEnv notOff("QUENBY_MIDPASS", "false");  // only "0" turns it off
        // The stored false is there to lose: while the variable is set, it alone decides, so the
        // middle pass still runs.
        defaults_.store().setBoolean("midPassDetect", false);
        EXPECT_EQ(plan(5000, 4), (Sizes{{3600, 3}, {4400, 4}}));
    }
    EXPECT_EQ(plan(5000, 4), (Sizes{{3600, 3}}));  // the stored false decides without the variable
    // Stored values outlive the blocks, unlike the variables, so each is removed before the next
    // check relies on the default.
    defaults_.store().remove("midPassDetect");
    {
        ScopedEnv notOn("QUENBY_FINE", "true");  // only "1" turns it on, and it decides alone
        defaults_.store().setBoolean("fineDetect", true);
        // At 9000 the fine pass would start by itself, and the stored setting asks for it as well;
        // the variable's "true" still overrules both.
        EXPECT_EQ(plan(9000, 2), (Sizes{{3600, 1}, {4400, 1}}));
    }
    EXPECT_EQ(plan(5000, 4), (Sizes{{3600, 3}, {4400, 4}, {5000, 4}}));
    defaults_.store().remove("fineDetect");
    {
        ScopedEnv junk("QUENBY_FINE_DIM", "6000px");
        // A value with trailing text is not read as 6000: the fine pass runs at full resolution,
        // as with no setting.
        EXPECT_EQ(plan(9000, 3), (Sizes{{3600, 1}, {4400, 1}, {9000, 3}}));
    }
}

TEST_F(DetectionPasses, ProgressFollowsThePassWeights) {
    DetectionParams tuning;
    // The pass really runs at 10000, since the picture is no larger, but its weight uses the
    // configured 12000.
    tuning.fineDim = 12000;  // full resolution, weighed as 12000^2
    auto net = std::make_shared<FakeDetector>(constant(0.25f));
    DetectionEngine engine(net, "test.onnx");
    const auto rgba = grayPicture(10000, 2);
    std::vector<double> seen;
    engine.probabilityMapSRGB(rgba, 10000, 2, {tuning, std::nullopt, false, {}, [&](double f) { seen.push_back(f); }});
    EXPECT_EQ(net->passSizes(), (Sizes{{3600, 1}, {4400, 1}, {10000, 2}}));
    const double total = 3600.0 * 3600 + 4400.0 * 4400 + 12000.0 * 12000;
    // One report per tile: 5 for the base pass, 5 for the middle pass and 12 for the fine pass.
    ASSERT_EQ(seen.size(), 5u + 5u + 12u);
    // In millions the weights are 12.96, 19.36 and 144, in total 176.32. The base pass therefore
    // ends at about 0.074 and the middle pass at about 0.183, although by then 10 of the 22 tiles
    // are done.
    EXPECT_DOUBLE_EQ(seen[4], 3600.0 * 3600 / total);
    EXPECT_DOUBLE_EQ(seen[9], (3600.0 * 3600 + 4400.0 * 4400) / total);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);

    tuning.midPass = false;
    seen.clear();
    // The buffer still holds 10000 x 2 pixels; more data than 8000 x 2 needs is accepted. At
    // exactly 8000 the fine pass does not start by itself.
    engine.probabilityMapSRGB(rgba, 8000, 2, {tuning, std::nullopt, false, {}, [&](double f) { seen.push_back(f); }});
    EXPECT_EQ(seen.back(), 1.0);  // the base pass alone reaches 1
}

TEST_F(DetectionPasses, PassesMergeByTheLargerValue) {
    // The base pass sees 0.2 everywhere; the middle pass adds a block; the fine pass adds two
    // blocks of its own (200 and 50 pixels) and overlaps the middle pass's block.
    auto value = [](const TileCall& c, int x, int y) -> float {
        // Coordinates are those of the pass's own scaled picture, so the same x means different
        // places in different passes. The middle block's columns 1000..1099 land at about
        // 2045..2250 in the 9000 px map, and its rows from 5 on start near row 10.
        if (c.width == 3600) return 0.2f;
        if (c.width == 4400) return x >= 1000 && x < 1100 && y >= 5 ? 0.6f : 0.0f;
        const bool first = x >= 100 && x < 120 && y >= 10 && y < 20;
        const bool second = x >= 300 && x < 310 && y >= 20 && y < 25;
        const bool overlap = x >= 2100 && x < 2110 && y >= 20 && y < 25;
        return first || second ? 0.9f : overlap ? 0.55f : 0.0f;
    };
    auto net = std::make_shared<FakeDetector>(value);
    DetectionEngine engine(net, "test.onnx");
    const int w = 9000, h = 40;
    const auto rgba = grayPicture(w, h);
    LogCapture log;
    const auto map = engine.probabilityMapSRGB(rgba, w, h, {DetectionEngine::params(), std::nullopt, false});
    EXPECT_EQ(net->passSizes(), (Sizes{{3600, 16}, {4400, 20}, {9000, 40}}));
    // The sample points keep well away from the frame, because the border step clears the
    // outermost rows and columns.
    EXPECT_NEAR(at(map, w, 50, 30), 0.2f, 1e-6);
    EXPECT_NEAR(at(map, w, 110, 15), 0.9f, 1e-6);
    EXPECT_NEAR(at(map, w, 2150, 25), 0.6f, 1e-5);
    // The fine pass answers 0.55 here and the middle pass 0.6; the larger one stays.
    EXPECT_NEAR(at(map, w, 2105, 22), 0.6f, 1e-5);
    // 250 is both separate blocks together, 20 x 10 plus 10 x 5, and 200 is the larger of them.
    // The 50 pixels of the overlap are not counted, since the middle pass had already marked them
    // higher.
    EXPECT_EQ(engine.lastFineOnly(), (DetectionEngine::FineOnly{250, 200}));
    EXPECT_TRUE(loggedPrefix(log, "midpass: "));
    EXPECT_TRUE(loggedPrefix(log, "detecttime: 3600 px pass "));
    EXPECT_TRUE(loggedPrefix(log, "detecttime: 4400 px pass "));
    EXPECT_TRUE(loggedPrefix(log, "detecttime: full-resolution pass "));
    EXPECT_TRUE(loggedPrefix(log, "detecttime: border "));

    DetectionParams tuning;
    {
        // With gain 0 the fine pass's 0.9 contributes nothing, and the base pass's 0.2 shows
        // again.
        tuning.fineGain = 0;
        const auto quiet = engine.probabilityMapSRGB(rgba, w, h, {tuning, std::nullopt, false});
        EXPECT_EQ(engine.lastFineOnly(), (DetectionEngine::FineOnly{}));
        EXPECT_NEAR(at(quiet, w, 110, 15), 0.2f, 1e-6);
    }
    {
        // The gain scales the fine value before the merge: 0.9 * 0.5 = 0.45 beats the base 0.2 and
        // enters the map, yet it is too low to be counted as a fine-only find.
        tuning.fineGain = 0.5f;
        const auto lower = engine.probabilityMapSRGB(rgba, w, h, {tuning, std::nullopt, false});
        EXPECT_EQ(engine.lastFineOnly(), (DetectionEngine::FineOnly{}));
        EXPECT_NEAR(at(lower, w, 110, 15), 0.45f, 1e-6);
    }
    // The fine pass on its own at full size gives the same map whatever the thread count.
    Dispatch::ParallelismLimit single(1);
    EXPECT_EQ(engine.probabilityMapSRGB(rgba, w, h, {DetectionEngine::params(), std::nullopt, false}), map);
}

TEST_F(DetectionPasses, MiddlePassCountsWhatItAloneRaised) {
    auto value = [](const TileCall& c, int x, int y) -> float {
        // The block lies far enough from the frame that the border step does not touch it, so
        // every raised pixel survives into the final map.
        return c.width == 4400 && x >= 1000 && x < 1010 && y >= 10 && y < 20 ? 0.8f : 0.1f;
    };
    auto net = std::make_shared<FakeDetector>(value);
    DetectionEngine engine(net, "test.onnx");
    const auto rgba = grayPicture(5000, 40);
    LogCapture log;
    // Fine is forced off, so only the middle pass can lift a pixel above 0.5; the base pass
    // answers 0.1 there.
    const auto map = engine.probabilityMapSRGB(rgba, 5000, 40, {DetectionEngine::params(), false, false});
    // Counted from the result instead of written as a number, because upscaling by 5000 / 4400
    // stretches the 10 x 10 block and softens its rim.
    int64_t over = 0;
    for (float v : map) over += v > 0.5f;
    EXPECT_GT(over, 0);
    EXPECT_TRUE(logged(log, "midpass: " + std::to_string(over) + " px over 0.5 from the 4400 px pass alone"));
}

TEST_F(DetectionPasses, CancellationEndsTheCallWithoutFineCounts) {
    auto net = std::make_shared<FakeDetector>(constant(0.9f));
    DetectionEngine engine(net, "test.onnx");
    const auto rgba = grayPicture(9000, 4);
    int asked = 0;
    // The callback answers whether to go on. It says yes seven times and no on the eighth, before
    // another tile is run, so the requested fine pass is never reached.
    EXPECT_THROW(engine.probabilityMapSRGB(rgba, 9000, 4, {DetectionEngine::params(), true, false, [&] { return ++asked <= 7; }}),
                 DetectionEngine::Cancelled);
    EXPECT_EQ(net->calls().size(), 7u);  // 5 base tiles, then 2 of the middle pass
    EXPECT_EQ(engine.lastFineOnly(), (DetectionEngine::FineOnly{}));
}

TEST_F(DetectionPasses, EmptyAndBadPictures) {
    auto net = std::make_shared<FakeDetector>(constant(0.9f));
    DetectionEngine engine(net, "test.onnx");
    bool reported = false;
    const std::vector<uint8_t> none;
    EXPECT_TRUE(engine.probabilityMapSRGB(none, 0, 0, {DetectionEngine::params(), std::nullopt, false, {}, [&](double) { reported = true; }}).empty());
    // One zero side is enough for an empty result; the detector is not asked.
    EXPECT_TRUE(engine.probabilityMapSRGB(none, 0, 5000, {DetectionEngine::params(), std::nullopt, false}).empty());
    EXPECT_TRUE(net->calls().empty());
    EXPECT_FALSE(reported);

    const auto small = grayPicture(10, 10);
    try {
        engine.probabilityMapSRGB(small, 10, 11, {DetectionEngine::params(), std::nullopt, false});
        FAIL() << "no error";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.description(), "probabilityMapSRGB: picture holds 400 values, 440 needed");
    }
    EXPECT_THROW(engine.probabilityMapSRGB(small, -1, 10, {DetectionEngine::params(), std::nullopt, false}), Failure);
    // The byte count would be far beyond 64 bits. 2^40 * 2^40 wraps to 0, which any picture would
    // satisfy, so the size has to be rejected before such a product is trusted.
    EXPECT_THROW(engine.probabilityMapSRGB(small, int64_t{1} << 40, int64_t{1} << 40, {DetectionEngine::params(), std::nullopt, false}), Failure);
    EXPECT_THROW(DetectionEngine(nullptr, "none.onnx"), Failure);
}

TEST_F(DetectionPasses, EdgeVetoRunsForCameraScans) {
    auto net = std::make_shared<FakeDetector>(constant(0.9f));
    DetectionEngine engine(net, "test.onnx");
    const auto rgba = grayPicture(64, 64);
    {
        LogCapture log;
        // The third option marks the frame as a camera scan, which switches the veto on although
        // the tuning leaves it off.
        engine.probabilityMapSRGB(rgba, 64, 64, {DetectionEngine::params(), std::nullopt, true});
        EXPECT_TRUE(logged(log, "edgeveto: on for this frame\u2014it is a camera scan"));
        EXPECT_TRUE(loggedPrefix(log, "detecttime: edge veto "));
    }
    {
        LogCapture log;
        engine.probabilityMapSRGB(rgba, 64, 64, {DetectionEngine::params(), std::nullopt, false});
        EXPECT_FALSE(loggedPrefix(log, "detecttime: edge veto "));
    }
    {
        DetectionParams veto;
        veto.edgeVeto = true;
        LogCapture log;
        engine.probabilityMapSRGB(rgba, 64, 64, {veto, std::nullopt, true});
        // The tuning already asks for the veto, so the line about switching it on for this frame
        // is absent while the veto still runs.
        EXPECT_FALSE(loggedPrefix(log, "edgeveto: on for this frame"));
        EXPECT_TRUE(loggedPrefix(log, "detecttime: edge veto "));
    }
}

namespace {

// A detector whose answer at each pixel is the pixel's red / 255: the map shows what it read.
class RedDetector : public DetectorNet {
public:
    // Reads the pixels it is given, unlike FakeDetector, so a picture that is missing, shifted or
    // stale during a pass changes the map.
    std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        // The answer is a full tile with a row stride of `tile`; at the right and bottom edges the
        // part outside the picture stays 0.
        std::vector<float> out(static_cast<size_t>(tile) * tile, 0.0f);
        for (int l = 0; l < std::min(tile, height - oy); ++l)
            for (int m = 0; m < std::min(tile, width - ox); ++m)
                out[static_cast<size_t>(l) * tile + m] = rgba[(static_cast<size_t>(oy + l) * width + ox + m) * 4] / 255.0f;
        return out;
    }
};

}  // namespace

TEST_F(DetectionPasses, APictureInItsHolderWaitsThroughTheScaledPasses) {
    const int w = 5000, h = 40;
    auto rgba = grayPicture(w, h);
    // Only red is written, as 7x + 31y modulo 256, so neighbouring pixels differ: pixel (1, 1)
    // gets 38 and (40, 0) gets 280 - 256 = 24.
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = static_cast<uint8_t>((i / 4 % w) * 7 + (i / 4 / w) * 31);
    struct Case {
        std::optional<bool> fine;
        int64_t fineDim;
        bool cameraScan;
        bool midPass;
    };
    for (const Case c : {Case{false, 0, false, true}, Case{true, 0, true, true}, Case{true, 4700, false, true},
                         Case{true, 0, false, false}}) {
        SCOPED_TRACE(std::to_string(c.fineDim) + (c.fine == true ? " fine" : " no fine") + (c.midPass ? "" : " no mid"));
        DetectionParams params;
        params.fineDim = c.fineDim;
        params.midPass = c.midPass;
        DetectionEngine engine(std::make_shared<RedDetector>(), "test.onnx");
        // The plain picture, present throughout, gives the reference map that the held one must
        // match exactly.
        const auto expected = engine.probabilityMapSRGB(rgba, w, h, {params, c.fine, c.cameraScan});
        // In its holder, the picture waits while each scaled pass runs (the middle pass first)
        // and comes back for the full-resolution pass and the edge veto.
        Parked<uint8_t> held(std::vector<uint8_t>(rgba), rgba, h, 4);
        std::vector<bool> parkedAt;
        const auto progress = [&](double) {
            // Records only changes of state, so {true, false} means the picture was parked, came
            // back once and stayed back, however many tiles reported.
            if (parkedAt.empty() || parkedAt.back() != held.parked()) parkedAt.push_back(held.parked());
        };
        EXPECT_EQ(engine.probabilityMapSRGB(held, w, h, {params, c.fine, c.cameraScan, {}, progress}), expected);
        // The case with fineDim 4700 scales its fine pass down from 5000, yet the picture is
        // expected back for that pass as well.
        const std::vector<bool> expectedStates = c.fine == true ? std::vector<bool>{true, false} : std::vector<bool>{true};
        EXPECT_EQ(parkedAt, expectedStates);
        // Without a fine pass every progress report saw the picture parked, so this checks that it
        // is restored before the call returns.
        EXPECT_FALSE(held.parked());
        EXPECT_EQ(held.take(), rgba);
    }
}

TEST(PassScaling, LanczosKeepsFlatPicturesAndAlpha) {
    const auto flat = grayPicture(37, 23, 77);
    // Ratios of 37 / 10 and 23 / 7 give each output pixel a different set of weights. Only weights
    // that sum to 1, also where the edge cuts them short, return 77 everywhere.
    const auto small = DetectionEngine::lanczosDownscaleRGBA(flat, 37, 23, 10, 7, DetectionParams{}.lanczosOrder);
    ASSERT_EQ(small.size(), 10u * 7 * 4);
    for (size_t i = 0; i < small.size(); ++i) ASSERT_EQ(small[i], i % 4 == 3 ? 255 : 77) << i;
}

TEST(PassScaling, LanczosReadsOnlyItsTaps) {
    // 16 -> 1 with order 0.25: support 4 source pixels around the centre (8), so columns and
    // rows 4..11 decide and the rest may be anything.
    auto rgba = grayPicture(16, 16, 100);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (x < 4 || x > 11 || y < 4 || y > 11) {
                for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(y) * 16 + x) * 4 + c] = 255;
            }
        }
    }
    // A tap on the ring outside 4..11 would mix 255 into the 100 and change the result.
    EXPECT_EQ(DetectionEngine::lanczosDownscaleRGBA(rgba, 16, 16, 1, 1, 0.25), (std::vector<uint8_t>{100, 100, 100, 255}));
}

TEST(PassScaling, LanczosOvershootIsClamped) {
    // A hard step rings on both sides; clamping keeps the dark side at 0 and the bright at 255.
    std::vector<uint8_t> rgba(64 * 4 * 4, 255);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 32; ++x) {
            for (int c = 0; c < 3; ++c) rgba[(static_cast<size_t>(y) * 64 + x) * 4 + c] = 0;
        }
    }
    const auto small = DetectionEngine::lanczosDownscaleRGBA(rgba, 64, 4, 40, 4, 3);
    // Unclamped, -1 would wrap to 255 on the dark side and 256 to 0 on the bright side.
    for (int x = 0; x < 19; ++x) EXPECT_LT(small[static_cast<size_t>(x) * 4], 128) << x;
    // The scale is 64 / 40 = 1.6, so the source step at column 32 falls at output column 20. The
    // rows are identical, and reading the first one is enough.
    for (int x = 20; x < 40; ++x) EXPECT_GT(small[static_cast<size_t>(x) * 4], 128) << x;
    EXPECT_EQ(small[17 * 4], 1);    // the lobe before the dip
    EXPECT_EQ(small[18 * 4], 0);    // the dip below 0
    EXPECT_EQ(small[21 * 4], 255);  // the overshoot
    EXPECT_EQ(small[22 * 4], 254);
}

TEST(PassScaling, LanczosOrderFallbacks) {
    std::vector<uint8_t> rgba(20 * 3 * 4);
    // Neighbouring pixels get different red values, so picking source 2x instead of 2x + 1 would
    // fail below.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 % 251);
    for (const char* bad : {"0", "-1", "abc", "nan"}) {
        ScopedEnv order("QUENBY_LANCZOS_A", bad);
        EXPECT_EQ(DetectionEngine::params().lanczosOrder, 2.0) << bad;
    }
    // An order so small that no tap weighs anything takes the nearest source sample.
    const auto nearest = DetectionEngine::lanczosDownscaleRGBA(rgba, 20, 3, 10, 3, 0.01);
    // Output x is centred at (x + 0.5) * 2 = 2x + 1, on the line between two source pixels. Both
    // are 0.5 away and the support is only 0.01 * 2 = 0.02, so their weights are 0; the sample at
    // the centre's index is taken, such as 7 for x = 3.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(nearest[static_cast<size_t>(x) * 4], rgba[static_cast<size_t>(2 * x + 1) * 4]);
}

TEST(PassScaling, LanczosBandsMatchAWholePicturePass) {
    // The straightforward separable form: every source row first, then every output row.
    const int w = 301, h = 517, dw = 97, dh = 203;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    // A multiplicative hash gives noise that is the same on every run, so an error of one row or
    // one tap shows up in the bytes.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    const double a = 2.0;
    // For each of the n output positions, gives the first source index and the normalised weights
    // from there on. For 301 to 97 the scale is 3.103 and the support 6.206; output 0 is centred
    // at 1.552, so its window is cut at 0 and ends before 8, leaving 8 taps.
    auto taps = [&](int n, int s) {
        std::vector<std::pair<int, std::vector<float>>> out;
        const double scale = static_cast<double>(s) / n, support = a * scale;
        for (int j = 0; j < n; ++j) {
            const double centre = (j + 0.5) * scale;
            const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
            const int hi = std::min(s, static_cast<int>(std::ceil(centre + support)));
            std::vector<double> wts;
            double sum = 0;
            for (int k = lo; k < hi; ++k) {
                const double t = (k + 0.5 - centre) / scale;
                auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(3.141592653589793 * x) / (3.141592653589793 * x); };
                wts.push_back(std::fabs(t) < a ? sinc(t) * sinc(t / a) : 0.0);
                sum += wts.back();
            }
            std::vector<float> f;
            // Divided in double and only then narrowed to float. The final comparison is exact, so
            // the precision of each step is part of the reference.
            for (double v : wts) f.push_back(static_cast<float>(v / sum));
            out.emplace_back(lo, f);
        }
        return out;
    };
    const auto hx = taps(dw, w), vy = taps(dh, h);
    // Holds the horizontal results as unrounded, unclamped floats; rounding here would add a
    // second error before the vertical step.
    std::vector<float> mid(static_cast<size_t>(dw) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < dw; ++i) {
            for (int c = 0; c < 3; ++c) {
                // Summed in float, in tap order. Float addition depends on order, and a different
                // sum could tip a value over a rounding edge.
                float s = 0;
                for (size_t j = 0; j < hx[i].second.size(); ++j) s += hx[i].second[j] * rgba[(static_cast<size_t>(y) * w + hx[i].first + j) * 4 + c];
                mid[(static_cast<size_t>(y) * dw + i) * 3 + c] = s;
            }
        }
    }
    // Filling with 255 supplies the alpha, as the loops below write only the three colour
    // channels.
    std::vector<uint8_t> expected(static_cast<size_t>(dw) * dh * 4, 255);
    for (int r = 0; r < dh; ++r) {
        for (int i = 0; i < dw; ++i) {
            for (int c = 0; c < 3; ++c) {
                float v = 0;
                for (size_t j = 0; j < vy[r].second.size(); ++j) v += vy[r].second[j] * mid[((vy[r].first + j) * dw + i) * 3 + c];
                // Clamped before the cast, because the negative lobes can push v below 0 or above
                // 255, which a byte cannot hold.
                expected[(static_cast<size_t>(r) * dw + i) * 4 + c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
            }
        }
    }
    EXPECT_EQ(DetectionEngine::lanczosDownscaleRGBA(rgba, w, h, dw, dh, DetectionParams{}.lanczosOrder), expected);
}

TEST(PassScaling, BilinearUpscale) {
    const std::vector<float> map{0.0f, 1.0f};
    // Output centres map to source positions -0.25, 0.25, 0.75 and 1.25; those outside the two
    // samples take the nearest end, giving 0 and 1.
    EXPECT_EQ(DetectionEngine::upscaleProb(map, 2, 1, 4, 1), (FloatPlane{0.0f, 0.25f, 0.75f, 1.0f}));
    EXPECT_EQ(DetectionEngine::upscaleProb(map, 2, 1, 2, 1), FloatPlane(map.begin(), map.end()));
    EXPECT_EQ(DetectionEngine::upscaleProb(map, 1, 2, 1, 4), (FloatPlane{0.0f, 0.25f, 0.75f, 1.0f}));
    const std::vector<float> one{0.5f};
    // A single sample has no neighbour to blend with and spreads unchanged in both directions.
    EXPECT_EQ(DetectionEngine::upscaleProb(one, 1, 1, 3, 2), FloatPlane(6, 0.5f));
}

TEST(PassScaling, ScaledSizeRoundsHalvesAway) {
    EXPECT_EQ(DetectionEngine::scaledSize(3600, 9000, 2), (std::pair{3600, 1}));
    EXPECT_EQ(DetectionEngine::scaledSize(3600, 9000, 1), (std::pair{3600, 1}));  // 0.4 -> at least 1
    EXPECT_EQ(DetectionEngine::scaledSize(3600, 7200, 5), (std::pair{3600, 3}));  // 2.5 -> 3
    // 4000 * 4400 / 6000 = 2933.3 rounds down; the long edge is exactly the requested size.
    EXPECT_EQ(DetectionEngine::scaledSize(4400, 6000, 4000), (std::pair{4400, 2933}));
}
