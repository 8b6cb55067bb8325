// Application updates: the feed address and the answer to the updater's may-quit question.
// (The updater bridge itself is tested with its own signed appcasts.)

#include <gtest/gtest.h>

#include "../App/ShellFixture.h"
#include "App/App/App.h"
#include "support/TestSupport.h"

using ShellFixture::ShellTest;

// Checks two decisions around updates: which feed address is used, and whether the app may quit
// now. The address comes from environment variables that hold for one scope each, so the cases
// don't mix. The quit test first shows that an idle app agrees, then gives a fresh app one kind of
// work at a time and expects a refusal.
TEST(UpdateFeed, TheSettingWinsAndTheChannelPicksThePath) {
    TestSupport::ScopedEnv host("QUENBY_DOWNLOAD_HOST", "download.example");
    {
        TestSupport::ScopedEnv feed("QUENBY_UPDATE_FEED", std::nullopt);
        EXPECT_EQ(Support::updateFeedURL(), "https://download.example/linux/x64/appcast.xml");
    }
    {
        // An empty setting counts as none and leads back to the download host.
        TestSupport::ScopedEnv feed("QUENBY_UPDATE_FEED", "");
        EXPECT_EQ(Support::updateFeedURL(), "https://download.example/linux/x64/appcast.xml");
    }
    {
        TestSupport::ScopedEnv feed("QUENBY_UPDATE_FEED", "https://feeds.example/mine.xml");
        EXPECT_EQ(Support::updateFeedURL(), "https://feeds.example/mine.xml");
    }
    TestSupport::ScopedEnv local("QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:9");
    EXPECT_EQ(Support::updateFeedURL(), "http://127.0.0.1:9/linux/x64/appcast.xml");
}

class MayQuit : public ShellTest {};

TEST_F(MayQuit, OnlyWhenNoWorkWouldBeLost) {
    struct Case {
        const char* name;
        std::function<void(App&, ShellFixture::Shell&)> set;
    } cases[] = {
        {"a job runs", [](App& a, auto&) { a.busy = true; }},
        {"a heal runs", [](App& a, auto&) { a.healing = true; }},
        {"strokes wait to heal", [](App& a, auto&) { a.healQueue.push_back(App::HealJob{}); }},
        {"a second look is out", [](App& a, auto&) { a.looks.push_back({1, false}); }},
        {"finds wait for the stroke", [](App& a, auto&) { a.pendingFinds.push_back([] {}); }},
        {"the user paints", [](App& a, auto&) { a.painting = true; }},
        {"a detection goes on behind", [](App& a, auto&) { a.detectsBehind = 1; }},
        {"a detection runs", [](App& a, auto&) { a.detectRowLabel = "Detecting"; }},
        {"an image is repaired", [](App& a, auto&) { a.repairRowLabel = "Repairing"; }},
        {"a round trip returns", [](App& a, auto&) { a.exporter.returning = true; }},
        {"the hot folder works on a file",
         [](App&, ShellFixture::Shell& s) { s.hot = App::HotFolderWork{true, {"scan.tif"}}; }},
    };
    EXPECT_TRUE(app->mayQuitForUpdate());
    shell.hot = App::HotFolderWork{true, {}};
    EXPECT_TRUE(app->mayQuitForUpdate()) << "watching without a file in work";
    for (const Case& c : cases) {
        // A flag left over from the case before would refuse in place of the one under test. The
        // hot folder's state belongs to the shell, so it is reset by hand.
        make();
        shell.hot.reset();
        c.set(*app, shell);
        EXPECT_FALSE(app->mayQuitForUpdate()) << c.name;
    }
}

TEST_F(MayQuit, ChecksWithoutAStartedUpdaterSayItIsUnavailable) {
    // No updater starts with this key, so the check has to answer in words instead of doing
    // nothing.
    TestSupport::ScopedEnv key("QUENBY_UPDATE_KEY", "not a key");
    app->support.checkAppUpdatesNow();
    EXPECT_EQ(shell.last(), "App updates can't be checked in this build. Install the newest version with your system's package manager.");
}
