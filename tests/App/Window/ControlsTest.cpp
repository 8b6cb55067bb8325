// How the window's own controls behave: the accent slider under the pointer, check boxes and
// radio buttons, section headers that remember their state, question sheets answered in turn,
// and busy rows that linger.

#include <map>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "App/Panels/Blocks.h"
#include "App/Window/BusyRow.h"
#include "App/Controls/Controls.h"
#include "App/Controls/Pal.h"
#include "App/Window/Sheets.h"
#include "support/QtTestApp.h"

using namespace UI;
using namespace std::chrono_literals;

namespace {

// Shows single controls in small windows of their own, with no main window or application object.
// The positions clicked in the tests rest on the exact widths given to place().
class WindowControls : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: no widget can be made before the application object exists.
        TestSupport::qtApp();
        Pal::use("safelight");
    }

    // A shown window of the given width holding `element`.
    template <class T>
    T* place(T* element, int width, int height = 40) {
        // The window is 20 wider than the element, and the element is pinned to the top left.
        // Stretched to the window, it would be wider than asked and the pointer positions in the
        // tests would be off.
        auto* root = new Grid;
        root->add(element);
        element->setWidth(width);
        element->setHorizontalAlignment(Align::start);
        element->setVerticalAlignment(Align::start);
        root->resize(width + 20, height);
        root->show();
        TestSupport::pump();
        // The fixture keeps the window until the test is over; the pointer returned is for use
        // only and must not be deleted.
        roots_.emplace_back(root);
        return element;
    }

    std::vector<std::unique_ptr<Grid>> roots_;
};

TEST_F(WindowControls, SliderPressesSnapAndClampAndNarrowSlidersIgnoreThePointer) {
    // The knob is 12 wide and its middle travels from 6 to 206, so 200 px stand for the range 0 to
    // 1.
    auto* slider = place(new AccentSlider, 212);
    slider->stepFrequency = 0.05;
    std::vector<bool> drags;
    slider->onDrag = [&](bool d) { drags.push_back(d); };
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(106, 9));  // the exact middle of 6..206
    EXPECT_DOUBLE_EQ(slider->value(), 0.5);
    // Left of the track's start at 6, so the value is held at the minimum.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(2, 9));
    EXPECT_DOUBLE_EQ(slider->value(), 0.0);
    EXPECT_EQ(drags, (std::vector<bool>{true, false, true, false}));

    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(50, 9));
    // Past the right end of both track and widget: the drag goes on while the button is held, and
    // the value stops at the maximum.
    QTest::mouseMove(slider, QPoint(300, 9));
    EXPECT_TRUE(slider->dragging());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(300, 9));
    EXPECT_DOUBLE_EQ(slider->value(), 1.0);
    EXPECT_FALSE(slider->dragging());

    // As wide as the knob itself, which leaves a track of 12 - 12 = 0 px. A position cannot be
    // turned into a value there, so the press must change nothing.
    auto* narrow = place(new AccentSlider, 12);
    narrow->setValue(0.25);
    QTest::mouseClick(narrow, Qt::LeftButton, {}, QPoint(11, 9));
    EXPECT_DOUBLE_EQ(narrow->value(), 0.25);
}

// A press on the knob takes it where it is, and a drag moves the value by the pointer's travel:
// over the track's own width by default, over `dragSpan` when that is wider (Exposure's 10 EV in
// a 100 px track), ten times finer with Shift held.
TEST_F(WindowControls, ADragMovesByItsTravelAndASpanMakesItFiner) {
    const struct {
        double span;
        Qt::KeyboardModifiers held;
        // The range is 10. Over the 100 px track, 8 px give 8 / 100 * 10 = 0.8; over a span of 400
        // they give 0.2. Shift divides each by ten.
        double after8px;
    } cases[] = {{0, {}, 0.8}, {400, {}, 0.2}, {400, Qt::ShiftModifier, 0.02}, {0, Qt::ShiftModifier, 0.08}};
    for (const auto& c : cases) {
        auto* slider = place(new AccentSlider, 112);  // a 100 px track
        slider->setMinimum(-5);
        slider->setMaximum(5);
        slider->stepFrequency = 0.01;
        slider->dragSpan = c.span;
        // (0 - -5) / 10 is half of the 100 px track, plus the 6 px before it.
        slider->setValue(0.0);  // the knob's middle at 56
        QTest::mousePress(slider, Qt::LeftButton, c.held, QPoint(60, 9));
        EXPECT_DOUBLE_EQ(slider->value(), 0.0) << "a press 4 px off the knob's middle";
        QTest::mouseMove(slider, QPoint(68, 9));
        // QTest's own move takes no modifiers, so a second move to the same spot is built by hand
        // with the button and Shift. The value checked is the one after this event.
        QMouseEvent move(QEvent::MouseMove, QPointF(68, 9), slider->mapToGlobal(QPointF(68, 9)), Qt::NoButton,
                         Qt::LeftButton, c.held);
        QApplication::sendEvent(slider, &move);
        EXPECT_NEAR(slider->value(), c.after8px, 1e-9) << "span " << c.span << ", shift " << bool(c.held);
        // Released without modifiers: a held one would stay in the toolkit's state for later tests.
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(68, 9));
    }
}

TEST_F(WindowControls, AssignedValuesAreStoredAsGivenAndOnlyChangesRunTheHandlers) {
    auto* slider = place(new AccentSlider, 200);
    int runs = 0;
    slider->handlers.push_back([&] { ++runs; });
    slider->setValue(2);  // beyond the maximum: kept, drawn at the right end
    EXPECT_DOUBLE_EQ(slider->value(), 2);
    EXPECT_EQ(runs, 1);
    TestSupport::pump();
    // The knob's left edge at the far right of the widget, 188, though the value stored is twice
    // the maximum.
    EXPECT_EQ(slider->knob->x(), 200 - 12);
    // The same value again is no change, so the count of runs stays at 1.
    slider->setValue(2);
    EXPECT_EQ(runs, 1);

    auto* unsized = new AccentSlider;  // never laid out: nothing is drawn
    unsized->setValue(0.7);
    EXPECT_EQ(unsized->knob->elementMargin().left, 0);
    // Deleted by hand because it was never placed in a window that would own it.
    delete unsized;
}

TEST_F(WindowControls, ANeutralValueFillsFromTheTickEitherWay) {
    auto* slider = place(new AccentSlider, 212);
    // The maximum stays at its default of 1, so the range is 2 over 200 px, 100 px to the unit,
    // and the neutral 0 lies at 6 + 100 = 106.
    slider->setMinimum(-1);
    slider->setNeutral(0.0);
    slider->setValue(0.5);
    TestSupport::pump();
    // 0.5 lies at 156, so the fill runs from the tick at 106 for 50 px. For -0.5 the knob is at 56
    // and the fill starts there, ending at the tick.
    EXPECT_EQ(slider->fill->x(), 106);
    EXPECT_EQ(slider->fill->width(), 50);
    EXPECT_EQ(slider->tick->x(), 106);  // 105.5 rounded
    slider->setValue(-0.5);
    TestSupport::pump();
    EXPECT_EQ(slider->fill->x(), 56);
    EXPECT_EQ(slider->fill->width(), 50);
    EXPECT_EQ(slider->tick->x(), 106);
}

TEST_F(WindowControls, ASliderAtEitherEndStillLetsItsPanelNarrow) {
    // Its knob and fill must not hold it at the width it was drawn at (a panel of longer texts
    // would otherwise never come back).
    for (double value : {0.0, 1.0}) {
        auto root = std::make_unique<Grid>();
        // Given no width, unlike in place(), so that it follows the window when that narrows.
        auto* slider = new AccentSlider;
        root->add(slider);
        root->resize(300, 40);
        root->show();
        TestSupport::pump();
        slider->setValue(value);
        TestSupport::pump();
        root->resize(160, 40);
        TestSupport::pump();
        EXPECT_EQ(slider->asWidget()->width(), 160) << value;
        // The knob has to move with the narrower track: at the maximum its left edge goes to 148.
        EXPECT_EQ(slider->knob->x(), value == 0 ? 0 : 160 - 12) << value;
    }
}

TEST_F(WindowControls, ChecksFlipRadiosOnlySelectAndDisabledChecksIgnoreTaps) {
    auto* check = place(new MacCheck("Show marks", false, 11.5, false), 160);
    std::vector<bool> told;
    check->onToggle = [&](bool on) { told.push_back(on); };
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 8));
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    // `enabled` stops taps, not the owner: isChecked can still be assigned, but that neither
    // redraws the box nor runs onToggle, hence the redraw() below and the count that stays at 2.
    check->enabled = false;
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_FALSE(check->isChecked);
    check->isChecked = true;  // the owner may still tick it
    check->redraw();
    EXPECT_EQ(told.size(), 2u);
    EXPECT_TRUE(check->mark->isVisible());

    auto* radio = place(new MacCheck("Neutral", true, 11.5, true), 160);
    int radioTold = 0;
    radio->onToggle = [&](bool) { ++radioTold; };
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(radio->isChecked);
    // A radio button that is already on stays on and reports nothing, since nothing was chosen
    // anew.
    EXPECT_EQ(radioTold, 0);
}

TEST_F(WindowControls, HeadersOpenByTheirStoredStateAndStoreEveryToggle) {
    std::map<std::string, bool> folds{{"EXPORT", false}};
    std::vector<std::string> toggled;
    UI::TextBlock* toneNote = nullptr;
    // The four callbacks read a stored state, store a new one, hand over a header's note and
    // report a toggle. The map stands in for the settings.
    Panels::Builder builder(Panels::HeaderHost{
        [&](const std::string& t) -> std::optional<bool> {
            auto it = folds.find(t);
            // No entry gives nullopt, and the header then follows the `open` argument; TONE takes
            // this path.
            return it == folds.end() ? std::nullopt : std::optional<bool>(it->second);
        },
        [&](const std::string& t, bool open) { folds[t] = open; },
        [&](const std::string& t, UI::TextBlock* note, bool open) {
            if (t == "TONE" && open) toneNote = note;
        },
        [&](const std::string& t, bool open) { toggled.push_back(t + (open ? " open" : " closed")); },
    });
    auto* stack = new StackPanel;
    auto* exportBody = new TextBlock("body");
    auto* exportHeader = builder.header("EXPORT", 10, 80, exportBody, true);
    auto* toneBody = new TextBlock("tone");
    auto* toneHeader = builder.header("TONE", 10, 0, toneBody, true);
    for (Element* e : std::initializer_list<Element*>{exportHeader, exportBody, toneHeader, toneBody}) stack->add(e);
    place(stack, 200, 120);
    EXPECT_FALSE(exportBody->isVisible());  // the stored state wins over `open`
    EXPECT_TRUE(toneBody->isVisible());
    EXPECT_NE(toneNote, nullptr);
    EXPECT_EQ(exportHeader->accessibleName(), "Export");
    EXPECT_EQ(exportHeader->accessibleDescription(), "collapsed");
    QTest::mouseClick(exportHeader, Qt::LeftButton);
    EXPECT_TRUE(exportBody->isVisible());
    EXPECT_TRUE(folds["EXPORT"]);
    EXPECT_EQ(exportHeader->accessibleDescription(), "expanded");
    QTest::mouseClick(toneHeader, Qt::LeftButton);
    EXPECT_FALSE(folds["TONE"]);
    // Reported in click order, one for each toggle. The states applied while the headers were
    // built are not reported.
    EXPECT_EQ(toggled, (std::vector<std::string>{"EXPORT open", "TONE closed"}));
}

// Adds a root grid with a menu bar and the sheets shown over it. Tests reach into a sheet through
// its child widgets, so they depend on the order in which a sheet is put together.
class SheetsView : public WindowControls {
protected:
    void SetUp() override {
        // Not run by itself, since this override replaces it; the application object and the
        // palette come from there.
        WindowControls::SetUp();
        root = new Grid;
        root->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
        menu = new MenuBar;
        root->add(menu, 0, 0);
        root->resize(800, 500);
        root->show();
        sheets = std::make_unique<Sheets>(Sheets::Host{root, menu, [this] { ++mainFocused; }}, builder);
    }
    void TearDown() override {
        // Before the root, because the sheets were given pointers to the root and its menu.
        sheets.reset();
        delete root;
    }
    // Presses button `index` of the question that is up.
    void press(int index) {
        Grid* layer = sheets->sheetLayer();
        // A failure here ends press() but not the test that called it.
        ASSERT_NE(layer, nullptr);
        // The layer holds the dimmed area first and the card second, and the card's stack ends
        // with the button row. The casts are unchecked, so a change to that layout must be
        // followed here.
        auto* card = static_cast<Border*>(layer->children()[1]);
        auto* stack = static_cast<StackPanel*>(card->child());
        auto* row = static_cast<StackPanel*>(stack->children().back());
        QTest::mouseClick(static_cast<Button*>(row->children()[size_t(index)]), Qt::LeftButton);
    }

    Panels::Builder builder;
    Grid* root = nullptr;
    MenuBar* menu = nullptr;
    std::unique_ptr<Sheets> sheets;
    int mainFocused = 0;
};

TEST_F(SheetsView, ButtonRowsLieSideBySideBelowFiftySixCharacters) {
    // The sum is the labels' characters plus 4 for each button: 12 + 11 + 8 = 31. With three
    // buttons, 26 + 11 + 6 + 12 = 55 still fits, and one more letter does not.
    EXPECT_TRUE(Sheets::buttonsSideBySide({"Keep Running", "Quit Anyway"}));                             // 31
    EXPECT_TRUE(Sheets::buttonsSideBySide({"Commit for Training & Quit", "Quit Anyway", "Cancel"}));     // 55
    EXPECT_FALSE(Sheets::buttonsSideBySide({"Commit for Training & Quit", "Quit Anyway", "Cancels"}));   // 56
    EXPECT_TRUE(Sheets::buttonsSideBySide({"Start—Overwrite Originals", "Cancel"}));  // the dash is one character
}

TEST_F(SheetsView, AnAnswerArrivesAfterTheSheetClosedWithTheCheckBoxState) {
    std::vector<std::pair<int, bool>> answers;
    // Starts as true, so the check at the end holds only if the callback ran and found the sheet
    // closed.
    bool openWhenAnswered = true;
    sheets->ask("Replace it?", "There is no undo.", {"Replace", "Cancel"}, std::string("Don't ask again"),
                [&](int i, bool ticked) {
                    answers.emplace_back(i, ticked);
                    openWhenAnswered = sheets->sheetOpen();
                });
    TestSupport::pump();
    EXPECT_FALSE(menu->isEnabled());
    auto* card = static_cast<Border*>(sheets->sheetLayer()->children()[1]);
    // Third in the stack, after the title and the message.
    auto* check = static_cast<MacCheck*>(static_cast<StackPanel*>(card->child())->children()[2]);
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 8));
    press(0);
    EXPECT_FALSE(sheets->sheetOpen());
    EXPECT_TRUE(answers.empty());  // not yet: a later turn of the queue
    TestSupport::pump();
    EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{0, true}}));
    EXPECT_FALSE(openWhenAnswered);
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_EQ(mainFocused, 1);
}

TEST_F(SheetsView, QuestionsAskedTogetherAreEachAnsweredInTurn) {
    std::vector<std::string> answers;
    sheets->ask("First?", "", {"Yes", "No"}, [&](int i) { answers.push_back("first " + std::to_string(i)); });
    sheets->ask("Second?", "", {"Yes", "No"}, [&](int i) { answers.push_back("second " + std::to_string(i)); });
    sheets->ask("Third?", "", {"OK"}, [&](int i) { answers.push_back("third " + std::to_string(i)); });
    TestSupport::pump();
    // Index 1 is "No" of the first question; the others wait in a queue, and the pump after this
    // press brings up the second.
    press(1);
    TestSupport::pump();
    EXPECT_TRUE(sheets->sheetOpen());
    sheets->sheetDefault()();  // Enter presses the first button of the second question
    TestSupport::pump();
    // A press on the dimmed area dismisses the third without an answer.
    QTest::mouseClick(static_cast<Grid*>(sheets->sheetLayer()->children()[0]), Qt::LeftButton, {}, QPoint(5, 250));
    TestSupport::pump();
    EXPECT_FALSE(sheets->sheetOpen());
    // The third question has no entry: dismissing a sheet runs no callback, so a caller must not
    // count on being answered.
    EXPECT_EQ(answers, (std::vector<std::string>{"first 1", "second 0"}));
}

TEST_F(SheetsView, ASheetForAnotherGridGoesThereAndGivesItTheFocusBack) {
    auto* hotRoot = new Grid;
    hotRoot->setRows({GridLength::Star()});
    hotRoot->resize(400, 300);
    hotRoot->show();
    // Holds for the next sheet alone: it is cleared once that sheet is up, and later ones go to
    // the main root again.
    sheets->sheetTarget = hotRoot;
    auto* content = new TextBlock("Remove the originals?");
    sheets->presentSheet(content, 460, false);
    TestSupport::pump();
    EXPECT_TRUE(sheets->sheetInHot());
    EXPECT_EQ(sheets->sheetLayer()->parentWidget(), hotRoot);
    EXPECT_TRUE(sheets->sheetTarget.isNull());
    sheets->closeSheet();
    // The main window is not given the focus, because the sheet was not over it.
    EXPECT_EQ(mainFocused, 0);
    delete hotRoot;
}

TEST_F(SheetsView, TheGateHoldsSheetsBackUntilTheTermsAreAccepted) {
    auto* gate = new TextBlock("Before you start");
    sheets->presentGate(gate, 680, true);
    bool accepted = false;
    sheets->setSheetDefault([&] {
        accepted = true;
        sheets->acceptTerms();
    });
    // Asked while the gate is up, so it has to wait; it must neither replace the gate nor be lost.
    sheets->ask("A note from Quenby", "Hello.", {"OK"}, [](int) {});
    TestSupport::pump();
    EXPECT_TRUE(sheets->termsGateUp());
    sheets->closeSheet();  // Escape cannot dismiss it
    EXPECT_TRUE(sheets->sheetOpen());
    auto* card = static_cast<Border*>(sheets->sheetLayer()->children()[1]);
    EXPECT_EQ(card->child(), gate);
    // The card may be 720 high but must leave 32 of the window's 500, so 468 it is.
    EXPECT_EQ(card->height(), std::min(720, 500 - 32));  // filled
    sheets->sheetDefault()();
    TestSupport::pump();
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(sheets->sheetOpen());
    // Fetched anew, since the earlier card belonged to the sheet that has closed. The gate's
    // pointer is just compared below, not used.
    card = static_cast<Border*>(sheets->sheetLayer()->children()[1]);
    EXPECT_NE(card->child(), gate);  // the note that waited is up now
}

TEST_F(WindowControls, ALingeringRowHidesUnlessANewRunStarts) {
    auto* stack = new StackPanel;
    auto* actions = new TextBlock("Export");
    BusyRow row(actions, [] {});
    // Row and actions share one stack: the row shows while a job runs, and the actions are
    // expected back once it has hidden.
    stack->add(row.root);
    stack->add(actions);
    place(stack, 200, 80);
    row.start("Exporting", true);
    row.linger("Exported 2 images");
    // Starts a new run before the first linger has ended; that linger's hide must then leave the
    // row alone.
    row.start("Exporting", true);
    const UI::DispatcherQueueTimer* first = row.lingerTimer();
    ASSERT_TRUE(first);
    // Waits for the timer's tick instead of a fixed time. Without it, a row still visible might
    // just mean that the hide was not yet due.
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return first->ticks() > 0; }, 5000ms)) << "the first linger's hide came due";
    EXPECT_TRUE(row.root->isVisible());
    // No run follows this time, so the row has to hide by itself.
    row.linger("Exported 4 images");
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return !row.root->isVisible(); }, 3000ms));
    EXPECT_TRUE(actions->isVisible());
}

}  // namespace
