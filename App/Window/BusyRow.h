#pragma once

// A busy row: a slim progress bar with a line of text under it and a small cancel button beside
// them, standing in for the controls it replaces while a job runs. What it shows is a
// `BusyState`; this is its view. Workers feed a row only through a `ProgressGate` and the
// window's queue. Window thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "App/Shell/BusyState.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/DispatcherQueue.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"

class BusyRow {
public:
    // `actions` is shown again whenever the row hides; `cancel` runs on the cancel button.
    BusyRow(UI::Element* actions, std::function<void()> cancel);

    void start(const std::string& stage, bool determinate);
    void update(double fraction, const std::optional<std::string>& stage);
    void tick();
    void linger(const std::string& text);
    void hide();

    // The row's parts; `root` belongs to the panel it is added to.
    QPointer<UI::Grid> root;
    QPointer<UI::ProgressBar> bar;
    QPointer<UI::TextBlock> text;
    QPointer<UI::Button> cancelButton;
    UI::Element* const actions;

    BusyState state;  // `preps` and `label` are set here

    // The timer of the last linger (none before one); tests wait on its tick.
    const UI::DispatcherQueueTimer* lingerTimer() const { return lingerTimer_.get(); }

private:
    void apply();
    std::unique_ptr<UI::DispatcherQueueTimer> lingerTimer_;
};

// The one clock that ticks every busy row once a second; `tick` chooses the rows.
class BusyClock {
public:
    explicit BusyClock(std::function<void()> tick);
    // Makes sure the clock runs (nothing without a dispatcher queue on this thread).
    void start();

private:
    std::function<void()> tick_;
    std::unique_ptr<UI::DispatcherQueueTimer> timer_;
};
