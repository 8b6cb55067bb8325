#include "App/Controls/Controls.h"

#include <algorithm>
#include <cmath>

#include <QPointer>

#include "App/L10n/L10n.h"
#include "App/Controls/Glyph.h"
#include "App/Controls/Pal.h"

using namespace UI;

// ---- AccentSlider ----

AccentSlider::AccentSlider() : track(new Border), fill(new Border), tick(new Border), knob(new Ellipse) {
    setHeight(18);
    // The parts are placed by margins from the current width, so the layout would read a
    // minimum from them that follows the width itself and keep the panel from narrowing;
    // an explicit minimum (the knob and its ends) stands in, and a resize redraws the parts.
    setMinWidth(24);
    setBackground(transparent);  // the whole band takes the pointer

    track->setHeight(4);
    track->setCornerRadius(2);
    track->setVerticalAlignment(Align::center);
    track->setBackground(Pal::hairline);

    fill->setHeight(4);
    fill->setCornerRadius(2);
    fill->setVerticalAlignment(Align::center);
    fill->setHorizontalAlignment(Align::start);
    fill->setBackground(Pal::accent);

    tick->setWidth(1);
    tick->setHeight(8);
    tick->setVerticalAlignment(Align::center);
    tick->setHorizontalAlignment(Align::start);
    tick->setBackground(Pal::mark.withAlpha(230));

    knob->setWidth(12);
    knob->setHeight(12);
    knob->setFill(Pal::accent);
    knob->setVerticalAlignment(Align::center);
    knob->setHorizontalAlignment(Align::start);

    for (Element* part : std::initializer_list<Element*>{track, fill, tick, knob}) {
        part->setHitTestVisible(false);  // the slider itself takes every press
        add(part);
    }

    QPointer<AccentSlider> self(this);
    onSizeChanged = [self] {
        if (self) self->redraw();
    };
    onPointerPressed = [self](PointerEvent& e) {
        if (!self) return;
        self->dragging_ = true;
        if (self->onDrag) self->onDrag(true);
        if (self) self->press(e.position.x());
        e.handled = true;
    };
    onPointerMoved = [self](PointerEvent& e) {
        if (!self || !self->dragging_) return;
        self->drag(e.position.x(), bool(e.modifiers & Qt::ShiftModifier));
        e.handled = true;
    };
    onPointerReleased = [self](PointerEvent& e) {
        if (!self) return;
        self->dragging_ = false;
        if (self->onDrag) self->onDrag(false);
        e.handled = true;
    };
    redraw();
}

void AccentSlider::setMinimum(double minimum) {
    minimum_ = minimum;
    redraw();
}

void AccentSlider::setMaximum(double maximum) {
    maximum_ = maximum;
    redraw();
}

void AccentSlider::setNeutral(std::optional<double> neutral) {
    neutral_ = neutral;
    redraw();
}

void AccentSlider::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    redraw();
    // A handler may drop the slider; run a copy and stop when it is gone.
    const auto list = handlers;
    QPointer<AccentSlider> self(this);
    for (const auto& handler : list) {
        if (!self) return;
        if (handler) handler();
    }
}

double AccentSlider::position(double v) const {
    const double w = actualWidth();
    if (!(maximum_ > minimum_)) return 6;
    const double c = v >= minimum_ ? std::min(v, maximum_) : minimum_;  // NaN counts as the minimum
    return 6 + (c - minimum_) / (maximum_ - minimum_) * std::max(0.0, w - 12);
}

void AccentSlider::redraw() {
    if (actualWidth() <= 0) return;
    // Each part is placed from the nearer end, so what it asks of the slider's width stays under
    // half of it: a part anchored at one end and reaching the other would hold the slider at its
    // current width and keep the panel from ever narrowing.
    const double w = actualWidth();
    const double p = position(value_);
    if (p <= w / 2) {
        knob->setHorizontalAlignment(Align::start);
        knob->setMargin(Thickness(p - 6, 0, 0, 0));
    } else {
        knob->setHorizontalAlignment(Align::end);
        knob->setMargin(Thickness(0, 0, w - p - 6, 0));
    }
    const double n = neutral_ ? position(*neutral_) : 0;
    const double low = std::min(n, p), high = std::max(n, p);
    const double fromStart = high, fromEnd = w - low, spanning = w - (high - low);
    if (spanning <= std::min(fromStart, fromEnd)) {
        fill->setHorizontalAlignment(Align::stretch);
        fill->setWidth(UI::autoSize);
        fill->setMargin(Thickness(low, 0, w - high, 0));
    } else if (fromStart <= fromEnd) {
        fill->setHorizontalAlignment(Align::start);
        fill->setWidth(high - low);
        fill->setMargin(Thickness(low, 0, 0, 0));
    } else {
        fill->setHorizontalAlignment(Align::end);
        fill->setWidth(high - low);
        fill->setMargin(Thickness(0, 0, w - high, 0));
    }
    if (!neutral_) {
        tick->setShown(false);
    } else {
        // The tick too, so a neutral at the far end (the levels' white) does not hold the width.
        tick->setShown(true);
        const double t = maximum_ > minimum_ ? position(*neutral_) : 6;
        tick->setHorizontalAlignment(t <= w / 2 ? Align::start : Align::end);
        tick->setMargin(t <= w / 2 ? Thickness(t - 0.5, 0, 0, 0) : Thickness(0, 0, w - t - 0.5, 0));
    }
}

double AccentSlider::snapped(double v) const {
    if (stepFrequency > 0) v = std::round(v / stepFrequency) * stepFrequency;  // halves away from zero
    return std::clamp(v, minimum_, std::max(minimum_, maximum_));
}

void AccentSlider::trackPointer(double x) {
    const double w = actualWidth();
    if (w <= 12) return;
    double t = (x - 6) / (w - 12);
    t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
    setValue(snapped(minimum_ + (maximum_ - minimum_) * t));
}

void AccentSlider::press(double x) {
    // On the knob (its 12 px and a little around it) the value stays: a press a few pixels off
    // its middle used to jump by as much, before the drag had even begun.
    if (std::abs(x - position(value_)) > 8) trackPointer(x);
    pressX_ = x;
    pressValue_ = value_;
}

void AccentSlider::drag(double x, bool fine) {
    const double track = actualWidth() - 12;
    if (track <= 0 || !(maximum_ > minimum_)) return;
    const double span = std::max(track, dragSpan) * (fine ? 10 : 1);
    setValue(snapped(pressValue_ + (x - pressX_) * (maximum_ - minimum_) / span));
}

// ---- MacCheck ----

MacCheck::MacCheck(const std::string& title, bool on, double size, bool radio)
    : isRadio(radio), box(new Border), mark(new FontIcon(Glyph::of(0xE73E), 8.5, Pal::onAccent, Glyph::font())),
      dot(new Border), text(new TextBlock(L10n::tr(title))) {  // l10n: marked
    setColumns({GridLength::Auto(), GridLength::Star()});
    setColumnSpacing(6);
    setBackground(transparent);

    box->setWidth(13);
    box->setHeight(13);
    box->setCornerRadius(radio ? 6.5 : 3.5);
    box->setBorderThickness(Thickness(1));
    box->setVerticalAlignment(Align::start);
    // On the middle of the label's first line.
    box->setMargin(Thickness(0, (size * 1.33 - 13) * 0.5 + 0.5, 0, 0));

    mark->setFontWeight(700);
    mark->setHorizontalAlignment(Align::center);
    mark->setVerticalAlignment(Align::center);

    dot->setWidth(5);
    dot->setHeight(5);
    dot->setCornerRadius(2.5);
    dot->setBackground(Pal::onAccent);
    dot->setHorizontalAlignment(Align::center);
    dot->setVerticalAlignment(Align::center);

    if (radio) {
        box->setChild(dot);
        delete mark;
        mark = nullptr;
    } else {
        box->setChild(mark);
        delete dot;
        dot = nullptr;
    }

    text->setFontSize(size);
    text->setForeground(Pal::text);
    text->setTextWrapping(TextWrapping::wrap);
    text->setVerticalAlignment(Align::start);

    add(box, 0, 0);
    add(text, 0, 1);

    isChecked = on;
    redraw();
    QPointer<MacCheck> self(this);
    onTapped = [self](PointerEvent&) {
        if (self) self->tap();
    };
}

void MacCheck::redraw() {
    box->setBackground(isChecked ? Pal::accent : Pal::buttonFill);
    box->setBorderBrush(isChecked ? Pal::accent : Pal::hairline);
    if (mark) mark->setShown(isChecked);
    if (dot) dot->setShown(isChecked);
}

void MacCheck::tap() {
    if (!enabled) return;
    if (isRadio) {
        if (isChecked) return;
        isChecked = true;
    } else {
        isChecked = !isChecked;
    }
    redraw();
    if (onToggle) onToggle(isChecked);
}
