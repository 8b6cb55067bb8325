// The detector, verifier and inpainter adapters over the test networks, whose formulas let every
// value be predicted (tests/fixtures/models/README.md).

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "App/Models/OnnxAdapters.h"
#include "support/TestSupport.h"
#include "tests/App/Models/ModelsTestSupport.h"

namespace {

std::shared_ptr<OnnxNet> open(const std::string& name) {
    return std::make_shared<OnnxNet>(TestSupport::fixture("models/" + name).string(), 0);
}

// A picture whose every pixel differs: R, G, B from the coordinates.
std::vector<uint8_t> picture(int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(x + y * 3);
            p[2] = uint8_t(x * y);
            p[3] = uint8_t(x);  // alpha is ignored
        }
    return rgba;
}

float detectorFormula(const uint8_t* p) {
    float r = float(p[0]) / 255.0f, g = float(p[1]) / 255.0f, b = float(p[2]) / 255.0f;
    return std::clamp(0.5f * r + 0.375f * g + 0.125f * b, 0.0f, 1.0f);
}

// Every value of a tile at (ox, oy): the formula inside the picture, 0 outside.
void expectTile(const std::vector<float>& tile, const std::vector<uint8_t>& rgba, int width, int height, int ox,
                int oy) {
    ASSERT_EQ(tile.size(), 1024u * 1024u);
    int wrong = 0;
    for (int l = 0; l < 1024; ++l)
        for (int m = 0; m < 1024; ++m) {
            int x = ox + m, y = oy + l;
            bool inside = x >= 0 && y >= 0 && x < width && y < height;
            float expected = inside ? detectorFormula(&rgba[(size_t(y) * width + x) * 4]) : 0.0f;
            if (std::abs(tile[size_t(l) * 1024 + m] - expected) > 1e-6f && ++wrong < 5)
                ADD_FAILURE() << "pixel (" << m << ", " << l << ") of the tile at (" << ox << ", " << oy << "): "
                              << tile[size_t(l) * 1024 + m] << " vs " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

TEST(OnnxDetector, TilesReadThePictureAndZerosBeyondIt) {
    OnnxDetector detector(open("DustDetector.onnx"));
    // Not a multiple of the tile: the corner tile holds 76 x 6 picture pixels.
    const int width = 1100, height = 1030;
    auto rgba = picture(width, height);
    expectTile(detector.probabilityTile(rgba, width, height, 1024, 1024, 1024), rgba, width, height, 1024, 1024);
    expectTile(detector.probabilityTile(rgba, width, height, 0, 0, 1024), rgba, width, height, 0, 0);
    // A picture smaller than a tile sits in its top-left corner.
    auto small = picture(5, 3);
    expectTile(detector.probabilityTile(small, 5, 3, 0, 0, 1024), small, 5, 3, 0, 0);
    // An origin left of or above the picture reads nothing outside it.
    expectTile(detector.probabilityTile(small, 5, 3, -2, -1, 1024), small, 5, 3, -2, -1);
}

TEST(OnnxDetector, TheTwoDetectorsAndTheirFailures) {
    std::vector<uint8_t> red = {255, 0, 0, 255};
    OnnxDetector film(open("DustDetector.onnx")), digital(open("DustDetectorDigital.onnx"));
    EXPECT_FLOAT_EQ(film.probabilityTile(red, 1, 1, 0, 0, 1024)[0], 0.5f);
    EXPECT_FLOAT_EQ(digital.probabilityTile(red, 1, 1, 0, 0, 1024)[0], 0.125f);

    // The network takes 1024-pixel tiles only.
    EXPECT_EQ(failureOf([&] { film.probabilityTile(red, 1, 1, 0, 0, 512); }).rfind("Run: ", 0), 0u);
    EXPECT_EQ(failureOf([&] { film.probabilityTile(red, 2, 1, 0, 0, 1024); }), "detector: picture of 2x1 but 4 bytes");
    EXPECT_EQ(failureOf([&] { film.probabilityTile(red, 1, 1, 0, 0, 0); }), "detector: tile edge 0 out of range");
}

TEST(OnnxDetector, LanesRunTilesSideBySideOnTheirOwnSessions) {
    OnnxDetector detector({open("DustDetector.onnx"), open("DustDetector.onnx")});
    EXPECT_EQ(detector.concurrentLanes(), 2);
    const int width = 1100, height = 1030;
    auto rgba = picture(width, height);
    // More callers than sessions: each waits for a free one and gets its own tile.
    std::vector<std::vector<float>> tiles(4);
    std::vector<std::thread> callers;
    for (int k = 0; k < 4; ++k)
        callers.emplace_back([&, k] { tiles[size_t(k)] = detector.probabilityTile(rgba, width, height, 76 * k, 6 * k, 1024); });
    for (auto& caller : callers) caller.join();
    for (int k = 0; k < 4; ++k) expectTile(tiles[size_t(k)], rgba, width, height, 76 * k, 6 * k);
    // A failed run frees its session: more failures than sessions, then a tile.
    std::vector<uint8_t> red = {255, 0, 0, 255};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(failureOf([&] { detector.probabilityTile(red, 1, 1, 0, 0, 512); }).rfind("Run: ", 0), 0u);
    EXPECT_FLOAT_EQ(detector.probabilityTile(red, 1, 1, 0, 0, 1024)[0], 0.5f);

    EXPECT_EQ(failureOf([] { OnnxDetector none(std::vector<std::shared_ptr<OnnxNet>>{}); }), "detector: no session");
    EXPECT_EQ(failureOf([] { OnnxDetector gap(std::vector<std::shared_ptr<OnnxNet>>{open("DustDetector.onnx"), nullptr}); }), "detector: a lane without a session");
    EXPECT_EQ(OnnxDetector::lanesFor(0), 1);
    EXPECT_EQ(OnnxDetector::lanesFor(7), 1);
    EXPECT_EQ(OnnxDetector::lanesFor(8), 2);
}

TEST(OnnxVerifier, OneValuePerCropInOrder) {
    OnnxVerifier verifier(open("Verifier.onnx")), confirm(open("VerifierConfirm.onnx"));
    const int count = 3;
    std::vector<float> crops(size_t(count) * OnnxVerifier::cropValues, 0.0f);
    const size_t centre = 128 * 256 + 128, plane = 256 * 256;
    for (int k = 0; k < count; ++k) {
        crops[k * OnnxVerifier::cropValues + centre] = 51.0f * float(k + 1);             // red: 0.2, 0.4, 0.6
        crops[k * OnnxVerifier::cropValues + plane + centre] = 255.0f - 51.0f * float(k);  // green: 1, 0.8, 0.6
    }
    auto content = verifier.contentProbability(crops, count);
    ASSERT_EQ(content.size(), 3u);
    EXPECT_FLOAT_EQ(content[0], 0.2f);
    EXPECT_FLOAT_EQ(content[1], 0.4f);
    EXPECT_FLOAT_EQ(content[2], 0.6f);
    auto confirmed = confirm.contentProbability(crops, count);
    ASSERT_EQ(confirmed.size(), 3u);
    EXPECT_FLOAT_EQ(confirmed[0], 1.0f);
    EXPECT_FLOAT_EQ(confirmed[2], 0.6f);
    // A buffer longer than the crops: only the first `count` crops go.
    EXPECT_EQ(verifier.contentProbability(crops, 2).size(), 2u);
    EXPECT_TRUE(verifier.contentProbability({}, 0).empty());
    EXPECT_EQ(failureOf([&] { verifier.contentProbability(crops, 4); }), "verifier: 786432 values for 4 crops");
}

TEST(OnnxLama, KnownPixelsPassAndHolesTakeTheFill) {
    OnnxLama lama(open("LamaInpainter.onnx"));
    EXPECT_EQ(lama.concurrentLanes(), 4);
    const size_t pixels = 512 * 512;
    std::vector<float> rgb(3 * pixels), mask(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = float(i % 251) / 251.0f;
        rgb[3 * i + 1] = float(i % 127) / 127.0f;
        rgb[3 * i + 2] = float(i % 13) / 13.0f;
        mask[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
    // Four windows at once, as the network fill runs them.
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 4; ++lane) lanes.emplace_back([&, lane] { results[lane] = lama.inpaint(rgb, mask); });
    for (auto& lane : lanes) lane.join();
    for (const auto& out : results) {
        ASSERT_EQ(out.size(), 3 * pixels);
        int wrong = 0;
        const float fill[3] = {0.2f, 0.4f, 0.6f};
        for (size_t i = 0; i < pixels; ++i)
            for (size_t c = 0; c < 3; ++c)
                if (out[3 * i + c] != (mask[i] == 1.0f ? fill[c] : rgb[3 * i + c])) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(failureOf([&] { lama.inpaint(std::span<const float>(rgb).first(3 * pixels - 1), mask); }),
              "inpainter: window of 786431 colour and 262144 mask values, expected 786432 and 262144");
    // The wrong network for the window fails with the bridge's text.
    OnnxLama wrong(open("Verifier.onnx"));
    EXPECT_EQ(failureOf([&] { wrong.inpaint(rgb, mask); }).rfind("Run: ", 0), 0u);
}

// A body and a tail beside a whole network they were not split from are not used: the detector
// runs the whole file (here the test network, whose formula tells).
TEST(OnnxDetectorSplit, ABodyFromAnotherNetworkIsLeftAlone) {
    const auto shipped = std::filesystem::path(QUENBY_SOURCE_DIR) / "Resources" / "models" / "onnx";
    if (!std::filesystem::exists(OnnxDetector::bodyPath(shipped / "DustDetector.onnx")))
        GTEST_SKIP() << "no split detector is shipped";
    TestSupport::TempDir dir;
    std::filesystem::create_symlink(TestSupport::fixture("models/DustDetector.onnx"), dir / "DustDetector.onnx");
    std::filesystem::create_symlink(OnnxDetector::bodyPath(shipped / "DustDetector.onnx"), dir / "DustDetector.body.onnx");
    std::filesystem::create_symlink(OnnxDetector::tailPath(shipped / "DustDetector.onnx"), dir / "DustDetector.tail.onnx");
    EXPECT_EQ(OnnxNet((dir / "DustDetector.body.onnx").string(), 1).metadata("quenby.split"), "1");
    EXPECT_EQ(OnnxNet((dir / "DustDetector.onnx").string(), 1).metadata("quenby.split"), std::nullopt);
    const auto detector = OnnxDetector::open(dir / "DustDetector.onnx", 2, 1);
    EXPECT_FALSE(detector->stages());
    EXPECT_EQ(detector->concurrentLanes(), 2);
    const auto rgba = picture(8, 8);
    EXPECT_FLOAT_EQ(detector->probabilityTile(rgba, 8, 8, 0, 0, 1024)[1024 + 1], detectorFormula(&rgba[(8 + 1) * 4]));
}
