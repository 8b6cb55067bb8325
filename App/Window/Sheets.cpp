/*
 * Builds each modal card as a hidden layer in a host grid and leaves it to the SheetQueue which
 * one is seen. A card first goes through build(), which records its layer under a new id, and is
 * then presented by that id. The queue answers through show, hide and settled, which look the id
 * up in `layers_`, so building must come before presenting. Layers and hosts are held by QPointer
 * because a hot-folder window can be destroyed with its sheet still up. Separately, `about_` ties
 * a sheet to listed pictures, so it can be withdrawn when one leaves.
 */
#include "App/Window/Sheets.h"

#include <algorithm>
#include <iterator>

#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"
#include "App/Controls/Pal.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/UI/DispatcherQueue.h"
#include "Platform/UI/Text.h"

using namespace UI;

// The queue's callbacks capture `this`, so the object must stay where it was made. `host_` is
// declared before `queue_` and so is ready when deferUntilTerms is read from it; the parameter has
// been moved from by then.
Sheets::Sheets(Host host, Panels::Builder& builder)
    : host_(std::move(host)),
      builder_(builder),
      queue_(SheetQueue::Host{
          [this](SheetQueue::Id id) { show(id); },
          [this](SheetQueue::Id id) { hide(id); },
          [this](SheetQueue::Id id) { settled(id); },
          host_.deferUntilTerms,
      }) {}

// Null when no sheet is up, and also when the current sheet's layer was destroyed with its host.
Grid* Sheets::sheetLayer() const {
    if (!queue_.current()) return nullptr;
    auto it = layers_.find(*queue_.current());
    return it == layers_.end() ? nullptr : it->second.layer.data();
}

bool Sheets::sheetInHot() const {
    if (!queue_.current()) return false;
    auto it = layers_.find(*queue_.current());
    return it != layers_.end() && it->second.inHot;
}

SheetQueue::Id Sheets::build(Element* content, double width, bool fill) {
    // The host is chosen when the sheet is asked for, so a sheet that waits still goes where
    // it was meant to go.
    const bool inHot = !sheetTarget.isNull();
    // A target that was never set, or was destroyed before this call, reads as null and the sheet
    // goes to the main window. Clearing it afterwards keeps the next sheet from following this
    // one.
    Grid* hostGrid = inHot ? sheetTarget.data() : host_.rootGrid;
    sheetTarget = nullptr;

    auto* layer = new Grid;
    auto* dim = new Grid;
    dim->setBackground(black.withAlpha(120));
    auto* card = new Border;
    card->setBackground(Pal::panel);
    card->setBorderBrush(Pal::hairline);
    card->setBorderThickness(Thickness(1));
    card->setCornerRadius(10);
    card->setMargin(Thickness(16));
    card->setMaxWidth(width);
    card->setHorizontalAlignment(Align::stretch);
    if (fill) {
        card->setVerticalAlignment(Align::stretch);
        card->setMaxHeight(720);
    } else {
        card->setVerticalAlignment(Align::center);
    }
    card->setPadding(Thickness(20, 18, 20, 16));
    card->setChild(content);
    layer->add(dim);
    layer->add(card);
    layer->setShown(false);

    const SheetQueue::Id id = queue_.newId();
    dim->onPointerPressed = [this, id](PointerEvent& e) {
        e.handled = true;
        // closeSheet() closes whatever is current, so the id is checked to keep a press on this
        // layer from closing another sheet.
        if (queue_.current() == id) closeSheet();
    };
    if (hostGrid) hostGrid->add(layer, 0, 0, 3, 1);
    layers_[id] = Layer{layer, hostGrid, inHot};
    // Set at building, before the queue decides anything, so setSheetDefault reaches the newest
    // sheet even while it waits behind another.
    lastPresented_ = id;
    return id;
}

SheetQueue::Id Sheets::presentSheet(Element* content, double width, bool fill) {
    const SheetQueue::Id id = build(content, width, fill);
    queue_.present(id);
    return id;
}

SheetQueue::Id Sheets::presentGate(Element* content, double width, bool fill) {
    const SheetQueue::Id id = build(content, width, fill);
    queue_.presentGate(id);
    return id;
}

void Sheets::closeSheet() { queue_.close(); }

void Sheets::setAbout(SheetQueue::Id id, const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    if (host_.listed)
        std::copy_if(paths.begin(), paths.end(), std::back_inserter(kept), [&](const std::string& p) { return host_.listed(p); });
    // A new call replaces the old paths. If none is listed, or there is no `listed` callback, the
    // sheet is no longer followed.
    if (kept.empty()) about_.erase(id);
    else about_[id] = std::move(kept);
}

void Sheets::dropSheetsAbout() {
    if (!host_.listed) return;
    // Gathered first, because erasing from the map inside the loop would invalidate its iterator.
    // One missing picture is enough: a sheet about three goes when the second leaves.
    std::vector<SheetQueue::Id> gone;
    for (const auto& [id, paths] : about_)
        if (std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return !host_.listed(p); })) gone.push_back(id);
    for (const SheetQueue::Id id : gone) {
        about_.erase(id);
        if (queue_.withdraw(id)) dlog("sheet: withdrawn, a picture it acts on left the list");
    }
}

void Sheets::setSheetDefault(std::function<void()> action) {
    // Zero is the starting value and means that no sheet has been built yet.
    if (lastPresented_) queue_.setDefault(lastPresented_, std::move(action));
}

void Sheets::show(SheetQueue::Id id) {
    auto it = layers_.find(id);
    if (it == layers_.end()) return;
    // A hot-folder window closed meanwhile takes its sheet with it; the next one comes up.
    if (!it->second.layer) {
        // Closed on a later turn because this runs inside a call from the queue, which should
        // finish first. By then another sheet may be current, so the id is checked again.
        if (DispatcherQueue* queue = DispatcherQueue::forCurrentThread()) {
            queue->tryEnqueue([this, id] {
                if (queue_.current() == id) closeSheet();
            });
        }
        return;
    }
    it->second.layer->setShown(true);
    it->second.layer->raise();
    if (host_.menuBar) host_.menuBar->setEnabled(false);
}

void Sheets::hide(SheetQueue::Id id) {
    auto it = layers_.find(id);
    if (it != layers_.end() && it->second.layer) it->second.layer->setShown(false);
}

// Gives the menu and the focus back. Focus goes to the hot folder's grid if the sheet was there
// and the grid still exists, otherwise to the main window.
void Sheets::settled(SheetQueue::Id id) {
    if (host_.menuBar) host_.menuBar->setEnabled(true);
    auto it = layers_.find(id);
    const bool inHot = it != layers_.end() && it->second.inHot;
    QPointer<Grid> hotHost = it != layers_.end() ? it->second.host : QPointer<Grid>();
    if (inHot && hotHost) {
        hotHost->focus();
    } else if (host_.focusMain) {
        host_.focusMain();
    }
}

// "OK" and "Cancel" make 6 + 10 = 16 and lie side by side; three labels of 15 characters make 57
// and are stacked.
bool Sheets::buttonsSideBySide(const std::vector<std::string>& labels) {
    size_t length = 0;
    for (const std::string& label : labels) length += TextUnits::characters(label).size() + 4;
    return length < 56;
}

SheetQueue::Id Sheets::ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                           const std::optional<std::string>& remember, std::function<void(int, bool)> then) {
    auto* stack = new StackPanel(Orientation::vertical, 10);
    auto* titleText = new TextBlock(L10n::tr(title));  // l10n: marked
    titleText->setFontSize(14);
    titleText->setFontWeight(600);
    titleText->setForeground(Pal::text);
    titleText->setTextWrapping(TextWrapping::wrap);
    auto* body = new TextBlock(L10n::tr(text));  // l10n: marked
    body->setFontSize(10.5);
    body->setForeground(Pal::secondary);
    body->setTextWrapping(TextWrapping::wrap);
    stack->add(titleText);
    stack->add(body);
    QPointer<MacCheck> check;
    // The label is shown as passed, while the title and the text are translated here.
    if (remember) {
        auto* box = new MacCheck(*remember, false, 11.5, false);  // l10n: marked
        stack->add(box);
        check = box;
    }

    const bool sideBySide = buttonsSideBySide(buttons);
    auto* row = new StackPanel(sideBySide ? Orientation::horizontal : Orientation::vertical, 8);
    row->setMargin(Thickness(0, 6, 0, 0));
    row->setHorizontalAlignment(sideBySide ? Align::end : Align::stretch);
    stack->add(row);

    // One callback shared by all the buttons; the posted task holds it too, so it lives until the
    // answer is delivered.
    auto answer = std::make_shared<std::function<void(int, bool)>>(std::move(then));
    std::function<void()> first;
    // Built before the buttons, since each press needs the id. They are added to a row already
    // inside the card.
    const SheetQueue::Id id = build(stack, 460, false);
    for (size_t i = 0; i < buttons.size(); ++i) {
        const int index = int(i);
        std::function<void()> press = [this, id, index, check, answer] {
            // Once the question has closed, a second press finds another current id, or none, and
            // is ignored, so `then` runs at most once.
            if (queue_.current() != id) return;
            closeSheet();
            // Without a check box, or if it is already destroyed, the answer counts as unticked.
            const bool ticked = check ? check->isChecked : false;
            // Later than the closing, so that an answer that presents a sheet finds this one gone.
            if (DispatcherQueue* queue = DispatcherQueue::forCurrentThread()) {
                queue->tryEnqueue([answer, index, ticked] { (*answer)(index, ticked); }, DispatcherQueuePriority::low);
            }
        };
        Button* button = builder_.panelButton(buttons[i], i == 0, std::nullopt, press);  // l10n: marked
        if (!sideBySide) button->setHorizontalAlignment(Align::stretch);
        row->add(button);
        if (i == 0) first = press;
    }
    // Set before presenting, so Enter works as soon as the question appears. With no buttons there
    // is no default.
    if (first) queue_.setDefault(id, first);
    queue_.present(id);
    return id;
}

// Without a check box the state is always false, so the wrapper drops it.
SheetQueue::Id Sheets::ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                           std::function<void(int)> then) {
    // l10n: marked
    return ask(title, text, buttons, std::nullopt, [then = std::move(then)](int index, bool) { then(index); });
}
