// The networks shipped in Resources/models/onnx: they open through the inference bridge as a
// model set and, on the application's detection path (map, catchlight guard, verifier gate),
// find dark and bright specks on a grainy frame and leave flat fields unmarked. Skipped while no
// trained detector is shipped.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "App/ModelFeed/ModelFeed.h"
#include "App/Models/OnnxAdapters.h"
#include "App/Pipeline/Models.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The files are read from the source tree, while the program loads its own installed copies; only
// the first test below compares the two.
const fs::path shipped = fs::path(QUENBY_SOURCE_DIR) / "Resources" / "models" / "onnx";

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

Picture flat(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = r;
        p.rgba[i + 1] = g;
        p.rgba[i + 2] = b;
        p.rgba[i + 3] = 255;
    }
    return p;
}

// Film grain over a mid-tone: uniform noise from a fixed generator, softened by a 3 x 3 box
// (grain a little over a pixel across), about 5 levels of 255 strong, partly coloured.
Picture grainy(int width, int height) {
    // The seed is a constant and is set anew on each call, so two pictures of one size get
    // identical grain and a failure repeats. It must not be zero: the xor and shift steps would
    // then yield zero forever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 24 of the 64 bits fit a float exactly, so the result covers -0.5 up to, but not
        // including, 0.5.
        return float(state >> 40) / float(1 << 24) - 0.5f;
    };
    const size_t n = size_t(width) * height;
    // Four noise values per pixel: planes 0 to 2 belong to the colour channels, plane 3 is shared
    // by all three.
    std::vector<float> noise(n * 4);
    for (float& v : noise) v = next();
    auto soft = [&](int x, int y, int plane) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Neighbours beyond the border repeat the edge sample, so the divisor stays 9
                // everywhere; at the corner (0, 0) that one sample counts four times.
                const int xx = std::clamp(x + dx, 0, width - 1), yy = std::clamp(y + dy, 0, height - 1);
                sum += noise[(size_t(yy) * width + xx) * 4 + plane];
            }
        return sum / 9.0f;
    };
    const float base[3] = {128, 122, 112};
    Picture p{width, height, std::vector<uint8_t>(n * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Taken once per pixel and given the larger weight, so the channels rise and fall
            // mostly together and the colour in the grain stays weak.
            const float mono = soft(x, y, 3);
            uint8_t* px = &p.rgba[(size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // the box mean of a uniform value spreads by 0.096; this mix by 0.073
                const float grain = (0.7f * mono + 0.3f * soft(x, y, c)) / 0.073f * 5.0f;
                // The mix lies within 0.5 of zero, so the grain is at most about 0.5 / 0.073 * 5 =
                // 34 levels. With bases of 112 to 128 the clamp is never reached; it matters once
                // a base or the strength is raised, as the narrowing to a byte would wrap. The
                // long literals match what lround returns, which clamp needs.
                px[c] = uint8_t(std::clamp(std::lround(base[c] + grain), 0l, 255l));
            }
            px[3] = 255;
        }
    }
    return p;
}

// A round speck of the given colour, with a one-pixel soft rim; answers its core pixels.
std::vector<size_t> speck(Picture& p, int cx, int cy, float radius, uint8_t value) {
    std::vector<size_t> core;
    // One pixel more than the radius takes in the soft rim. The square is not clipped to the
    // picture, so callers keep the centre at least this far from every edge: 5 pixels for a radius
    // of 3.5.
    const int r = int(std::ceil(radius)) + 1;
    for (int y = cy - r; y <= cy + r; ++y) {
        for (int x = cx - r; x <= cx + r; ++x) {
            const float d = std::hypot(float(x - cx), float(y - cy));
            // Coverage falls from 1 to 0 across one pixel around the radius. For 3.5, a pixel at
            // distance 3 gets 1, one at 3.61 (2 across, 3 down) gets 0.39, and one at 4 gets 0 and
            // is left alone.
            const float a = std::clamp(radius + 0.5f - d, 0.0f, 1.0f);
            if (a <= 0) continue;
            const size_t i = size_t(y) * p.width + x;
            for (int c = 0; c < 3; ++c)
                p.rgba[i * 4 + c] = uint8_t(std::lround(p.rgba[i * 4 + c] * (1 - a) + value * a));
            // Only fully covered pixels are answered, so the blended rim never counts for or
            // against the detector. A radius of 3.5 gives 29 of them.
            if (a >= 1) core.push_back(i);
        }
    }
    return core;
}

class ShippedNetworks : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so the bodies may use models_ without checking
    // it.
    void SetUp() override {
        if (!fs::exists(shipped / "DustDetector.onnx"))
            GTEST_SKIP() << "no trained detector is shipped yet (" << (shipped / "DustDetector.onnx").string() << ")";
        // The hooks are static and may still hold another test's networks. They are cleared before
        // the model set is built, not after, because the tests expect to find the shipped verifier
        // in its hook once setup is done.
        clearHooks();
        models_.emplace(shipped, std::nullopt, Pipeline::Models::threadsFor());
    }
    void TearDown() override { clearHooks(); }
    static void clearHooks() {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
    }

    // The application's path after loading a scan.
    FloatPlane detect(const Picture& p) {
        // The guard and the gate work on this same map in turn, so what comes back is the map
        // after both and a speck they removed counts as not found.
        auto map = models_->detector()->probabilityMapSRGB(p.rgba, p.width, p.height, {DetectionEngine::params(), std::nullopt, false});
        CatchlightGuard::protect(map, p.rgba, p.width, p.height, 0.3f, CatchlightGuard::params());
        Verifier::gate(map, p.rgba, p.width, p.height, false);
        return map;
    }

    // Optional because it can be built only after SetUp has found the detector file.
    std::optional<Pipeline::Models> models_;
};

}  // namespace

TEST_F(ShippedNetworks, OpenAsTheModelSetAndAreInstalledBesideTheProgram) {
    EXPECT_EQ(models_->detectorURL(), shipped / "DustDetector.onnx");
    for (const char* name : {"DustDetector.onnx", "DustDetector.body.onnx", "DustDetector.tail.onnx", "Verifier.onnx",
                             "VerifierConfirm.onnx"}) {
        // Only the detector is certain to exist at this point; the other networks are compared
        // when they are present.
        if (!fs::exists(shipped / name)) continue;
        const fs::path installed = ModelFeed::shippedFolder() / name;
        ASSERT_TRUE(fs::exists(installed)) << installed << " is missing: configure the build again";
        EXPECT_EQ(TestSupport::readFile(installed), TestSupport::readFile(shipped / name)) << installed << " is stale";
    }
    // Checked in both directions: a verifier file that did not load fails, and so does a hook that
    // is filled without a file.
    EXPECT_EQ(bool(Verifier::portableNet()), fs::exists(shipped / "Verifier.onnx"));
}

// The detector runs the body split from the shipped network, its stages around it, and gives the
// whole network's floats: on grain with specks, on a tile that runs past the picture's corner.
TEST_F(ShippedNetworks, TheSplitDetectorGivesTheWholeNetworksFloats) {
    const auto split = OnnxDetector::open(shipped / "DustDetector.onnx", 1, 4);
    ASSERT_TRUE(split->stages()) << "the body beside the detector is missing or was split from another file: run "
                                    "tools/train/split_detector.py on it";
    EXPECT_EQ(models_->detectorNet()->stages().has_value(), true);
    // Built straight on the network file, without the step that looks for a body beside it, so
    // this one runs undivided and serves as the reference.
    OnnxDetector whole(std::make_shared<OnnxNet>((shipped / "DustDetector.onnx").string(), 4));
    Picture p = grainy(1400, 1200);
    speck(p, 700, 600, 2.0f, 20);
    speck(p, 1100, 900, 3.0f, 240);
    for (int x = 600; x < 1300; ++x) p.rgba[(size_t(1000) * p.width + x) * 4 + 1] = 30;  // a long thin line
    // The tile spans 500 to 1523 across and 300 to 1323 down, 124 pixels past the picture both
    // ways. Both specks and the line fall inside it, so the comparison covers marks as well as
    // padding.
    const auto a = whole.probabilityTile(p.rgba, p.width, p.height, 500, 300, 1024);
    const auto b = split->probabilityTile(p.rgba, p.width, p.height, 500, 300, 1024);
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0;
    // Compared by bits, not by value: 0.0 against -0.0 counts as a difference, and equal NaNs do
    // not.
    for (size_t i = 0; i < a.size(); ++i) differ += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
    EXPECT_EQ(differ, 0u);
    // Two blank maps would agree as well; this makes sure the tile really held a detection.
    EXPECT_GT(*std::max_element(b.begin(), b.end()), 0.5f);
}

TEST_F(ShippedNetworks, FindADarkAndABrightSpeckOnGrain) {
    Picture p = grainy(512, 320);
    const auto dark = speck(p, 128, 160, 3.5f, 18);
    const auto bright = speck(p, 384, 160, 3.5f, 240);
    const auto map = detect(p);
    ASSERT_EQ(map.size(), size_t(p.width) * p.height);
    // Written as a positive range test so that a NaN fails it too.
    for (float v : map) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    for (const auto& [name, core] : {std::pair{"dark", dark}, std::pair{"bright", bright}}) {
        const auto hit = std::count_if(core.begin(), core.end(), [&](size_t i) { return map[i] >= 0.5f; });
        // At least half the core must be marked, which for these specks is 15 of 29 pixels.
        // Doubling the count avoids rounding the half down.
        EXPECT_GE(2 * hit, std::ptrdiff_t(core.size())) << "the " << name << " speck: " << hit << " of " << core.size()
                                                        << " pixels marked";
    }
}

TEST_F(ShippedNetworks, LeaveFlatFieldsUnmarked) {
    const struct {
        uint8_t r, g, b;
    } fields[] = {{30, 30, 30}, {128, 128, 128}, {225, 225, 225}, {90, 140, 200}};
    for (const auto& f : fields) {
        const auto map = detect(flat(256, 256, f.r, f.g, f.b));
        // The same 0.5 that counts as marked in the speck test, but here a single pixel over it
        // fails.
        const auto marked = std::count_if(map.begin(), map.end(), [](float v) { return v >= 0.5f; });
        EXPECT_EQ(marked, 0) << "field " << int(f.r) << "," << int(f.g) << "," << int(f.b);
    }
}

TEST_F(ShippedNetworks, VerifierAnswersOneContentLikelihoodPerCropWhateverTheBatch) {
    const auto verifier = Verifier::portableNet();
    if (!verifier) GTEST_SKIP() << "no verifier is shipped";
    // Three crops as the gate cuts them: a dark blot, a bright thin line, and grain alone.
    Picture p = grainy(768, 256);
    speck(p, 128, 128, 12.0f, 20);
    // The line is three rows thick and steps down one row every 8 columns, in green only. At x =
    // 385 the step is 85 / 8 = 10, so it covers rows 138 to 140, which is why the second centre is
    // (385, 139).
    for (int x = 300; x < 470; ++x)
        for (int dy = 0; dy < 3; ++dy) p.rgba[(size_t(128 + dy + (x - 300) / 8) * p.width + x) * 4 + 1] = 250;
    const int64_t centres[3][2] = {{128, 128}, {385, 139}, {640, 128}};
    const Verifier::HalfFrame half(p.width, p.height);
    std::vector<float> crops(3 * Verifier::cropValues, 0.0f);
    for (int k = 0; k < 3; ++k) {
        Verifier::Candidate c;
        c.cx = centres[k][0];
        c.cy = centres[k][1];
        // Each candidate is a filled 25 x 25 square, 625 pixels, whatever shape lies under it; the
        // box below has inclusive ends and must match it.
        for (int64_t y = c.cy - 12; y <= c.cy + 12; ++y)
            for (int64_t x = c.cx - 12; x <= c.cx + 12; ++x) c.pixels.push_back(y * p.width + x);
        c.x0 = c.cx - 12, c.y0 = c.cy - 12, c.x1 = c.cx + 12, c.y1 = c.cy + 12;
        // Crop k owns the slice starting at k * cropValues. The single runs below read the same
        // slices, so only the batch size differs between the two answers.
        Verifier::writeCrop(c, p.rgba, half, std::span<float>(crops).subspan(size_t(k) * Verifier::cropValues, Verifier::cropValues));
    }
    const auto together = verifier->contentProbability(crops, 3);
    ASSERT_EQ(together.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(together[size_t(k)] >= 0.0f && together[size_t(k)] <= 1.0f) << together[size_t(k)];
        const auto alone = verifier->contentProbability(
            std::span<const float>(crops).subspan(size_t(k) * Verifier::cropValues, Verifier::cropValues), 1);
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_NEAR(alone[0], together[size_t(k)], 1e-5) << "crop " << k << " depends on the rest of its batch";
    }
}
