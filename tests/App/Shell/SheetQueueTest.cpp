// Sheets one at a time, in turn; the terms gate holds the others back and covers what is up.

#include <gtest/gtest.h>

#include "App/Shell/SheetQueue.h"

namespace {

// A queue is wired to callbacks that log each show, hide and settled event with the sheet's id, so
// a test can compare the whole sequence. One sheet is up at a time, and closing or withdrawing it
// brings up the next. The terms gate covers the sheet that is up and defers later ones until the
// terms are accepted. Ids count up from 1 in a new queue, which is why the expected events can
// name them.
struct Recorder {
    std::vector<std::string> events;
    // The callbacks hold this object's address, so a Recorder must not be copied or moved. The
    // events are declared first, so they exist before the queue that writes to them and outlive
    // it.
    SheetQueue queue{SheetQueue::Host{
        [this](SheetQueue::Id id) { events.push_back("show " + std::to_string(id)); },
        [this](SheetQueue::Id id) { events.push_back("hide " + std::to_string(id)); },
        [this](SheetQueue::Id id) { events.push_back("settled " + std::to_string(id)); },
    }};
    SheetQueue::Id present() {
        const auto id = queue.newId();
        queue.present(id);
        return id;
    }
};

using Events = std::vector<std::string>;

TEST(SheetQueue, ASheetAskedForWhileAnotherIsUpWaitsItsTurn) {
    Recorder r;
    const auto a = r.present();
    const auto b = r.present();
    const auto c = r.present();
    EXPECT_EQ(r.queue.current(), a);
    EXPECT_EQ(r.queue.waitingCount(), 2u);
    r.queue.close();
    EXPECT_EQ(r.queue.current(), b);
    r.queue.close();
    r.queue.close();
    EXPECT_FALSE(r.queue.sheetOpen());
    // Settled comes once, after the last sheet is hidden with none waiting, and not between
    // sheets.
    EXPECT_EQ(r.events, (Events{"show 1", "hide 1", "show 2", "hide 2", "show 3", "hide 3", "settled 3"}));
    (void)c;
}

TEST(SheetQueue, AWithdrawnSheetLeavesTheLineOrMakesWayForTheNext) {
    Recorder r;
    const auto a = r.present();
    const auto b = r.present();
    const auto c = r.present();
    r.queue.setDefault(b, [] {});
    EXPECT_TRUE(r.queue.withdraw(b));  // waiting: dropped, never shown
    EXPECT_EQ(r.queue.waitingCount(), 1u);
    EXPECT_TRUE(r.queue.withdraw(a));  // up: closed, the next comes up
    EXPECT_EQ(r.queue.current(), c);
    EXPECT_FALSE(r.queue.withdraw(a));
    EXPECT_FALSE(r.queue.withdraw(b));
    // Withdrawing a waiting sheet still reports a hide, though it was never shown. There is no
    // settled event, because the third sheet is still up.
    EXPECT_EQ(r.events, (Events{"show 1", "hide 2", "hide 1", "show 3"}));
}

TEST(SheetQueue, EnterRunsTheDefaultOfTheSheetThatIsUpOnly) {
    Recorder r;
    std::vector<std::string> ran;
    const auto a = r.present();
    r.queue.setDefault(a, [&] { ran.push_back("a"); });
    const auto b = r.present();
    r.queue.setDefault(b, [&] { ran.push_back("b"); });  // b waits; Enter still presses a's button
    r.queue.defaultAction()();
    r.queue.close();
    r.queue.defaultAction()();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    r.queue.close();
    // With no sheet up the returned function is empty, so a caller has to test it before calling
    // it.
    EXPECT_FALSE(r.queue.defaultAction());
}

TEST(SheetQueue, TheGateCoversAnOpenSheetAndHoldsBackNewOnesUntilAccepted) {
    Recorder r;
    std::vector<std::string> ran;
    const auto question = r.present();
    const auto gate = r.queue.newId();
    // This step is handed over before the gate is up, and still it waits for the acceptance.
    r.queue.deferUntilTerms([&] { ran.push_back("after-terms step"); });
    r.queue.presentGate(gate);
    EXPECT_TRUE(r.queue.termsGateUp());
    EXPECT_EQ(r.queue.current(), gate);

    const auto later = r.present();  // deferred, not queued
    r.queue.deferUntilTerms([&] { ran.push_back("notices"); });
    r.queue.close();  // Escape or a click on the backdrop cannot dismiss the gate
    EXPECT_EQ(r.queue.current(), gate);
    // The one waiting is the covered question; the later sheet is held apart until the terms are
    // accepted.
    EXPECT_EQ(r.queue.waitingCount(), 1u);

    r.queue.acceptTerms();
    EXPECT_FALSE(r.queue.termsGateUp());
    EXPECT_EQ(r.queue.current(), question);  // the covered sheet comes back first
    EXPECT_EQ(ran, (std::vector<std::string>{"after-terms step", "notices"}));
    r.queue.close();
    EXPECT_EQ(r.queue.current(), later);
    r.queue.close();
    // The question is shown twice: the gate hides it (hide 1, show 2), and acceptance brings it
    // back (hide 2, show 1). Only then does the later sheet get its turn.
    EXPECT_EQ(r.events, (Events{"show 1", "hide 1", "show 2", "hide 2", "show 1", "hide 1", "show 3", "hide 3",
                                "settled 3"}));
}

TEST(SheetQueue, SheetsDeferredByTheGateComeUpInRequestOrderEachInTurn) {
    Recorder r;
    const auto gate = r.queue.newId();
    r.queue.presentGate(gate);
    const auto first = r.present();
    const auto second = r.present();
    r.queue.acceptTerms();
    // Nothing was covered this time, so the first deferred sheet comes up at once and the second
    // waits for it to close.
    EXPECT_EQ(r.queue.current(), first);
    r.queue.close();
    EXPECT_EQ(r.queue.current(), second);
}

}  // namespace
