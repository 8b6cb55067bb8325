#pragma once

// The views of export and overwrite: the drop-down button, the export dialog with its name-slot
// editor and the preset save sheet, and the overwrite-mode banner. They show the application's
// state and call its commands; every rule and text they show comes from App/Export
// (ExportDialog.h). Controls that edit a setting write the preference and save at once; a change
// that alters the dialog's structure rebuilds it on a later low-priority turn of the window's
// queue. Window thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/App/App.h"
#include "App/Export/ExportDialog.h"
#include "App/Panels/Blocks.h"
#include "App/Window/Sheets.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Menus.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"

namespace ExportViews {

// The compact choice button: the selected choice's title and a down chevron; a click opens a
// menu of every choice with a tick on the current one. The caller stores the chosen value in
// `changed`, which is called on every pick, also of the ticked choice.
class Dropdown : public UI::Button {
public:
    Dropdown(ExportDialog::Choices choices, const std::string& selected, std::function<void(const std::string&)> changed);
    ~Dropdown() override;

    UI::TextBlock* label;  // the export dialog shows the preset's own label here
    UI::FontIcon* chevron;
    UI::MenuFlyout* menu;
    // Picks a choice as a click on its menu item does.
    void choose(const std::string& value);
    const ExportDialog::Choices& choices() const { return choices_; }

private:
    ExportDialog::Choices choices_;
    std::vector<UI::ToggleMenuFlyoutItem*> items_;
    std::function<void(const std::string&)> changed_;
};

// What the export views need of the window.
struct Host {
    Sheets* sheets = nullptr;
    Panels::Builder* builder = nullptr;
    // The system's folder picker: a title and where it starts; the answer comes later on the
    // window's thread, none when nothing was chosen.
    std::function<void(const std::string& title, const std::optional<std::string>& start,
                       std::function<void(std::optional<std::string>)> chosen)>
        pickFolder;
    // Marks a text box as one the user types in, so single-key commands leave it alone.
    std::function<void(UI::TextBox*)> trackTyping;
    // The sheet of the export dialog shown last: a rebuild takes its place rather than waiting
    // behind it, as other sheets do.
    std::shared_ptr<SheetQueue::Id> dialogSheet = std::make_shared<SheetQueue::Id>(0);
};

// The export dialog over `app->exporter.exportPending`, shown as a sheet 640 wide. The Export button
// (and Enter) closes it and starts the export run with those paths.
class ExportDialogView {
public:
    static void show(const std::shared_ptr<App>& app, const Host& host);
    // A fresh dialog, queued at low priority on the window's thread.
    static void reopen(const std::shared_ptr<App>& app, const Host& host);
};

// The small sheet that saves the dialog's settings as a preset, under `anchor`.
void saveExportPreset(const std::shared_ptr<App>& app, const Host& host, UI::Element* anchor);

// The accent banner across the window while overwrite mode is on, with its Turn Off button;
// shown exactly while the mode is on (`Export::overwriting`).
UI::Grid* buildOverwriteBanner(const std::shared_ptr<App>& app, Panels::Builder& builder);

}  // namespace ExportViews
