// The first-run tour's overlay over the root grid: four dimming rectangles around the control
// the step talks about, a ring around it and the step's card beside it. The dimming and the
// ring let clicks through to the real controls; only the card takes them. The overlay is
// built on the first step, its card rebuilt on each, and it goes when the tour ends.

#include <cmath>

#include <QWidget>

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "Platform/Log/DebugLog.h"

using namespace UI;

namespace {

// Shows, moves and removes the tour's overlay according to the step that Support holds. With a
// step set, the overlay's layers and timer are made if missing, the card is filled with new
// content and everything is placed; without one, the timer and the layers go. The timer keeps
// asking Support whether to hide or place the overlay, so it follows controls that move. The
// card's buttons only tell Support to go on, back or end.
TextBlock* line(const std::string& english, double size, Color color, int weight = 400, bool wrap = true) {
    return MainWindow::sheetText(L10n::tr(english), size, color, weight, wrap);  // l10n: marked
}

}  // namespace

// Gives the control a step points at, or null when the step has none. A control that is hidden,
// sits in a hidden parent or has no width yet also gives null, and tourPlace then lays out the
// step without a target.
Element* MainWindow::tourTarget(int64_t step) const {
    Element* target = nullptr;
    switch (step) {
        case 1: target = stripColumn.data(); break;
        case 2: target = detectButton.data(); break;
        case 3: target = sensitivity.data(); break;
        case 4: {
            // find is needed in this const method; the index operator could insert an empty entry
            // and does not compile here.
            const auto it = toolButtons.find(App::Tool::brush);
            if (it != toolButtons.end()) target = it->second.data();
            break;
        }
        case 5: target = applyButton.data(); break;
        case 6: target = exportBar.data(); break;
        case 8: target = toneContainer.data(); break;
        default: break;
    }
    if (!target || !target->asWidget()->isVisible() || target->actualWidth() <= 0) return nullptr;
    return target;
}

void MainWindow::tourShow() {
    if (!app->support.tourStep) {
        // Stopped first, so no tick can place an overlay that is being taken down.
        if (tourTimer) tourTimer->stop();
        tourTimer.reset();
        if (rootGrid && tourLayer) rootGrid->remove(tourLayer);
        if (rootGrid && tourCardLayer) rootGrid->remove(tourCardLayer);
        // tourPlace insists on exactly four rectangles. Old entries left here would make eight
        // after the next tour is built, and nothing would be placed.
        tourDim.clear();
        return;
    }
    if (!rootGrid) return;
    if (!tourLayer) {
        tourLayer = new Canvas;
        tourLayer->setHitTestVisible(false);
        for (int i = 0; i < 4; ++i) {
            auto* dim = new Rectangle;
            dim->setFill(Color{0, 0, 0, 148});
            tourLayer->add(dim);
            tourDim.push_back(dim);
        }
        tourRing = new Rectangle;
        tourRing->setStroke(Pal::accent);
        tourRing->setStrokeThickness(2);
        tourRing->setRadius(8, 8);
        tourLayer->add(tourRing);
        rootGrid->add(tourLayer, 0, 0, 3, 1);
        // The card lies in a layer of its own, masked to the card, so that only the card
        // takes the pointer.
        tourCardLayer = new Canvas;
        tourCard = new Border;
        tourCard->setWidth(380);
        tourCard->setBackground(Pal::panel);
        tourCard->setBorderBrush(Pal::hairline);
        tourCard->setBorderThickness(Thickness(1));
        tourCard->setCornerRadius(CornerRadius(12));
        tourCard->setPadding(Thickness(18));
        tourCardLayer->add(tourCard);
        // Added after the dimming layer, so the card lies above it.
        rootGrid->add(tourCardLayer, 0, 0, 3, 1);
        tourTimer = std::make_unique<DispatcherQueueTimer>();
        tourTimer->setInterval(std::chrono::milliseconds(300));
        tourTimer->setRepeating(true);
        std::weak_ptr<App> weak = app;
        tourTimer->onTick = [this, weak] {
            auto a = weak.lock();
            if (!a) return;
            // A hide tick only hides the layers and keeps the step, so a later place tick brings
            // the same card back. Placing on each tick also means the overlay catches up with a
            // resized window or a moved control within about 300 milliseconds.
            switch (a->support.tourTick()) {
                case Support::TourTick::hide:
                    if (tourLayer) tourLayer->setShown(false);
                    if (tourCardLayer) tourCardLayer->setShown(false);
                    break;
                case Support::TourTick::place:
                    if (tourLayer) tourLayer->setShown(true);
                    if (tourCardLayer) tourCardLayer->setShown(true);
                    tourPlace();
                    break;
                default: break;
            }
        };
        tourTimer->start();
    }

    const Support::TourCardText card = app->support.tourCard();
    auto* stack = new StackPanel(UI::Orientation::vertical, 10);
    auto* top = new Grid;
    top->setColumns({GridLength::Star(), GridLength::Auto()});
    TextBlock* counter = line(card.counter, 11.5, Pal::secondary, 400, false);  // l10n: marked
    counter->setVerticalAlignment(Align::center);
    top->add(counter, 0, 0);
    std::weak_ptr<App> weak = app;
    top->add(builder->panelButton("Skip Tour", false, std::nullopt, [weak] {
        if (auto a = weak.lock()) a->support.tourEnd();
    }), 0, 1);
    stack->add(top);
    stack->add(line(card.title, 17, Pal::text, 600, false));  // l10n: marked
    stack->add(line(card.text, 10.5, Pal::secondary));  // l10n: marked
    // The contribution check box takes the place of the hint; a card that has both shows only the
    // check box.
    if (card.contributeCheck) {
        auto* check = new MacCheck("Contribute corrections to improve the model", app->prefs.contribute, 11.5, false);
        QPointer<MacCheck> ref = check;
        check->onToggle = [weak, ref](bool on) {
            auto a = weak.lock();
            if (!a) return;
            // Set for either answer, so switching the box off also counts as having been asked.
            a->prefs.contributeAsked = true;
            a->contribution.setContribute(on, [weak, ref](bool) {
                auto a = weak.lock();
                if (!a || !ref) return;
                // The box shows the stored preference, not the click. If it was switched on but
                // the preference is still false, it goes back to unchecked. By then the card may
                // have been rebuilt, hence the test of ref.
                ref->isChecked = a->prefs.contribute;
                ref->redraw();
            });
        };
        stack->add(check);
    } else if (!card.hint.empty()) {
        stack->add(line(card.hint, 10.5, Pal::accent, 600));  // l10n: marked
    }
    auto* buttons = new Grid;
    // The star column between the two buttons keeps the next button at the right edge, even on a
    // card without Back.
    buttons->setColumns({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
    buttons->setMargin(Thickness(0, 4, 0, 0));
    if (card.back) {
        buttons->add(builder->panelButton("Back", false, std::nullopt, [weak] {
            if (auto a = weak.lock()) a->support.tourBack();
        }), 0, 0);
    }
    buttons->add(builder->panelButton(card.next, true, std::nullopt, [weak] {  // l10n: marked
        if (auto a = weak.lock()) a->support.tourAdvance();
    }), 0, 2);
    stack->add(buttons);
    tourCard->setChild(stack);
    tourLayer->setShown(true);
    tourCardLayer->setShown(true);
    // The placing needs the card's height, so it comes after the new content is in.
    tourPlace();

    // The tool keys keep working while the card is up.
    if (app->typingInBox == 0 && canvas && canvas->view) canvas->view->focus();
    const int64_t step = *app->support.tourStep;
    // The focus is asked for again at low priority, after work already queued. The saved step
    // makes a late call harmless: if the tour has moved on or ended, the comparison fails. Someone
    // typing or an open sheet keeps the focus.
    UI::DispatcherQueue::main()->tryEnqueue([this, weak, step] {
        auto a = weak.lock();
        if (!a || a->support.tourStep != step || a->typingInBox != 0) return;
        if ((sheets && sheets->sheetOpen()) || !canvas || !canvas->view) return;
        canvas->view->focus();
    }, UI::DispatcherQueuePriority::low);
}

void MainWindow::tourPlace() {
    if (!app->support.tourStep || !tourCard || !tourRing || tourDim.size() != 4 || !rootGrid) return;
    const double W = rootGrid->actualWidth(), H = rootGrid->actualHeight();
    // Before the root grid has been laid out there is nothing to place against; a later tick tries
    // again.
    if (W <= 0 || H <= 0) return;
    std::optional<Support::TourRect> target;
    if (Element* e = tourTarget(*app->support.tourStep)) {
        // The layers lie over the root grid, so the control's corner is turned into the grid's
        // coordinates, however deeply it is nested.
        const QPoint at = e->asWidget()->mapTo(rootGrid.data(), QPoint(0, 0));
        target = Support::TourRect{double(at.x()), double(at.y()), e->actualWidth(), e->actualHeight()};
    }
    // The card is as tall as its wrapped texts need at its width; the canvas alone would give
    // it its natural height, which wraps them as if it were wider.
    QWidget* card = tourCard->asWidget();
    // 380 is the width given to the card in tourShow, and the two must change together. If the
    // widget does not tie its height to its width, the result is 0 and the size hint is used
    // instead.
    int cardHeight = card->hasHeightForWidth() ? card->heightForWidth(380) : 0;
    if (cardHeight <= 0) cardHeight = card->sizeHint().height();
    // Written only when it differs by more than half a pixel, so ticks without a change leave the
    // layout alone.
    if (std::abs(tourCard->explicitHeight() - cardHeight) > 0.5) tourCard->setHeight(cardHeight);
    const Support::TourLayout layout = Support::tourPlace(W, H, target, cardHeight);
    for (size_t i = 0; i < 4; ++i) {
        const Support::TourRect& r = layout.dim[i];
        tourDim[i]->setCanvasPosition(r.x, r.y);
        tourDim[i]->setWidth(r.w);
        tourDim[i]->setHeight(r.h);
    }
    if (layout.ring) {
        tourRing->setCanvasPosition(layout.ring->x, layout.ring->y);
        tourRing->setWidth(layout.ring->w);
        tourRing->setHeight(layout.ring->h);
        tourRing->setShown(true);
    } else {
        tourRing->setShown(false);
    }
    tourCard->setCanvasPosition(layout.cardLeft, layout.cardTop);
    // The mask limits both painting and clicks, so it has to move with the card. The extra pixel
    // makes up for the fraction that int() drops: a card at 100.6 ends at 480.6, and a mask from
    // 100 with a width of 381 reaches 481.
    tourCardLayer->asWidget()->setMask(QRegion(int(layout.cardLeft), int(layout.cardTop), 381, cardHeight + 1));
}
