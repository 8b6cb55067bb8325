// The support views in the real window: the help sheet, the feedback sheet, the first-run tour
// over the sample scan, and what the user sees after a crash. Each is grabbed to a PNG in the
// build folder ("shell").

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include "App/Canvas/PictureCanvas.h"
#include "App/Shell/OpenRequest.h"
#include "Platform/Base/Paths.h"
#include "WindowFixture.h"

namespace fs = std::filesystem;
using WindowFixture::Launched;

class SupportViews : public Launched {
protected:
    // A first run: no half-finished start before it, no sessions. The detector marks what stands
    // out of its surround as a speck does, as a real one would on the sample (the fixture folder's
    // own detector is a brightness ramp that takes the sample's whole sky for a mark).
    void firstLaunch(std::vector<std::string> arguments = {}, bool accepted = true) {
        firstRun = true;
        std::error_code ec;
        fs::remove(App::startMarker(), ec);
        for (const char* folder : {"sessions", "saved"}) fs::remove_all(dataDir_ / folder, ec);
        fs::remove(dataDir_ / "session.json", ec);
        Prefs prefs;
        prefs.secondPass = false;  // the second look lands on its own time
        launch(std::move(arguments), accepted, prefs,
               [](MainWindow& m) { m.app->runs.modelFolder = TestSupport::fixture("models") / "specks"; });
    }
    // The share the window reads out ("masked 0.544%"), in per cent; -1 when there is none.
    double maskedShare() const {
        const std::string text = window->statusMasked->text();
        if (text.rfind("masked ", 0) != 0) return -1;
        return std::strtod(text.c_str() + 7, nullptr);
    }
    // Runs the window until the tour's timer has ticked `n` more times (each tick reads the
    // window and places or hides the card); with no tour up, until the window's queue and the
    // background work have settled.
    void ticks(int n) {
        if (!window->tourTimer) {
            ASSERT_TRUE(TestSupport::settle());
            return;
        }
        const uint64_t until = window->tourTimer->ticks() + uint64_t(n);
        ASSERT_TRUE(TestSupport::pumpUntil([&] { return !window->tourTimer || window->tourTimer->ticks() >= until; },
                                           std::chrono::seconds(30)));
    }
};

TEST_F(SupportViews, HelpSheetFromTheMenuAndF1) {
    launch();
    window->app->support.showHelp();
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
    window->app->support.showFeedback();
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
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->support.tourStep.has_value(); }));
    ASSERT_TRUE(waitForScan("SampleScan.jpg"));
    for (int step = 0; step < 10; ++step) {
        ASSERT_TRUE(window->app->support.tourStep);
        ASSERT_EQ(*window->app->support.tourStep, step);
        ticks(1);  // the placement tick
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
        grab("tour-" + std::to_string(step + 1) + "-" + Support::tourStepName(step));
        window->app->support.tourAdvance();
    }
    EXPECT_FALSE(window->app->support.tourStep);
    TestSupport::pump();
    EXPECT_FALSE(window->tourLayer);
    EXPECT_TRUE(window->app->prefs.hasSeenWelcome);
}

// The brush step moves on with a painted mark; its heal lays repaired pixels, and that is not
// the Apply step's answer: "Apply the repair" stays up until Apply runs.
TEST_F(SupportViews, TheApplyStepWaitsForApplyNotForTheBrushHeal) {
    firstLaunch();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->support.tourStep.has_value(); }));
    ASSERT_TRUE(waitForScan("SampleScan.jpg"));
    App& a = *window->app;
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.runs.models != nullptr; }, std::chrono::seconds(60)));
    a.support.tourEnter(2);
    a.runDetect(false);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.support.tourStep == 3; }, std::chrono::seconds(120)));
    // The sample's specks and hairs are marked, its sky and hills are not.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return maskedShare() >= 0; })) << window->statusMasked->text();
    EXPECT_GT(maskedShare(), 0.05) << window->statusMasked->text();
    EXPECT_LT(maskedShare(), 2.0) << window->statusMasked->text();
    grab("tour-sample-detected");
    a.support.tourAdvance();
    ASSERT_EQ(a.support.tourCard().title, "Fix by hand");
    a.setTool(App::Tool::brush);
    a.brushRadius = 8;
    QWidget* view = window->canvas->view->viewport();
    const Document& d = *a.doc;
    const auto at = [&](double x, double y) { return window->canvas->view->toViewport({x, y}).toPoint(); };
    const double cx = double(d.w) / 2, cy = double(d.h) / 2;
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at(cx, cy));
    for (int k = 1; k <= 8; ++k) {
        QMouseEvent move(QEvent::MouseMove, at(cx + 5 * k, cy), view->mapToGlobal(at(cx + 5 * k, cy)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at(cx + 40, cy));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.support.tourStep == 5; }, std::chrono::seconds(5)))
        << "step " << (a.support.tourStep ? *a.support.tourStep : -1) << ", marks " << a.support.tourReading().marks << " from "
        << a.support.tourBaseline.marks << ", painted " << a.doc->painted << ", sample " << a.support.isSample(a.doc->path);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.healing; }, std::chrono::seconds(60)));
    EXPECT_FALSE(a.doc->touch8->empty());  // the heal landed
    ticks(4);
    ASSERT_EQ(a.support.tourStep, 5);
    EXPECT_EQ(a.support.tourCard().title, "Apply the repair");
    grab("tour-apply-after-heal");

    // The step is under test, not the fills: the lowest sensitivity keeps the repair to a few
    // marks (the whole sample's took minutes on a busy machine).
    a.setSensitivity(1);
    a.runRepair();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !a.busy; }, std::chrono::seconds(120)));
    EXPECT_FALSE(window->sheets->sheetOpen()) << "the tour's last card asks about contributing, not a sheet now";
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.support.tourStep == 6; }, std::chrono::seconds(5))) << a.statusSaid;
    a.support.tourEnd();
}

// The last card asks whether to contribute: leaving it, ticked or not, answers the question,
// so no second one comes after the first correction. A tour skipped before it asks nothing.
TEST_F(SupportViews, LeavingTheContributeCardAnswersTheQuestion) {
    firstLaunch();
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->app->support.tourStep.has_value(); }));
    App& a = *window->app;
    a.support.tourEnter(3);
    a.support.tourEnd();  // Skip Tour on an earlier card
    EXPECT_FALSE(a.prefs.contributeAsked);
    a.openSampleScan(true);
    a.support.tourEnter(9);
    TestSupport::pump();
    grab("tour-contribute-unticked");
    a.support.tourAdvance();  // "Start Retouching", the box left unticked
    EXPECT_FALSE(a.support.tourStep);
    EXPECT_TRUE(a.prefs.contributeAsked);
    EXPECT_FALSE(a.prefs.contribute);
    EXPECT_TRUE(Prefs::load().contributeAsked);
}

// A first run with the user's own scan on the command line opens that scan, not the sample,
// and no tour card calls it a sample; with the terms still to accept, the same once accepted.
TEST_F(SupportViews, AScanNamedOnTheCommandLineIsNotTakenForTheSample) {
    const fs::path own = TestSupport::suiteHome() / "own-first-scan.png";
    WindowFixture::writeScan(own, 400, 300);
    for (const bool accepted : {true, false}) {
        firstLaunch({own.string()}, accepted);
        App& a = *window->app;
        if (!accepted) {
            ASSERT_TRUE(TestSupport::pumpUntil([&] { return window->sheets->sheetOpen(); }));
            a.acceptTerms();
        }
        ASSERT_TRUE(waitForScan(own.filename().string()));
        ticks(3);
        EXPECT_FALSE(a.support.tourStep) << (accepted ? "accepted before" : "accepted at launch");
        ASSERT_TRUE(a.doc);
        EXPECT_EQ(fs::path(a.doc->path).filename(), own.filename());
        EXPECT_FALSE(window->tourLayer);
        grab(std::string("first-run-own-scan") + (accepted ? "" : "-terms"));
        TearDown();
    }

    // A later launch names it while the tour is up on the sample: the scan opens, and the card
    // over it no longer calls it the sample.
    firstLaunch();
    App& a = *window->app;
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.support.tourStep == 0; }));
    ASSERT_TRUE(waitForScan("SampleScan.jpg"));
    ASSERT_NE(a.support.tourCard().text.find("This is a sample scan"), std::string::npos);
    ASSERT_TRUE(OpenRequest::add(Paths::dataDir(), {own.string()}, std::nullopt, own.parent_path()));
    window->takeOpenRequests();
    ASSERT_TRUE(waitForScan(own.filename().string()));
    TestSupport::pump();
    ASSERT_EQ(a.support.tourStep, 0);
    EXPECT_EQ(a.support.tourCard().text.find("sample"), std::string::npos) << a.support.tourCard().text;
    bool shown = false;
    for (auto* label : window->tourCard->asWidget()->findChildren<QLabel*>()) {
        EXPECT_EQ(label->text().toStdString().find("sample scan"), std::string::npos);
        shown = shown || label->text().toStdString().find("The next few steps") != std::string::npos;
    }
    EXPECT_TRUE(shown);
    grab("tour-welcome-over-own-scan");
    a.support.tourEnd();
}
