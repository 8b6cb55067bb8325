#pragma once

// The headless application object for the shell's tests: the document tests' recorder, with
// a clock the test moves, the keys it holds down, a sheet it can put up, and the window parts
// the application asked to refresh.

#include <set>

#include <gtest/gtest.h>

#include "../Document/DocumentFixtures.h"
#include "support/TestSupport.h"

namespace ShellFixture {

using namespace DocumentFixtures;

struct Shell : Recorder {
    App::Clock::time_point now = App::Clock::time_point() + std::chrono::hours(1);
    std::set<int> held;     // virtual keys down
    bool capsLock = false;
    bool sheetUp = false;
    int sheetDefaults = 0, sheetsClosed = 0, exits = 0;
    std::vector<App::View> refreshed;
    std::optional<App::HotFolderWork> hot;
    std::vector<std::string> uncommitted;

    App::Host shellHost() {
        App::Host h = host();
        h.now = [this] { return now; };
        h.keyDown = [this](int vk) { return held.contains(vk); };
        h.keyToggled = [this](int vk) { return vk == App::vkCapital && capsLock; };
        h.refresh = [this](App::View part) { refreshed.push_back(part); };
        h.sheetOpen = [this] { return sheetUp; };
        h.runSheetDefault = [this] { ++sheetDefaults; };
        h.closeSheet = [this] {
            ++sheetsClosed;
            sheetUp = false;
        };
        h.hotFolderWork = [this] { return hot; };
        h.uncommittedPaths = [this] { return uncommitted; };
        h.commitCorrections = [this](const std::vector<std::string>& paths, std::function<void()> done) {
            calls.push_back("commit:" + std::to_string(paths.size()));
            done();
        };
        h.exitProcess = [this](int) { ++exits; };
        return h;
    }
    void advance(double seconds) {
        now += std::chrono::duration_cast<App::Clock::duration>(std::chrono::duration<double>(seconds));
    }
};

class ShellTest : public ::testing::Test {
protected:
    std::shared_ptr<App> make(Prefs prefs = {}) {
        app = App::make(shell.shellHost(), std::move(prefs));
        return app;
    }
    void SetUp() override {
        Document::overlayShownByDefault = true;
        make();
    }
    // Saves still on the edits lanes would outlive the test's picture and application.
    void TearDown() override { EXPECT_TRUE(SavedEdits::settleAllEdits(std::chrono::seconds(10))) << "saves still running"; }

    // A document of w x h pixels opened in memory.
    Document& open(int64_t w, int64_t h, const std::string& path = "/scans/a.tif") {
        app->setDoc(std::make_shared<Document>(picture(w, h), path));
        return *app->doc;
    }

    // Presses (and, after `seconds`, releases) a key with modifiers.
    bool press(int vk, bool ctrl = false, bool shift = false, bool alt = false, bool repeat = false) {
        App::Key k{vk, ctrl, shift, alt, repeat, false};
        return app->key(k, true);
    }
    void release(int vk, bool ctrl = false, bool shift = false, bool alt = false) {
        App::Key k{vk, ctrl, shift, alt, false, false};
        app->key(k, false);
    }

    Shell shell;
    std::shared_ptr<App> app;
};

}  // namespace ShellFixture
