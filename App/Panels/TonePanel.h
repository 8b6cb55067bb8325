#pragma once

// The Tone panel's view: the preview check box and the seven sections (histogram, vectorscope,
// light, curves, levels, color, split toning) with their slider rows, value boxes, reset
// buttons, the clip menu, the neutral picker's buttons and the summary lines. It only shows
// the open image's settings and calls the application's commands; the rules behind every
// number and word are App/Viewer/Tone.h's.
//
// The window places it: the inspector's "TONE" container holds the summary lines (handed in
// through `Summary`, or made here when the window has none) followed by what `build()` returns.
// `install()` points the application's tone hooks at this panel. Window thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Before any Qt header: Qt's `slots` keyword would rewrite a field of the export presets.
#include "App/App/App.h"

#include <QPointer>

#include "App/Panels/Blocks.h"
#include "App/Viewer/Tone.h"
#include "Platform/UI/Menus.h"

class TonePanel {
public:
    // The summary lines of the "TONE" container; any left null is made by the panel.
    struct Summary {
        UI::TextBlock* summary = nullptr;
        UI::TextBlock* rawNote = nullptr;
        UI::TextBlock* headerNote = nullptr;
        UI::StackPanel* hiddenRow = nullptr;
    };
    // What only the window knows.
    struct Hooks {
        std::function<bool()> altDown;                           // the Alt key is held
        std::function<bool()> shiftDown;                         // the Shift key is held
        std::function<void()> focusCanvas;                       // typing is done: back to the picture
        std::function<void(UI::TextBox*)> trackTyping;           // keys typed there are not shortcuts
        std::function<void(const std::string& tab)> openSettings;
        std::function<bool(const std::string& path)> isRoundTrip;
        std::function<UI::Element*()> buildCurves;               // the Curves section's content
        std::function<void()> drawCurve;
    };

    TonePanel(std::shared_ptr<App> app, Panels::Builder& builder, Summary summary, Hooks hooks);

    // [the preview check box, the section stack]; built once.
    std::vector<UI::Element*> build();
    // The summary lines the panel made itself (those not handed in), in container order.
    std::vector<UI::Element*> madeSummary() const { return madeSummary_; }
    // The application's tone hooks call this panel from now on.
    void install();
    // The note beside the container's header, made with the header after the panel was built.
    void headerNoteMade(UI::TextBlock* note);

    void syncToneSliders();
    void refreshToneSummary();
    void refreshToneResets();
    // Places the sections by the preferences' order, leaving out the hidden ones.
    void arrangeTone();
    void updateClipPreview();
    void fillClipMenu(UI::MenuFlyout& flyout);
    void moveToneEditor(int from, bool back);
    // The header menu of a section: "Hide <title>", a separator, "Panel Layout…".
    UI::MenuFlyout* headerMenu(const std::string& key);
    void showHistogram(const Thumb& picture);
    void showScope(const Thumb& picture);
    void pickingNeutralChanged(bool on);

    struct SliderRow {
        const Tone::Row* row;
        QPointer<AccentSlider> slider;
        QPointer<UI::TextBlock> readout;
        QPointer<UI::TextBox> box;
        QPointer<UI::Grid> grid;
    };
    std::vector<SliderRow> toneSliders;
    std::vector<std::function<bool()>> toneEditors;
    std::map<std::string, std::vector<int>> toneRingRanges;
    std::vector<int> toneRingOrder;
    std::vector<std::pair<int, UI::Element*>> channelLevelViews;  // the panel outlives its elements' use
    QPointer<MacCheck> tonePreviewCheck;
    QPointer<UI::Image> histImage, scopeImage;
    QPointer<UI::Button> scopeZoomButton;
    std::vector<UI::Element*> toneColorLocked;
    QPointer<UI::TextBlock> toneColorNote, toneClipHint;
    QPointer<UI::Button> autoClipButton, pickNeutralButton;
    QPointer<UI::TextBlock> autoClipLabel;
    std::vector<std::pair<QPointer<UI::Button>, std::function<bool(const AdjustmentState&)>>> toneResets;
    std::map<std::string, QPointer<UI::Button>> toneSectionUndo;
    std::map<std::string, UI::Element*> toneSections;
    QPointer<UI::StackPanel> toneSectionPanel;
    std::string toneHiddenSig;

private:
    std::vector<UI::Element*> ranged(const std::string& section, const std::vector<Tone::Row>& rows);
    std::vector<UI::Element*> rows(const std::vector<Tone::Row>& rows, bool arms);
    UI::StackPanel* toneGroup(const std::string& key, const std::vector<UI::Element*>& content, bool open);
    UI::Button* reset(const Tone::ResetButton& button);
    UI::Element* buildScope();
    UI::TextBlock* note(const std::string& english, double size, bool translated = false);
    void toneEdited();

    std::weak_ptr<App> app_;
    Panels::Builder& builder_;
    Summary summary_;
    Hooks hooks_;
    std::vector<UI::Element*> madeSummary_;
    std::map<std::string, UI::MenuFlyout*> headerMenus_;
};
