// The gallery: every element of the element layer and every control and building block of the
// window, built offscreen, grabbed to PNG files in the build folder ("gallery") and checked for
// their sizes and for the palette's colours at chosen points.

#include <filesystem>

#include <gtest/gtest.h>

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include "App/Panels/Blocks.h"
#include "App/Window/BusyRow.h"
#include "App/Controls/Controls.h"
#include "App/Controls/Glyph.h"
#include "App/Controls/Pal.h"
#include "App/Window/Sheets.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/IconFont.h"
#include "Platform/UI/Menus.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"
#include "Platform/UI/Window.h"
#include "support/QtTestApp.h"

using namespace UI;

namespace {

using TestSupport::galleryDir;

// Turns the element layer's colour into the type that pixelColor returns, so both sides of a check
// compare alike.
QColor q(Color c) { return toQColor(c); }

// `over` at `alpha` (0..1) on `under`.
QColor blend(Color over, double alpha, Color under) {
    // Mixes one channel and rounds to the nearest whole value: 200 at 0.4 over 100 gives 80 + 60 =
    // 140. The result is opaque, as a grabbed pixel of a see-through element over a solid backdrop
    // is.
    auto mix = [&](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b));
}

::testing::AssertionResult near(const QColor& seen, const QColor& wanted, int tolerance = 3) {
    // The tolerance holds for each channel by itself and includes its limit: with 3, a colour that
    // is 3 off in red, green and blue passes, while one that is 4 off in red alone fails. Alpha is
    // not compared.
    if (std::abs(seen.red() - wanted.red()) <= tolerance && std::abs(seen.green() - wanted.green()) <= tolerance &&
        std::abs(seen.blue() - wanted.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    // Carries both colours as #rrggbb into the test's failure message, which a plain bool could
    // not do.
    return ::testing::AssertionFailure() << "saw " << seen.name().toStdString() << ", wanted "
                                         << wanted.name().toStdString();
}

// Does `image` hold, inside `area`, a pixel that differs from `background` by more than `by`?
bool inked(const QImage& image, QRect area, Color background, int by = 40) {
    // QRect's bottom() and right() are the last row and column inside the area, hence the <=. The
    // area has to lie within the image: Qt answers a point outside with an invalid colour that
    // reads as black, and that would count as ink on a light background.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are summed, unlike in near(). With the default of 40,
            // a pixel 15 off in each channel (45) is ink and one 13 off in each (39) is not.
            if (std::abs(c.red() - background.r) + std::abs(c.green() - background.g) +
                    std::abs(c.blue() - background.b) > by) {
                return true;
            }
        }
    }
    return false;
}

// Each test gets a fixture object of its own, but the palette is shared by the whole process, so
// SetUp selects it again. A test builds its elements, hands the outermost one to shoot(), then
// checks the returned image against Pal's colours and the live elements for their sizes.
class Gallery : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of everything a test builds.
        TestSupport::qtApp();
        // A test that switches palettes would otherwise leave its last choice to the next one,
        // whose colour checks read the same Pal values.
        Pal::use("safelight");
    }

    // Puts `element` on a panel-coloured backdrop of the given size, shows it, grabs it and
    // writes the PNG. The backdrop is deleted with the fixture.
    QImage shoot(Element* element, const std::string& name, int width, int height) {
        auto* backdrop = new Grid;
        backdrop->setBackground(Pal::panel);
        backdrop->setPadding(Thickness(pad));
        backdrop->add(element);
        // For 200 x 42 the backdrop is 216 x 58, which leaves the element the requested area
        // inside the padding. A point of the element therefore lies in the image at its own
        // coordinates plus pad.
        backdrop->resize(width + 2 * pad, height + 2 * pad);
        backdrop->show();
        // The pointer rests on the backdrop's padding, so nothing is hovered.
        QCursor::setPos(backdrop->mapToGlobal(QPoint(1, 1)));
        TestSupport::pump();
        // Kept beyond this call because the tests go on asking the element for sizes and positions
        // after the image has been taken.
        backdrops_.emplace_back(backdrop);
        const QImage image = backdrop->snapshot();
        // The PNG is there to be looked at; the checks run on the returned image and never read
        // the file back.
        image.save(QString::fromStdString((galleryDir() / (name + ".png")).string()));
        return image;
    }

    // Shared by shoot() and the pixel checks, which add it to an element's coordinates; a literal
    // in either place would break the match.
    static constexpr int pad = 8;
    // Members are destroyed in reverse order, so builder_ goes first and the elements it built
    // live a little longer, until the backdrops go. Their destructors can't count on the builder.
    std::vector<std::unique_ptr<Grid>> backdrops_;
    Panels::Builder builder_;
};

TEST_F(Gallery, EveryIconOfTheTableIsAGlyphOfTheMaterialFont) {
    const QFont font = fontOf(20, 400, IconFont::materialFamily());
    // QFontInfo names the font Qt really matched, while QFont would only repeat the family asked
    // for. This is an ASSERT because the glyph checks below would otherwise be answered by a
    // substitute font.
    ASSERT_EQ(QFontInfo(font).family(), IconFont::materialFamily());
    const QFontMetrics metrics(font);
    for (const IconFont::Entry& entry : IconFont::entries()) {
        // The Ucs4 form takes a whole code point, so entries beyond 16 bits are looked up
        // correctly too.
        EXPECT_TRUE(metrics.inFontUcs4(uint(entry.materialCodePoint))) << entry.materialName;
    }
    // A code that comes back unchanged counts as one without a Material counterpart.
    for (char32_t code : Panels::glyphSheetCodes()) EXPECT_NE(IconFont::material(code), code) << std::hex << uint32_t(code);
    for (char32_t code : {0xE711, 0xE73E, 0xE70D, 0xE76C, 0xE710, 0xE7BA, 0xE8B9}) {
        EXPECT_NE(IconFont::material(code), code) << std::hex << uint32_t(code);
    }
}

TEST_F(Gallery, AccentSliders) {
    auto* stack = new StackPanel(Orientation::vertical, 6);
    auto* plain = new AccentSlider;
    auto* centred = new AccentSlider;
    stack->add(plain);
    stack->add(centred);
    plain->setWidth(200);
    centred->setWidth(200);
    plain->setValue(0.5);
    // With the range now -1 to 1, the value 0.5 lies at three quarters of the travel: 6 + 0.75 x
    // 188 = 147.
    centred->setMinimum(-1);
    centred->setNeutral(0.0);
    centred->setValue(0.5);
    // The height is two sliders of 18 and the gap of 6. The second slider thus starts 24 below the
    // first, which is where the 24 in y2 comes from.
    const QImage image = shoot(stack, "accent-slider", 200, 42);
    EXPECT_EQ(plain->height(), 18);
    const int y = pad + 9;
    // Knob centred on 6 + 0.5 x (200 - 12) = 100; fill to its left, bare track to its right.
    EXPECT_TRUE(near(image.pixelColor(pad + 100, y), q(Pal::accent)));
    EXPECT_TRUE(near(image.pixelColor(pad + 40, y), q(Pal::accent)));
    EXPECT_TRUE(near(image.pixelColor(pad + 170, y), q(Pal::hairline)));
    // Two pixels below the slider's top, straight above the knob's centre, the backdrop must still
    // show: the knob is not as tall as the slider.
    EXPECT_TRUE(near(image.pixelColor(pad + 100, pad + 2), q(Pal::panel)));
    // From the neutral centre (100) to 0.5 (147): filled right of the tick, track to its left.
    const int y2 = pad + 24 + 9;
    EXPECT_TRUE(near(image.pixelColor(pad + 120, y2), q(Pal::accent)));
    EXPECT_TRUE(near(image.pixelColor(pad + 60, y2), q(Pal::hairline)));
    // Only 5 pixels down, clear of the track, so this sees the neutral tick alone. The tick is
    // translucent, 230 of 255 or about 90% over the panel, and the wanted colour is blended the
    // same way.
    EXPECT_TRUE(near(image.pixelColor(pad + 100, pad + 24 + 5), blend(Pal::mark, 230 / 255.0, Pal::panel), 4));
}

TEST_F(Gallery, CheckBoxesAndRadioButtons) {
    auto* stack = new StackPanel(Orientation::vertical, 6);
    auto* on = new MacCheck("Show marks", true, 11.5, false);
    auto* off = new MacCheck("Preview the repair", false, 11.5, false);
    auto* radio = new MacCheck("Safelight (Default)", true, 11.5, true);
    auto* wrapping = new MacCheck("A longer label that wraps onto a second line inside its narrow column", false,
                                  11.5, false);
    for (MacCheck* c : {on, off, radio, wrapping}) stack->add(c);
    const QImage image = shoot(stack, "mac-check", 220, 120);
    EXPECT_EQ(on->box->width(), 13);
    EXPECT_EQ(on->box->height(), 13);
    // mapTo gives the place inside the stack, and the stack itself starts at (pad, pad) in the
    // image.
    const QPoint boxAt = on->box->mapTo(stack, QPoint(0, 0)) + QPoint(pad, pad);
    EXPECT_TRUE(near(image.pixelColor(boxAt + QPoint(2, 2)), q(Pal::accent)));
    // The 7 x 7 area sits centred in the 13-pixel box (3 + 7 + 3), so the box's border and rounded
    // corners can't pass for the mark.
    EXPECT_TRUE(inked(image, QRect(boxAt + QPoint(3, 3), QSize(7, 7)), Pal::accent, 60));  // the mark
    const QPoint offAt = off->box->mapTo(stack, QPoint(0, 0)) + QPoint(pad, pad);
    EXPECT_TRUE(near(image.pixelColor(offAt + QPoint(6, 6)), q(Pal::buttonFill)));
    // The middle of the left edge, away from the corners. The wider tolerance leaves room for an
    // edge that is blended with its surroundings.
    EXPECT_TRUE(near(image.pixelColor(offAt + QPoint(0, 6)), q(Pal::hairline), 20));
    const QPoint radioAt = radio->box->mapTo(stack, QPoint(0, 0)) + QPoint(pad, pad);
    EXPECT_TRUE(near(image.pixelColor(radioAt + QPoint(6, 6)), q(Pal::onAccent), 10));  // the dot
    // A line of 11.5-size text is taller than 8 pixels, so the margin is met by a second line but
    // not by small differences between two single-line labels.
    EXPECT_GT(wrapping->text->height(), on->text->height() + 8);  // wrapped
}

TEST_F(Gallery, PanelButtonsInEveryPalette) {
    for (const auto& [key, name] : Pal::names()) {
        // Has to come before the buttons are built and the colours are read, so that elements and
        // expectations in one pass belong to the same palette.
        Pal::use(key);
        auto* stack = new StackPanel(Orientation::vertical, 6);
        Button* plain = builder_.panelButton("Open Scans", false, Glyph::of(0xE8B7), [] {});
        Button* accent = builder_.panelButton("Repair", true, std::string("bandage"), [] {});
        Button* disabled = builder_.panelButton("Detect Dust (Ctrl+D)", true, Glyph::of(0xE721), [] {});
        disabled->setEnabled(false);
        for (Button* b : {plain, accent, disabled}) stack->add(b);
        // 84 is three buttons of 24 with two gaps of 6. The key in the name gives each palette a
        // picture of its own instead of overwriting the last.
        const QImage image = shoot(stack, "panel-buttons-" + key, 220, 84);
        EXPECT_EQ(plain->height(), 24) << key;
        EXPECT_EQ(plain->width(), 220) << key;
        const int x = pad + 214;  // inside, right of any text
        EXPECT_TRUE(near(image.pixelColor(x, pad + 12), q(Pal::buttonFill))) << key;
        EXPECT_TRUE(near(image.pixelColor(pad + 110, pad), q(Pal::hairline), 6)) << key;
        // y() counts from the stack, so pad is added, and 12 is half the button's height: the
        // second button starts at 30, giving 8 + 30 + 12 = 50.
        const int accentY = pad + accent->y() + 12;
        EXPECT_TRUE(near(image.pixelColor(x, accentY), q(Pal::accent))) << key;
        const int disabledY = pad + disabled->y() + 12;
        // A disabled button is drawn at 40% over what lies behind it, so the wanted colour depends
        // on the panel as well as on the accent.
        EXPECT_TRUE(near(image.pixelColor(x, disabledY), blend(Pal::accent, 0.4, Pal::panel))) << key;
        EXPECT_TRUE(inked(image, QRect(pad + 8, pad + 6, 12, 12), Pal::buttonFill)) << key;        // folder glyph
        EXPECT_TRUE(inked(image, QRect(pad + 8, accentY - 6, 13, 12), Pal::accent, 60)) << key;  // plaster
        EXPECT_EQ(Pal::light, key == "daylight");
    }
    // An unknown key must still end in a complete palette: a dark one with this accent.
    Pal::use("no such palette");
    EXPECT_EQ(Pal::accent, Color::rgb(0xE56909));
    EXPECT_FALSE(Pal::light);
}

TEST_F(Gallery, HeadersContainersGroupsPairsAndSliderRows) {
    auto* stack = new StackPanel(Orientation::vertical, 8);
    auto* readout = new TextBlock("50");
    auto* slider = new AccentSlider;
    slider->setValue(0.5);
    auto* check = new MacCheck("Show marks", true, 11.5, false);
    stack->add(builder_.container("DETECT", {builder_.slider("Sensitivity", slider, readout), check}, true));
    auto* closedBody = new TextBlock("hidden");
    // The header gets the body it folds, but does not place it; the body is added to the stack
    // separately. The last argument has the section start closed.
    stack->add(builder_.header("EXPORT", 10, 80, closedBody, false));
    stack->add(closedBody);
    stack->add(builder_.group("TONE", {builder_.pair(new TextBlock("Exposure"), builder_.icon(Glyph::of(0xE7A7), 9, Pal::secondary))},
                              true));
    const QImage image = shoot(stack, "blocks", 260, 200);
    // The backdrop and the stack are on screen by now, so an invisible body means that it was
    // hidden itself.
    EXPECT_FALSE(closedBody->isVisible());
    // The cast is unchecked and relies on the container having been added to the stack first.
    auto* container = static_cast<Border*>(stack->children()[0]);
    EXPECT_TRUE(near(image.pixelColor(pad + 4, pad + container->height() / 2), q(Pal::well)));
    EXPECT_EQ(readout->foreground(), Pal::secondary);
    EXPECT_EQ(readout->x() + readout->width(), readout->parentWidget()->width());  // right-aligned
    // Nothing in the test sets this holder; it is filled as a side effect of the builder calls
    // above.
    ASSERT_TRUE(builder_.toneHeaderHolder);
}

TEST_F(Gallery, BusyRows) {
    auto* stack = new StackPanel(Orientation::vertical, 10);
    auto* actionsA = new TextBlock("actions");
    auto* actionsB = new TextBlock("actions");
    auto* actionsC = new TextBlock("actions");
    // The rows are locals and end with the test body, while the backdrop holding their root
    // elements is dropped later, with the fixture.
    BusyRow running(actionsA, [] {});
    BusyRow preparing(actionsB, [] {});
    BusyRow lingering(actionsC, [] {});
    for (BusyRow* row : {&running, &preparing, &lingering}) stack->add(row->root);
    for (Element* e : {actionsA, actionsB, actionsC}) stack->add(e);
    // The rows are started before the window is shown. Showing a parent does not bring back a
    // child that was hidden explicitly, so the actions stay out of the picture.
    running.start("Repairing", true);
    running.update(0.4, std::nullopt);
    // Set ahead of start(), so the row is in its preparing state from the first text on and reads
    // "prep…" instead of a percentage.
    preparing.state.preps = true;
    preparing.start("Detecting", false);
    lingering.start("Exporting", true);
    // Lingering ends the progress display but not the row: the bar goes and the message stays, in
    // the secondary colour.
    lingering.linger("Exported 12 images");
    const QImage image = shoot(stack, "busy-rows", 260, 110);
    EXPECT_FALSE(actionsA->isVisible());
    EXPECT_EQ(running.bar->height(), 4);
    const QPoint barAt = running.bar->mapTo(stack, QPoint(0, 0)) + QPoint(pad, pad);
    const int barWidth = running.bar->width();
    // At 40% done, a fifth of the width lies inside the fill and four fifths lies beyond it. Row 2
    // is within the bar's 4 pixels.
    EXPECT_TRUE(near(image.pixelColor(barAt + QPoint(barWidth / 5, 2)), q(Pal::accent)));
    EXPECT_TRUE(near(image.pixelColor(barAt + QPoint(barWidth * 4 / 5, 2)), q(Pal::hairline)));
    EXPECT_EQ(running.text->text(), "Repairing · 40%");
    EXPECT_EQ(preparing.text->text(), "Detecting · prep… 0:00");
    EXPECT_FALSE(lingering.bar->isVisible());
    EXPECT_EQ(lingering.text->foreground(), Pal::secondary);
    EXPECT_TRUE(running.cancelButton->isVisible());
    EXPECT_EQ(running.cancelButton->toolTip().toStdString(), "Cancel (Ctrl+.)");
}

TEST_F(Gallery, GlyphSheet) {
    Border* sheet = builder_.glyphSheet();
    // The space is 20 pixels wider than the sheet, so the width check below shows that the sheet
    // keeps its own 800 and does not stretch.
    const QImage image = shoot(sheet, "glyph-sheet", 820, 210);
    EXPECT_EQ(sheet->width(), 800);
    EXPECT_EQ(sheet->child()->asWidget()->height(), 4 * 50);  // 44 glyphs in rows of 11
    // Measured in the backdrop, so it already includes the padding and any shift from alignment;
    // pad must not be added again.
    const QPoint origin = sheet->mapTo(sheet->parentWidget(), QPoint(0, 0));
    EXPECT_TRUE(near(image.pixelColor(origin + QPoint(795, 195)), q(Pal::panelDeep)));
    for (int i = 0; i < 44; ++i) {
        // Cells are 70 x 50 in rows of 11. Glyph 25 is in column 3 of row 2, both counted from 0,
        // so its area starts at 230, 105 from the sheet's origin.
        const QRect glyphArea(origin.x() + (i % 11) * 70 + 20, origin.y() + (i / 11) * 50 + 5, 30, 24);
        EXPECT_TRUE(inked(image, glyphArea, Pal::panelDeep)) << "glyph " << i;
    }
}

TEST_F(Gallery, QuestionSheetsOverTheWindow) {
    // This root does not go through shoot(), so no backdrop owns it and the test deletes it at the
    // end.
    auto* root = new Grid;
    root->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
    root->setBackground(Pal::panelDeep);
    auto* menu = new MenuBar;
    auto* file = new MenuBarItem("File");
    file->add(new MenuFlyoutItem("Open…"));
    menu->add(file);
    root->add(menu, 0, 0);
    auto* status = new TextBlock("Ready");
    status->setForeground(Pal::secondary);
    root->add(status, 2, 0);
    Sheets sheets(Sheets::Host{root, menu, [] {}}, builder_);
    // Three questions are asked in a row before anything is shown. They wait in line, and the loop
    // below meets them one by one in this order.
    sheets.ask("Quit with work running?", "A repair is still running. Quitting now stops it.",
               {"Keep Running", "Quit Anyway"}, [](int) {});
    sheets.ask("Commit your corrections?", "They are kept until you send them.",
               {"Commit for Training & Quit", "Quit Anyway", "Cancel"}, std::string("Don't ask again"),
               [](int, bool) {});
    sheets.ask("Open 450 images?", "That is a lot of images at once, and it may take a while. Open them all?",
               {"Open 450 images and keep going", "Cancel this and choose fewer"}, [](int) {});

    root->resize(900, 600);
    root->show();
    TestSupport::pump();
    // The names must follow the order of the ask() calls, since each pass saves whichever sheet is
    // up under the next name.
    std::vector<std::string> names = {"sheet-two-buttons", "sheet-three-buttons-remember", "sheet-stacked-buttons"};
    for (const std::string& name : names) {
        const QImage image = root->snapshot();
        image.save(QString::fromStdString((galleryDir() / (name + ".png")).string()));
        // Fetched again on each pass, because closing a sheet ends its layer's turn and a pointer
        // from the pass before can't be relied on.
        Grid* layer = sheets.sheetLayer();
        ASSERT_NE(layer, nullptr);
        // The card is the layer's second child; the cast is unchecked and depends on that order.
        auto* card = static_cast<Border*>(layer->children()[1]);
        EXPECT_LE(card->width(), 460);
        // Centred in the 900-wide root: a card at the full 460 starts at 220. The check at x = 20
        // below is therefore always beside the card.
        EXPECT_EQ(card->x(), (900 - card->width()) / 2);
        EXPECT_FALSE(menu->isEnabled());
        // Beside the card the window shows through black at 120 of 255, about 47%.
        EXPECT_TRUE(near(image.pixelColor(20, 300), blend(black, 120 / 255.0, Pal::panelDeep)));
        EXPECT_TRUE(near(image.pixelColor(card->x() + 6, card->y() + card->height() / 2), q(Pal::panel)));
        EXPECT_TRUE(near(image.pixelColor(card->x(), card->y() + card->height() / 2), q(Pal::hairline), 30));
        // Closing one question brings up the next, and the events are run so that it is laid out
        // before the next snapshot.
        sheets.closeSheet();
        TestSupport::pump();
    }
    // The menu comes back only after the last question; the loop found it disabled under each of
    // the three.
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_FALSE(sheets.sheetOpen());
    // `sheets` is still alive here and is destroyed after the root it was given.
    delete root;
}

TEST_F(Gallery, ElementsOfTheLayer) {
    auto* grid = new Grid;
    // Two equal columns share 420 less the gap of 8, so each is 206 wide, too narrow for the long
    // text that the trimming check relies on.
    grid->setColumns({GridLength::Star(), GridLength::Star()});
    grid->setRows({GridLength::Auto(), GridLength::Auto(), GridLength::Auto(), GridLength::Auto()});
    grid->setRowSpacing(8);
    grid->setColumnSpacing(8);

    auto* text = new TextBlock("A text block that is trimmed with an ellipsis at its end");
    text->setForeground(Pal::text);
    text->setFontSize(11.5);
    text->setTextTrimming(TextTrimming::characterEllipsis);
    grid->add(text, 0, 0);
    auto* box = new TextBox;
    box->setPlaceholderText("Filter");
    box->setForeground(Pal::text);
    box->setBackground(Pal::well);
    box->setBorderBrush(Pal::hairline);
    box->setMinHeight(22);
    grid->add(box, 0, 1);

    auto* bar = new ProgressBar;
    bar->setHeight(4);
    bar->setValue(70);
    bar->setForeground(Pal::accent);
    bar->setBackground(Pal::hairline);
    bar->setVerticalAlignment(Align::center);
    grid->add(bar, 1, 0);
    auto* shapes = new Canvas;
    shapes->setHeight(40);
    auto* rect = new UI::Rectangle;
    rect->setWidth(30);
    rect->setHeight(30);
    rect->setFill(Pal::accent);
    rect->setStroke(Pal::text);
    rect->setStrokeThickness(2);
    rect->setCanvasPosition(0, 5);
    auto* ellipse = new Ellipse;
    ellipse->setWidth(30);
    ellipse->setHeight(30);
    ellipse->setStroke(Pal::secondary);
    ellipse->setStrokeThickness(2);
    ellipse->setCanvasPosition(40, 5);
    auto* line = new Polyline;
    line->setPoints({{0, 30}, {10, 0}, {20, 30}, {30, 0}});
    line->setStroke(Pal::text);
    line->setStrokeThickness(1.5);
    line->setLineCaps(LineCap::round);
    line->setCanvasPosition(80, 5);
    auto* ring = new ProgressRing;
    ring->setWidth(30);
    ring->setHeight(30);
    ring->setForeground(Pal::accent);
    ring->setCanvasPosition(120, 5);
    // The list's type is spelled out because the four pointers have different types, from which a
    // plain braced list could not deduce one.
    for (Element* e : std::initializer_list<Element*>{rect, ellipse, line, ring}) shapes->add(e);
    grid->add(shapes, 1, 1);

    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    auto* image = new UI::Image;
    image->setSource(picture);
    image->setHeight(40);
    grid->add(image, 2, 0);
    auto* plaster = Panels::bandageIcon(40, Pal::text);
    plaster->setHorizontalAlignment(Align::start);
    grid->add(plaster, 2, 1);

    auto* scroll = new ScrollViewer;
    // Ten lines with nine gaps of 2 would fit into 60 only if each line were at most 4.2 pixels
    // tall, so there is something to scroll.
    scroll->setHeight(60);
    auto* lines = new StackPanel(Orientation::vertical, 2);
    for (int i = 0; i < 10; ++i) {
        auto* t = new TextBlock("Line " + std::to_string(i + 1) + " of a scrolled list");
        t->setForeground(Pal::secondary);
        lines->add(t);
    }
    scroll->setContent(lines);
    grid->add(scroll, 3, 0);
    auto* mirrored = new FontIcon(Glyph::of(0xE7AD), 24, Pal::secondary, Glyph::font());
    mirrored->setMirrored(true);
    mirrored->setHorizontalAlignment(Align::start);
    grid->add(mirrored, 3, 1);

    const QImage shot = shoot(grid, "elements", 420, 220);
    EXPECT_EQ(bar->height(), 4);
    EXPECT_LT(text->width(), text->sizeHint().width());  // trimmed to its column
    const QPoint rectAt = rect->mapTo(grid, QPoint(0, 0)) + QPoint(pad, pad);
    EXPECT_TRUE(near(shot.pixelColor(rectAt + QPoint(15, 15)), q(Pal::accent)));
    // The middle of the left edge: the stroke is drawn inside the 30 x 30 bounds, where a stroke
    // centred on the outline would lose half its thickness.
    EXPECT_TRUE(near(shot.pixelColor(rectAt + QPoint(0, 15)), q(Pal::text), 12));
    const QPoint imageAt = image->mapTo(grid, QPoint(0, 0)) + QPoint(pad, pad);
    // The centre is checked because the picture keeps no promise to fill its column to the edges;
    // being one flat colour, it looks the same there at any scale.
    EXPECT_TRUE(near(shot.pixelColor(imageAt + QPoint(image->width() / 2, 20)), QColor(40, 120, 200)));
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(Gallery, AWindowWithMenusAndAFlyout) {
    Window window;
    window.setTitle("Quenby");
    auto* root = new Grid;
    root->setRows({GridLength::Auto(), GridLength::Star()});
    root->setBackground(Pal::panel);
    auto* menu = new MenuBar;
    auto* image = new MenuBarItem("Image");
    auto* detect = new MenuFlyoutItem("Detect Dust");
    detect->setAcceleratorText("Ctrl+D");
    image->add(detect);
    image->add(new MenuFlyoutSeparator);
    image->add(new ToggleMenuFlyoutItem("Show Navigator", true));
    auto* recent = new MenuFlyoutSubItem("Open Recent");
    // Qt takes a single & in a menu text as the mark of a mnemonic, so a name holding one shows it
    // only when it is doubled.
    recent->add(new MenuFlyoutItem("roll-12 & more"));
    image->addSubmenu(recent);
    menu->add(image);
    root->add(menu, 0, 0);
    auto* anchor = builder_.panelButton("Open", false, std::nullopt, [] {});
    anchor->setHorizontalAlignment(Align::start);
    anchor->setVerticalAlignment(Align::start);
    anchor->setMargin(Thickness(12));
    root->add(anchor, 1, 0);
    window.setContent(root);
    window.resize(360, 200);
    window.activate();
    TestSupport::pump();
    const QImage shot = window.snapshot();
    shot.save(QString::fromStdString((galleryDir() / "window.png").string()));
    EXPECT_EQ(window.windowTitle(), "Quenby");
    EXPECT_EQ(recent->menuAction()->text(), "Open Recent");
    // Qt menus show what follows a tab in the shortcut column. It is text only and binds no key.
    EXPECT_EQ(detect->text(), "Detect Dust\tCtrl+D");

    // Declared after the window and so destroyed before it, while the anchor it was shown at still
    // exists.
    Flyout flyout;
    auto* content = new TextBlock("Flyout content");
    content->setForeground(Pal::text);
    flyout.setContent(content);
    // Comes after the window was activated and its events were run, so the anchor already has its
    // final place.
    flyout.showAt(anchor);
    TestSupport::pump();
    EXPECT_TRUE(flyout.isVisible());
    // Grabbed by itself, since the window's snapshot was taken before the flyout opened.
    flyout.grab().toImage().save(QString::fromStdString((galleryDir() / "flyout.png").string()));
    flyout.hide();
}

}  // namespace
