#pragma once

// Hidden side panels: Tab hides the inspector and the filmstrip so the picture fills the window;
// thin tabs at the edges then peek a panel in over the picture after the pointer rests on them
// for 0.3 s, and it goes again 0.35 s after the pointer leaves it. Every change of the panels
// holds the picture where it was on the screen. The window hands in its body grid, the two
// panels and what only it knows (`Hooks`); its body layout reads `panelsHidden`. Window thread.

// Before any Qt header: Qt's `slots` keyword would rewrite a field of the export presets.
#include "App/App/App.h"

#include <QPointF>
#include <QPointer>

#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"

class PeekPanels {
public:
    // Where the picture lies in the viewer: scale (zoom base x zoom factor), offsets, margins.
    struct PictureView {
        double scale = 1, offsetX = 0, offsetY = 0, marginX = 0, marginY = 0;
    };
    struct Hooks {
        std::function<void()> layoutBody;                      // lays the body out for `panelsHidden`
        std::function<void()> refreshStaleNotices;
        std::function<void(bool checked)> setPanelsToggle;     // the menu item's check mark
        std::function<bool()> tourShowing;
        std::function<bool()> mouseButtonDown;                  // left or right
        std::function<std::optional<QPointF>()> scrollerOrigin;  // the viewer's corner in the window
        std::function<PictureView()> pictureView;
        std::function<void(double scale)> setMargins;           // recompute the room round the picture
        std::function<void()> updateLayout;
        std::function<void(double horizontal, double vertical)> changeView;  // no animation, same zoom
    };
    PeekPanels(std::shared_ptr<App> app, UI::Grid* body, UI::Element* inspector, UI::Element* strip, Hooks hooks);

    void togglePanels();
    // Runs `change` holding the picture in place; the tag and what `change` returns are logged.
    void holdingPicture(const std::string& tag, const std::function<std::string()>& change);
    void placePeekTabs();
    // The stale-repair chip at the foot of the picture, collapsed, not taking the pointer.
    static UI::Border* staleChip();
    // Shows the panel of `side` over the picture; none puts both back in their places.
    void peekPanel(const std::optional<std::string>& side);
    void peekHover(const std::string& side, bool inside);
    void peekLeft();

    bool panelsHidden = false;
    std::vector<QPointer<UI::Grid>> peekTabs;
    std::vector<std::string> tabSides;  // the side of each tab, in order
    int64_t peekToken = 0;
    std::optional<std::string> peekPending, peekEdge;
    bool peekHandlersSet = false;
    QPointer<UI::Border> staleOverlay;

    // The delays, shortened by tests, and how many have come due (called off or not); tests
    // wait on the count rather than on the clock.
    std::chrono::milliseconds hoverDelay{300}, leaveDelay{350};
    int64_t delaysDue = 0;

private:
    bool refused() const;
    void showStripOver(const std::string& pos);
    std::weak_ptr<App> app_;
    QPointer<UI::Grid> body_;
    UI::Element* inspector_;
    UI::Element* strip_;
    Hooks hooks_;
};
