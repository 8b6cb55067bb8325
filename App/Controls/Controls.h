#pragma once

// The window's own slider and check box, drawn in the palette's colours and kept compact: every
// slider of the window is an `AccentSlider` and every check box (or radio button) a `MacCheck`.
// Both are grids of the element layer, keep no state beyond their fields and report changes
// through callbacks. Window thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"

// A thin track with an accent fill from the left end (or from the neutral value, where a tick
// marks it) to a round knob. Dragging snaps to `stepFrequency` and stays inside the range;
// assigning `setValue` does neither.
class AccentSlider : public UI::Grid {
public:
    AccentSlider();

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    void setMinimum(double minimum);  // redraws
    void setMaximum(double maximum);  // redraws
    double stepFrequency = 0;         // 0 or less: continuous; setting it does not redraw
    std::optional<double> neutral() const { return neutral_; }
    void setNeutral(std::optional<double> neutral);  // redraws
    double value() const { return value_; }
    // A value different from the current one (exact comparison) is stored, drawn, and every
    // handler runs in order; the same value does nothing.
    void setValue(double value);
    bool enabled = true;  // kept for the owner; the slider's own pointer handling ignores it
    std::vector<std::function<void()>> handlers;
    std::function<void(bool dragging)> onDrag;  // told true when a drag begins, false when it ends
    bool dragging() const { return dragging_; }
    // Pointer travel (px) over which a drag spans the whole range; a span wider than the track
    // makes the drag finer than the knob's own path (a narrow slider over a wide range, such as
    // Exposure's 10 EV in the inspector). 0 or less: the knob follows the pointer. Shift held
    // makes any drag ten times finer. A press on the track still puts the value where it was
    // pressed; a press on the knob takes it where it is.
    double dragSpan = 0;

    UI::Border* track;
    UI::Border* fill;
    UI::Border* tick;
    UI::Ellipse* knob;

    void redraw();

private:
    double position(double v) const;
    void trackPointer(double x);
    void press(double x);
    void drag(double x, bool fine);
    double snapped(double v) const;

    double minimum_ = 0, maximum_ = 1;
    std::optional<double> neutral_;
    double value_ = 0;
    bool dragging_ = false;
    double pressX_ = 0, pressValue_ = 0;  // where the drag started, and the value there
};

// A small check box with rounded corners, or a radio button, with a wrapping label. A tap
// flips a check box; a tap selects a radio button (grouping is the owner's work, done in
// `onToggle`). Setting `isChecked` and calling `redraw` never calls `onToggle`.
class MacCheck : public UI::Grid {
public:
    // The title is translated here.
    MacCheck(const std::string& title, bool on, double size, bool radio);

    bool isChecked = false;
    bool enabled = true;  // taps are ignored while false; the owner dims the control
    std::function<void(bool checked)> onToggle;
    const bool isRadio;

    UI::Border* box;
    UI::FontIcon* mark;
    UI::Border* dot;
    UI::TextBlock* text;

    void redraw();

private:
    void tap();
};
