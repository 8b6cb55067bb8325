// The headless repair through the engine and the test networks: a dusty picture detected,
// refined and repaired, the second pass, the user's edits, cancellation and bad input.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Pipeline/Models.h"
#include "App/Pipeline/Pipeline.h"
#include "DustyPicture.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

namespace {

using TestSupport::ScopedEnv;

bool contains(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

class RepairTest : public ::testing::Test {
protected:
    void TearDown() override {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
    }

    // The first detection of the picture, as the application stores it.
    FloatPlane detect(const DustyPicture& pic) {
        return models_.detector()->probabilityMapSRGB(pic.rgba, pic.width, pic.height, {DetectionEngine::params(), std::nullopt, false});
    }

    Pipeline::RepairInput input(const DustyPicture& pic, const FloatPlane& prob) {
        Pipeline::RepairInput in;
        in.rgba = pic.rgba;
        in.width = pic.width;
        in.height = pic.height;
        in.prob = prob;
        in.threshold = 0.5f;
        in.lama = models_.lama();
        in.tuning = Inpainter::sharedParams();
        in.secondPass = true;
        return in;
    }

    Pipeline::Repaired run(const Pipeline::RepairInput& in, const ShouldContinue& go = {},
                           const Pipeline::Progress& progress = {}) {
        lines_.clear();
        return Pipeline::repair(*models_.detector(), in, [this](const std::string& l) { lines_.push_back(l); }, go,
                                progress);
    }

    static bool repairedAway(const Pipeline::Repaired& r, const DustyPicture& pic, const Speck& s) {
        for (PixelIndex p : pic.speckPixels(s)) {
            if (!r.mask[size_t(p)]) return false;
            if (r.rgba[size_t(p) * 4] > 120) return false;  // still white
        }
        return true;
    }

    Pipeline::Models models_{TestSupport::fixture("models"), std::nullopt, Pipeline::Models::threadsFor()};
    std::vector<std::string> lines_;
};

}  // namespace

TEST_F(RepairTest, DustyPictureIsDetectedRefinedAndRepaired) {
    const DustyPicture pic;
    const auto prob = detect(pic);
    std::vector<std::pair<double, std::string>> steps;
    const auto r = run(input(pic, prob), {}, [&](double f, const std::string& s) { steps.emplace_back(f, s); });

    ASSERT_EQ(r.rgba.size(), pic.rgba.size());
    EXPECT_FALSE(r.rgba16);
    for (const auto& s : pic.specks) EXPECT_TRUE(repairedAway(r, pic, s)) << "speck at " << s.x << "," << s.y;
    // Film far from every speck is untouched.
    const PixelIndex far = 5 * pic.width + 150;
    EXPECT_FALSE(r.mask[size_t(far)]);
    EXPECT_TRUE(std::equal(pic.at(far), pic.at(far) + 4, r.rgba.data() + size_t(far) * 4));
    // The first pass caught everything: the second finds nothing new.
    EXPECT_TRUE(r.pass2Found.empty());
    EXPECT_TRUE(contains(lines_, "masked @0.50: 29 px (0.1510%)"));
    EXPECT_TRUE(contains(lines_, "pass2: nothing new outside the first pass, "));
    EXPECT_TRUE(contains(lines_, "inpaint: "));
    EXPECT_TRUE(contains(lines_, "marks: 3 found, "));

    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), std::make_pair(0.02, std::string("Repairing")));
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](auto& s) { return s == std::make_pair(0.8, std::string("Second pass")); }));
    EXPECT_LE(steps.back().first, 0.95 + 1e-9);
}

TEST_F(RepairTest, SixteenBitCopyIsRepairedInStep) {
    const DustyPicture pic;
    const auto prob = detect(pic);
    std::vector<uint16_t> deep(pic.rgba.size());
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(pic.rgba[i] * 257);
    auto in = input(pic, prob);
    in.rgba16 = deep;
    const auto r = run(in);
    ASSERT_TRUE(r.rgba16);
    ASSERT_EQ(r.rgba16->size(), deep.size());
    for (PixelIndex p : pic.speckPixels(pic.specks[0])) EXPECT_LT((*r.rgba16)[size_t(p) * 4], 120 * 257);

    // The second pass holds the 16-bit copy and the mask as their changes while it detects, and
    // finds nothing new here: both come back byte for byte, low bits the 8-bit picture lacks
    // included.
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(pic.rgba[i] * 257 + (pic.rgba[i] < 255 ? i % 199 : 0));
    const auto both = run(in);
    in.secondPass = false;
    const auto firstOnly = run(in);
    ASSERT_TRUE(both.pass2Found.empty());
    EXPECT_TRUE(both.rgba == firstOnly.rgba);
    ASSERT_TRUE(both.rgba16 && firstOnly.rgba16);
    EXPECT_TRUE(*both.rgba16 == *firstOnly.rgba16);
    EXPECT_TRUE(*both.rgba16 != deep);
    EXPECT_TRUE(both.mask == firstOnly.mask);
    EXPECT_TRUE(std::any_of(both.mask.begin(), both.mask.end(), [](uint8_t v) { return v != 0; }));

    // One thread repairs byte for byte as many do.
    in.secondPass = true;
    Dispatch::ParallelismLimit one(1);
    const auto single = run(in);
    EXPECT_TRUE(single.rgba == both.rgba);
    ASSERT_TRUE(single.rgba16);
    EXPECT_TRUE(*single.rgba16 == *both.rgba16);
    EXPECT_TRUE(single.mask == both.mask);
}

// A map handed over stands in for the borrowed one: with `prob` spoilt (every pixel a mark),
// the repair is the one of the handed map, either pass.
TEST_F(RepairTest, AHandedOverMapIsTheMapTheRepairReads) {
    const DustyPicture pic;
    const auto prob = detect(pic);
    const auto plain = run(input(pic, prob));
    const FloatPlane spoilt(prob.size(), 1.0f);
    auto in = input(pic, spoilt);
    in.handedMap = prob;
    const auto r = run(in);
    EXPECT_TRUE(r.rgba == plain.rgba);
    EXPECT_TRUE(r.mask == plain.mask);
    EXPECT_EQ(r.pass2Found, plain.pass2Found);
}

// Beside a repaired speck (white 4 x 4 on dark film, the only mark of the first map) lies a
// piece the first look half saw (its map at 0.3 against the threshold of 0.5). Only what the
// speck's surroundings show as the rest of it is repaired by the second pass: a faint tail
// attached to it, ending within reach; never a piece of the speck's own tone beside it (a figure
// beside a speck), one apart from it on clean film, or one that runs on past it; nor a tail the
// first look did not see at all.
TEST_F(RepairTest, SecondPassRepairsOnlyWhatTheFirstRepairsSurroundingsProve) {
    struct Case {
        const char* what;
        int x0, x1, y0, y1;  // the piece beside the speck at (110..113, 50..53)
        uint8_t tone;
        float seen;  // the first map there
        bool repaired;
    };
    const Case cases[] = {
        {"a faint tail of the speck running out of it", 114, 121, 51, 52, 135, 0.3f, true},
        {"a figure of the speck's own tone beside it", 114, 120, 51, 52, 255, 0.3f, false},
        {"a faint piece on clean film apart from it", 119, 121, 51, 52, 135, 0.3f, false},
        {"a faint tail running on far past the speck", 114, 150, 51, 52, 135, 0.3f, false},
        {"a faint tail the first look did not see", 114, 121, 51, 52, 135, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DustyPicture pic(160, 120, {{110, 50, 4}});
        std::vector<PixelIndex> piece;
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x) {
                const PixelIndex p = PixelIndex(y * pic.width + x);
                piece.push_back(p);
                std::fill_n(pic.rgba.begin() + size_t(p) * 4, 3, c.tone);
            }
        FloatPlane prob(pic.pixels(), 0.0f);
        for (PixelIndex p : piece) prob[size_t(p)] = c.seen;
        for (PixelIndex p : pic.speckPixels(pic.specks[0])) prob[size_t(p)] = 1.0f;
        auto in = input(pic, prob);
        in.lama = nullptr;
        const auto r = run(in);
        ASSERT_TRUE(repairedAway(r, pic, pic.specks[0]));
        // Past the 3 px the first pass handled: x 118 on.
        const PixelIndex far = PixelIndex(51 * pic.width + std::max(c.x0, 119));
        EXPECT_EQ(bool(r.mask[size_t(far)]), c.repaired);
        EXPECT_EQ(r.pass2Found.empty(), !c.repaired);
        if (c.repaired) {
            EXPECT_LT(r.rgba[size_t(far) * 4], 60);
            EXPECT_TRUE(contains(lines_, "pass2: 1 new marks outside the first pass, "));
            // They show as marks once folded into the map.
            for (const auto& [p, v] : r.pass2Found) EXPECT_GT(v, 0.5f);
        } else {
            EXPECT_EQ(r.rgba[size_t(far) * 4], c.tone);
        }
    }
}

// Far from every repair the picture is what the first detection judged: a speck the first map
// left out is not taken on a second look, unless the second pass is asked to detect again over
// the whole frame and take anything.
TEST_F(RepairTest, SecondPassTakesFindsFarFromTheRepairOnlyWhenAskedTo) {
    const DustyPicture pic;
    auto prob = detect(pic);
    const Speck missed = pic.specks[1];
    for (PixelIndex p : pic.speckPixels(missed)) prob[size_t(p)] = 0;  // the first map missed it
    const auto speck = pic.speckPixels(missed);
    {
        const auto r = run(input(pic, prob));
        EXPECT_TRUE(r.pass2Found.empty());
        EXPECT_FALSE(r.mask[size_t(speck[0])]);
        EXPECT_EQ(r.rgba[size_t(speck[0]) * 4], 255);
        EXPECT_TRUE(contains(lines_, "pass2: nothing new outside the first pass, "));
    }

    auto in = input(pic, prob);
    in.switches = Pipeline::repairSwitches();
    in.switches->pass2Anywhere = true;
    const auto r = run(in);
    EXPECT_TRUE(repairedAway(r, pic, missed));
    ASSERT_EQ(r.pass2Found.size(), speck.size());
    for (size_t k = 0; k < speck.size(); ++k) {
        EXPECT_EQ(r.pass2Found[k].first, speck[k]);  // ascending index
        EXPECT_GT(r.pass2Found[k].second, 0.5f);
    }
    EXPECT_TRUE(contains(lines_, "pass2: 1 new marks outside the first pass, "));

    // The caller folds the finds into its map.
    const auto [map, raised] = Pipeline::folded(prob, r.pass2Found);
    EXPECT_EQ(raised, int64_t(speck.size()));
    EXPECT_GT(map[size_t(speck[0])], 0.5f);

    // Without the second pass the speck stays, and nothing is found.
    for (const bool bySwitch : {false, true}) {
        auto off = in;
        off.secondPass = bySwitch;  // off by argument, then by switch
        if (bySwitch) off.switches->noPass2 = true;
        const auto first = run(off);
        EXPECT_TRUE(first.pass2Found.empty());
        EXPECT_FALSE(first.mask[size_t(speck[0])]);
        EXPECT_EQ(first.rgba[size_t(speck[0]) * 4], 255);
        EXPECT_FALSE(contains(lines_, "pass2"));
    }
}

TEST_F(RepairTest, SecondPassInACropKeepsTheRestOfTheFrameByteForByte) {
    // Far enough apart that the second pass's crop (without the network, some 930 px round its
    // mark) leaves the first speck out; the frame's pictures wait as their changes meanwhile.
    const DustyPicture pic(2400, 300, {{60, 100, 3}, {2300, 150, 4}});
    auto prob = detect(pic);
    const Speck missed = pic.specks[1];
    for (PixelIndex p : pic.speckPixels(missed)) prob[size_t(p)] = 0;
    std::vector<uint16_t> deep(pic.rgba.size());
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(pic.rgba[i] * 257 + (pic.rgba[i] < 255 ? i % 199 : 0));
    auto in = input(pic, prob);
    in.lama = nullptr;
    in.rgba16 = deep;
    in.switches = Pipeline::repairSwitches();
    in.switches->pass2Anywhere = true;
    const auto r = run(in);
    EXPECT_TRUE(contains(lines_, "pass2: repaired in a crop of "));
    EXPECT_TRUE(repairedAway(r, pic, missed));
    ASSERT_TRUE(r.rgba16);
    for (PixelIndex p : pic.speckPixels(missed)) EXPECT_LT((*r.rgba16)[size_t(p) * 4], 120 * 257);

    in.secondPass = false;
    const auto first = run(in);
    ASSERT_TRUE(first.rgba16);
    EXPECT_TRUE(repairedAway(first, pic, pic.specks[0]));
    // Left of the crop (which starts on a multiple of 128 at or right of 2300 - 930) the frame is
    // the first pass's, its low bits included.
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < 1280; ++x) {
            const size_t i = size_t(y) * size_t(pic.width) + size_t(x);
            ASSERT_TRUE(std::equal(r.rgba.begin() + i * 4, r.rgba.begin() + i * 4 + 4, first.rgba.begin() + i * 4)) << x << "," << y;
            ASSERT_TRUE(std::equal(r.rgba16->begin() + i * 4, r.rgba16->begin() + i * 4 + 4, first.rgba16->begin() + i * 4))
                << x << "," << y;
            ASSERT_EQ(r.mask[i], first.mask[i]) << x << "," << y;
        }
}

TEST_F(RepairTest, PinholesAndTheVerifierJoinTheSecondPassOnRequest) {
    const DustyPicture pic;
    const auto prob = detect(pic);
    {
        const auto r = run(input(pic, prob));
        EXPECT_FALSE(contains(lines_, "pinholes: "));
        EXPECT_FALSE(contains(lines_, "pass2 "));
    }
    ScopedEnv gate("QUENBY_VERIFIER", "1");
    auto in = input(pic, prob);
    in.switches.emplace();
    in.switches->pass2Anywhere = true;  // they look at the whole frame
    in.switches->pass2Pinholes = true;
    in.switches->pass2Verifier = true;
    const auto r = run(in);
    EXPECT_TRUE(contains(lines_, "pinholes: "));
    EXPECT_TRUE(contains(lines_, "pass2 "));  // the gate ran on the second-pass map
    // Pinhole pixels are repaired but never reported as finds.
    EXPECT_TRUE(r.pass2Found.empty());
}

TEST_F(RepairTest, SkippedMarksAreNeverFoundAgain) {
    const DustyPicture pic;
    auto prob = detect(pic);
    const auto speck = pic.speckPixels(pic.specks[1]);
    for (PixelIndex p : speck) prob[size_t(p)] = 0;
    std::vector<int32_t> skipped(speck.begin(), speck.end());
    skipped.push_back(-4);               // outside the picture: ignored
    skipped.push_back(int32_t(pic.pixels()));
    auto in = input(pic, prob);
    in.skipped = skipped;
    const auto r = run(in);
    EXPECT_TRUE(r.pass2Found.empty());
    EXPECT_FALSE(r.mask[size_t(speck[0])]);
    EXPECT_TRUE(contains(lines_, "pass2: nothing new outside the first pass, "));
}

TEST_F(RepairTest, ErasedPixelsAreNeverRepairedPaintedOnesAre) {
    const DustyPicture pic;
    const auto prob = detect(pic);
    std::vector<uint8_t> user(pic.pixels(), 0);
    const Speck erased = pic.specks[0];
    for (PixelIndex p : pic.speckPixels(erased)) user[size_t(p)] = 2;
    // A painted mark on clean film.
    const PixelIndex painted = 60 * pic.width + 20;
    user[size_t(painted)] = 1;
    auto in = input(pic, prob);
    in.user = user;
    const auto r = run(in);
    for (PixelIndex p : pic.speckPixels(erased)) {
        EXPECT_FALSE(r.mask[size_t(p)]);
        EXPECT_EQ(r.rgba[size_t(p) * 4], 255);
    }
    EXPECT_TRUE(r.pass2Found.empty());  // the second detection sees the speck again, but it is erased
    EXPECT_TRUE(r.mask[size_t(painted)]);
    EXPECT_TRUE(repairedAway(r, pic, pic.specks[1]));

    // A user plane of the wrong length is ignored entirely.
    std::vector<uint8_t> shortUser(user.begin(), user.end() - 1);
    in.user = shortUser;
    const auto ignored = run(in);
    EXPECT_TRUE(repairedAway(ignored, pic, erased));
    EXPECT_FALSE(ignored.mask[size_t(painted)]);
}

TEST_F(RepairTest, DilationRadiusComesFromItsSwitch) {
    // One masked pixel, nothing between it and the dilation: the mask is the disc.
    const DustyPicture pic(64, 48, {});
    FloatPlane prob(pic.pixels(), 0.0f);
    prob[size_t(20 * pic.width + 30)] = 0.9f;
    auto masked = [&](std::optional<int> radius) {
        auto in = input(pic, prob);
        in.secondPass = false;
        in.switches = Pipeline::repairSwitches();
        in.switches->noRefine = true;
        in.switches->noBridge = true;
        if (radius) in.switches->dilate = *radius;
        const auto r = run(in);
        return std::count(r.mask.begin(), r.mask.end(), 1);
    };
    EXPECT_EQ(masked(std::nullopt), 5);
    EXPECT_EQ(masked(3), 29);
    EXPECT_EQ(masked(0), 1);
    ScopedEnv unreadable("QUENBY_DILATE", "abc");
    EXPECT_EQ(masked(std::nullopt), 5);
}

TEST_F(RepairTest, AnEmptyMaskStillGoesThroughEveryStep) {
    const DustyPicture pic;
    const FloatPlane prob(pic.pixels(), 0.0f);
    const auto r = run(input(pic, prob));
    EXPECT_TRUE(contains(lines_, "masked @0.50: 0 px (0.0000%)"));
    // Nothing was repaired, so there is nothing beside a repair to look at again.
    EXPECT_TRUE(r.pass2Found.empty());
    EXPECT_TRUE(contains(lines_, "pass2: nothing new outside the first pass, "));
    // Asked to take anything, the second pass finds the dust.
    auto in = input(pic, prob);
    in.switches = Pipeline::repairSwitches();
    in.switches->pass2Anywhere = true;
    const auto anywhere = run(in);
    EXPECT_EQ(anywhere.pass2Found.size(), 29u);
    for (const auto& s : pic.specks) EXPECT_TRUE(repairedAway(anywhere, pic, s));
}

TEST_F(RepairTest, CancellationThrowsItsOwnErrorAtEveryStage) {
    const DustyPicture pic;
    const auto prob = detect(pic);
    // Cancelled from the start: the first inpainting stops.
    EXPECT_THROW(run(input(pic, prob), [] { return false; }), Pipeline::Cancelled);

    // Cancelled once the second pass began: the detector's cancel comes out as the repair's.
    bool secondPass = false;
    EXPECT_THROW(run(input(pic, prob), [&] { return !secondPass; },
                     [&](double, const std::string& stage) { secondPass = secondPass || stage == "Second pass"; }),
                 Pipeline::Cancelled);
}

TEST_F(RepairTest, BadInputIsAFailureNotACrash) {
    const DustyPicture pic;
    const auto prob = detect(pic);
    const std::vector<uint16_t> shortDeep(pic.rgba.size() - 4);
    const FloatPlane shortProb(prob.begin(), prob.end() - 1);
    const std::vector<uint8_t> shortRgba(pic.rgba.begin(), pic.rgba.end() - 1);
    struct Case {
        std::string name;
        std::function<void(Pipeline::RepairInput&)> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no pixels", [](auto& in) { in.width = 0; }, "repair: picture is 0x120"},
        {"negative", [](auto& in) { in.height = -3; }, "repair: picture is 160x-3"},
        {"huge", [](auto& in) { in.width = in.height = int64_t(1) << 40; }, "repair: picture of "},
        {"short picture", [&](auto& in) { in.rgba = shortRgba; }, "repair: picture holds 76799 bytes"},
        {"short 16-bit", [&](auto& in) { in.rgba16 = shortDeep; }, "repair: 16-bit copy holds 76796 samples"},
        {"short map", [&](auto& in) { in.prob = shortProb; }, "repair: map holds 19199 values"},
        {"no tuning", [](auto& in) { in.tuning.reset(); }, "repair: no tuning record given"},
    };
    for (const auto& c : cases) {
        auto in = input(pic, prob);
        c.spoil(in);
        try {
            run(in);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(std::string(failure.description()).rfind(c.message, 0), 0u) << c.name << ": " << failure.description();
        }
    }
}

TEST(PipelineFolded, RaisesOnlyInsideTheMapAndNeverLowers) {
    const FloatPlane map = {0.1f, 0.6f, 0.3f};
    const Pipeline::Finds finds = {{-1, 0.9f}, {0, 0.5f}, {1, 0.4f}, {2, 0.3f}, {3, 0.9f}, {0, 0.7f}};
    const auto [out, raised] = Pipeline::folded(map, finds);
    EXPECT_EQ(out, (FloatPlane{0.7f, 0.6f, 0.3f}));
    EXPECT_EQ(raised, 2);  // index 0 twice
}

TEST(PipelineDetectionSpace, ConvertsOnlyWithAProfileThatNeedsIt) {
    const DustyPicture pic(40, 130, {{5, 5, 3}});  // more than two 64-row bands
    const auto wide = ImageFixtures::wideRgbProfile();
    std::vector<uint8_t> expected(pic.rgba.size());
    ASSERT_EQ(qbimg_srgb_for_detection(wide.data(), uint32_t(wide.size()), pic.rgba.data(), expected.data(), pic.width,
                                       pic.height),
              1);
    EXPECT_EQ(Pipeline::srgbForDetection(pic.rgba, pic.width, pic.height, wide, "test", 1, Pipeline::detectParams().srgb), expected);
    EXPECT_NE(expected, pic.rgba);

    const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5};
    EXPECT_EQ(Pipeline::srgbForDetection(pic.rgba, pic.width, pic.height, std::nullopt, "test", 1, Pipeline::detectParams().srgb), pic.rgba);
    EXPECT_EQ(Pipeline::srgbForDetection(pic.rgba, pic.width, pic.height, garbage, "test", 1, Pipeline::detectParams().srgb), pic.rgba);
    // Too few bytes for the size, or no size: unchanged, never read past the end.
    EXPECT_EQ(Pipeline::srgbForDetection(pic.rgba, pic.width, pic.height + 1, wide, "test", 1, Pipeline::detectParams().srgb), pic.rgba);
    EXPECT_EQ(Pipeline::srgbForDetection(pic.rgba, 0, pic.height, wide, "test", 1, Pipeline::detectParams().srgb), pic.rgba);
    // Conversion off (`DetectParams::srgb`): unchanged.
    EXPECT_EQ(Pipeline::srgbForDetection(pic.rgba, pic.width, pic.height, wide, "test", 1, false), pic.rgba);
}
