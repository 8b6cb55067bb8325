#pragma once

// The settings sheet: a card over the dimmed main window, built the first time it opens and
// afterwards only shown and hidden, with a strip of ten tabs and a scrolling body that shows
// one pane. A pane is built afresh each time its tab is shown, from the preferences as they
// are then, and every control writes its preference into `App::prefs` and saves
// "prefs.json" at once; there is no Apply or Cancel. The card can be dragged by its header,
// and keeps its place for the rest of the run.
//
// The row builders and styles every pane repeats are here too. Sources: SettingsSheet.cpp (the
// sheet, the tabs, the rows), SettingsPanes.cpp (General, Detect, Editing, Export, Panels),
// SettingsRecordPanes.cpp (Updates, Storage, Contribute, Privacy, Stats). The rules behind the
// texts are App/Settings. Window thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Before any Qt header: Qt's `slots` keyword would rewrite a field of the export presets.
#include "App/App/App.h"

#include <QPointer>

#include "App/Controls/Controls.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"

class MainWindow;

class SettingsSheet {
public:
    explicit SettingsSheet(MainWindow& window);

    bool settingsOpen() const;
    // Builds the layer when needed, shows it and the remembered tab.
    void open();
    // Hides the layer, re-orders the inspector and redraws the marks.
    void close();
    // Puts the pane of `id` into the body (the General pane for an id that names none) and marks
    // its tab button; the remembered tab is left as it is.
    void showSettingsTab(const std::string& id);

    // ---- row builders ----
    // A check box bound to a preference: `set` stores the new state (and any side effect), then
    // the preferences are saved.
    MacCheck* prefToggle(const std::string& title, bool on, bool enabled, std::function<void(Prefs&, bool)> set);
    MacCheck* radio(const std::string& title, bool on, std::function<void()> chosen);
    static UI::StackPanel* row(const std::vector<UI::Element*>& items, double spacing);
    static UI::StackPanel* page(const std::vector<UI::Element*>& items);
    // The row styles. `heading`, `title` and `hint` translate their English; `label` shows a text
    // the caller composed and translates it.
    static UI::TextBlock* heading(const std::string& english);
    static UI::TextBlock* label(const std::string& english);
    static UI::TextBlock* title(const std::string& english);
    static UI::TextBlock* hint(const std::string& english);
    static UI::TextBlock* shownHint(const std::string& shown);  // a hint already in the interface language
    static UI::Border* divider();
    static UI::Grid* endLabels(const std::string& left, const std::string& right);
    // A one-cell grid: `left` at the left, `right` aligned right.
    static UI::Grid* cell(UI::Element* left, UI::Element* right);
    // A row of segment buttons (the palette, channel and budget rows): one per caption, the one
    // `chosen` names filled, the others clear. A click calls `pick` with the button's index and
    // restyles the row when it answers true.
    UI::StackPanel* segmentRow(const std::vector<std::string>& captions, double spacing,
                               std::function<size_t(const Prefs&)> chosen, std::function<bool(App&, size_t)> pick);

    // ---- panes ----
    UI::StackPanel* generalPane();
    UI::StackPanel* detectPane();
    UI::StackPanel* editingPane();
    UI::StackPanel* exportPane();
    UI::StackPanel* updatesPane();
    UI::StackPanel* storagePane();
    UI::StackPanel* panelsPane();
    UI::StackPanel* contributePane();
    UI::StackPanel* privacyPane();
    UI::StackPanel* statsPane();

    // ---- the layer ----
    QPointer<UI::Grid> settingsLayer, header;
    QPointer<UI::Border> card;
    QPointer<UI::ScrollViewer> settingsBody;
    QPointer<UI::Button> closeButton;
    std::map<std::string, QPointer<UI::Button>> settingsTabButtons;
    std::string shownPane;  // the id of the pane in the body

    // The card's place: its offset from where it opens, and a drag under way.
    struct Drag {
        double startX = 0, startY = 0, fromX = 0, fromY = 0;
        bool idle = true;
    } drag;
    double offsetX = 0, offsetY = 0;
    // A header drag step to `x, y` (layer coordinates) in a layer of `width x height`.
    void dragTo(double x, double y, double width, double height);

private:
    void build();
    void refreshFineCheckSoon();
    void arrangeInspectorSoon();
    void fillSectionList(UI::StackPanel* list);

    MainWindow& w_;
    std::weak_ptr<App> app_;
};
