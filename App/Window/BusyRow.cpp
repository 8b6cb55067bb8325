/*
 * Each command here changes `state` first and then calls `apply`, which copies the state's current
 * look into the widgets, so no widget keeps a decision of its own. The constructor builds the row
 * hidden and keeps tracked pointers to the parts that `apply` writes to. A finished job can leave
 * its last text up through `linger`, whose one-shot timer ends the showing. The clock is separate:
 * it calls a function once a second and knows nothing of rows.
 */
#include "App/Window/BusyRow.h"

#include "App/L10n/L10n.h"
#include "App/Controls/Glyph.h"
#include "App/Controls/Pal.h"

using namespace UI;
using namespace std::chrono_literals;

BusyRow::BusyRow(Element* actions, std::function<void()> cancel) : actions(actions) {
    auto* grid = new Grid;
    grid->setColumns({GridLength::Star(), GridLength::Auto()});
    grid->setColumnSpacing(6);
    grid->setShown(false);

    auto* progress = new ProgressBar;
    progress->setMinimum(0);
    progress->setMaximum(100);
    progress->setHeight(4);
    progress->setForeground(Pal::accent);
    progress->setBackground(Pal::hairline);

    auto* line = new TextBlock;
    line->setFontSize(10.5);
    line->setForeground(Pal::secondary);
    line->setTextTrimming(TextTrimming::characterEllipsis);

    auto* column = new StackPanel(Orientation::vertical, 3);
    column->add(progress);
    column->add(line);

    auto* button = new Button;
    button->setContent(new FontIcon(Glyph::of(0xE711), 10, Pal::accent, Glyph::font()));
    button->setPadding(Thickness(4, 2, 4, 2));
    button->setBackground(transparent);
    button->setVerticalAlignment(Align::center);
    button->setToolTipText(L10n::tr("Cancel (Ctrl+.)"));
    button->onClick = std::move(cancel);

    grid->add(column, 0, 0);
    grid->add(button, 0, 1);
    root = grid;
    bar = progress;
    text = line;
    cancelButton = button;
}

// The `QPointer` members turn null when their widgets are destroyed, so a late call does nothing
// to them. `actions` is a plain pointer: its test covers only a row built without one, and the
// element must outlive the row's use.
void BusyRow::apply() {
    const BusyState::Look& look = state.look();
    if (bar) {
        bar->setShown(look.barShown);
        bar->setIndeterminate(look.indeterminate);
        bar->setValue(look.value);
    }
    if (text) text->setText(look.text);
    if (root) root->setShown(look.rowShown);
    if (actions) actions->setShown(look.actionsShown);
}

void BusyRow::start(const std::string& stage, bool determinate) {
    state.start(stage, determinate);
    apply();
}

void BusyRow::update(double fraction, const std::optional<std::string>& stage) {
    state.update(fraction, stage);
    apply();
}

void BusyRow::tick() {
    state.tick();
    apply();
}

void BusyRow::hide() {
    state.hide();
    apply();
}

// `run` identifies this showing. The timer hands it back to `endLinger`, and the view changes only
// if the state accepts it.
void BusyRow::linger(const std::string& finalText) {
    const uint64_t run = state.linger(finalText);
    apply();
    // A timer needs a dispatcher queue, so without one the row hides at once.
    if (!DispatcherQueue::forCurrentThread()) {
        hide();
        return;
    }
    lingerTimer_ = std::make_unique<DispatcherQueueTimer>();
    lingerTimer_->setInterval(1200ms);
    lingerTimer_->setRepeating(false);
    // The timer belongs to the row: a row that is gone never hides.
    lingerTimer_->onTick = [this, run] {
        if (state.endLinger(run)) apply();
    };
    lingerTimer_->start();
}

BusyClock::BusyClock(std::function<void()> tick) : tick_(std::move(tick)) {}

void BusyClock::start() {
    if (timer_) {
        timer_->start();
        return;
    }
    if (!DispatcherQueue::forCurrentThread()) return;
    timer_ = std::make_unique<DispatcherQueueTimer>();
    timer_->setInterval(1000ms);
    timer_->setRepeating(true);
    timer_->onTick = [this] {
        if (tick_) tick_();
    };
    timer_->start();
}
