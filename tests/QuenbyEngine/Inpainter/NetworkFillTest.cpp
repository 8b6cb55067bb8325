// The network fill end to end with C++ models: what is written where, feathering across
// overlapping windows, lanes and their bound, model failures, cancellation, retries' mirrors,
// context-only pixels, the one-lane path, and the core's use of the fill.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/NetworkFakes.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using TestSupport::ScopedEnv;

namespace {

struct Scene {
    Picture picture;
    std::optional<std::vector<uint16_t>> deep;
    PixelList holes;
};

// Film whose every pixel differs, with a 16-bit copy.
Scene scene(int width, int height, PixelList holes) {
    Scene s{picture(width, height, [](int x, int y) { return 30 + (x * 3 + y * 7) % 190; }), std::nullopt,
            std::move(holes)};
    s.deep.emplace(s.picture.rgba.size());
    for (size_t i = 0; i < s.picture.rgba.size(); ++i) (*s.deep)[i] = uint16_t(s.picture.rgba[i] * 257 + 3);
    return s;
}

PixelList rect(int width, int x0, int y0, int w, int h) {
    PixelList out;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) out.push_back(y * width + x);
    return out;
}

Inpainter::LamaFill fill(Scene& s, InpaintModel& model, int64_t attempt = 0, const Inpainter::PixelSet& context = {},
                         const ShouldContinue& goOn = {}, const Inpainter::Progress& progress = {},
                         const Inpainter::NetworkParams& params = Inpainter::networkParams()) {
    std::span<uint16_t> deep = s.deep ? std::span<uint16_t>(*s.deep) : std::span<uint16_t>();
    return Inpainter::lamaFill(s.picture.rgba, deep, s.picture.width, s.picture.height, {}, s.holes, context,
                               {model, attempt, goOn, progress}, params);
}

Inpainter::NetworkParams feathered(int64_t feather) {
    Inpainter::NetworkParams p;
    p.feather = feather;
    return p;
}

Inpainter::NetworkParams onLanes(int64_t lanes) {
    Inpainter::NetworkParams p;
    p.lanes = lanes;
    return p;
}

// The pixels whose R, G, B (8 or 16 bits) differ between two scenes.
PixelList changed(const Scene& a, const Scene& b) {
    PixelList out;
    for (size_t p = 0; p < a.picture.rgba.size() / 4; ++p) {
        bool differs = false;
        for (size_t c = 0; c < 3; ++c) {
            differs |= a.picture.rgba[4 * p + c] != b.picture.rgba[4 * p + c];
            if (a.deep) differs |= (*a.deep)[4 * p + c] != (*b.deep)[4 * p + c];
        }
        if (differs) out.push_back(PixelIndex(p));
    }
    return out;
}

// Eight pixels of one row, 520 px apart: eight windows.
Scene eightWindows() {
    Scene s = scene(4000, 300, {});
    for (int k = 0; k < 8; ++k) s.holes.push_back(100 * 4000 + 20 + 520 * k);
    return s;
}

}  // namespace

TEST(NetworkFill, HolesTakeTheModelsFillAndNothingElseChanges) {
    for (int64_t feather : {0, 48}) {
        for (bool withDeep : {true, false}) {
            // Two marks far apart, one reaching the right edge.
            Scene s = scene(1300, 700, rect(1300, 100, 100, 30, 20));
            const PixelList edge = rect(1300, 1280, 600, 20, 30);
            s.holes.insert(s.holes.end(), edge.begin(), edge.end());
            if (!withDeep) s.deep.reset();
            const Scene before = s;
            NetworkFakes::Colour model({0.2f, 0.4f, 0.6f});
            LogCapture log;
            const Inpainter::LamaFill done = fill(s, model, 0, {}, {}, {}, feathered(feather));
            EXPECT_TRUE(done.finished);
            EXPECT_TRUE(done.unfilled.empty());
            EXPECT_EQ(done.windows, 2);
            EXPECT_EQ(model.calls, 2);
            PixelList sorted = s.holes;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(changed(s, before), sorted) << feather;
            for (PixelIndex p : s.holes) {
                EXPECT_EQ(s.picture.rgba[4 * size_t(p)], 51);
                EXPECT_EQ(s.picture.rgba[4 * size_t(p) + 2], 153);
                EXPECT_EQ(s.picture.rgba[4 * size_t(p) + 3], 255);  // alpha untouched
                if (withDeep) { EXPECT_EQ((*s.deep)[4 * size_t(p) + 1], 26214); }
            }
            EXPECT_TRUE(log.has("lamaplan: 2 windows for 1200 px, 4 lanes"));
            EXPECT_EQ(log.has("lamafeather: 48 px across 2 windows"), feather == 48);
        }
    }
}

TEST(NetworkFill, FeatherWeightsAcrossOverlappingWindows) {
    // Window A covers rows 0..511 (anchor (100, 0)); window B rows 264..775 (anchor (100, 520)).
    // The film is grey; column 0 tells the windows apart: black at row 0, white at row 264.
    const int width = 600, height = 900;
    auto run = [&](int64_t feather, std::vector<int> rows) {
        Scene s{picture(width, height, [](int x, int y) { return x == 0 ? (y == 264 ? 255 : 0) : 128; }),
                std::nullopt, {}};
        s.holes = {100, 520 * width + 100};
        for (int r : rows) s.holes.push_back(r * width + 100);
        NetworkFakes::Telltale model;
        EXPECT_EQ(fill(s, model, 0, {}, {}, {}, feathered(feather)).windows, 2);
        std::vector<int> red;
        for (int r : rows) red.push_back(s.picture.at(100, r, 0));
        red.push_back(s.picture.at(100, 0, 0));
        red.push_back(s.picture.at(100, 520, 0));
        return red;
    };
    // B's inner top edge is row 264: its weight there is 0.5 / F, at the eleventh row 10.5 / F,
    // full from the 49th on; A weighs 1 everywhere here. Red = 255 wB / (1 + wB).
    auto mix = [](double wB) { return int(std::round(255 * wB / (1 + wB))); };
    EXPECT_EQ(run(48, {264, 274, 311, 312}),
              (std::vector<int>{mix(0.5 / 48), mix(10.5 / 48), mix(47.5 / 48), mix(1), 0, 255}));
    // With F = 100 the first row weighs the floor 0.01, not 0.005.
    EXPECT_EQ(run(100, {264})[0], mix(0.01));
    EXPECT_NE(mix(0.01), mix(0.005));
    // Without feathering each pixel comes from the one window that covers it.
    EXPECT_EQ(run(0, {264, 311}), (std::vector<int>{0, 0, 0, 255}));
}

TEST(NetworkFill, LanesGiveTheSameBytes) {
    // Marks that need several overlapping windows, a retry's jitter and mirror, feathering.
    auto run = [](int64_t lanes, int64_t attempt) {
        Scene s = scene(1500, 1100, rect(1500, 200, 150, 700, 40));
        for (int k = 0; k < 6; ++k) {
            const PixelList more = rect(1500, 100 + 220 * k, 400 + 90 * k, 60, 35);
            s.holes.insert(s.holes.end(), more.begin(), more.end());
        }
        NetworkFakes::Telltale model;
        EXPECT_TRUE(fill(s, model, attempt, {}, {}, {}, onLanes(lanes)).finished);
        return std::make_pair(s.picture.rgba, *s.deep);
    };
    for (int64_t attempt : {0, 1}) {
        const auto one = run(1, attempt);
        EXPECT_EQ(run(3, attempt), one) << attempt;
        EXPECT_EQ(run(8, attempt), one) << attempt;
    }
}

TEST(NetworkFill, LaneCountAndItsBound) {
    const Scene base = eightWindows();
    struct Case {
        std::optional<std::string> lanes;
        int modelLanes;
        std::string line;  // the plan's lane count, or "" for the one-lane path
        int most;
    };
    const Case cases[] = {
        {std::nullopt, 3, "3 lanes", 3}, {"2", 4, "2 lanes", 2}, {"abc", 4, "4 lanes", 4},
        {"0", 4, "", 1},                 {"-2", 4, "", 1},       {std::nullopt, 0, "", 1},
    };
    for (const Case& c : cases) {
        ScopedEnv l("QUENBY_LAMA_LANES", c.lanes);
        Scene s = base;
        NetworkFakes::Colour model({0, 0, 0});
        model.lanes = c.modelLanes;
        model.delay = std::chrono::milliseconds(30);
        LogCapture log;
        EXPECT_TRUE(fill(s, model).finished);
        EXPECT_EQ(model.calls, 8);
        EXPECT_LE(model.mostInFlight, c.most) << c.line;
        if (c.line.empty()) {
            EXPECT_FALSE(log.has("lamaplan:"));
            EXPECT_FALSE(log.has(" flip "));  // the one-lane path's window lines
            EXPECT_TRUE(log.has("lamawindow: attempt 0"));
        } else {
            EXPECT_TRUE(log.has("lamaplan: 8 windows for 8 px, " + c.line)) << c.line;
        }
    }
}

TEST(NetworkFill, FailedWindowsLeaveTheirPixelsAndAreAnswered) {
    // The model fails for windows whose first cell is dark: the left one here.
    Scene s{picture(1400, 600, [](int x, int) { return x < 700 ? 20 : 220; }), std::nullopt, {}};
    s.holes = rect(1400, 100, 100, 10, 10);
    const PixelList right = rect(1400, 1200, 100, 10, 10);
    s.holes.insert(s.holes.end(), right.begin(), right.end());
    for (int64_t feather : {0, 48}) {
        Scene t = s;
        NetworkFakes::Throwing model(0.5f);
        LogCapture log;
        const Inpainter::LamaFill done = fill(t, model, 0, {}, {}, {}, feathered(feather));
        EXPECT_TRUE(done.finished);
        EXPECT_EQ(done.failedWindows, 1);
        EXPECT_EQ(done.failure, "inference failed");
        EXPECT_EQ(done.unfilled, rect(1400, 100, 100, 10, 10));
        EXPECT_EQ(changed(t, s), right);
        EXPECT_TRUE(log.has("lamafill: the model failed for 1 of 2 windows (inference failed); 100 px left unfilled"));
    }
    // A model that answers the wrong number of values fails its windows in both paths.
    for (int64_t lanes : {4, 0}) {
        Scene t = s;
        NetworkFakes::Short model;
        const Inpainter::LamaFill done = fill(t, model, 0, {}, {}, {}, onLanes(lanes));
        EXPECT_TRUE(done.finished);
        EXPECT_EQ(done.unfilled.size(), 200u);
        EXPECT_EQ(done.failure, "the model answered 786431 values, expected 786432");
        EXPECT_TRUE(changed(t, s).empty());
    }
}

TEST(NetworkFill, CancellationWritesNothing) {
    const Scene s = eightWindows();
    {
        // Planning polls once a window; the ninth poll comes before the first batch.
        Scene t = s;
        NetworkFakes::Colour model({0, 0, 0});
        int polls = 0;
        const Inpainter::LamaFill done = fill(t, model, 0, {}, [&] { return ++polls <= 8; });
        EXPECT_FALSE(done.finished);
        EXPECT_EQ(model.calls, 0);
        EXPECT_TRUE(changed(t, s).empty());
    }
    {
        // Cancelled while the first batch runs: the windows not yet at the model skip it.
        Scene t = s;
        NetworkFakes::Colour model({0, 0, 0});
        model.delay = std::chrono::milliseconds(100);
        std::atomic<bool> cancel{false};
        model.onCall = [&] { cancel = true; };
        const auto start = std::chrono::steady_clock::now();
        const Inpainter::LamaFill done = fill(t, model, 0, {}, [&] { return !cancel.load(); }, {}, onLanes(1));
        EXPECT_FALSE(done.finished);
        EXPECT_LT(model.calls, 3);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
        EXPECT_TRUE(changed(t, s).empty());
    }
}

TEST(NetworkFill, ProgressAndTrivialInput) {
    Scene s = eightWindows();
    std::vector<double> seen;
    {
        NetworkFakes::Colour model({0, 0, 0});  // one lane: batches of four windows
        fill(s, model, 0, {}, {}, [&](double f) { seen.push_back(f); }, onLanes(1));
    }
    EXPECT_EQ(seen, (std::vector<double>{0.5, 1.0}));
    // Nothing to fill, or only pixels outside the picture: no window, no plan line, done.
    for (PixelList holes : {PixelList{}, PixelList{-4, 2400 * 300, INT32_MAX}}) {
        Scene t = scene(200, 100, holes);
        const Scene before = t;
        NetworkFakes::Colour model({0, 0, 0});
        LogCapture log;
        const Inpainter::LamaFill done = fill(t, model);
        EXPECT_TRUE(done.finished);
        EXPECT_EQ(model.calls, 0);
        EXPECT_FALSE(log.has("lamaplan:"));
        EXPECT_TRUE(changed(t, before).empty());
    }
}

TEST(NetworkFill, RetriesMirrorTheWindowsAndMapThemBack) {
    // A window on the right edge (tw 300 < 512) holding one hole pixel at window column 250.
    for (int64_t attempt : {0, 1, 3}) {
        Scene s{flat(300, 200, 90), std::nullopt, {100 * 300 + 250}};
        NetworkFakes::Telltale model;
        model.keepInputs = true;
        LogCapture log;
        fill(s, model, attempt, {}, {}, {}, feathered(0));
        ASSERT_EQ(model.inputs.size(), 1u);
        const auto& mask = model.inputs[0].mask;
        // The model sees the pixel mirrored inside the content; the answer goes back to it.
        const int col = attempt == 0 ? 250 : 300 - 1 - 250, row = attempt == 3 ? 200 - 1 - 100 : 100;
        EXPECT_EQ(mask[size_t(row) * 512 + size_t(col)], 1.0f) << attempt;
        EXPECT_EQ(s.picture.at(250, 100, 2), uint8_t(std::round(255.0f * (float(col) / 512.0f)))) << attempt;
        EXPECT_TRUE(log.has(attempt == 0 ? " flip none" : attempt == 1 ? " flip h" : " flip hv"));
    }
    // Attempt 0 never mirrors, whatever the switch says.
    Inpainter::NetworkParams mirroring;
    mirroring.flipReroll = true;
    LogCapture log;
    Scene s{flat(300, 200, 90), std::nullopt, {100 * 300 + 250}};
    NetworkFakes::Colour model({0, 0, 0});
    fill(s, model, 0, {}, {}, {}, mirroring);
    EXPECT_TRUE(log.has("lamawindow: attempt 0 jitter 0,0 scale 1 -> origin 0,0 in 300x200 flip none"));
}

TEST(NetworkFill, ContextOnlyPixelsAreMaskedButNeverWritten) {
    Scene s = scene(400, 300, rect(400, 100, 100, 20, 20));
    const Inpainter::PixelSet context = rect(400, 120, 100, 10, 20);  // ascending
    const Scene before = s;
    NetworkFakes::Colour model({1, 1, 1});
    model.keepInputs = true;
    fill(s, model, 0, context);
    ASSERT_EQ(model.inputs.size(), 1u);
    EXPECT_EQ(std::count(model.inputs[0].mask.begin(), model.inputs[0].mask.end(), 1.0f), 600);
    EXPECT_EQ(model.inputs[0].mask[100 * 512 + 125], 1.0f);
    EXPECT_EQ(changed(s, before), s.holes);
}

TEST(NetworkFill, DistantPixelsOfOneRowGetTheirOwnWindows) {
    Scene s = scene(3000, 200, {50 * 3000 + 10, 50 * 3000 + 2900, 60 * 3000 + 1500});
    NetworkFakes::Colour model({0, 0, 0});
    model.keepInputs = true;
    fill(s, model, 0, {}, {}, {}, onLanes(1));
    ASSERT_EQ(model.calls, 3);
    for (const auto& input : model.inputs) EXPECT_EQ(std::count(input.mask.begin(), input.mask.end(), 1.0f), 1);
}

TEST(NetworkFill, OneLanePathSeesEarlierWindowsFills) {
    // A band 900 px wide takes three windows, at origins 0, 256 and 488: each overlaps the last.
    Scene s = scene(1000, 300, rect(1000, 50, 100, 900, 10));
    NetworkFakes::Colour model({0, 1, 0});
    model.keepInputs = true;
    std::vector<double> progress;
    EXPECT_TRUE(fill(s, model, 0, {}, {}, [&](double f) { progress.push_back(f); }, onLanes(0)).finished);
    ASSERT_EQ(model.inputs.size(), 3u);
    // The first window filled columns 50..511; the second shows them as picture and masks only
    // columns 512..767, still pending.
    const auto& second = model.inputs[1];
    EXPECT_EQ(second.rgb[3 * (100 * 512 + 0) + 1], 1.0f);  // column 256, filled green
    EXPECT_EQ(second.mask[100 * 512 + 0], 0.0f);
    EXPECT_EQ(second.mask[100 * 512 + 256], 1.0f);  // column 512
    EXPECT_EQ(std::count(second.mask.begin(), second.mask.end(), 1.0f), 256 * 10);
    // Before each window, the share already settled; never 1.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0 - 4380.0 / 9000.0, 1.0 - 1820.0 / 9000.0}));
}

TEST(NetworkFill, OneLanePathKeepsFailedPixelsMasked) {
    // Windows at origins 0, 256 and 488; the first (dark at its first cell) fails. The next
    // starts at the next pending pixel and keeps the failed ones inside it masked.
    Scene s{picture(1000, 300, [](int x, int) { return x < 200 ? 20 : 220; }), std::nullopt,
            rect(1000, 100, 100, 500, 4)};
    const PixelList more = rect(1000, 700, 100, 100, 4);
    s.holes.insert(s.holes.end(), more.begin(), more.end());
    const Scene before = s;
    NetworkFakes::Throwing model(0.5f);
    model.keepInputs = true;
    const Inpainter::LamaFill done = fill(s, model, 0, {}, {}, {}, onLanes(0));
    EXPECT_TRUE(done.finished);
    ASSERT_EQ(model.inputs.size(), 3u);
    EXPECT_EQ(done.unfilled, rect(1000, 100, 100, 412, 4));
    const auto& second = model.inputs[1];
    EXPECT_EQ(second.mask[100 * 512 + 0], 1.0f);  // column 256, failed
    EXPECT_EQ(std::count(second.mask.begin(), second.mask.end(), 1.0f), (256 + 88 + 68) * 4);
    EXPECT_EQ(changed(s, before).size(), size_t((88 + 100) * 4));
}

TEST(NetworkFill, TheCoreFillsRoutedMarksAndFallsBackWhenTheModelFails) {
    auto params = std::make_shared<Inpainter::InpaintParams>();
    params->routing.forceNetwork = true;
    params->routing.bleed = false;
    Picture p = noisy(300, 240, 110, 4);
    const Picture clean = p;
    BoolMask mask = emptyMask(p);
    addRect(mask, p.width, 100, 80, 60, 50);
    paintDust(p, mask);
    auto run = [&](std::shared_ptr<InpaintModel> model) {
        Inpainter::Options o;
        o.lama = std::move(model);
        o.params = params;
        auto result = Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o));
        EXPECT_TRUE(result);
        return result;
    };
    auto meanInHole = [&](const std::vector<uint8_t>& rgba) {
        double sum = 0;
        int count = 0;
        for (size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) sum += rgba[4 * i], ++count;
        return sum / count;
    };
    // The network's colour reaches the mark (re-grained, and pulled part way toward the film's
    // level by the matching passes: a flat 153 in a 110 surround), and nothing falls back.
    auto colour = std::make_shared<NetworkFakes::Colour>(std::array<float, 3>{0.6f, 0.6f, 0.6f});
    const auto filled = run(colour);
    EXPECT_GE(colour->calls, 1);
    for (const auto& f : filled->stats.fallbacks) EXPECT_EQ(f.stage.find("network"), std::string::npos) << f.stage;
    EXPECT_EQ(filled->stats.toLama, 1);
    EXPECT_GT(meanInHole(filled->rgba), 125);
    EXPECT_LT(meanInHole(filled->rgba), 0.6 * 255 + 4);
    // A model that fails: the mark is diffused instead, and the run says so.
    const auto failed = run(std::make_shared<NetworkFakes::Throwing>());
    const auto* f = fallback(failed->stats, "network fill: model failed");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->instead, "diffusion fill");
    EXPECT_EQ(f->marks, 1);
    EXPECT_EQ(f->pixels, 60 * 50);
    EXPECT_NEAR(meanInHole(failed->rgba), 110, 6);
}

TEST(NetworkFill, DoubleMagnificationFillsHolesWholly) {
    // A compact blot gets a 256 px window at scale 2; its pixels take the model's colour
    // unmixed, up to the last row and column, with or without a mirror, on both paths.
    for (int64_t lanes : {4, 0}) {
        for (int64_t attempt : {0, 1, 3}) {
            Inpainter::NetworkParams twoX = onLanes(lanes);
            twoX.allow2x = true;
            Scene s = scene(700, 600, rect(700, 300, 200, 90, 70));
            const Scene before = s;
            NetworkFakes::Colour model({0.2f, 0.4f, 0.6f});
            LogCapture log;
            fill(s, model, attempt, {}, {}, {}, twoX);
            EXPECT_TRUE(log.has(" scale 2 -> origin ")) << lanes << attempt;
            EXPECT_EQ(changed(s, before), s.holes);
            int wrong = 0;
            for (PixelIndex p : s.holes) wrong += s.picture.rgba[4 * size_t(p)] != 51 || (*s.deep)[4 * size_t(p) + 2] != 39321;
            EXPECT_EQ(wrong, 0) << lanes << " " << attempt;
        }
    }
}
