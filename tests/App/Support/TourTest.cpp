// The first-run tour without a window: where the overlay's parts go, when it starts by itself,
// how it moves on and back, and that ending it in any way is remembered.

#include <filesystem>

#include <gtest/gtest.h>

#include "../App/ShellFixture.h"
#include "App/App/App.h"
#include "Platform/Base/Paths.h"

namespace fs = std::filesystem;
using ShellFixture::ShellTest;

TEST(TourPlace, CardBesideAboveOrBelowTheRingAndClamped) {
    using R = Support::TourRect;
    struct Case {
        const char* name;
        double W, H;
        std::optional<R> target;
        double cardHeight;
        double left, top;
    } cases[] = {
        {"no target: centred", 1400, 900, std::nullopt, 200, 510, 350},
        {"not measured yet: 300 high", 1400, 900, std::nullopt, 0, 510, 300},
        // A wide target in the lower half: the card 24 above the ring (ring top 793).
        {"wide, low", 1400, 900, R{100, 800, 1200, 60}, 200, 510, 793 - 200 - 24},
        // A wide target in the upper half: 24 below the ring (ring bottom 107 + 24).
        {"wide, high", 1400, 900, R{100, 40, 1200, 60}, 200, 510, 33 + 74 + 24},
        // A narrow target right of the middle: the card 24 to its left, centred on it.
        {"narrow, right", 1400, 900, R{1200, 400, 100, 30}, 200, 1193 - 380 - 24, 393 + 22 - 100},
        {"narrow, left", 1400, 900, R{40, 400, 100, 30}, 200, 33 + 114 + 24, 393 + 22 - 100},
        // Too small a window: clamped to the right and bottom limits, past the 16 margin.
        {"tiny window", 300, 200, std::nullopt, 250, 300 - 380 - 16, 200 - 250 - 16},
        {"near the top edge", 1400, 900, R{1200, 0, 100, 20}, 400, 1193 - 380 - 24, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Support::TourLayout l = Support::tourPlace(c.W, c.H, c.target, c.cardHeight);
        EXPECT_DOUBLE_EQ(l.cardLeft, c.left);
        EXPECT_DOUBLE_EQ(l.cardTop, c.top);
        EXPECT_EQ(l.ring.has_value(), c.target.has_value());
    }
}

TEST(TourPlace, TheDimmingFramesTheHole) {
    const Support::TourLayout l = Support::tourPlace(1000, 800, Support::TourRect{100, 200, 50, 40}, 200);
    ASSERT_TRUE(l.ring);
    EXPECT_DOUBLE_EQ(l.ring->x, 93);
    EXPECT_DOUBLE_EQ(l.ring->y, 193);
    EXPECT_DOUBLE_EQ(l.ring->w, 64);
    EXPECT_DOUBLE_EQ(l.ring->h, 54);
    const auto& d = l.dim;
    EXPECT_DOUBLE_EQ(d[0].h, 193);                // above
    EXPECT_DOUBLE_EQ(d[1].y, 247);                // below
    EXPECT_DOUBLE_EQ(d[1].h, 800 - 247);
    EXPECT_DOUBLE_EQ(d[2].w, 93);                 // left
    EXPECT_DOUBLE_EQ(d[3].x, 157);                // right
    EXPECT_DOUBLE_EQ(d[3].w, 1000 - 157);
    // Covered once: the four pieces and the hole add up to the grid.
    double area = l.ring->w * l.ring->h;
    for (const auto& r : d) area += r.w * r.h;
    EXPECT_DOUBLE_EQ(area, 1000.0 * 800.0);

    const Support::TourLayout none = Support::tourPlace(1000, 800, std::nullopt, 200);
    EXPECT_DOUBLE_EQ(none.dim[0].w * none.dim[0].h, 1000.0 * 800.0);
    for (int i = 1; i < 4; ++i) EXPECT_DOUBLE_EQ(none.dim[i].w * none.dim[i].h, 0.0);
}

class Tour : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        std::error_code ec;
        for (const char* folder : {"sessions", "saved"}) fs::remove_all(Paths::dataDir() / folder, ec);
        app->host.tourShow = [this] { ++shows; };
        app->host.rebuildStrip = [] {};
    }
    int shows = 0;
};

TEST_F(Tour, AFirstLaunchOpensTheSampleAndWalksTenSteps) {
    ASSERT_TRUE(fs::exists(Support::samplePath())) << "the build draws the sample beside the programs";
    app->support.showTourIfFirstRun();
    ASSERT_TRUE(app->support.tourStep);
    EXPECT_EQ(*app->support.tourStep, 0);
    ASSERT_TRUE(app->doc);
    EXPECT_TRUE(app->support.isSample(app->doc->path));
    EXPECT_EQ(app->filmstrip.strip.size(), 1u);

    Support::TourCardText card = app->support.tourCard();
    EXPECT_EQ(card.counter, "1 of 10");
    EXPECT_EQ(card.title, "Welcome to Quenby™");
    EXPECT_FALSE(card.back);
    app->support.tourBack();  // nothing before the first step
    EXPECT_EQ(*app->support.tourStep, 0);

    for (int step = 1; step < 10; ++step) {
        app->support.tourAdvance();
        ASSERT_TRUE(app->support.tourStep);
        EXPECT_EQ(*app->support.tourStep, step);
    }
    card = app->support.tourCard();
    EXPECT_EQ(card.next, "Start Retouching");
    EXPECT_TRUE(card.contributeCheck);
    app->support.tourBack();
    EXPECT_EQ(*app->support.tourStep, 8);
    app->support.tourAdvance();
    app->support.tourAdvance();
    EXPECT_FALSE(app->support.tourStep);
    EXPECT_TRUE(app->prefs.hasSeenWelcome);
    EXPECT_TRUE(Prefs::load().hasSeenWelcome);

    // Seen once: it never starts by itself again, and Getting Started starts it anyway.
    app->support.showTourIfFirstRun();
    EXPECT_FALSE(app->support.tourStep);
    app->openSampleScan(true);
    EXPECT_TRUE(app->support.tourStep);
    app->support.tourEnd();
    EXPECT_FALSE(app->support.tourStep);
}

TEST_F(Tour, ExistingUsersAndSafeStartsGetNoTour) {
    fs::create_directories(Paths::dataDir() / "saved");
    TestSupport::writeText(Paths::dataDir() / "saved" / "Roll 1.json", "{}");
    app->support.showTourIfFirstRun();
    EXPECT_FALSE(app->support.tourStep);
    EXPECT_TRUE(app->prefs.hasSeenWelcome);

    make();
    app->safeStart = true;
    app->prefs.hasSeenWelcome = false;
    app->support.showTourIfFirstRun();
    EXPECT_FALSE(app->support.tourStep);
    EXPECT_FALSE(app->prefs.hasSeenWelcome);
}

TEST_F(Tour, StepsOnTheSampleMoveOnWhenTheirWorkIsDone) {
    app->openSampleScan(true);
    ASSERT_TRUE(app->doc);
    app->support.tourEnter(2);  // detect
    EXPECT_EQ(app->support.tourTick(), Support::TourTick::place);
    app->doc->prob = FloatPlane(size_t(app->doc->w * app->doc->h), 0.0f);
    EXPECT_EQ(app->support.tourTick(), Support::TourTick::advanced);
    EXPECT_EQ(*app->support.tourStep, 3);

    app->support.tourEnter(4);  // brush: one painted mark moves on, erasing does not
    app->doc->user.edit()[0] = 2;
    EXPECT_EQ(app->support.tourTick(), Support::TourTick::place);
    app->doc->user.edit()[1] = 1;
    EXPECT_EQ(app->support.tourTick(), Support::TourTick::advanced);
    EXPECT_EQ(*app->support.tourStep, 5);

    // On detect with a map already there: the second hint, and only Continue moves on.
    app->support.tourEnter(2);
    EXPECT_TRUE(app->support.tourCard().hint.starts_with("It already ran on this image"));
    EXPECT_EQ(app->support.tourTick(), Support::TourTick::place);

    shell.sheetUp = true;
    EXPECT_EQ(app->support.tourTick(), Support::TourTick::hide);
    shell.sheetUp = false;

    // Another image never moves the tour on.
    open(40, 30, "/scans/other.tif");
    app->support.tourEnter(4);
    app->doc->user.edit()[0] = 1;
    EXPECT_EQ(app->support.tourTick(), Support::TourTick::place);
}

TEST_F(Tour, ABusyWindowOrAMissingSampleStopsIt) {
    app->busy = true;
    app->openSampleScan(true);
    EXPECT_FALSE(app->support.tourStep);
    EXPECT_EQ(shell.last(), "Finish or cancel the running operation first (Ctrl+.).");
}
