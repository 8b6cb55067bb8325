// The network fill through the application's inpainting wrapper over the test network, whose
// holes come back exactly (0.2, 0.4, 0.6) (tests/fixtures/models/README.md).

#include <atomic>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "App/Models/OnnxAdapters.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "support/TestSupport.h"
#include "QuenbyEngine/Inpainter/Inpainter.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using TestSupport::ScopedEnv;

namespace {

// Each call opens its own session, so no network state passes from one case or test to the next.
std::shared_ptr<OnnxLama> testLama() {
    return std::make_shared<OnnxLama>(
        std::make_shared<OnnxNet>(TestSupport::fixture("models/LamaInpainter.onnx").string(), 0));
}

struct Scan {
    int width = 900;
    int height = 700;
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> deep;
    std::vector<uint8_t> mask;
    PixelList holes;
    // Members are initialised in the order they are declared, so rgba must stay above deep, which
    // takes its size from it.
    Scan() : rgba(size_t(width) * height * 4), deep(rgba.size()), mask(size_t(width) * height, 0) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t p = size_t(y) * width + x;
                // The values stay within 60 to 179: x = 10, y = 5, c = 1 gives 60 + 35 = 95. The
                // fill's red, 51, lies below that range, so a hole left untouched cannot pass for
                // a filled one.
                for (int c = 0; c < 3; ++c) rgba[4 * p + size_t(c)] = uint8_t(60 + (x * (c + 1) + y * 3) % 120);
                rgba[4 * p + 3] = 255;
            }
        for (size_t i = 0; i < rgba.size(); ++i) deep[i] = uint16_t(rgba[i] * 257);
        // A large blot and a band reaching the right edge.
        for (int y = 200; y < 300; ++y)
            for (int x = 150; x < 260; ++x) mask[size_t(y) * width + x] = 1;
        for (int y = 500; y < 520; ++y)
            for (int x = 600; x < width; ++x) mask[size_t(y) * width + x] = 1;
        // Walking the finished mask by index lists the holes in ascending order, 11000 from the
        // blot and 6000 from the band, so list and mask agree.
        for (size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) holes.push_back(PixelIndex(i));
    }
};

}  // namespace

TEST(LamaFillWithTestNetwork, HolesTakeTheNetworksFillExactly) {
    const Scan clean;
    std::optional<std::pair<std::vector<uint8_t>, std::vector<uint16_t>>> first;
    struct Case {
        const char* lanes;
        int64_t attempt;
        const char* twoX;
    };
    for (const Case c : {Case{"1", 0, "0"}, Case{"4", 0, "0"}, Case{"4", 2, "0"}, Case{"0", 1, "0"},
                         Case{"4", 0, "1"}}) {
        ScopedEnv lanes("QUENBY_LAMA_LANES", c.lanes);
        ScopedEnv twoX("QUENBY_LAMA2X", c.twoX);
        // The fill writes into the buffers it is given, so each case needs a new scan, and clean
        // stays the reference.
        Scan s;
        const auto done = Inpainter::lamaFill(s.rgba, s.deep, s.width, s.height, s.mask, s.holes, {},
                                              {*testLama(), c.attempt, {}, {}}, Inpainter::networkParams());
        EXPECT_TRUE(done.finished);
        EXPECT_TRUE(done.unfilled.empty());
        int wrong = 0;
        for (size_t p = 0; p < s.mask.size(); ++p)
            for (size_t ch = 0; ch < 3; ++ch) {
                // 0.2 of 255 is 51, so a hole holds 51, 102 and 153; 0.2 of 65535 is 13107, which
                // is 51 * 257. Known pixels must keep both depths unchanged.
                const uint8_t want8 = s.mask[p] ? uint8_t(51 * (ch + 1)) : clean.rgba[4 * p + ch];
                const uint16_t want16 = s.mask[p] ? uint16_t(13107 * (ch + 1)) : clean.deep[4 * p + ch];
                wrong += s.rgba[4 * p + ch] != want8 || s.deep[4 * p + ch] != want16;
            }
        EXPECT_EQ(wrong, 0) << c.lanes << " " << c.attempt << " " << c.twoX;
    }
}

TEST(LamaFillWithTestNetwork, TheRepairUsesTheNetwork) {
    // The wrapper, counted.
    class Counted : public InpaintModel {
    public:
        std::vector<float> inpaint(std::span<const float> rgb, std::span<const float> mask) override {
            ++calls;
            return lama->inpaint(rgb, mask);
        }
        std::shared_ptr<OnnxLama> lama = testLama();
        // Atomic, so the count stays exact if inpaint is entered from several threads at once.
        std::atomic<int> calls{0};
    };
    Scan s;
    auto model = std::make_shared<Counted>();
    Inpainter::Options o;
    o.lama = model;
    auto tuning = std::make_shared<Inpainter::InpaintParams>(Inpainter::resolvedParams());
    tuning->routing.forceNetwork = true;
    o.params = tuning;
    const auto repaired = Inpainter::inpaint(s.rgba, s.deep, s.width, s.height, s.mask, tuned(o));
    ASSERT_TRUE(repaired);
    // The blot and the band each need at least one window, so the calls have only a lower bound,
    // while the holes sent to the network number exactly two.
    EXPECT_GE(model->calls, 2);
    EXPECT_EQ(repaired->stats.toLama, 2);
    for (const auto& f : repaired->stats.fallbacks) EXPECT_EQ(f.stage.find("network"), std::string::npos) << f.stage;
}
