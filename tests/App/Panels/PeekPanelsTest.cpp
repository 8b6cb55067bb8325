// Hidden panels: the tabs for each filmstrip side, peeking after the delay and hiding after
// leaving, Tab refused in the grid view, and the picture held in place; grabbed with the
// filmstrip at the bottom.

#include <gtest/gtest.h>

#include "ViewerFixture.h"

#include "App/Panels/PeekPanels.h"
#include "App/Controls/Pal.h"

namespace {

using DocumentFixtures::Recorder;

class PeekPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::qtApp();
        body_ = new UI::Grid;
        body_->setWidth(600);
        body_->setHeight(400);
        body_->setColumns({UI::GridLength::Auto(), UI::GridLength::Star(), UI::GridLength::Pixel(250)});
        body_->setBackground(UI::black);
        strip_ = new UI::Border;
        strip_->setBackground(Pal::panelDeep);
        strip_->setWidth(120);
        inspector_ = new UI::Border;
        inspector_->setBackground(Pal::panel);
        auto* picture = new UI::Image;
        picture->setSource(QImage(app_->doc->scan8->data(), int(app_->doc->w), int(app_->doc->h),
                                  QImage::Format_RGBA8888).copy());
        picture->setStretch(UI::Stretch::uniform);
        body_->add(strip_, 0, 0);
        body_->add(picture, 0, 1);
        body_->add(inspector_, 0, 2);
    }
    void TearDown() override { delete body_; }

    PeekPanels make() {
        PeekPanels::Hooks h;
        h.layoutBody = [this] {
            strip_->setShown(!peek_->panelsHidden);
            inspector_->setShown(!peek_->panelsHidden);
            ++layouts_;
        };
        h.setPanelsToggle = [this](bool on) { toggle_ = on; };
        h.scrollerOrigin = [this] { return std::optional<QPointF>(QPointF(peek_->panelsHidden ? 0 : 120, 0)); };
        h.pictureView = [this] { return view_; };
        h.changeView = [this](double x, double y) { changed_ = std::pair{x, y}; };
        return PeekPanels(app_, body_, inspector_, strip_, h);
    }

    Recorder rec_;
    std::shared_ptr<App> app_ = [this] {
        auto a = App::make(rec_.host());
        a->doc = std::make_shared<Document>(ViewerFixture::photograph(), "/r/photo.png");
        return a;
    }();
    UI::Grid* body_ = nullptr;
    UI::Border *strip_ = nullptr, *inspector_ = nullptr;
    PeekPanels* peek_ = nullptr;
    int layouts_ = 0;
    std::optional<bool> toggle_;
    PeekPanels::PictureView view_{2, 300, 100, 50, 20};
    std::optional<std::pair<double, double>> changed_;
};

TEST_F(PeekPanelsTest, TabsPeekAndTheHeldPicture) {
    app_->prefs.filmstripPosition = "bottom";
    app_->prefs.filmstripSize = 100;
    PeekPanels peek = make();
    peek_ = &peek;
    peek.hoverDelay = peek.leaveDelay = std::chrono::milliseconds(20);

    peek.togglePanels();
    EXPECT_TRUE(peek.panelsHidden);
    EXPECT_EQ(toggle_, true);
    EXPECT_EQ(layouts_, 1);
    EXPECT_EQ(peek.tabSides, (std::vector<std::string>{"bottom", "right"}));
    EXPECT_EQ(peek.peekTabs[0]->width(), 120);
    EXPECT_EQ(peek.peekTabs[1]->height(), 120);
    // The viewer's corner moved 120 to the left: the offset follows so the picture stays put.
    ASSERT_TRUE(changed_);
    EXPECT_DOUBLE_EQ(changed_->first, 2 * 50 - (2 * 50 - 300 + 120));
    EXPECT_DOUBLE_EQ(changed_->second, 100);

    // Resting on a tab peeks after the delay; leaving first shows nothing.
    int64_t due = peek.delaysDue;
    peek.peekHover("bottom", true);
    UI::PointerEvent e;
    peek.peekTabs[0]->onPointerExited(e);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return peek.delaysDue > due; }, std::chrono::seconds(5)));
    EXPECT_FALSE(peek.peekEdge);
    peek.peekHover("bottom", true);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return peek.peekEdge.has_value(); }));
    EXPECT_EQ(*peek.peekEdge, "bottom");
    EXPECT_TRUE(strip_->shown());
    EXPECT_EQ(strip_->height(), 130);  // at least 130 at the top or bottom
    ViewerFixture::grab(body_, "peek-bottom");

    // Leaving the panel and coming back within the delay keeps it; leaving for good hides it.
    due = peek.delaysDue;
    strip_->onPointerExited(e);
    strip_->onPointerEntered(e);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return peek.delaysDue > due; }, std::chrono::seconds(5)));
    EXPECT_TRUE(peek.peekEdge.has_value());
    strip_->onPointerExited(e);
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return !peek.peekEdge.has_value(); }));
    EXPECT_FALSE(strip_->shown());

    peek.togglePanels();
    EXPECT_FALSE(peek.panelsHidden);
    EXPECT_TRUE(peek.peekTabs.empty());
}

TEST_F(PeekPanelsTest, ARightFilmstripHasOneTabAndTheGridRefusesTab) {
    app_->prefs.filmstripPosition = "right";
    PeekPanels peek = make();
    peek_ = &peek;
    peek.togglePanels();
    EXPECT_EQ(peek.tabSides, std::vector<std::string>{"right"});
    peek.peekPanel("right");
    EXPECT_EQ(inspector_->width(), 250);
    EXPECT_EQ(inspector_->elementMargin().right, app_->prefs.filmstripSize);
    EXPECT_TRUE(strip_->shown());
    peek.peekPanel(std::nullopt);

    app_->gridOn = true;
    toggle_.reset();
    peek.togglePanels();
    EXPECT_TRUE(peek.panelsHidden);  // unchanged
    EXPECT_EQ(toggle_, true);        // the check mark put back
}

}  // namespace
