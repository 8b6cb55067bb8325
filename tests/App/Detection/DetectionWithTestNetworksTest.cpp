// Detection, the verifier gate and the catchlight guard through the application's network
// wrappers over the test networks (tests/fixtures/models/README.md gives their formulas).

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "App/Pipeline/Models.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "support/TestSupport.h"

namespace {

// The test detector's formula, for every pixel the engine reads.
class FormulaDetector : public DetectorNet {
public:
    // Fills a tile x tile map for the square that starts at (ox, oy). Both loops stop at the
    // picture's edge, so the part of a tile beyond it stays 0. The weights add up to 1: white
    // gives 1.0 and pure red 0.5.
    std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        std::vector<float> out(static_cast<size_t>(tile) * tile, 0.0f);
        for (int l = 0; l < tile && oy + l < height; ++l) {
            for (int m = 0; m < tile && ox + m < width; ++m) {
                const uint8_t* p = rgba.data() + (static_cast<size_t>(oy + l) * width + ox + m) * 4;
                const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
                out[static_cast<size_t>(l) * tile + m] = std::clamp(0.5f * r + 0.375f * g + 0.125f * b, 0.0f, 1.0f);
            }
        }
        return out;
    }
};

// The wrapper on several lanes: a CPU session runs calls side by side.
class Laned : public DetectorNet {
public:
    // Forwards tiles unchanged to the shared inner network and differs from it just in the number
    // of lanes it reports, so a difference in the resulting map can come from nothing but the
    // scheduling.
    Laned(std::shared_ptr<DetectorNet> inner, int lanes) : inner_(std::move(inner)), lanes_(lanes) {}
    std::vector<float> probabilityTile(std::span<const uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        return inner_->probabilityTile(rgba, width, height, ox, oy, tile);
    }
    int concurrentLanes() const override { return lanes_; }

private:
    std::shared_ptr<DetectorNet> inner_;
    int lanes_;
};

// The channels wrap at 256 and grow at different rates along x and y, so a tile read from or
// written to the wrong place shows up as a wrong value. At x = 40, y = 0 red is 280 - 256 = 24.
std::vector<uint8_t> picture(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 7 + y);
            p[1] = static_cast<uint8_t>(x + y * 3);
            p[2] = static_cast<uint8_t>(x * y);
            p[3] = 255;
        }
    }
    return rgba;
}

class DetectionWithTestNetworks : public ::testing::Test {
protected:
    // The verifier and the guard hold their networks in static state that outlives the fixture.
    // Without this reset a later test in the same process would still find them set.
    void TearDown() override {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
    }
    // Built anew for each test from the fixture folder. The tests below find the static networks
    // in place without setting them themselves.
    Pipeline::Models models_{TestSupport::fixture("models"), std::nullopt, Pipeline::Models::threadsFor()};
};

}  // namespace

TEST_F(DetectionWithTestNetworks, MapThroughTheDetectorWrapper) {
    const int w = 1100, h = 950;  // four tiles, the right and bottom ones mostly past the edge
    const auto rgba = picture(w, h);
    DetectionEngine real(models_.detectorNet(), models_.detectorURL());
    const auto map = real.probabilityMapSRGB(rgba, w, h, {DetectionEngine::params(), std::nullopt, false});
    DetectionEngine formula(std::make_shared<FormulaDetector>(), "formula");
    const auto expected = formula.probabilityMapSRGB(rgba, w, h, {DetectionEngine::params(), std::nullopt, false});
    // Stops the test on a mismatch, because the loop below indexes both maps by the length of the
    // first.
    ASSERT_EQ(map.size(), expected.size());
    float worst = 0;
    for (size_t i = 0; i < map.size(); ++i) worst = std::max(worst, std::fabs(map[i] - expected[i]));
    // The wrapper runs a real network session and the formula is plain arithmetic, so tiny
    // rounding differences are allowed.
    EXPECT_LT(worst, 1e-6f);

    DetectionEngine laned(std::make_shared<Laned>(models_.detectorNet(), 3), models_.detectorURL());
    // No tolerance here: the same network does the work, so running tiles on three lanes must give
    // exactly the same map.
    EXPECT_EQ(laned.probabilityMapSRGB(rgba, w, h, {DetectionEngine::params(), std::nullopt, false}), map);
}

// Sends three detected squares through both verifier networks. A mark is vetoed when the first
// network speaks against it and the second agrees. The mark at 100 is red and green and is vetoed;
// the one at 400 is red alone, so the second network keeps it; the one at 700 has no red and
// passes the first network.
TEST_F(DetectionWithTestNetworks, GateThroughTheVerifierWrappers) {
    ASSERT_TRUE(Verifier::portableNet());
    ASSERT_TRUE(Verifier::portableConfirmNet());
    // Three marks; the first network reads red at the crop's centre, the second green.
    const int w = 900, h = 300;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    std::vector<float> prob(static_cast<size_t>(w) * h, 0.0f);
    struct Mark {
        int x0;
        uint8_t red, green;
    };
    const Mark marks[] = {{100, 255, 255}, {400, 255, 0}, {700, 0, 255}};
    // Each mark is a 20 x 20 square, with the same pixels set in the probability map and in the
    // picture, so that the crop around a candidate is centred on its colour.
    for (const auto& m : marks) {
        for (int y = 100; y < 120; ++y) {
            for (int x = m.x0; x < m.x0 + 20; ++x) {
                prob[static_cast<size_t>(y) * w + x] = 0.9f;
                uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = m.red;
                p[1] = m.green;
            }
        }
    }
    const auto stats = Verifier::gate(prob, rgba, w, h, false);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->candidates, 3);
    EXPECT_EQ(stats->vetoed, 1);
    // Counts the mark at 400, which the second network rescued; the mark at 700 never needed
    // rescuing.
    EXPECT_EQ(stats->confirmKept, 1);
    // The box corners are inclusive: 20 pixels from 100 end at 119.
    EXPECT_EQ(stats->vetoedBoxes, (std::vector<std::array<int64_t, 4>>{{100, 100, 119, 119}}));
    // The gate edits the map in place: the vetoed mark is set to 0 while the other two keep their
    // 0.9. The probes lie in the middle of the squares.
    EXPECT_EQ(prob[110 * w + 110], 0.0f);
    EXPECT_EQ(prob[110 * w + 410], 0.9f);
    EXPECT_EQ(prob[110 * w + 710], 0.9f);
}

// Places bright spots on both eyes of a synthetic face and one elsewhere, and checks that the
// guard removes just the eye spots from the detection map, so that a repair would leave them in
// the picture.
TEST_F(DetectionWithTestNetworks, GuardThroughTheEyeFinder) {
    ASSERT_TRUE(CatchlightGuard::portableEyeFinder());
    // The face network's stand-in finds a face in a cell-aligned block red above green; at
    // 1280 x 960 its eyes lie at (208, 152) and (240, 152).
    const int w = 1280, h = 960;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    // The block is 64 x 64 pixels: rows 128 to 159 are red (channel 0) and rows 160 to 191 green
    // (channel 1).
    for (int y = 128; y < 192; ++y) {
        for (int x = 192; x < 256; ++x) rgba[(static_cast<size_t>(y) * w + x) * 4 + (y < 160 ? 0 : 1)] = 255;
    }
    std::vector<float> prob(static_cast<size_t>(w) * h, 0.0f);
    // The spots are 2 x 2 pixels and touch the eye positions: x = 207 to 208 and 239 to 240, y =
    // 151 to 152. Two spots of 4 pixels make the 8 in keptPx.
    for (int eye : {207, 239}) {
        for (int y = 151; y <= 152; ++y) {
            for (int x = eye; x <= eye + 1; ++x) prob[static_cast<size_t>(y) * w + x] = 0.9f;
        }
    }
    prob[500 * w + 500] = 0.9f;  // dust elsewhere stays
    const auto stats = CatchlightGuard::protect(prob, rgba, w, h, 0.3f, CatchlightGuard::params());
    EXPECT_EQ(stats.faces, 1);
    EXPECT_EQ(stats.eyes, 2);
    // "Kept" refers to the picture, not to the map: these are the spots taken out of the
    // detections.
    EXPECT_EQ(stats.kept, 2);
    EXPECT_EQ(stats.keptPx, 8);
    // Nine pixels were set, 8 on the eyes and 1 as dust; after the guard the dust pixel alone is
    // above 0.
    EXPECT_EQ(std::count_if(prob.begin(), prob.end(), [](float v) { return v > 0; }), 1);
}
