// How panels place elements: star, auto and pixel sizes, margins, alignment, limits, collapsed
// children and drawing order; text that stays plain; input that bubbles and tunnels; the zoomable
// surface's margins and tiles, and a scroll bar that floats over its content.

#include <gtest/gtest.h>

#include <cmath>

#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Menus.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"
#include "Platform/UI/ZoomViewer.h"
#include "support/QtTestApp.h"

using namespace UI;

namespace {

// SetUp fetches the Qt application before each test body, because a widget can't be built until
// one exists. The tests hold bare pointers: adding an element makes the panel its Qt parent, so
// the closing delete of the root takes its children along.
class ElementLayout : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::qtApp(); }

    // Lays `root` out at the given size, as a shown window, and returns it.
    template <class T>
    T* shown(T* root, int width, int height) {
        // The size is set before the first show so that this size is the one laid out. Tests read
        // geometry as soon as this returns, so the pump has to come last.
        root->resize(width, height);
        root->show();
        TestSupport::pump();
        return root;
    }
};

// Makes a Border of fixed size. Where its cell is larger and its alignment is left at stretch, it
// keeps its size and sits in the middle: 50 wide in 200 starts at 75.
Border* box(double width, double height, Color color = Color::rgb(0x808080)) {
    auto* b = new Border;
    b->setWidth(width);
    b->setHeight(height);
    b->setBackground(color);
    return b;
}

TEST_F(ElementLayout, GridSharesStarRoomAfterAutoAndPixelSizes) {
    auto* grid = new Grid;
    // The auto column takes 40 from its box and the pixel column 50, which leaves 390 - 40 - 50 =
    // 300 for the stars. Shared 1 to 2 that is 100 and 200, so the columns start at 0, 100, 140
    // and 190.
    grid->setColumns({GridLength::Star(1), GridLength::Auto(), GridLength::Pixel(50), GridLength::Star(2)});
    auto* a = new Border;
    auto* b = box(40, 10);
    auto* c = new Border;
    auto* d = box(5, 10);  // star columns ignore how much their content would like
    grid->add(a, 0, 0);
    grid->add(b, 0, 1);
    grid->add(c, 0, 2);
    grid->add(d, 0, 3);
    b->setHorizontalAlignment(Align::start);
    // Without this the 5 wide box would be centred in its 200 wide column, and its x would no
    // longer show where the column starts.
    d->setHorizontalAlignment(Align::start);
    shown(grid, 390, 20);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 20));
    EXPECT_EQ(b->geometry().x(), 100);
    EXPECT_EQ(b->width(), 40);
    EXPECT_EQ(c->geometry(), QRect(140, 0, 50, 20));
    EXPECT_EQ(d->geometry().x(), 190);
    delete grid;
}

TEST_F(ElementLayout, EmptyStarRowsStillTakeTheirShare) {
    auto* grid = new Grid;
    // The auto row takes 30 of the 130, and the two star rows get 50 each though nothing is in
    // them, so the middle row starts at 50.
    grid->setRows({GridLength::Star(), GridLength::Auto(), GridLength::Star()});
    auto* middle = box(10, 30);
    grid->add(middle, 1, 0);
    shown(grid, 100, 130);
    EXPECT_EQ(middle->geometry().y(), 50);
    EXPECT_EQ(middle->height(), 30);
    delete grid;
}

TEST_F(ElementLayout, MarginsAlignmentAndLimitsPlaceAChildInItsCell) {
    struct Case {
        Align h, v;
        double maxWidth;
        Thickness margin;
        QRect expected;
    };
    // The single cell is 200 x 100. Stretch leaves 200 - 2 x 10 = 180 by 80; centre gives (200 -
    // 30) / 2 = 85 and (100 - 20) / 2 = 40; end gives 200 - 4 - 30 = 166 and 100 - 6 - 20 = 74;
    // the limited one starts at (200 - 120) / 2 = 40.
    const Case cases[] = {
        {Align::stretch, Align::stretch, INFINITY, Thickness(10), QRect(10, 10, 180, 80)},
        {Align::start, Align::start, INFINITY, Thickness(10, 5, 0, 0), QRect(10, 5, 30, 20)},
        {Align::center, Align::center, INFINITY, Thickness(0), QRect(85, 40, 30, 20)},
        {Align::end, Align::end, INFINITY, Thickness(0, 0, 4, 6), QRect(166, 74, 30, 20)},
        // A stretched child with a maximum width is centred in what is left.
        {Align::stretch, Align::start, 120, Thickness(0), QRect(40, 0, 120, 20)},
    };
    for (const Case& c : cases) {
        auto* grid = new Grid;
        auto* child = new Border;
        // An empty Border has no content to give it a size, so the minimum supplies the 30 x 20
        // that the unstretched cases expect.
        child->setMinWidth(30);
        child->setMinHeight(20);
        child->setMaxWidth(c.maxWidth);
        // On an axis that isn't stretched the maximum is set equal to the minimum, which pins the
        // size. This replaces the case's own maxWidth, so that value matters only in rows that
        // stretch horizontally.
        if (c.h != Align::stretch) child->setMaxWidth(30);
        if (c.v != Align::stretch) child->setMaxHeight(20);
        child->setHorizontalAlignment(c.h);
        child->setVerticalAlignment(c.v);
        child->setMargin(c.margin);
        grid->add(child);
        shown(grid, 200, 100);
        EXPECT_EQ(child->geometry(), c.expected) << int(c.h) << " " << int(c.v);
        delete grid;
    }
}

TEST_F(ElementLayout, StackPanelGivesChildrenTheirLengthAndSkipsCollapsedOnes) {
    auto* stack = new StackPanel(Orientation::vertical, 8);
    auto* first = box(50, 10);
    auto* hidden = box(50, 40);
    auto* last = box(50, 12);
    last->setHorizontalAlignment(Align::end);
    stack->add(first);
    stack->add(hidden);
    stack->add(last);
    // A collapsed child must cost neither its 40 nor a second gap of 8, so the last box starts at
    // 10 + 8 = 18. Once it is shown again, both come back and the start moves to 66.
    hidden->setShown(false);
    shown(stack, 200, 200);
    EXPECT_EQ(first->geometry(), QRect(75, 0, 50, 10));  // stretched but limited: centred
    EXPECT_EQ(last->geometry(), QRect(150, 18, 50, 12));
    EXPECT_FALSE(hidden->isVisible());
    hidden->setShown(true);
    TestSupport::pump();
    EXPECT_EQ(last->geometry().y(), 10 + 8 + 40 + 8);
    delete stack;
}

TEST_F(ElementLayout, RemovedChildrenLeaveTheirPanels) {
    auto* grid = new Grid;
    grid->setColumns({GridLength::Auto(), GridLength::Star()});
    auto* gone = box(40, 10);
    auto* kept = box(30, 10);
    grid->add(gone, 0, 0);
    grid->add(kept, 0, 1);
    shown(grid, 200, 10);
    // Before the removal the auto column was 40 wide and the kept box stood at 40 + (160 - 30) / 2
    // = 105. Afterwards the star column has all 200, which puts it at 85.
    grid->remove(gone);
    TestSupport::pump();
    EXPECT_EQ(grid->children().size(), 1u);
    EXPECT_EQ(kept->geometry().x(), (200 - 30) / 2);  // the auto column is empty now
    auto* stack = new StackPanel;
    auto* item = box(10, 10);
    stack->add(item);
    // With false the panel only lets go of the item, which then has no parent. Deleting the stack
    // would no longer reach it, so the test deletes it itself.
    stack->remove(item, false);
    EXPECT_EQ(item->parentWidget(), nullptr);
    delete item;
    delete stack;
    delete grid;
}

TEST_F(ElementLayout, LaterChildrenOfACellAreDrawnOnTop) {
    auto* grid = new Grid;
    grid->add(box(40, 40, Color::rgb(0xFF0000)));
    auto* top = box(20, 20, Color::rgb(0x0000FF));
    // Both boxes go into the same cell. The small one is centred and covers 10 to 29 on each axis,
    // so the pixel at 20, 20 must be blue while the one at 2, 2 still shows the box beneath.
    grid->add(top);
    shown(grid, 40, 40);
    const QImage image = grid->snapshot();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(255, 0, 0));
    delete grid;
}

TEST_F(ElementLayout, BorderDrawsItsOutlineInsideAndPadsItsChild) {
    auto* border = new Border;
    border->setBackground(Color::rgb(0x202020));
    border->setBorderBrush(Color::rgb(0xFFFFFF));
    border->setBorderThickness(Thickness(2));
    border->setPadding(Thickness(5, 6, 7, 8));
    auto* child = new Border;
    border->setChild(child);
    shown(border, 100, 60);
    // The outline and the padding add up on each side: left 2 + 5 = 7, top 2 + 6 = 8, right 2 + 7
    // = 9, bottom 2 + 8 = 10.
    EXPECT_EQ(child->geometry(), QRect(7, 8, 100 - 7 - 9, 60 - 8 - 10));
    const QImage image = border->snapshot();
    // Columns 0 and 1 are the two pixels of outline. Column 3 lies in the padding, left of the
    // child at 7, so it shows the border's own background.
    EXPECT_EQ(image.pixelColor(0, 30), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(1, 30), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(3, 30), QColor(0x20, 0x20, 0x20));
    delete border;
}

TEST_F(ElementLayout, CanvasPlacesChildrenWhereTheyAsk) {
    auto* canvas = new Canvas;
    auto* child = box(12, 8);
    child->setCanvasPosition(30, 40);
    canvas->add(child);
    shown(canvas, 100, 100);
    EXPECT_EQ(child->geometry(), QRect(30, 40, 12, 8));
    // Fractional positions land on the nearest whole pixel, 5.4 on 5 and 6.6 on 7, and the size is
    // left alone.
    child->setCanvasPosition(5.4, 6.6);
    TestSupport::pump();
    EXPECT_EQ(child->geometry(), QRect(5, 7, 12, 8));
    delete canvas;
}

TEST_F(ElementLayout, WrapGridFillsRowsOfFixedCells) {
    auto* wrap = new WrapGrid(70, 50);
    std::vector<Border*> cells;
    for (int i = 0; i < 5; ++i) {
        cells.push_back(new Border);
        wrap->add(cells.back());
    }
    // Two cells of 70 fit in 150 and a third would need 210, so cell 2 opens the second row. Five
    // cells then need three rows of 50, which is the 150 that heightForWidth has to return.
    wrap->setWidth(150);
    shown(wrap, 150, 200);
    EXPECT_EQ(cells[1]->geometry(), QRect(70, 0, 70, 50));
    EXPECT_EQ(cells[2]->geometry(), QRect(0, 50, 70, 50));
    EXPECT_EQ(wrap->heightForWidth(150), 150);
    delete wrap;
}

TEST_F(ElementLayout, TextStaysPlainAndATrimmedTextMayShrink) {
    // The tags are there to catch a label that guesses its format: read as rich text, they would
    // vanish and leave a bold word.
    auto* text = new TextBlock("<b>bold?</b>");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), "<b>bold?</b>");
    text->setTextTrimming(TextTrimming::characterEllipsis);
    // A minimum of 0 lets a panel squeeze the trimmed text as far as it must, while the size hint
    // still asks for room for the text itself.
    EXPECT_EQ(text->minimumSizeHint().width(), 0);
    EXPECT_GT(text->sizeHint().width(), 20);
    delete text;
}

TEST_F(ElementLayout, PointerEventsBubbleUntilHandledAndTapsNeedPressAndRelease) {
    auto* outer = new Grid;
    auto* inner = box(50, 50);
    outer->add(inner);
    std::vector<std::string> seen;
    outer->onPointerPressed = [&](PointerEvent&) { seen.push_back("outer"); };
    inner->onPointerPressed = [&](PointerEvent&) { seen.push_back("inner"); };
    int taps = 0;
    outer->onTapped = [&](PointerEvent&) { ++taps; };
    shown(outer, 50, 50);
    // The click lands on the inner box, which sees the press first and then hands it to the grid.
    // The grid has the only tap handler and still gets the tap made inside its child.
    QTest::mouseClick(inner, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(seen, (std::vector<std::string>{"inner", "outer"}));
    EXPECT_EQ(taps, 1);
    inner->onPointerPressed = [&](PointerEvent& e) {
        seen.push_back("inner handled");
        // Handling the press does two things: the grid's press handler isn't called, and the
        // release that follows raises no tap, so the count stays at 1.
        e.handled = true;
    };
    seen.clear();
    QTest::mouseClick(inner, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(seen, (std::vector<std::string>{"inner handled"}));
    EXPECT_EQ(taps, 1);
    delete outer;
}

TEST_F(ElementLayout, PreviewKeysRunFromTheOutsideInAndCanStopTheKey) {
    auto* outer = new Grid;
    // Inside this test the name hides the helper box().
    auto* box = new TextBox;
    outer->add(box);
    std::vector<std::string> seen;
    outer->onPreviewKeyDown = [&](KeyEvent& e) {
        seen.push_back("outer preview");
        // Only Escape is stopped. The letter passes both previews and is typed into the box, which
        // shows that a preview handler alone doesn't consume a key.
        if (e.key == Qt::Key_Escape) e.handled = true;
    };
    box->onPreviewKeyDown = [&](KeyEvent&) { seen.push_back("box preview"); };
    shown(outer, 100, 30);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A);
    EXPECT_EQ(seen, (std::vector<std::string>{"outer preview", "box preview"}));
    EXPECT_EQ(box->text(), "a");
    seen.clear();
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(seen, (std::vector<std::string>{"outer preview"}));
    delete outer;
}

TEST_F(ElementLayout, ButtonRunsItsActionAndDisabledButtonsDim) {
    auto* button = new Button;
    button->setContent(new TextBlock("Go"));
    button->setPadding(Thickness(8, 3));
    int clicks = 0;
    button->onClick = [&] { ++clicks; };
    shown(button, 80, 24);
    // With no position given, QTest clicks the middle of the button, which here is over its text
    // content, so the click must still reach the button.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The dimming is a graphics effect that is there only while the button is disabled. Enabling
    // has to remove it altogether, hence the check for null below.
    EXPECT_NE(button->graphicsEffect(), nullptr);
    button->setEnabled(true);
    EXPECT_EQ(button->graphicsEffect(), nullptr);
    delete button;
}

}  // namespace

// A menu rebuilt again and again (the session menus are, after every change) frees what it held
// once: its items and its submenus.
TEST_F(ElementLayout, AClearedMenuLetsGoOfItsItemsAndSubmenusOnce) {
    MenuBarItem menu("File");
    // A QPointer turns null when its object is destroyed, so these two show that clearItems really
    // deleted the objects and didn't merely unlist them. In the first round they are null because
    // nothing has been made yet.
    QPointer<QAction> item;
    QPointer<MenuItems> sub;
    for (int round = 0; round < 3; ++round) {
        menu.clearItems();
        EXPECT_TRUE(item.isNull() && sub.isNull());
        item = new MenuFlyoutItem("Open & Close");
        // From here on the menu owns the item; the test never deletes it. A second delete by the
        // menu or by the submenu would show up in the later rounds.
        menu.add(item);
        menu.add(new MenuFlyoutSeparator);
        sub = new MenuFlyoutSubItem("Delete");
        sub->add(new MenuFlyoutItem("One"));
        menu.addSubmenu(sub);
        // One action each for the item, the separator and the submenu. The entry inside the
        // submenu isn't counted, and a count above 3 would mean that an earlier round left
        // something behind.
        EXPECT_EQ(menu.actions().size(), 3);
    }
    menu.clearItems();
    EXPECT_TRUE(menu.actions().isEmpty());
    EXPECT_TRUE(item.isNull() && sub.isNull());
}

// The zoomable surface's offsets count from the margin's edge and a new margin keeps them, as
// the callers' arithmetic expects; a cleared tile layer drops tiles made before the clearing.
TEST_F(ElementLayout, AZoomViewersMarginsKeepItsOffsetsAndAClearedLayerDropsLateTiles) {
    auto* view = shown(new ZoomViewer, 400, 300);
    view->setContentSize(1000, 800);
    view->setMargins(300, 200);
    view->changeView(250, 150, 1.0);
    EXPECT_DOUBLE_EQ(view->horizontalOffset(), 250);
    EXPECT_DOUBLE_EQ(view->verticalOffset(), 150);
    // The margins grow by 300 on each axis. Offsets measured from the outer edge of the margin
    // would have shifted by as much, but they must still read 250 and 150.
    view->setMargins(600, 500);
    EXPECT_DOUBLE_EQ(view->horizontalOffset(), 250);
    EXPECT_DOUBLE_EQ(view->verticalOffset(), 150);

    TileLayer* layer = view->addTileLayer(0);
    QImage tile(16, 16, QImage::Format_RGBA8888);
    tile.fill(Qt::gray);
    EXPECT_TRUE(layer->setTile(0, 0, 0, tile, 3));
    // The last argument of setTile is compared with the number given here. The tile set with 3 is
    // dropped, a tile arriving with 4 is refused, and one with 5 is taken, so the limit itself
    // counts as current.
    layer->clearTiles(5);
    EXPECT_FALSE(layer->setTile(0, 0, 0, tile, 4));  // made for what was cleared
    EXPECT_EQ(layer->tileCount(), 0u);
    EXPECT_TRUE(layer->setTile(1, 16, 0, tile, 5));
    EXPECT_EQ(layer->tileCount(), 1u);
    delete view;
}

// A scroll viewer whose bar floats over its content gives the content the whole width, and the
// floating bar scrolls it as its own bar would.
TEST_F(ElementLayout, AFloatingScrollBarLeavesTheContentItsWidth) {
    auto* scroll = new ScrollViewer;
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    scroll->setVerticalScrollBarOverContent(true);
    // At 900 high in a 300 high viewer the content has to scroll, which makes the automatic bar
    // appear. Its width equals the viewer's, so a bar that took room of its own would show in the
    // viewport width.
    auto* tall = box(250, 900);
    tall->setMinWidth(250);
    scroll->setContent(tall);
    shown(scroll, 250, 300);
    EXPECT_EQ(scroll->viewportWidth(), 250);
    EXPECT_EQ(tall->width(), 250);
    QScrollBar* floating = nullptr;
    // findChildren searches at all depths and can also return bars that belong to inner widgets.
    // Only a visible bar whose direct parent is the viewer is the floating one.
    for (QScrollBar* bar : scroll->findChildren<QScrollBar*>())
        if (bar->parentWidget() == scroll && bar->isVisible()) floating = bar;
    ASSERT_NE(floating, nullptr);
    // QRect::right() is x + width - 1, so 249 means flush with the right edge of a 250 wide
    // viewer.
    EXPECT_EQ(floating->geometry().right(), 249);
    // The link is tested in both directions: moving the bar scrolls the viewer, and scrolling the
    // viewer by code moves the bar.
    floating->setValue(200);
    EXPECT_DOUBLE_EQ(scroll->verticalOffset(), 200);
    scroll->changeView(NAN, 50);
    EXPECT_EQ(floating->value(), 50);
    delete scroll;
}
