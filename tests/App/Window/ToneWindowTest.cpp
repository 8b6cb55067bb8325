// The Tone panel in the running window: the "TONE" container holds the summary lines and the
// panel, the settings' arrangement reaches its sections, and an edit reaches the summary, the
// header note, the histogram and the curves editor.

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "App/Panels/TonePanel.h"
#include "App/Window/WindowFixture.h"

using namespace WindowFixture;

namespace {

class ToneWindowTest : public Launched {
protected:
    MainWindow& open(Prefs prefs = {}) {
        writeScan(scans_ / "frame.png", 900, 600);
        MainWindow& w = launch({(scans_ / "frame.png").string()}, true, std::move(prefs));
        EXPECT_TRUE(waitForScan("frame.png"));
        return w;
    }
    // The keys of the sections in the panel, top to bottom.
    std::vector<std::string> shownSections() const {
        const TonePanel& panel = *window->tonePanel;
        std::vector<std::string> keys;
        for (UI::Element* child : panel.toneSectionPanel->children()) {
            for (const auto& [key, element] : panel.toneSections)
                if (element == child) keys.push_back(key);
        }
        return keys;
    }
    bool inside(UI::Element* outer, UI::Element* inner) const {
        return outer && inner && outer->asWidget()->isAncestorOf(inner->asWidget());
    }
    TestSupport::TempDir scans_;
};

TEST_F(ToneWindowTest, TheToneContainerHoldsThePanelAndFollowsTheArrangement) {
    Prefs prefs;
    prefs.folds["TONE"] = true;
    prefs.folds["Curves"] = true;
    MainWindow& w = open(prefs);
    ASSERT_TRUE(w.tonePanel);
    TonePanel& panel = *w.tonePanel;
    for (UI::Element* e : {static_cast<UI::Element*>(w.toneSummary.data()), static_cast<UI::Element*>(w.toneRawNote.data()),
                           static_cast<UI::Element*>(panel.tonePreviewCheck.data()),
                           static_cast<UI::Element*>(panel.toneSectionPanel.data())})
        EXPECT_TRUE(inside(w.toneContainer, e));
    EXPECT_TRUE(inside(w.inspectorStack, w.toneContainer));
    for (const auto& [key, element] : panel.toneSections)
        EXPECT_EQ(inside(panel.toneSectionPanel, element), key != "scope") << key;
    EXPECT_EQ(shownSections(), (std::vector<std::string>{"histogram", "light", "curves", "levels", "color", "split"}));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !panel.histImage->source().isNull(); }));
    grab("tone-window");
    w.toneContainer->asWidget()->grab().save(QString::fromStdString((pictures() / "tone-container.png").string()));

    // The settings' Panels pane moves, shows and resets sections through the application.
    std::swap(w.app->prefs.toneOrder[0], w.app->prefs.toneOrder[2]);
    w.app->prefs.toneHidden.clear();
    w.app->settings.arrangeTone();
    EXPECT_EQ(shownSections(), (std::vector<std::string>{"light", "scope", "histogram", "curves", "levels", "color", "split"}));
    // The Tab ring follows: the light rows (editors 0-5) come first now.
    ASSERT_FALSE(panel.toneRingOrder.empty());
    EXPECT_EQ(panel.toneRingOrder.front(), 0);
    w.app->prefs.toneHidden = {"light", "curves"};
    w.app->settings.arrangeTone();
    EXPECT_EQ(shownSections(), (std::vector<std::string>{"scope", "histogram", "levels", "color", "split"}));
    EXPECT_EQ(std::find(panel.toneRingOrder.begin(), panel.toneRingOrder.end(), 0), panel.toneRingOrder.end());
    grab("tone-window-arranged");
    w.app->prefs.toneOrder = {"histogram", "scope", "light", "curves", "levels", "color", "split"};
    w.app->prefs.toneHidden = {"scope"};
    w.app->settings.arrangeTone();
    EXPECT_EQ(shownSections(), (std::vector<std::string>{"histogram", "light", "curves", "levels", "color", "split"}));
}

TEST_F(ToneWindowTest, AnEditReachesTheSummaryTheHeaderNoteAndTheCurves) {
    MainWindow& w = open();  // the TONE container starts folded
    TonePanel& panel = *w.tonePanel;
    App& a = *w.app;
    EXPECT_EQ(w.toneSummary->text(), "no adjustments");
    for (auto& row : panel.toneSliders)
        if (row.row->name == "Exposure") row.slider->setValue(0.5);
    EXPECT_FLOAT_EQ(a.doc->adjust.exposure, 0.5f);
    EXPECT_EQ(w.toneSummary->text(), "adjusted \u00b7 light");
    // The folded header says so beside its title; the container holds the curve tabs too.
    const auto says = [&](const std::string& text) {
        for (QWidget* child : w.toneContainer->asWidget()->findChildren<QWidget*>())
            if (auto* t = dynamic_cast<UI::TextBlock*>(UI::Element::of(child)); t && t->text() == text) return true;
        return false;
    };
    EXPECT_TRUE(says("\u00b7 adjusted"));
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.toneRGBA != nullptr; }));

    // The curves editor: a point on the red curve marks its tab and arms the reset.
    a.pickCurveChannel(1);
    a.curvePointer(98, 40, true, 0);
    a.curvePointer(98, 40, true, 2);
    ASSERT_EQ(a.doc->adjust.curves[1].size(), 3u);
    EXPECT_EQ(w.toneSummary->text(), "adjusted \u00b7 light, curves");
    EXPECT_TRUE(says("R \u2022"));

    // Shift+P keeps the check box in step.
    a.togglePreviewTone();
    EXPECT_FALSE(panel.tonePreviewCheck->isChecked);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return a.toneRGBA == nullptr; }));
    a.togglePreviewTone();
    EXPECT_TRUE(panel.tonePreviewCheck->isChecked);
}

// Folded, the "TONE" container tells the current picture's values; once the last picture is
// removed, it and the panel read as at launch, and the next picture brings its own values.
TEST_F(ToneWindowTest, TheFoldedPanelFollowsTheCurrentPictureAndEmptiesWithTheEditor) {
    MainWindow& w = launch();  // the TONE container starts folded
    ASSERT_EQ(w.app->doc, nullptr);
    App& a = *w.app;
    TonePanel& panel = *w.tonePanel;
    // Every text in the container (shown or not) and every slider's position.
    const auto readouts = [&] {
        std::vector<std::string> shown;
        for (QWidget* child : w.toneContainer->asWidget()->findChildren<QWidget*>())
            if (auto* t = dynamic_cast<UI::TextBlock*>(UI::Element::of(child)))
                shown.push_back(t->text() + (child->isVisibleTo(w.toneContainer->asWidget()) ? "" : " (hidden)"));
        for (const auto& row : panel.toneSliders)
            if (row.slider) shown.push_back(row.row->name + " " + std::to_string(row.slider->value()));
        return shown;
    };
    const auto atLaunch = readouts();
    const int inspectorWidth = w.inspectorStack->asWidget()->width();
    EXPECT_TRUE(panel.histImage->source().isNull());
    writeScan(scans_ / "first.png", 600, 400);
    writeScan(scans_ / "second.png", 600, 400);
    a.openPaths({(scans_ / "first.png").string(), (scans_ / "second.png").string()}, false);
    ASSERT_TRUE(waitForScan("first.png"));
    ASSERT_EQ(a.filmstrip.strip.size(), 2u);
    const auto pathOf = [&](const std::string& name) {
        for (const auto& e : a.filmstrip.strip)
            if (std::filesystem::path(e.path).filename() == name) return e.path;
        return std::string();
    };
    for (auto& row : panel.toneSliders)
        if (row.row->name == "Exposure") row.slider->setValue(0.5);
    ASSERT_FLOAT_EQ(a.doc->adjust.exposure, 0.5f);
    EXPECT_EQ(w.toneSummary->text(), "adjusted \u00b7 light");
    const auto first = readouts();
    EXPECT_NE(first, atLaunch);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !panel.histImage->source().isNull(); }));

    a.loadInBackground(pathOf("second.png"));
    ASSERT_TRUE(waitForScan("second.png"));
    EXPECT_EQ(w.toneSummary->text(), "no adjustments");
    EXPECT_EQ(readouts(), atLaunch);
    a.loadInBackground(pathOf("first.png"));
    ASSERT_TRUE(waitForScan("first.png"));
    EXPECT_EQ(readouts(), first);
    grab("tone-folded-open");

    a.filmstrip.removeCurrentFromStrip();
    ASSERT_TRUE(waitForScan("second.png"));
    EXPECT_EQ(readouts(), atLaunch);
    a.filmstrip.removeCurrentFromStrip();
    TestSupport::pump();
    ASSERT_EQ(a.doc, nullptr);
    ASSERT_TRUE(a.filmstrip.strip.empty());
    EXPECT_EQ(w.toneSummary->text(), "no adjustments");
    EXPECT_EQ(readouts(), atLaunch);
    EXPECT_TRUE(panel.histImage->source().isNull());  // the last picture's histogram goes with it
    grab("tone-folded-empty");
    // Unfolded, the sections read as at launch too.
    for (QWidget* child : w.toneContainer->asWidget()->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<UI::Button*>(UI::Element::of(child)); b && child->accessibleName() == "Tone") {
            b->onClick();
            break;
        }
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return panel.toneSectionPanel->asWidget()->isVisible(); }));
    // Unfolded, the sections keep to the inspector's width once laid out: nothing is cut off at
    // its right. (A loaded machine can be caught between the unfold and the last layout pass.)
    const auto inspector = [&] { return w.inspectorStack->asWidget()->width(); };
    EXPECT_TRUE(TestSupport::pumpUntil([&] { return inspector() <= inspectorWidth; }, std::chrono::seconds(3)))
        << inspector() << " wide, against " << inspectorWidth << " at launch";
    grab("tone-unfolded-empty");
    EXPECT_LE(inspector(), inspectorWidth) << "the inspector widened after the grab's layout";
}

}  // namespace

// Exposure's 10 EV in the inspector's slider: a press on its knob leaves the value, and an 8 px
// drag moves it by 0.2 EV (the drag spans the range over 400 px), Shift ten times finer. A
// press on the track elsewhere still puts the value there.
TEST_F(ToneWindowTest, TheExposureSliderDragsFinely) {
    Prefs prefs;
    prefs.folds["TONE"] = true;
    MainWindow& w = open(prefs);
    AccentSlider* exposure = nullptr;
    for (auto& row : w.tonePanel->toneSliders)
        if (row.row->name == "Exposure") exposure = row.slider;
    ASSERT_TRUE(exposure);
    // Shown in the inspector's scrolled column.
    w.inspectorView->changeView(NAN, exposure->asWidget()->mapTo(w.inspectorView->content()->asWidget(), QPoint()).y());
    TestSupport::pump();
    ASSERT_GT(exposure->actualWidth(), 40);
    const double track = exposure->actualWidth() - 12;
    const int knob = int(std::lround(6 + track / 2));  // Exposure 0 sits in the middle
    const auto drag = [&](int from, int by, Qt::KeyboardModifiers held) {
        QTest::mousePress(exposure->asWidget(), Qt::LeftButton, held, QPoint(from, 9));
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by, 9), exposure->asWidget()->mapToGlobal(QPointF(from + by, 9)),
                         Qt::NoButton, Qt::LeftButton, held);
        QApplication::sendEvent(exposure->asWidget(), &move);
        // Released without modifiers: a held one would stay in the toolkit's state for later tests.
        QTest::mouseRelease(exposure->asWidget(), Qt::LeftButton, {}, QPoint(from + by, 9));
        TestSupport::pump();
    };
    drag(knob + 3, 8, {});
    EXPECT_NEAR(exposure->value(), 0.2, 1e-9) << "track " << track << " px";
    EXPECT_NEAR(w.app->doc->adjust.exposure, 0.2f, 1e-6);
    drag(int(std::lround(6 + track * 0.52)), -8, Qt::ShiftModifier);  // the knob at 0.2 EV
    EXPECT_NEAR(exposure->value(), 0.18, 1e-9);
    // A click far from the knob jumps there, as before.
    QTest::mouseClick(exposure->asWidget(), Qt::LeftButton, {}, QPoint(6, 9));
    TestSupport::pump();
    EXPECT_NEAR(exposure->value(), -5, 1e-9);
}
