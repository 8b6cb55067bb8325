// The Tone panel driven offscreen over a photograph: slider to preview to summary, the sliders
// following the settings, sections hidden and shown, the clip menu, the value-box ring, gray
// scans dimming the colour rows; and a grab of the whole panel.

#include <gtest/gtest.h>

#include "ViewerFixture.h"

#include "App/Panels/Bitmap.h"
#include "App/Panels/TonePanel.h"
#include "App/Viewer/Scope.h"
#include "App/Controls/Pal.h"
#include "Platform/UI/Panels.h"

namespace {

using DocumentFixtures::entryFor;
using DocumentFixtures::Recorder;

// Fixture holding a whole Tone panel over a photograph, with no main window. Members are built in
// declaration order, and that order matters: Qt first, then the recorder, the host made from it,
// the app made from that host, and last the panel, which takes the app and the builder.
class TonePanelTest : public ::testing::Test {
protected:
    // The document is in place before the panel is built, and the summary rows are stacked above
    // the sections. The histogram is made asynchronously, so the wait lets a test start with its
    // image already there.
    void SetUp() override {
        TestSupport::qtApp();
        app_->filmstrip.strip.push_back(entryFor("/r/photo.png"));
        app_->doc = std::make_shared<Document>(ViewerFixture::photograph(), "/r/photo.png");
        panel_.install();
        auto* stack = new UI::StackPanel(UI::Orientation::vertical, 6);
        for (UI::Element* e : panel_.madeSummary()) stack->add(e);
        for (UI::Element* e : panel_.build()) stack->add(e);
        root_ = new UI::Border;
        root_->setBackground(Pal::panel);
        root_->setPadding(UI::Thickness(8));
        root_->setWidth(250);
        root_->setChild(stack);
        app_->scheduleTone();
        pump([&] { return !panel_.histImage->source().isNull(); });
    }
    // TearDown runs before the fixture's members are destroyed, so the widget tree goes while the
    // panel and the app still exist.
    void TearDown() override { delete root_; }

    // Finds a row by its name and returns a reference into the panel's own list. An unknown name
    // throws, which fails the test with that name in the message.
    TonePanel::SliderRow& row(const std::string& name) {
        for (auto& r : panel_.toneSliders)
            if (r.row->name == name) return r;
        throw std::runtime_error("no row " + name);
    }
    bool pump(const std::function<bool()>& done) { return TestSupport::pumpUntil(done); }

    // The comma expression calls qtApp() for its effect and stores true. SetUp would be too late
    // for this, because it runs after the members have been constructed.
    bool qt_ = (TestSupport::qtApp(), true);  // before the first widget
    Recorder rec_;
    // The recorder's host with two hooks changed: syncToneSliders starts empty, and posted blocks
    // go to the main queue, so they run when a test pumps events and not inside the call that
    // posted them.
    App::Host host_ = [this] {
        App::Host h = rec_.host();
        h.syncToneSliders = nullptr;
        h.post = [](Dispatch::Block b) { Dispatch::main().async(std::move(b)); };
        return h;
    }();
    std::shared_ptr<App> app_ = App::make(host_);
    Panels::Builder builder_;
    TonePanel panel_{app_, builder_, {}, {}};
    UI::Border* root_ = nullptr;
};

TEST_F(TonePanelTest, ASliderRendersThePreviewAndTheSummaryFollows) {
    EXPECT_EQ(panel_.toneEditors.size(), 24u);
    EXPECT_EQ(panel_.toneRingRanges["color"], (std::vector<int>{6, 7, 8, 9}));
    // The setting and the readout follow the slider within this call, so they are checked at once;
    // the preview and the histogram come later and have to be pumped for.
    row("Exposure").slider->setValue(0.8);
    EXPECT_FLOAT_EQ(app_->doc->adjust.exposure, 0.8f);
    EXPECT_EQ(row("Exposure").readout->text(), "0.80");
    ASSERT_TRUE(pump([&] { return app_->toneRGBA != nullptr; }));
    ASSERT_TRUE(pump([&] { return !panel_.histImage->source().isNull(); }));
    EXPECT_EQ(panel_.histImage->source().width(), 196);
    // The summary's parts are taken by position: 1 is the text line, and 2 is the row about hidden
    // sections. Reordering them would make these static casts wrong.
    const auto summary = panel_.madeSummary()[1];
    EXPECT_EQ(static_cast<UI::TextBlock*>(summary)->text(), "adjusted \u00b7 light");
    EXPECT_TRUE(panel_.toneSectionUndo["light"]->shown());
    EXPECT_FALSE(panel_.toneSectionUndo["levels"]->shown());
    // Brighter than the picture itself.
    EXPECT_GT(int((*app_->toneRGBA)[4 * 1000]) + 1, int((*app_->doc->rgba.share())[4 * 1000]));

    // Double-clicking the row puts it back.
    UI::PointerEvent e;
    row("Exposure").grid->onDoubleTapped(e);
    EXPECT_EQ(app_->doc->adjust.exposure, 0);
    EXPECT_EQ(row("Exposure").slider->value(), 0);
    ViewerFixture::grab(root_, "tone-panel");
}

TEST_F(TonePanelTest, AutoLevelsPerChannelMovesTheSlidersAndShowsTheChannelRows) {
    app_->prefs.autoLevelsPerChannel = true;
    app_->prefs.autoLevelsClip = 0.5;
    // The preferences were written directly, so the panel is synced by hand. With no channel
    // curves yet, the channel rows must all be hidden.
    panel_.syncToneSliders();
    for (auto& [channel, element] : panel_.channelLevelViews) EXPECT_FALSE(element->shown());
    app_->autoLevels();
    // rfind from position 0 is a prefix test; the numbers after it depend on the photograph.
    EXPECT_EQ(rec_.last().rfind("Auto Levels per channel: R ", 0), 0u) << rec_.last();
    int shown = 0;
    for (auto& [channel, element] : panel_.channelLevelViews) shown += element->shown();
    EXPECT_GT(shown, 0);
    // Curve 1 is red, and its first point's x, from 0 to 1, is the black point: 0.04 would read
    // 10.2 on the slider. An empty curve changes nothing, which counts as black at 0.
    const float redBlack = app_->doc->adjust.curves[1].empty() ? 0 : app_->doc->adjust.curves[1][0].x * 255;
    EXPECT_FLOAT_EQ(float(row("R Black").slider->value()), redBlack);
    ViewerFixture::grab(root_, "tone-panel-auto-levels");
}

TEST_F(TonePanelTest, HidingASectionAndTheLineThatSaysItStillApplies) {
    app_->doc->adjust.exposure = 0.5f;
    auto* hide = panel_.headerMenu("light")->actions().front();
    hide->trigger();
    static_cast<UI::MenuFlyoutItem*>(hide)->onClick();
    // Both the action's trigger and a direct onClick have run by now, and the key must still be
    // listed only once.
    EXPECT_EQ(std::count(app_->prefs.toneHidden.begin(), app_->prefs.toneHidden.end(), "light"), 1);
    auto* hiddenRow = static_cast<UI::StackPanel*>(panel_.madeSummary()[2]);
    EXPECT_TRUE(hiddenRow->shown());
    const auto texts = hiddenRow->asWidget()->findChildren<QWidget*>();
    bool said = false;
    for (QWidget* w : texts)
        if (auto* t = dynamic_cast<UI::TextBlock*>(UI::Element::of(w)))
            said |= t->text() == "Light is hidden but still applied.";
    EXPECT_TRUE(said);
    // The light rows leave the Tab ring while hidden.
    EXPECT_EQ(std::find(panel_.toneRingOrder.begin(), panel_.toneRingOrder.end(), 0), panel_.toneRingOrder.end());
    ViewerFixture::grab(root_, "tone-panel-hidden-light");
}

TEST_F(TonePanelTest, ClipMenuTicksTheAmountAndRelabelsTheButton) {
    UI::MenuFlyout menu;
    // A stored amount need not be a round number: 0.1004 still has to tick one entry, the third.
    app_->prefs.autoLevelsClip = 0.1004;
    panel_.fillClipMenu(menu);
    const auto items = menu.actions();
    ASSERT_EQ(items.size(), 9);  // heading, six amounts, separator, per channel
    EXPECT_FALSE(items[0]->isEnabled());
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(items[i]->isChecked(), i == 3) << i;
    static_cast<UI::MenuFlyoutItem*>(items[1])->onClick();
    EXPECT_EQ(app_->prefs.autoLevelsClip, 0);
    EXPECT_EQ(panel_.autoClipLabel->text(), "no clip  \u2304");
    EXPECT_TRUE(items[8]->isEnabled());  // a colour photograph
}

TEST_F(TonePanelTest, TabWalksTheVisibleValueBoxes) {
    // Qt reports child widgets as visible only once their window is shown, so the panel is shown
    // and events are pumped before the walk.
    root_->asWidget()->show();
    TestSupport::pump();
    // Back from the first light row wraps to the last visible row (split is shown by default).
    int opened = -1;
    // Each editor is swapped for one that notes its index and returns true, the answer for a box
    // that opened, so the walk can be followed without typing.
    for (size_t i = 0; i < panel_.toneEditors.size(); ++i) {
        auto original = panel_.toneEditors[i];
        panel_.toneEditors[i] = [&opened, i, original] {
            opened = int(i);
            return true;
        };
    }
    panel_.moveToneEditor(0, true);
    EXPECT_EQ(opened, panel_.toneRingOrder.back());
    panel_.moveToneEditor(panel_.toneRingOrder.back(), false);
    EXPECT_EQ(opened, panel_.toneRingOrder.front());
    root_->asWidget()->hide();
}

TEST_F(TonePanelTest, AGrayScanDimsTheColorRows) {
    PortableImage gray = ViewerFixture::photograph();
    // Copies red over green and blue and leaves alpha alone, so the pixels agree with the gray
    // flag set below.
    for (size_t i = 0; i < gray.rgba.size(); i += 4) gray.rgba[i + 1] = gray.rgba[i + 2] = gray.rgba[i];
    gray.sourceIsGray = true;
    app_->doc = std::make_shared<Document>(std::move(gray), "/r/gray.png");
    ASSERT_TRUE(app_->doc->sourceIsGray);
    panel_.refreshToneResets();
    EXPECT_FALSE(row("Warmth").slider->enabled);
    EXPECT_TRUE(panel_.toneColorNote->shown());
    EXPECT_FALSE(panel_.toneEditors[6]());  // a dimmed row's value box does not open
    // A curve on red alone brings colour into a gray scan: a middle gray of about 128 gets red
    // near 153 while green and blue stay. The colour rows then have something to act on and come
    // back.
    app_->doc->adjust.curves = {{}, {{0, 0}, {0.5f, 0.6f}, {1, 1}}, {}, {}};
    panel_.refreshToneResets();
    EXPECT_TRUE(row("Warmth").slider->enabled);

    app_->doc.reset();
    panel_.refreshToneResets();
    for (auto& [button, active] : panel_.toneResets) EXPECT_FALSE(button->asWidget()->isEnabled());
}

}  // namespace

namespace {

TEST_F(TonePanelTest, TheVectorscopeShowsThePhotographAndZooms) {
    app_->prefs.toneHidden.clear();
    app_->prefs.toneOrder = {"scope", "histogram", "light", "curves", "levels", "color", "split"};
    panel_.arrangeTone();
    // The scope drawn without any bins. The wait compares against it because bins can exist before
    // their picture is shown; size, zoom and background must match the panel's, or the images
    // would differ from the start.
    const QImage graticule = bitmap(Scope::render({}, 180, false, {Pal::panelDeep.r, Pal::panelDeep.g, Pal::panelDeep.b}));
    app_->refreshScope();
    ASSERT_TRUE(pump([&] { return app_->scopeBins && panel_.scopeImage->source() != graticule; }));
    EXPECT_EQ(panel_.scopeImage->source().width(), 180);
    ViewerFixture::grab(root_, "tone-panel-scope");
    panel_.scopeZoomButton->onClick();
    EXPECT_TRUE(app_->scopeZoom);
    ViewerFixture::grab(panel_.scopeImage, "scope-zoomed");
}

}  // namespace

namespace {

TEST_F(TonePanelTest, ScrubbingAndSteppingTheValueBox) {
    auto& contrast = row("Contrast");
    // The value box is reached as the parent of its readout, so the readout must stay a direct
    // child of the grid that handles the pointer.
    auto* valueBox = static_cast<UI::Grid*>(UI::Element::of(contrast.readout->asWidget()->parentWidget()));
    ASSERT_TRUE(valueBox && valueBox->onPointerPressed);
    UI::PointerEvent e;
    e.button = Qt::LeftButton;
    e.position = QPointF(10, 5);
    valueBox->onPointerPressed(e);
    e.position = QPointF(12, 5);  // under 3 pixels: not yet a drag
    valueBox->onPointerMoved(e);
    EXPECT_EQ(app_->doc->adjust.contrast, 0);
    // The distance counts from the press at 10, not from the last move: 55 / 220 of a range of 200
    // is 50, while counting from 12 would give about 48.
    e.position = QPointF(65, 5);  // 55 pixels of 220 span a quarter of the range
    valueBox->onPointerMoved(e);
    EXPECT_EQ(app_->doc->adjust.contrast, 50);
    valueBox->onPointerReleased(e);
    EXPECT_FALSE(contrast.box->shown());  // a drag, not a click: no typing

    auto& black = row("Black");
    // The step starts from the text in the box, not from the stored setting: 7 plus a Shift step
    // of 10 gives 17.
    black.box->setText("7");
    UI::KeyEvent up;
    up.key = Qt::Key_Up;
    up.modifiers = Qt::ShiftModifier;
    black.box->onPreviewKeyDown(up);
    EXPECT_TRUE(up.handled);
    EXPECT_EQ(app_->doc->adjust.blackPoint, 17);
    EXPECT_EQ(black.box->text(), "17");
    UI::KeyEvent down;
    down.key = Qt::Key_Down;
    black.box->setText("0");
    black.box->onPreviewKeyDown(down);
    EXPECT_EQ(app_->doc->adjust.blackPoint, 0);  // held at the lower end
}

}  // namespace

TEST_F(TonePanelTest, TheSettingsSheetsLayoutCommandsMoveTheSections) {
    // Reads the order from the panel's actual children and maps each back to its key, so the
    // comparison with the preferences tests the real layout.
    const auto shownKeys = [&] {
        std::vector<std::string> keys;
        for (UI::Element* e : panel_.toneSectionPanel->children())
            for (const auto& [key, section] : panel_.toneSections)
                if (section == e) keys.push_back(key);
        return keys;
    };
    const auto visible = [&] {
        std::vector<std::string> keys;
        for (const auto& key : app_->prefs.toneOrder)
            if (std::find(app_->prefs.toneHidden.begin(), app_->prefs.toneHidden.end(), key) ==
                app_->prefs.toneHidden.end())
                keys.push_back(key);
        return keys;
    };
    ASSERT_EQ(shownKeys(), visible());
    // Light moves above the histogram; the scope shows and the histogram goes.
    ASSERT_TRUE(app_->settings.moveToneSection(2, true));
    // Each call moves a section up one place, so the second has to name light's new index, 1.
    ASSERT_TRUE(app_->settings.moveToneSection(1, true));
    EXPECT_EQ(shownKeys(), visible());
    EXPECT_EQ(shownKeys().front(), "light");
    app_->settings.setToneSectionShown("scope", true);
    app_->settings.setToneSectionShown("histogram", false);
    const auto shown = shownKeys();
    EXPECT_EQ(shown, visible());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "scope"), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "histogram"), shown.end());
    app_->settings.resetToneLayout();
    EXPECT_EQ(shownKeys(), visible());
    // The default layout hides exactly one section.
    EXPECT_EQ(shownKeys().size(), app_->prefs.toneOrder.size() - 1);
}
