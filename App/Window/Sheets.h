#pragma once

// Modal sheets and questions: every modal interaction of the window is a card over the dimmed
// window, inside it. `presentSheet` puts any content up as such a card, `closeSheet` takes it
// down, and `ask` builds the standard question card. Which sheet is up and which wait is the
// `SheetQueue`'s (App/Shell): a sheet asked for while another is up waits its turn, and the
// terms gate keeps every other sheet back until the terms are accepted.
//
// A sheet's layer spans three rows of its host grid (the window's root grid, or the grid named
// by `sheetTarget` for the next sheet): a dimming grid, black at alpha 120, under the card, a
// border in the palette's panel colour with a hairline outline, corner radius 10, margin 16,
// at most as wide as asked and centred, padding 20, 18, 20, 16. A press on the dimmed area
// closes the sheet. A closed sheet's layer stays collapsed in its host. While a sheet is up
// the menu bar is disabled. Window thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "App/Panels/Blocks.h"
#include "App/Shell/SheetQueue.h"
#include "Platform/UI/Menus.h"
#include "Platform/UI/Panels.h"

class Sheets {
public:
    struct Host {
        UI::Grid* rootGrid = nullptr;                 // the main window's root grid
        UI::MenuBar* menuBar = nullptr;               // disabled while a sheet is up
        std::function<void()> focusMain;              // focus back to the main scroll viewer
        std::function<void(std::function<void()>)> deferUntilTerms;  // the owner's after-terms list
        std::function<bool(const std::string&)> listed;               // the picture is in the list
    };

    Sheets(Host host, Panels::Builder& builder);

    bool sheetOpen() const { return queue_.sheetOpen(); }
    // The layer of the sheet that is up, or null.
    UI::Grid* sheetLayer() const;
    // When set just before presenting, the grid that receives the next sheet; consumed by it.
    QPointer<UI::Grid> sheetTarget;
    // The sheet that is up went into `sheetTarget` rather than the main window.
    bool sheetInHot() const;

    // Shows `content` as a sheet `width` wide at most; with `fill` the card stretches to a height
    // of at most 720, else it keeps its natural height, centred. Answers the sheet's id.
    SheetQueue::Id presentSheet(UI::Element* content, double width, bool fill);
    // Closes the sheet that is up (nothing while the terms gate is up).
    void closeSheet();

    // The question card: a title, a text, an optional check box labelled `remember`, and one
    // panel button per label (the first in the accent style, and the default for Enter). A
    // press closes the question and then, on a later low-priority turn of the window's queue,
    // calls `then` with the button's index and the check box's state. Dismissing the question
    // otherwise calls nothing.
    SheetQueue::Id ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                       const std::optional<std::string>& remember, std::function<void(int, bool)> then);
    SheetQueue::Id ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                       std::function<void(int)> then);

    // The pictures the sheet `id` acts on (those of the list; others, such as a hot folder's,
    // are not followed). When any of them leaves the list the sheet is taken away unanswered
    // (`dropSheetsAbout`), so it never acts on a file no longer listed.
    void setAbout(SheetQueue::Id id, const std::vector<std::string>& paths);
    void dropSheetsAbout();

    // The action Enter runs: the default of the sheet that is up.
    std::function<void()> sheetDefault() const { return queue_.defaultAction(); }
    // Sets the default of the sheet presented last (what a caller means right after presenting).
    void setSheetDefault(std::function<void()> action);
    void setSheetDefault(SheetQueue::Id id, std::function<void()> action) { queue_.setDefault(id, std::move(action)); }

    // The terms gate: shown at once over anything else; `acceptTerms` takes it down and runs
    // the work that waited for it.
    SheetQueue::Id presentGate(UI::Element* content, double width, bool fill);
    void acceptTerms() { queue_.acceptTerms(); }
    bool termsGateUp() const { return queue_.termsGateUp(); }
    void deferUntilTerms(std::function<void()> action) { queue_.deferUntilTerms(std::move(action)); }

    // True when the labels lie side by side (their characters plus 4 for each button < 56).
    static bool buttonsSideBySide(const std::vector<std::string>& labels);

    SheetQueue& queue() { return queue_; }

private:
    struct Layer {
        QPointer<UI::Grid> layer;
        QPointer<UI::Grid> host;
        bool inHot = false;
    };
    SheetQueue::Id build(UI::Element* content, double width, bool fill);
    void show(SheetQueue::Id id);
    void hide(SheetQueue::Id id);
    void settled(SheetQueue::Id id);

    Host host_;
    Panels::Builder& builder_;
    SheetQueue queue_;
    std::map<SheetQueue::Id, Layer> layers_;
    SheetQueue::Id lastPresented_ = 0;
    std::map<SheetQueue::Id, std::vector<std::string>> about_;
};
