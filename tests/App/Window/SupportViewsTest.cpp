// The support views in the real window: the help sheet, the feedback sheet, the first-run tour
// over the sample scan, and what the user sees after a crash. Each is grabbed to a PNG in the
// build folder ("shell").

#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>

#include "WindowFixture.h"

namespace fs = std::filesystem;
using WindowFixture::Launched;

class SupportViews : public Launched {};

TEST_F(SupportViews, HelpSheetFromTheMenuAndF1) {
    launch();
    window->app->showHelp();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->sheets->sheetOpen(); }));
    grab("help");
    UI::Grid* layer = window->sheets->sheetLayer();
    ASSERT_TRUE(layer);
    // The scrolling area stays within 620 and the card within the window.
    for (auto* scroll : layer->findChildren<UI::ScrollViewer*>()) EXPECT_LE(scroll->height(), 620);
    window->sheets->closeSheet();
    TestSupport::pump();
    App::Key f1{App::vkF1};
    window->app->key(f1, true);
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return window->sheets->sheetOpen(); }));
    window->app->host.runSheetDefault();  // Close
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return !window->sheets->sheetOpen(); }));
}

TEST_F(SupportViews, FeedbackSheetSendsOnlyAMessage) {
    launch();
    window->app->showFeedback();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->sheets->sheetOpen(); }));
    grab("feedback");
    UI::Grid* layer = window->sheets->sheetLayer();
    auto areas = layer->findChildren<UI::TextArea*>();
    ASSERT_EQ(areas.size(), 1u);
    areas[0]->setText("  \n\t ");
    window->app->host.runSheetDefault();  // blank: nothing
    TestSupport::pump();
    EXPECT_TRUE(window->sheets->sheetOpen());
    areas[0]->setText("The tour card covers the Apply button.");
    grab("feedback-typed");
    window->app->host.runSheetDefault();
    // The server is away: the note is held and the user is told so.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->statusSaid.starts_with("Feedback saved"); }, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->sheets->sheetOpen(); }));
    grab("feedback-held");
}

TEST_F(SupportViews, AfterACrashTheNoticeSaysWhatToDo) {
    launch();
    window->app->crashNoticePending = true;
    window->app->showLaunchNotices();
    TestSupport::pump();
    grab("crash-notice");
    ASSERT_TRUE(window->noticeText);
    EXPECT_NE(window->noticeText->text().find("closed unexpectedly"), std::string::npos);
}

TEST_F(SupportViews, TourWalksTheWindowOnTheSample) {
    firstRun = true;
    // A first run: no half-finished start before it, no sessions.
    std::error_code ec;
    fs::remove(App::startMarker(), ec);
    for (const char* folder : {"sessions", "saved"}) fs::remove_all(dataDir_ / folder, ec);
    launch();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->tourStep.has_value(); }));
    ASSERT_TRUE(waitForScan("SampleScan.jpg"));
    for (int step = 0; step < 10; ++step) {
        ASSERT_TRUE(window->app->tourStep);
        ASSERT_EQ(*window->app->tourStep, step);
        TestSupport::pumpUntil([] { return false; }, std::chrono::milliseconds(400));  // the 0.3-second placement tick
        ASSERT_TRUE(window->tourCard);
        const QRect card = window->tourCard->asWidget()->geometry();
        const QRect root = window->rootGrid->asWidget()->rect();
        EXPECT_TRUE(root.contains(card.topLeft())) << "step " << step;
        if (UI::Element* target = window->tourTarget(step)) {
            // The card never covers the control it talks about.
            const QPoint at = target->asWidget()->mapTo(window->rootGrid.data(), QPoint(0, 0));
            const QRect ring(at, target->asWidget()->size());
            EXPECT_FALSE(card.intersects(ring)) << "step " << step;
        }
        grab("tour-" + std::to_string(step + 1) + "-" + App::tourStepName(step));
        window->app->tourAdvance();
    }
    EXPECT_FALSE(window->app->tourStep);
    TestSupport::pump();
    EXPECT_FALSE(window->tourLayer);
    EXPECT_TRUE(window->app->prefs.hasSeenWelcome);
}
