// The status bar at the top of the picture column: the status line, the hot-folder and
// second-look chips, the notice chip, the spot controls, and on the right the selection count,
// the masked share, the zoom, a 1:1 button and the key hints.

#include <QLayout>

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "Platform/Base/Format.h"

using namespace UI;

namespace {

// Builds the status bar once, then keeps its right end fitted to the room that is left. The
// builder stores the elements that change later in members, and the other methods find them there.
// The fitting step measures the left part, the spot controls and the readouts, and gives the key
// hints the rest; it runs when the bar changes size, when the notice is dismissed and when the
// zoom text changes. Slider and button actions reach the application through a weak pointer, so
// they do nothing once it is gone.
Border* chip() {
    auto* c = new Border;
    c->setCornerRadius(9);
    c->setBackground(white.withAlpha(0x14));
    c->setPadding(Thickness(8, 1, 8, 1));
    c->setVerticalAlignment(Align::center);
    c->setShown(false);
    return c;
}

}  // namespace

Grid* MainWindow::buildStatusBar() {
    std::weak_ptr<App> weak = app;
    auto* bar = new Grid;
    statusBarGrid = bar;
    // A size change may arrive before the children below exist, so fitStatusBar has to cope with
    // members that are still null; it returns at once without keyHints.
    bar->onSizeChanged = [this] { fitStatusBar(); };
    bar->setBackground(Pal::panelDeep);
    bar->setPadding(Thickness(12, 5, 12, 5));
    // The left part sits in the star column and takes the slack; the spot controls and the right
    // end take their own widths.
    bar->setColumns({GridLength::Star(), GridLength::Auto(), GridLength::Auto()});
    bar->setColumnSpacing(12);

    auto* left = new StackPanel(UI::Orientation::horizontal, 10);
    statusLeft = left;
    watchChip = chip();
    auto* watchRow = new StackPanel(UI::Orientation::horizontal, 6);
    auto* dot = new Ellipse;
    dot->setWidth(7);
    dot->setHeight(7);
    dot->setFill(Color::rgb(0xFF453A));
    dot->setVerticalAlignment(Align::center);
    watchRow->add(dot);
    watchChipText = barText("", 11, Pal::text);
    watchRow->add(watchChipText);
    watchChip->setChild(watchRow);
    watchChip->setToolTipText(L10n::tr("Hot Folder is watching. Click for its monitor."));
    left->add(watchChip);

    secondLookChip = chip();
    auto* lookRow = new StackPanel(UI::Orientation::horizontal, 6);
    auto* ring = new ProgressRing;
    ring->setWidth(11);
    ring->setHeight(11);
    ring->setMinWidth(11);
    ring->setMinHeight(11);
    ring->setForeground(Pal::accent);
    ring->setVerticalAlignment(Align::center);
    lookRow->add(ring);
    lookRow->add(barText(L10n::tr("Looking again for hidden dust…"), 11, Pal::text));
    secondLookChip->setChild(lookRow);
    left->add(secondLookChip);

    status = barText(L10n::tr("Open scans to begin (Ctrl+O), or drop files here."), 11.5, Pal::secondary);
    left->add(status);

    noticeChip = new Border;
    noticeChip->setCornerRadius(5);
    noticeChip->setBackground(Color::rgb(0xE89B3C).withAlpha(0x2E));
    noticeChip->setPadding(Thickness(8, 2, 6, 2));
    noticeChip->setVerticalAlignment(Align::center);
    noticeChip->setShown(false);
    auto* noticeRow = new StackPanel(UI::Orientation::horizontal, 8);
    noticeText = new TextBlock;
    noticeText->setFontSize(11.5);
    noticeText->setForeground(Pal::text);
    noticeText->setTextWrapping(TextWrapping::wrap);
    noticeText->setMaxWidth(520);
    noticeText->setVerticalAlignment(Align::center);
    noticeRow->add(noticeText);
    auto* close = new FontIcon(Glyph::of(0xE711), 10, Pal::secondary, Glyph::font());
    close->setVerticalAlignment(Align::center);
    noticeRow->add(close);
    noticeChip->setChild(noticeRow);
    noticeChip->setToolTipText(L10n::tr("Click to dismiss"));
    // A notice suppresses the key hints, so hiding it must be followed by a refit or the hints
    // would stay away until the next size change.
    noticeChip->onTapped = [this](PointerEvent& e) {
        e.handled = true;
        if (noticeChip) noticeChip->setShown(false);
        fitStatusBar();
    };
    left->add(noticeChip);
    bar->add(left, 0, 0);

    auto* spots = new StackPanel(UI::Orientation::horizontal, 8);
    spots->setShown(false);
    spots->add(barText(L10n::tr("Visualize Spots"), 11.5, Pal::text));
    auto* spotSlider = new AccentSlider;
    spotSlider->setMinimum(1.5);
    spotSlider->setMaximum(8);
    spotSlider->stepFrequency = 0.1;
    spotSlider->setValue(app->spotsThreshold);
    spotSlider->setWidth(110);
    spotSlider->setVerticalAlignment(Align::center);
    spotSlider->setAutomationName("Spot threshold");
    spotSlider->setToolTipText(L10n::tr("How far above the grain a spot must stand to show. Lower shows more grain; higher "
                                        "shows only what is clearly not film."));
    spots->add(spotSlider);
    spotsReadout = barText(L10n::tr(Text::format("%.1fσ", app->spotsThreshold)), 11.5, Pal::text);
    spots->add(spotsReadout);
    // Added after setValue above, so putting the stored threshold into the slider does not start a
    // computation. The slider is read through the spotsSlider member, which is set just below;
    // until then the handler returns. Dragging to 3.2 stores 3.2, writes "3.2σ" and computes the
    // spots again.
    spotSlider->handlers.push_back([this, weak] {
        auto a = weak.lock();
        if (!a || !spotsSlider) return;
        a->spotsThreshold = spotsSlider->value();
        spotsReadout->setText(L10n::tr(Text::format("%.1fσ", a->spotsThreshold)));
        a->computeSpots();
    });
    spotsSlider = spotSlider;
    auto* markSpots = new Button;
    markSpots->setContent(barText(L10n::tr("Mark Spots"), 11.5, Pal::text));
    markSpots->setBackground(transparent);
    markSpots->setHorizontalAlignment(Align::start);
    markSpots->setToolTipText(L10n::tr("Turn every spot shown at this threshold into a mark: small, compact, neutral "
                                       "spots only (2–20 px); the border band and colored image detail are skipped. Undo "
                                       "takes it back like a brush stroke."));
    markSpots->onClick = [weak] {
        if (auto a = weak.lock()) a->markSpotsShown();
    };
    spots->add(markSpots);
    auto* offSpots = new Button;
    offSpots->setContent(barText("✕", 11.5, Pal::text));
    offSpots->setBackground(transparent);
    offSpots->setHorizontalAlignment(Align::start);
    // Only the application's mode is switched off here; this handler does not hide spotsBar
    // itself.
    offSpots->onClick = [weak] {
        if (auto a = weak.lock()) a->setVisualizeSpots(false);
    };
    spots->add(offSpots);
    spotsBar = spots;
    bar->add(spots, 0, 1);

    auto* right = new StackPanel(UI::Orientation::horizontal, 12);
    statusRight = right;
    statusSelected = barText("", 11.5, Pal::secondary);
    statusMasked = barText("", 11.5, Pal::secondary);
    zoomLabel = barText("", 11.5, Pal::secondary);
    // The readouts keep their whole text; the key hints at the end give way first when the bar is
    // short (a longer language, a long status).
    for (TextBlock* readout : {statusSelected, statusMasked, zoomLabel}) readout->setTextTrimming(TextTrimming::none);
    right->add(statusSelected);
    right->add(statusMasked);
    right->add(zoomLabel);
    auto* actual = new Button;
    auto* actualText = barText(L10n::tr("1:1"), 11, Pal::secondary);
    actualText->setFontWeight(600);
    actualText->setTextTrimming(TextTrimming::none);
    actual->setContent(actualText);
    actual->setPadding(Thickness(5, 0, 5, 0));
    actual->setBackground(transparent);
    actual->setBorderBrush(Pal::secondary.withAlpha(0x73));
    actual->setBorderThickness(1);
    actual->setCornerRadius(4);
    actual->setVerticalAlignment(Align::center);
    // A zoom of 1.0 is what zoomReadout shows as 100%.
    actual->onClick = [weak] {
        if (auto a = weak.lock()) a->zoomTo(1.0);
    };
    right->add(actual);
    keyHints = barText(L10n::tr("Z zoom · space pan · P/\\ preview · O overlay · B/E/H tools · ←→↑↓ images · Alt+←→ selected"),
                       11.5, Pal::secondary);
    right->add(keyHints);
    bar->add(right, 0, 2);
    return bar;
}

// Beside the key hints, the Watching chip and a notice would be squeezed to a letter or a narrow
// column; the hints step aside while either is up. Otherwise they take the room the rest of the
// bar leaves them at its whole width: cut short, and set aside once too little is left to read.
void MainWindow::fitStatusBar() {
    if (!keyHints) return;
    // The second-look chip is not asked about here. It only counts through the width of
    // statusLeft, so the hints may stay beside it.
    const bool chipUp = (watchChip && watchChip->shown()) || (noticeChip && noticeChip->shown());
    // Measured from the full text in the label's own font, so an earlier cut by setMaxWidth does
    // not shrink the result.
    const int natural = keyHints->fontMetrics().horizontalAdvance(QString::fromStdString(keyHints->text())) + 2;
    // Before the first layout there are no widths to reckon with, so the chips alone decide and
    // the maximum widths stay as they are.
    if (!statusBarGrid || !statusLeft || !statusRight || statusBarGrid->width() <= 0) {
        keyHints->setShown(!chipUp);
        return;
    }
    constexpr int spacing = 12;
    const QMargins pad = statusBarGrid->asWidget()->layout()->contentsMargins();
    int parts = 0;  // the right end without the hints, each part with the spacing after it
    // The widget's children include its layout object, which the cast filters out. isHidden asks
    // whether a part itself was hidden; isVisible would also be false while the window is not up
    // yet. Four parts 60, 50, 40 and 30 wide give 180 + 4 × 12 = 228.
    for (QObject* o : statusRight->asWidget()->children()) {
        auto* part = qobject_cast<QWidget*>(o);
        if (part && part != keyHints->asWidget() && !part->isHidden()) parts += part->sizeHint().width() + spacing;
    }
    // With a bar 1000 wide, margins of 12 on both sides, a left part of 400 and parts of 228, the
    // room is 1000 − 24 − 400 − 12 − 228 = 336. The result may be negative, which the test below
    // treats as too little.
    int room = statusBarGrid->width() - pad.left() - pad.right() - statusLeft->asWidget()->sizeHint().width() - spacing - parts;
    if (spotsBar && spotsBar->shown()) room -= spotsBar->asWidget()->sizeHint().width() + spacing;
    constexpr int readable = 120;
    // Hints shorter than 120 need only their own width. A text 500 wide is shown from 120 on and
    // cut to the room, so a room of 336 gives 336; a text 90 wide is shown whole from 90 on.
    const bool shown = !chipUp && room >= std::min(natural, readable);
    const int hints = shown ? std::min(natural, room) : 0;
    keyHints->setMaxWidth(shown ? hints : natural);
    keyHints->setShown(shown);
    // The grid would hand what is left over to this end as readily as to the status line.
    statusRight->setMaxWidth(shown ? parts + hints : std::max(parts - spacing, 0));
}

void MainWindow::zoomReadout() {
    if (!zoomLabel || !canvas) return;
    // No picture, no zoom to tell.
    const std::string was = zoomLabel->text();
    if (!app->doc) {
        zoomLabel->setText("");
    } else {
        // One decimal below ten percent, none above: 0.085 reads 8.5% and 0.5 reads 50%. The test
        // comes before rounding, so 0.0997 reads 10.0%.
        const float p = float(canvas->zoom()) * 100.0f;
        zoomLabel->setText(L10n::tr(Text::format(p < 10 ? "%.1f%%" : "%.0f%%", double(p))));
    }
    // The label's width is part of what fitStatusBar adds up, so a new text needs a refit; an
    // unchanged one skips the measuring.
    if (zoomLabel->text() != was) fitStatusBar();
}
