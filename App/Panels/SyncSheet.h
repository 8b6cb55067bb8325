#pragma once

// The Sync Settings sheet: which settings of the open image go to the other images of the
// batch, the levels mode, and the Sync button. Every tick and mode change is saved to the
// preferences at once; Sync closes the sheet and calls `App::syncSettings`. The window
// presents what `build` returns (`Sheets::presentSheet`, 460 wide) and hands in its close.
// Window thread only.

// Before any Qt header: Qt's `slots` keyword would rewrite a field of the export presets.
#include "App/App/App.h"

#include <QPointer>

#include "App/Panels/Blocks.h"

class SyncSheet {
public:
    SyncSheet(std::shared_ptr<App> app, Panels::Builder& builder, std::function<void()> closeSheet);

    // The sheet's content; none without an open image.
    UI::Element* build();

    std::map<std::string, QPointer<MacCheck>> checks;
    std::vector<QPointer<UI::Button>> modes;  // "This image's numbers", "Auto, per image"
    QPointer<UI::Button> syncButton, allButton, noneButton, cancelButton;

    void refresh();
    void styleModes();

private:
    std::weak_ptr<App> app_;
    Panels::Builder& builder_;
    std::function<void()> close_;
    size_t targets_ = 0;
};
