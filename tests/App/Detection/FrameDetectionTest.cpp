// The per-frame detection driver over the test networks: a raw positive read both ways, a raw
// frame detected on the render its host editor handed over together with its own picture, and one
// opened as that render, detected on it with its positive laid on.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "App/App/App.h"
#include "App/Pipeline/Models.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/RenderMaps.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Picture {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> rgba;

    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) {
                uint8_t* p = &rgba[size_t(4 * (y * w + x))];
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
    }
    void speck(int64_t cx, int64_t cy) { fill(cx - 2, cy - 2, cx + 2, cy + 2, 250, 250, 250); }
};

Picture film(int64_t w, int64_t h, uint8_t level) {
    Picture p{w, h, std::vector<uint8_t>(size_t(4 * w * h), 255)};
    p.fill(0, 0, w - 1, h - 1, level, level, level);
    return p;
}

bool said(const TestSupport::LogCapture& log, const std::string& text) {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class FrameDetection : public ::testing::Test {
protected:
    void TearDown() override {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
        Switches::resetOnceForTesting();
    }
    // Pure white and black squares would be faces to the test face finder.
    TestSupport::ScopedEnv noCatchlights_{"QUENBY_CATCHLIGHT", "0"};
    Pipeline::Models models_{TestSupport::fixture("models"), std::nullopt, Pipeline::Models::threadsFor()};
    TestSupport::TempDir dir_;
};

}  // namespace

// Left half dark film with a white square, right half light film with a black one. Read as it is,
// the light film is dust and the white square a skipped mark; read inverted, the dark film is
// dust and the black square (white there) a skipped mark. Both ways: the larger value of the two
// maps at every pixel, and both squares stand as skipped marks, neither reading seeing them.
TEST_F(FrameDetection, ASlideReadBothWaysJoinsTheMapsAndKeepsBothReadingsSkippedMarks) {
    const TestSupport::LogCapture log;
    Picture p = film(300, 200, 0);
    // Film whose red stays below the verifier's veto in both readings, so only the squares are vetoed.
    p.fill(0, 0, 149, 199, 140, 20, 20);
    p.fill(150, 0, 299, 199, 120, 235, 235);
    p.fill(20, 20, 39, 39, 255, 255, 255);
    p.fill(260, 150, 279, 169, 0, 0, 0);
    const std::string path = (dir_ / "slide.dng").string();
    PortableImage::RawInfo raw;
    raw.positive = true;
    const auto detect = [&](const char* mode) {
        const TestSupport::ScopedEnv env("QUENBY_SLIDE_INVERT", mode);
        Switches::resetOnceForTesting();
        return RunsSide::detectForFrame(models_, path, p.rgba, p.w, p.h, std::nullopt, std::nullopt, raw, {}, {});
    };
    const RunsSide::FrameDetection plain = detect("0"), inverted = detect("1"), both = detect("2");
    const auto at = [&](const RunsSide::FrameDetection& d, int64_t x, int64_t y) { return d.prob[size_t(y * p.w + x)]; };
    const auto boxes = [](const RunsSide::FrameDetection& d) {
        std::vector<std::vector<int64_t>> out;
        for (const VetoedMark& m : d.vetoes) out.push_back(m.box);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<int64_t> white{20, 20, 39, 39}, black{260, 150, 279, 169};
    // Each reading on its own.
    EXPECT_GT(at(plain, 200, 50), 0.5f);
    EXPECT_LT(at(plain, 100, 50), 0.5f);
    EXPECT_EQ(boxes(plain), (std::vector<std::vector<int64_t>>{white}));
    EXPECT_GT(at(inverted, 100, 50), 0.5f);
    EXPECT_LT(at(inverted, 200, 50), 0.5f);
    EXPECT_EQ(boxes(inverted), (std::vector<std::vector<int64_t>>{black}));
    // Joined.
    ASSERT_EQ(both.prob.size(), plain.prob.size());
    size_t unequal = 0;
    for (size_t i = 0; i < both.prob.size(); ++i) unequal += both.prob[i] != std::max(plain.prob[i], inverted.prob[i]);
    EXPECT_EQ(unequal, 0u);
    EXPECT_EQ(boxes(both), (std::vector<std::vector<int64_t>>{white, black}));
    for (const VetoedMark& m : both.vetoes) EXPECT_EQ(m.px.size(), 400u);
    EXPECT_FALSE(both.renderBounds);
    EXPECT_TRUE(said(log, "slide: detected on both readings, joined"));
    EXPECT_TRUE(said(log, "slide: detected on the inverted picture"));
}

// A raw frame with its host's render (the middle 160 x 100 of the 200 x 120 frame, as kept from
// the open): dust only the render shows and dust only the frame shows are both in the map, in the
// frame's pixels, with the render's place on the frame. A render that cannot be read leaves the
// frame detected on its own picture.
TEST_F(FrameDetection, AHostsRenderAndTheFramesOwnPictureAreDetectedAndJoined) {
    const TestSupport::LogCapture log;
    const int64_t w = 200, h = 120, rw = 160, rh = 100, ox = 20, oy = 10;
    Picture frame = film(w, h, 60), render = film(rw, rh, 60);
    frame.speck(60, 40);
    render.speck(60 - ox, 40 - oy);
    render.speck(120 - ox, 70 - oy);  // only on the render
    frame.speck(150, 100);             // outside the render: only on the frame
    const fs::path renderFile = dir_ / "frame-render.png";
    PortableImage::writePNG(renderFile.string(), rw, rh, render.rgba, std::nullopt, std::nullopt);
    const std::string path = (dir_ / "frame.dng").string();
    RenderMap map;
    map.renderW = rw, map.renderH = rh;
    map.cx[0] = ox + rw / 2.0, map.cx[1] = rw / 2.0;
    map.cy[0] = oy + rh / 2.0, map.cy[2] = rh / 2.0;
    RenderMap::remember(map, path);
    PortableImage::RawInfo raw;
    raw.positive = false;
    struct Case {
        fs::path render;
        bool seesRendersDust;
    };
    for (const Case& c : {Case{renderFile, true}, Case{dir_ / "gone.png", false}}) {
        PortableImage::hostRender = [&](const std::string& scan) -> std::optional<fs::path> {
            if (scan == path) return c.render;
            return std::nullopt;
        };
        const RunsSide::FrameDetection d = RunsSide::detectForFrame(models_, path, frame.rgba, w, h, std::nullopt, std::nullopt,
                                                          raw, {}, {});
        const auto at = [&](int64_t x, int64_t y) { return d.prob[size_t(y * w + x)]; };
        ASSERT_EQ(d.prob.size(), size_t(w * h));
        EXPECT_GT(at(60, 40), 0.5f);
        EXPECT_GT(at(150, 100), 0.5f);
        EXPECT_EQ(at(120, 70) > 0.5f, c.seesRendersDust) << c.render;
        EXPECT_LT(at(100, 30), 0.5f);
        if (c.seesRendersDust) {
            ASSERT_TRUE(d.renderBounds);
            ASSERT_EQ(d.renderBounds->size(), 4u);
            const std::vector<double> expected{0.1, 10.0 / 120, 0.8, 100.0 / 120};
            for (size_t k = 0; k < 4; ++k) EXPECT_NEAR((*d.renderBounds)[k], expected[k], 1e-9) << k;
        } else {
            EXPECT_FALSE(d.renderBounds);
        }
    }
    EXPECT_TRUE(said(log, "rendermap: frame.dng: the map from the open is used"));
    EXPECT_TRUE(said(log, "rendermap: frame.dng: the host's render gone.png could not be read; detecting on the positive"));
    PortableImage::hostRender = nullptr;
    RenderMap::forget(path);
}

// A raw frame opened as its host's render, with the render view kept from that open (the map has
// the render's size): the render is detected as the picture and joined with the decoded
// positive's own detection laid onto it in the render's pixels (the test network reads the
// positive's grey as half dust, and a speck only the negative holds as dust where the map puts
// it). A positive that cannot be decoded leaves the render's own detection; a view made for
// another size is passed over for the frame's own picture.
TEST_F(FrameDetection, AKeptRenderViewIsDetectedWithTheFramesPositiveLaidOnIt) {
    const TestSupport::LogCapture log;
    const int64_t w = 200, h = 120;
    Picture render = film(w, h, 60);
    render.speck(60, 40);
    DNGBuilder::Spec negative = DNGBuilder::filmNegative(w, h);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // Clear film on the negative (its positive's white): a band at the left and a speck.
            const bool clear = (std::abs(x - 150) <= 2 && std::abs(y - 90) <= 2) || x < 10;
            const uint16_t base[3] = {50000, 40000, 32000};
            for (int c = 0; c < 3; ++c) negative.image[size_t((y * w + x) * 3 + c)] = clear ? 3000 : base[c];
        }
    const std::string path = (dir_ / "view.dng").string(), broken = (dir_ / "broken.dng").string();
    TestSupport::writeFile(path, DNGBuilder::build(negative));
    TestSupport::writeText(broken, "not a raw");
    PortableImage::renderViewFile = [&](const std::string& scan) { return fs::path(scan + ".renderview"); };
    PortableImage::RawInfo raw;
    const auto detect = [&](const std::string& scan, int64_t viewW) {
        PortableImage::RenderView::write({"render.jpg", RenderMaps::identity(viewW, h), 1, std::nullopt}, scan);
        return RunsSide::detectForFrame(models_, scan, render.rgba, w, h, std::nullopt, std::nullopt, raw, {}, {});
    };
    const RunsSide::FrameDetection joined = detect(path, w), alone = detect(broken, w), other = detect(path, w + 2);
    PortableImage::renderViewFile = nullptr;
    const auto at = [&](const RunsSide::FrameDetection& d, int64_t x, int64_t y) { return d.prob[size_t(y * w + x)]; };
    for (const auto* d : {&joined, &alone, &other}) {
        ASSERT_EQ(d->prob.size(), size_t(w * h));
        EXPECT_GT(at(*d, 60, 40), 0.5f);  // the render's own dust
        EXPECT_FALSE(d->renderBounds);
    }
    // Joined by the larger value, the positive's speck where it lies on the render.
    size_t below = 0;
    for (size_t i = 0; i < joined.prob.size(); ++i) below += joined.prob[i] < alone.prob[i];
    EXPECT_EQ(below, 0u);
    EXPECT_GT(at(joined, 150, 90), 0.9f);
    EXPECT_LT(at(joined, 100, 60), 0.6f);
    EXPECT_GT(at(joined, 100, 60), at(alone, 100, 60));
    for (const auto* d : {&alone, &other}) {
        EXPECT_LT(at(*d, 150, 90), 0.5f);
        EXPECT_LT(at(*d, 100, 60), 0.5f);
    }
    const auto lines = log.lines();
    const auto onRender = [](const std::string& l) { return l.find("rendermap: view.dng detected on the") != std::string::npos; };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), onRender), 1);
    EXPECT_TRUE(said(log, "view.dng detected on the render as the picture 200x120, joined with the positive's own"));
    EXPECT_TRUE(said(log, "broken.dng detected on the render as the picture; the positive could not be decoded"));
}
