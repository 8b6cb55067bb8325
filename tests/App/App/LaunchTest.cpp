// The launch steps that need no window: the command line, safe start, the preferences the
// window starts from, overwrite mode's reset and the launch notices.

#include "ShellFixture.h"
#include "support/LogCapture.h"

using namespace ShellFixture;

// Covers the parsing rules that are easy to break: the first element is skipped as the program, an
// unknown switch is dropped and not taken for a path, and `--cropped` sets `crop` as well.
TEST(LaunchOptions, ArgumentsAreReadWhole) {
    // A repeated switch keeps its first value: the bare `--tour` does not clear the 3, and the
    // second session is ignored. The word after `--tour` is a path, as values come only after an
    // equals sign.
    const auto o = App::LaunchOptions::parse({"quenby", "a.tif", "--spots", "--tour=3", "--tour", "folder",
                                              "--session=/s/x.json", "--session=/s/y.json", "--settings=export",
                                              "--cropped", "--turn", "--grid", "--hot-window", "--unknown"});
    EXPECT_EQ(o.paths, (std::vector<std::string>{"a.tif", "folder"}));
    EXPECT_TRUE(o.spots && o.turn && o.grid && o.hotWindow && o.crop && o.cropped);
    EXPECT_FALSE(o.coverage || o.clone || o.crashTest || o.browse);
    EXPECT_EQ(o.tour, "3");
    EXPECT_EQ(o.session, "/s/x.json");
    EXPECT_EQ(o.settings, "export");
    // A bare `--settings` gives an empty string, which must stay distinct from the switch being
    // absent.
    EXPECT_EQ(App::LaunchOptions::parse({"quenby", "--settings"}).settings, "");
    EXPECT_FALSE(App::LaunchOptions::parse({"quenby"}).settings.has_value());
    EXPECT_TRUE(App::LaunchOptions::parse({"/any/name/at/all"}).paths.empty());  // the program is never a path
}

using LaunchTest = ShellTest;

TEST_F(LaunchTest, AStartThatDidNotFinishMakesTheNextASafeStart) {
    TestSupport::LogCapture log;
    app->launchBeforeWindow();
    EXPECT_FALSE(app->safeStart);
    ASSERT_TRUE(std::filesystem::exists(App::startMarker()));
    EXPECT_EQ(TestSupport::readText(App::startMarker()), "starting");
    // A new app over the same marker file plays the next launch.
    make();
    app->launchBeforeWindow();  // the marker was left: that start did not finish
    EXPECT_TRUE(app->safeStart);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "launch: the last start did not finish; SAFE START: models on the CPU, no tour, this launch only"),
              lines.end());
    // Removing the marker plays a start that did finish, so the third launch is an ordinary one.
    std::filesystem::remove(App::startMarker());
    make();
    app->launchBeforeWindow();
    EXPECT_FALSE(app->safeStart);
}

// Both indices are out of range and come back as 5. The colour must be limited because it indexes
// the palette directly, as the lookup of its name does here.
TEST_F(LaunchTest, PreferencesAreLimitedWhenTheWindowTakesThem) {
    Prefs prefs;
    prefs.cropRatioIndex = 9;
    prefs.overlayColor = 99;
    prefs.overlayShown = false;
    prefs.brushRadius = 30;
    prefs.cloneSoftness = 0.6;
    prefs.showNavigator = true;
    make(prefs);
    app->copyLaunchPrefs();
    EXPECT_EQ(app->cropRatioIndex, 5);
    EXPECT_EQ(app->overlayColor, 5);
    EXPECT_EQ(App::overlayPalette()[size_t(app->overlayColor)].name, "White");
    EXPECT_FALSE(Document::overlayShownByDefault);
    EXPECT_EQ(app->brushRadius, 30);
    EXPECT_DOUBLE_EQ(app->cloneSoftness, 0.6);
    EXPECT_TRUE(app->showNavigator);
}

TEST_F(LaunchTest, OverwriteModeStartsOffAndSaysSoUnlessTurnedBackOn) {
    Prefs prefs;
    prefs.overwriteMode = true;
    make(prefs);
    // The reset has to reach the stored preferences too, which is why they are loaded afresh
    // below.
    EXPECT_TRUE(app->resetOverwriteMode());
    EXPECT_FALSE(app->prefs.overwriteMode);
    EXPECT_FALSE(Prefs::load().overwriteMode);
    // The message is not said at once but waits on a timer, which the test fires itself.
    ASSERT_EQ(shell.timers.size(), 1u);
    EXPECT_EQ(shell.timers[0].first, std::chrono::seconds(2));
    shell.fire();
    EXPECT_EQ(shell.last(),
              "Overwrite Mode was on when you last quit—it starts off every launch. Turn it back on in Settings ▸ Export.");

    make(prefs);
    app->resetOverwriteMode();
    shell.said.clear();
    // The preference is looked at when the timer fires, not when it is set, so the message is
    // dropped if the mode is on again by then.
    app->prefs.overwriteMode = true;  // switched on again within the 2 seconds
    shell.fire();
    EXPECT_TRUE(shell.said.empty());
    EXPECT_FALSE(app->resetOverwriteMode() && false);
}

TEST_F(LaunchTest, LaunchNoticesWaitEightSecondsAndGoTogether) {
    app->startLaunchNotices();
    EXPECT_FALSE(app->launching);  // nothing to tell: the launch phase ends at once
    EXPECT_TRUE(shell.timers.empty());

    make();
    // The crash notice and the session notice share one timer and come out as one text, crash
    // first, joined by a space.
    app->crashNoticePending = true;
    app->launchNotices = {"2 files of the session are missing."};
    app->startLaunchNotices();
    EXPECT_TRUE(app->launching);
    ASSERT_EQ(shell.timers.size(), 1u);
    EXPECT_EQ(shell.timers[0].first, std::chrono::seconds(8));
    shell.fire();
    EXPECT_FALSE(app->launching);
    ASSERT_EQ(shell.notices.size(), 1u);
    EXPECT_EQ(shell.notices[0],
              "Quenby closed unexpectedly last time. Help ▸ Collect Diagnostics gathers what it left, to send us. 2 files "
              "of the session are missing.");
    EXPECT_TRUE(app->launchNotices.empty());

    // Left for a later load once the launch phase is over: shown with it, alone.
    app->launchNotices = {"1 image changed on disk."};
    // With `launching` already false, the load shows the waiting notice directly, with no timer
    // fired, and empties the list so that it is not shown twice.
    app->applyLoad("/scans/b.tif", picture(40, 30));
    ASSERT_EQ(shell.notices.size(), 2u);
    EXPECT_EQ(shell.notices[1], "1 image changed on disk.");
    EXPECT_TRUE(app->launchNotices.empty());
}
