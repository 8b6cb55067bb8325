// Hidden panels, peek tabs and the held picture.

#include "App/Panels/PeekPanels.h"

#include <QTimer>

#include "App/L10n/L10n.h"
#include "App/Controls/Pal.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

using namespace UI;

namespace {
constexpr int everywhere = 64;  // a span past every row and column of the body
}

PeekPanels::PeekPanels(std::shared_ptr<App> app, Grid* body, Element* inspector, Element* strip, Hooks hooks)
    : app_(app), body_(body), inspector_(inspector), strip_(strip), hooks_(std::move(hooks)) {}

// Peeking is off while the app is gone, the grid is on or the tour shows. Without a `tourShowing`
// hook the tour counts as not showing. The answer can change while a delay runs, so peekHover()
// asks again when its timer comes due.
bool PeekPanels::refused() const {
    auto app = app_.lock();
    return !app || app->gridOn || (hooks_.tourShowing && hooks_.tourShowing());
}

void PeekPanels::togglePanels() {
    // A refused toggle still writes the check mark, from the unchanged `panelsHidden`, so the menu
    // item cannot end up disagreeing with the panels.
    if (refused()) {
        if (hooks_.setPanelsToggle) hooks_.setPanelsToggle(panelsHidden);
        return;
    }
    holdingPicture("panels", [this] {
        panelsHidden = !panelsHidden;
        if (hooks_.setPanelsToggle) hooks_.setPanelsToggle(panelsHidden);
        // The flag flips first because the calls below all read it. Ending any peek comes before
        // the layout: it puts both panels back in their own cells, so layoutBody() does not start
        // from a panel lying over the picture.
        peekPanel(std::nullopt);
        if (hooks_.layoutBody) hooks_.layoutBody();
        placePeekTabs();
        if (hooks_.refreshStaleNotices) hooks_.refreshStaleNotices();
        return std::string(panelsHidden ? "hidden (Tab)" : "shown");
    });
}

// Notes where the picture's corner is on the screen, runs `change`, then picks the scroll offsets
// that put it back there. Example: scale 1, margin 100, offset 40 gives p1x = 60. If the scroller
// moves 50 to the left (dx = -50) and the new margin is 200, h = 200 - (60 + 50) = 90. The picture
// then lies 110 from the new corner, which is 60 from the old one.
void PeekPanels::holdingPicture(const std::string& tag, const std::function<std::string()>& change) {
    auto app = app_.lock();
    const auto origin = [this] { return hooks_.scrollerOrigin ? hooks_.scrollerOrigin() : std::nullopt; };
    const auto o1 = origin();
    const PictureView before = hooks_.pictureView ? hooks_.pictureView() : PictureView{};
    const float s1 = float(before.scale);
    const double p1x = s1 * before.marginX - before.offsetX, p1y = s1 * before.marginY - before.offsetY;
    const std::string said = change();
    // The layout has to run before the second origin is read, or the scroller would still report
    // its old place.
    if (hooks_.updateLayout) hooks_.updateLayout();
    const auto o2 = origin();
    // Without both origins, an open picture and the view hook there is nothing to hold. `change`
    // has run all the same and is only logged.
    if (o1 && o2 && app && app->doc && hooks_.pictureView) {
        const float s2 = float(hooks_.pictureView().scale);
        // The new margins go into the sum for the offsets, so they are set and laid out before the
        // view is read again.
        if (hooks_.setMargins) hooks_.setMargins(s2);
        if (hooks_.updateLayout) hooks_.updateLayout();
        const PictureView after = hooks_.pictureView();
        const double dx = o2->x() - o1->x(), dy = o2->y() - o1->y();
        const double h = s2 * after.marginX - (p1x - dx), v = s2 * after.marginY - (p1y - dy);
        // Offsets stop at 0, so a picture that would need a negative one shifts instead of being
        // held exactly. The log line gives the values before this limit.
        if (hooks_.changeView) hooks_.changeView(std::max(0.0, h), std::max(0.0, v));
        dlog(Text::format("%s: %s, picture held at %.0f,%.0f on screen: scroller moved %.0f,%.0f, offset -> %.0f,%.0f",
                          tag.c_str(), said.c_str(), p1x + o1->x(), p1y + o1->y(), dx, dy, h, v));
    } else {
        dlog(tag + ": " + said);
    }
}

Border* PeekPanels::staleChip() {
    auto* chip = new Border;
    chip->setBackground(Pal::panel);
    chip->setOpacity(0.92);
    chip->setCornerRadius(CornerRadius(10));
    chip->setPadding(Thickness(10, 4, 10, 4));
    chip->setHorizontalAlignment(Align::center);
    chip->setVerticalAlignment(Align::end);
    chip->setMargin(Thickness(0, 0, 0, 44));
    chip->setHitTestVisible(false);
    chip->setShown(false);
    auto* text = new TextBlock(L10n::tr("Repair is out of date\u2014Ctrl+R to update"));
    text->setFontSize(11);
    text->setForeground(Pal::accent);
    text->setVerticalAlignment(Align::center);
    text->setTextTrimming(TextTrimming::characterEllipsis);
    chip->setChild(text);
    return chip;
}

void PeekPanels::placePeekTabs() {
    auto app = app_.lock();
    if (!body_ || !app) return;
    // Tabs and chip are made anew on each call, so a changed filmstrip position or panel state
    // needs no update in place. With the panels shown, or peeking refused, the function ends after
    // this removal.
    for (auto& tab : peekTabs)
        if (tab) body_->remove(tab, true);
    peekTabs.clear();
    tabSides.clear();
    if (staleOverlay) body_->remove(staleOverlay, true);
    staleOverlay = nullptr;
    if (!panelsHidden || refused()) return;

    staleOverlay = staleChip();
    body_->add(staleOverlay, 0, 0, everywhere, everywhere);

    // The inspector's right edge has a tab in every case, and the filmstrip adds its own in front:
    // "bottom" gives bottom and right. A filmstrip on the right shares the one tab, which opens
    // both panels.
    std::vector<std::string> sides = {"right"};
    const std::string& strip = app->prefs.filmstripPosition;
    if (strip != "right") sides.insert(sides.begin(), strip);
    for (const std::string& side : sides) {
        const bool vertical = side == "left" || side == "right";
        auto* tab = new Grid;
        tab->setBackground(black.withAlpha(1));  // invisible, but it takes the pointer
        tab->setWidth(vertical ? 10 : 120);
        tab->setHeight(vertical ? 120 : 10);
        tab->setHorizontalAlignment(side == "left" ? Align::start : side == "right" ? Align::end : Align::center);
        tab->setVerticalAlignment(side == "top" ? Align::start : side == "bottom" ? Align::end : Align::center);
        auto* grip = new Border;
        grip->setBackground(Pal::secondary);
        grip->setOpacity(0.7);
        grip->setCornerRadius(CornerRadius(2));
        grip->setWidth(vertical ? 4 : 56);
        grip->setHeight(vertical ? 56 : 4);
        grip->setHorizontalAlignment(Align::center);
        grip->setVerticalAlignment(Align::center);
        tab->add(grip);
        tab->onPointerEntered = [this, side](PointerEvent&) { peekHover(side, true); };
        // A new token makes a running hover timer out of date, so brushing past the tab opens
        // nothing.
        tab->onPointerExited = [this](PointerEvent&) {
            ++peekToken;
            peekPending.reset();
        };
        body_->add(tab, 0, 0, everywhere, everywhere);
        peekTabs.emplace_back(tab);
        tabSides.push_back(side);
    }
}

void PeekPanels::peekHover(const std::string& side, bool inside) {
    // Timers are not stopped; each one carries the token of its start and does nothing if the
    // number has moved on since. A pointer that arrives with a button held, as in a drag over the
    // picture, arms no timer.
    ++peekToken;
    const bool held = hooks_.mouseButtonDown && hooks_.mouseButtonDown();
    if (!inside || held || !body_) {
        peekPending.reset();
        return;
    }
    peekPending = side;
    const int64_t token = peekToken;
    // With `body_` as the context object, Qt drops the timer if the grid is destroyed first.
    QTimer::singleShot(hoverDelay, body_, [this, token, side] {
        ++delaysDue;
        // The state is checked again because the panels may have come back, or the grid or tour
        // opened, during the delay.
        if (token != peekToken || peekPending != side || !panelsHidden || refused()) return;
        if (hooks_.mouseButtonDown && hooks_.mouseButtonDown()) return;
        peekPanel(side);
    });
}

void PeekPanels::peekLeft() {
    if (!body_) return;
    // Entering either panel or a tab within the delay moves the token on, so going from the
    // inspector to the filmstrip does not close the peek.
    const int64_t token = ++peekToken;
    QTimer::singleShot(leaveDelay, body_, [this, token] {
        ++delaysDue;
        if (token == peekToken) peekPanel(std::nullopt);
    });
}

// Works in two steps: both panels first get their docked placement back, then the one for `side`
// is laid over the picture. Switching sides therefore carries no width, margin or alignment over
// from the last peek.
void PeekPanels::peekPanel(const std::optional<std::string>& side) {
    auto app = app_.lock();
    if (!app || !inspector_ || !strip_ || !body_) return;
    // The handlers are attached once, on the first call. They act only while `peekEdge` is set, so
    // a pointer crossing docked panels starts no hide.
    if (!peekHandlersSet) {
        for (Element* panel : {inspector_, strip_}) {
            panel->onPointerEntered = [this](PointerEvent&) {
                if (peekEdge) ++peekToken;  // a hide on its way is called off
            };
            panel->onPointerExited = [this](PointerEvent&) {
                if (peekEdge) peekLeft();
            };
        }
        peekHandlersSet = true;
    }
    body_->place(inspector_, 0, 2, 1, 1);
    inspector_->setHorizontalAlignment(Align::stretch);
    inspector_->setWidth(autoSize);
    inspector_->setMargin(Thickness(0));
    strip_->setHorizontalAlignment(Align::stretch);
    strip_->setVerticalAlignment(Align::stretch);
    strip_->setWidth(autoSize);
    strip_->setHeight(autoSize);
    peekEdge = side;
    if (!panelsHidden || refused()) return;
    strip_->setShown(false);
    const std::string& stripSide = app->prefs.filmstripPosition;
    if (side == "right") {
        body_->place(inspector_, 0, 0, 1, 3);
        inspector_->setHorizontalAlignment(Align::end);
        inspector_->setWidth(250);
        inspector_->setShown(true);
        if (stripSide == "right") {
            // The inspector stands clear of a filmstrip on the same side: with a size of 120, the
            // strip takes the outer 120 and the inspector the 250 next to it.
            inspector_->setMargin(Thickness(0, 0, app->prefs.filmstripSize, 0));
            showStripOver(stripSide);
        }
    } else if (side && *side == stripSide) {
        showStripOver(stripSide);
    }
}

void PeekPanels::showStripOver(const std::string& pos) {
    auto app = app_.lock();
    if (!app || !body_ || !strip_) return;
    const auto children = body_->children();
    // Only a strip that is already a child of the body is taken out and added again; the `false`
    // keeps it alive for that.
    if (std::find(children.begin(), children.end(), strip_) != children.end()) {
        body_->remove(strip_, false);
        body_->add(strip_, 0, 0, everywhere, everywhere);  // drawn above the picture
    }
    double size = app->prefs.filmstripSize;
    // A strip along the top or bottom is at least 130 high, so a size of 90 becomes 130. At the
    // sides it stays 90, which the inspector's margin in peekPanel() relies on.
    if (pos == "top" || pos == "bottom") size = std::max(size, 130.0);
    if (pos == "left" || pos == "right") {
        strip_->setHorizontalAlignment(pos == "left" ? Align::start : Align::end);
        strip_->setWidth(size);
    } else {
        strip_->setVerticalAlignment(pos == "top" ? Align::start : Align::end);
        strip_->setHeight(size);
    }
    strip_->setShown(true);
}
