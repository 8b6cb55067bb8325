// The quit guard: the warnings about unfinished work, the questions and their answers, and the
// orderly quit, which waits for the saved edits before the process ends.

#include "ShellFixture.h"
#include "support/LogCapture.h"

using namespace ShellFixture;

using QuitGuardTest = ShellTest;

// The states are piled up on purpose: where two are set at once, the title shows which one takes
// precedence.
TEST_F(QuitGuardTest, WarningsNameTheWorkThatWouldBeCutShort) {
    EXPECT_FALSE(app->unfinishedWork());
    EXPECT_FALSE(app->hotStopWarning());
    app->detectRowLabel = "Detecting";
    EXPECT_FALSE(app->unfinishedWork());  // a detect on the open scan
    app->detectRowLabel = "Detect All";
    EXPECT_EQ(app->unfinishedWork()->title, "A batch is still running.");
    app->detectRowLabel.clear();
    app->repairRowLabel = "Repairing";
    EXPECT_EQ(app->unfinishedWork()->title, "Quenby is still repairing an image.");
    // With a document open the title names its file, without the folders; before that it could
    // only say "an image".
    open(40, 30, "/scans/roll/frame-07.tif");
    EXPECT_EQ(app->unfinishedWork()->title, "Quenby is still repairing frame-07.tif.");
    EXPECT_EQ(app->unfinishedWork()->text, "Quitting now cancels the repair. The image keeps the repair it had before.");
    // The repair label is still set here, so auto-clean outranks a plain repair.
    app->exporter.returning = app->exporter.autoCleaning = true;
    EXPECT_EQ(app->unfinishedWork()->title, "Auto-clean is still running.");
    // autoCleaning stays true from here on, yet the export and the heal below are still named as
    // themselves.
    app->exporter.returning = false;
    app->repairRowLabel.clear();
    app->exporter.barExporting = true;
    EXPECT_EQ(app->unfinishedWork()->title, "An export is still running.");
    app->exporter.barExporting = false;
    app->healQueue.push_back(App::HealJob{});
    EXPECT_EQ(app->unfinishedWork()->title, "Quenby is still healing.");

    // Two names in work give a count, a single one gives the file's name.
    shell.hot = App::HotFolderWork{true, {"a.tif", "b.tif"}};
    EXPECT_EQ(app->hotStopWarning()->text,
              "Closing Quenby stops it partway through 2 images, which are left in In as they were and repaired on the "
              "next Start.");
    shell.hot->inWork = {"a.tif"};
    EXPECT_EQ(app->hotStopWarning()->text,
              "Closing Quenby stops it partway through a.tif, which is left in In as it was and repaired on the next Start.");
}

TEST_F(QuitGuardTest, TheKeepButtonFitsTheWork) {
    struct Case {
        std::function<void(App&, Shell&)> setUp;
        const char* keep;
    };
    const Case cases[] = {
        {[](App& a, Shell&) { a.detectRowLabel = "Detect All"; }, "Keep Running"},
        {[](App& a, Shell&) { a.repairRowLabel = "Repairing"; }, "Keep Repairing"},
        {[](App&, Shell& s) { s.hot = App::HotFolderWork{true, {}}; }, "Keep Watching"},
    };
    for (const Case& c : cases) {
        // The host's callbacks hold a pointer to this same shell object, so assigning a fresh
        // Shell clears the records without breaking them. The application is then built anew,
        // because a confirmed quit would carry over into the next case.
        shell = Shell();
        make();
        c.setUp(*app, shell);
        // With no prepared answer the question stays in `pending`, and the test picks the button
        // itself by index: 0 keeps the work running, 1 quits.
        shell.answer.reset();
        EXPECT_FALSE(app->quitGuard());
        // An ASSERT, because the next steps call the pending question's callback and need it to
        // exist.
        ASSERT_EQ(shell.calls.back(), std::string("ask:") + c.keep);
        EXPECT_EQ(shell.exits, 0);
        shell.pending.back()(0);  // keep
        EXPECT_EQ(shell.exits, 0);
        EXPECT_FALSE(app->quitConfirmed);
        shell.pending.back()(1);  // quit anyway
        EXPECT_EQ(shell.exits, 1);
        EXPECT_TRUE(app->quitConfirmed);
        // Confirmed once, every later close quits at once.
        EXPECT_TRUE(app->quitGuard());
        // The guard itself asks for the exit; the fixture's exitProcess merely counts, so the test
        // goes on and the count reaches 2.
        EXPECT_EQ(shell.exits, 2);
    }
}

TEST_F(QuitGuardTest, UncommittedCorrectionsAskOnlyWhileContributing) {
    shell.uncommitted = {"/a.tif", "/b.tif", "/c.tif"};
    EXPECT_TRUE(app->quitGuard());  // contribution off: quits at once
    EXPECT_EQ(shell.exits, 1);

    shell = Shell();
    shell.uncommitted = {"/a.tif", "/b.tif", "/c.tif"};
    Prefs prefs;
    prefs.contribute = true;
    // The preferences go in when the application is made, so it starts with contribution switched
    // on.
    make(prefs);
    shell.answer.reset();
    EXPECT_FALSE(app->quitGuard());
    EXPECT_EQ(shell.titles.back(), "Quit with unfinished work?");
    EXPECT_EQ(shell.messages.back(), "3 corrected images not yet sent for training.");
    // This question has three answers: 0 commits and then quits, 2 cancels.
    shell.pending.back()(2);  // cancel
    EXPECT_EQ(shell.exits, 0);
    // A cancel confirms nothing, so the guard asks again and adds a new pending question.
    app->quitGuard();
    shell.pending.back()(0);  // commit, then quit
    // The fixture records the number of paths and calls `done` at once. The exit hangs on that
    // callback, so it follows the commit.
    EXPECT_TRUE(shell.called("commit:3"));
    EXPECT_EQ(shell.exits, 1);
}

TEST_F(QuitGuardTest, QuittingWaitsForTheSavedEditsAndRemovesTheMarker) {
    TestSupport::LogCapture log;
    open(40, 30, "/scans/q.tif");
    app->launchBeforeWindow();
    // Checked here so that the marker's absence at the end means the quit removed it, not that it
    // was never written.
    ASSERT_TRUE(std::filesystem::exists(App::startMarker()));
    // A slow write on the image's lane: the quit must not end the process under it.
    std::atomic<bool> written{false};
    // The task refers to the local `written`, so it has to finish before the test returns. If
    // quitNow came back without waiting, the 200 ms sleep would leave `written` false at the check
    // below.
    SavedEdits::onEditsLane("/scans/q.tif", [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        written = true;
    });
    // A queued heal and a running job's flag: the quit must empty the queue and signal the job.
    app->healQueue.push_back(App::HealJob{});
    app->jobCancel = std::make_shared<App::Flag>();
    app->quitNow();
    EXPECT_TRUE(written);
    EXPECT_EQ(shell.exits, 1);
    EXPECT_TRUE(app->healQueue.empty());
    EXPECT_TRUE(app->jobCancel->isSet());
    EXPECT_FALSE(std::filesystem::exists(App::startMarker()));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quit: session saved, exiting"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quit: saved edits flushed"), lines.end());
}

TEST(SettleAllEdits, GivesUpAfterItsLimit) {
    std::atomic<bool> release{false};
    // Occupies the lane until `release` is set, so the first wait can end only by its time limit.
    SavedEdits::onEditsLane("/scans/stuck.tif", [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_FALSE(SavedEdits::settleAllEdits(std::chrono::milliseconds(100)));
    // Must be set before the test ends: the lane's task refers to this local, and the second wait
    // lets the task finish while the variable still exists.
    release = true;
    EXPECT_TRUE(SavedEdits::settleAllEdits(std::chrono::seconds(5)));
}
