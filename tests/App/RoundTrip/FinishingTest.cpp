// How a round trip ends: the status after a return, Cancel Round Trip and its question, the
// quit that is the host's done-signal (through the quit guard), and a session set aside and
// brought back.

#include "RoundTripFixtures.h"

using namespace RoundTripFixtures;

namespace {

// Brings a hand-off to a chosen point and then ends it. Quits and questions are recorded by the
// fixture, so a test can tell whether the app would have left, what it asked first and what the
// status said.
class Finishing : public RoundTripTest {
protected:
    // Frames handed over and returned by writing their stamp as a return would.
    std::vector<std::string> frames(int n, int returned) {
        std::vector<std::string> out;
        // The names follow the index, so the messages can be foretold: with n = 5 and returned =
        // 2, f2.tif to f4.tif are still open.
        for (int i = 0; i < n; ++i) out.push_back(scan("f" + std::to_string(i) + ".tif"));
        handOver(out);
        for (int i = 0; i < returned; ++i) app_->exporter.noteReturned(out[size_t(i)], out[size_t(i)]);
        return out;
    }
    bool exited() const { return rec_.called("exit:0"); }
};

}  // namespace

TEST_F(Finishing, TheLastFrameBackQuitsWithoutWritingTheSession) {
    frames(2, 2);
    // The quit has to respect this, hence the check below that no session.json appeared.
    app_->persistSession = false;
    app_->exporter.afterReturn({{"", "f1.tif"}});
    EXPECT_TRUE(exited());
    EXPECT_TRUE(logHas(log_, "handoff: returned f1.tif to lightroom; every frame handed over is back; its window was not "
                             "found; quitting (the done-signal)"));
    EXPECT_FALSE(fs::exists(SavedEdits::editsDir() / "session.json"));
}

TEST_F(Finishing, TheQuitAsksFirstWhenHealsWouldBeLost) {
    frames(1, 1);
    // One queued heal is enough to make the quit guard ask.
    app_->healQueue.push_back(App::HealJob{});
    // Without a prepared answer the question stays pending, so the test can look at the state
    // before replying through the stored callback.
    rec_.answer.reset();
    app_->exporter.afterReturn({{"", "f0.tif"}});
    EXPECT_FALSE(exited());
    ASSERT_EQ(rec_.titles, std::vector<std::string>{"Quenby is still healing."});
    rec_.pending.front()(1);  // Quit Anyway
    EXPECT_TRUE(exited());
}

TEST_F(Finishing, TheStatusSaysWhyQuenbyStayedOpen) {
    // One hand-off and the status it must lead to: n frames, of which the first few are returned,
    // the closing preference, and whether an unrelated image is open too.
    struct Case {
        int n, returned;
        bool closeAfter, other;
        std::string said;
        size_t sent = 1;  // one file is named, more are counted
    };
    // At most three open frames are named. With 9 handed over and 3 returned, six remain: f3 to f5
    // by name and "3 more". When other work is open, the closing preference decides between the
    // long reason and the short "kept open".
    const std::vector<Case> cases = {
        {2, 2, false, false, "Saved x\u2014every image handed over is back. Close after Save & Return is off, so Quenby stayed open."},
        {2, 2, true, true, "Saved x\u2014your other work is open, so Quenby stayed running."},
        {2, 2, false, true, "Saved x\u2014kept open."},
        {5, 2, true, false, "Saved x\u2014still open: f2.tif, f3.tif, f4.tif. Save & Return each, or use Auto-clean."},
        {9, 3, true, false, "Saved x\u2014still open: f3.tif, f4.tif, f5.tif and 3 more. Save & Return each, or use Auto-clean."},
        {2, 1, true, false, "Saved x\u2014still open: f1.tif. Save & Return it too, or use Auto-clean."},
        {2, 2, false, true, "Saved 2 images\u2014kept open.", 2},
        {9, 3, true, false, "Saved 3 images\u2014still open: f3.tif, f4.tif, f5.tif and 3 more. Save & Return each, or use Auto-clean.", 3},
    };
    for (const auto& c : cases) {
        // Tables, strip and returned work outlive a case, and frames() reuses the same names, so a
        // frame returned in one case would count as returned in the next.
        Handoff::resetForTests();
        app_->filmstrip.strip.clear();
        app_->exporter.returnedWork.clear();
        app_->prefs.closeAfterSaveBack = c.closeAfter;
        frames(c.n, c.returned);
        // In the strip but in no hand-off, which is what makes it other work.
        if (c.other) app_->filmstrip.strip.push_back(entryFor(scan("other.tif", 12, 10, false, false)));
        app_->exporter.afterReturn(std::vector<Export::Returned>(c.sent, Export::Returned{"", "x"}));
        EXPECT_EQ(app_->statusSaid, c.said);
        EXPECT_FALSE(exited());
    }
}

TEST_F(Finishing, CancelAsksOnlyAboutUnsentWorkAndOnlyUntilTold) {
    const auto f = frames(3, 0);
    rec_.answer.reset();
    app_->exporter.cancelRoundTrip();  // nothing unsent: no question
    EXPECT_TRUE(rec_.titles.empty());
    EXPECT_TRUE(exited());
    EXPECT_TRUE(logHas(log_, "handoff: Cancel Round Trip, 3 frame(s) handed over, 0 repaired and not sent"));

    // Forgets the exit just recorded, so that the checks below see new ones.
    rec_.calls.clear();
    // Gives one of the three frames a repair that was not sent, which is what makes the next
    // cancel ask.
    repair(f[1], 12, 10, 1, 30);
    app_->exporter.cancelRoundTrip();
    ASSERT_EQ(rec_.messages.size(), 1u);
    EXPECT_EQ(rec_.messages[0],
              "1 image with marks or repairs has not been sent back. Nothing will be sent back to the editor.");
    ASSERT_EQ(pendingRemember_.size(), 1u);
    pendingRemember_[0](1, true);  // Keep Working: the box does nothing then
    EXPECT_FALSE(exited());
    // Asks again, which shows that the ticked box was not remembered along with Keep Working.
    app_->exporter.cancelRoundTrip();
    // Going ahead with the box ticked is remembered: the third cancel leaves the message count at
    // 2 and quits at once.
    pendingRemember_[1](0, true);
    EXPECT_TRUE(exited());
    rec_.calls.clear();
    app_->exporter.cancelRoundTrip();  // no question any more
    EXPECT_EQ(rec_.messages.size(), 2u);
    EXPECT_TRUE(exited());
    EXPECT_TRUE(SavedEdits::hasPayload(f[1], "repair"));  // a cancel deletes nothing
}

TEST_F(Finishing, ASessionSetAsideComesBackInsteadOfAQuit) {
    const std::string a = scan("mine-a.tif"), b = scan("mine-b.tif");
    app_->reopen(b);
    app_->exporter.setAsideSessionForRoundTrip();
    EXPECT_TRUE(app_->exporter.sessionSetAsideByRoundTrip);
    // While this is off, the emptied strip and the host's frames are not saved as the user's
    // session.
    EXPECT_FALSE(app_->persistSession);
    EXPECT_TRUE(app_->filmstrip.strip.empty());
    EXPECT_FALSE(app_->doc);
    app_->exporter.setAsideSessionForRoundTrip();  // a second hand-off sets nothing aside again
    EXPECT_TRUE(app_->exporter.sessionSetAsideByRoundTrip);

    const auto f = frames(1, 1);
    // Supplies the session directly, with b as the open image. The paths are captured by value, so
    // the callback does not depend on the locals.
    app_->exporter.readSetAsideSession = [a, b] {
        return Export::SetAsideSession{{entryFor(a), entryFor(b)}, b};
    };
    app_->exporter.finishRoundTrip({{"", "f0.tif"}}, false);
    EXPECT_FALSE(exited());
    EXPECT_EQ(app_->statusSaid, "Returned f0.tif to Lightroom. Your session is back.");
    ASSERT_EQ(app_->filmstrip.strip.size(), 2u);
    ASSERT_TRUE(app_->doc);
    // The second entry, not the first, so this tells a restored selection from a strip that just
    // opens at its start.
    EXPECT_EQ(app_->doc->path, b);
    EXPECT_TRUE(app_->persistSession);
}

TEST_F(Finishing, NoSessionToBringBackLeavesTheWindowEmptyAndSaysSo) {
    const std::string a = scan("mine.tif");
    app_->exporter.setAsideSessionForRoundTrip();
    frames(1, 1);
    // An empty list together with the canceled flag selects the "nothing sent back" wording; the
    // test above passes a returned file and false.
    app_->exporter.finishRoundTrip({}, true);
    EXPECT_EQ(app_->statusSaid, "Round trip canceled; nothing sent back to Lightroom. No earlier session to bring "
                                "back\u2014File \u25b8 Open Recent Session lists the archive.");
    EXPECT_TRUE(app_->filmstrip.strip.empty());
    EXPECT_TRUE(logHas(log_, "handoff: no session on disk to bring back (-1 record(s))"));
}

TEST_F(Finishing, PhotoshopFilesItDidNotTakeBackAreNamed) {
    const std::string a = scan("ps.tif");
    // The sidecar has the frame's name with a json extension and lies in the same folder.
    TestSupport::writeText(scans_ / "ps.json", R"({"app":"photoshop","doc":"ps.psd"})");
    app_->exporter.takeHandOff({a}, std::nullopt);
    const auto note = app_->exporter.handBackToPhotoshop({a});
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "Photoshop didn't take ps.tif back\u2014the repaired file is at " + a);
    // The sidecar goes even though the file was not taken back, so a later opening of the scan
    // finds no claim.
    EXPECT_FALSE(fs::exists(scans_ / "ps.json"));
}
