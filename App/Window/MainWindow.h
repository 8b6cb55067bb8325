#pragma once

// The main window: the view half of the application object. It builds the window once at
// launch (layout, menus, tool strip, options bar, inspector, status bar, export bar, canvas),
// keeps every control in a field so that later refreshes reach it, lends `App` what only a
// window has through the `App::Host` callbacks, and turns window events (keys, pointer,
// closing) into calls on `App`. It reads the state and calls commands; the state and its rules
// live in `App`. Window thread only.
//
// Sources: Launch.cpp (process start and the launch sequence), Layout.cpp (the window's grid,
// empty card, loading layer, shades), MenuBarView.cpp (the menus from `App::menuTable` and the
// canvas menu), ToolStrip.cpp (with the drawn tool icons), OptionsBar.cpp, Inspector.cpp,
// StatusBar.cpp, ExportBar.cpp, InfoSheets.cpp (terms gate, About, Acknowledgements),
// SupportSheets.cpp (help, feedback), TourView.cpp (the first-run tour's overlay), Events.cpp
// (keys, pointer and the quit guard), and App/Canvas (the picture surface and its overlays).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>

#include "App/App/App.h"
#include "App/Panels/Blocks.h"
#include "App/Window/BusyRow.h"
#include "App/Controls/Controls.h"
#include "App/Window/Sheets.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/DispatcherQueue.h"
#include "Platform/UI/Menus.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"
#include "Platform/UI/Window.h"

class NavigatorView;
class PictureCanvas;
class SettingsSheet;
class TonePanel;
namespace ModelUpdates {
class Controller;
}

struct SessionEntry;

class MainWindow {
public:
    // `arguments` are the process's, the program first.
    explicit MainWindow(std::vector<std::string> arguments);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The launch sequence. Answers the exit code when this process is a later launch that
    // handed its paths to the running instance, else none (run the event loop).
    std::optional<int> onLaunched();

    std::shared_ptr<App> app;
    const std::vector<std::string> arguments;
    App::LaunchOptions options;

    // ---- window and layout ----
    std::unique_ptr<UI::Window> window;
    QPointer<UI::Grid> rootGrid, bodyGrid, centerGrid, stripColumn, stripDivider, viewerColumn, pictureArea;
    QPointer<UI::Grid> emptyCard, emptyBox, gridView, loadingLayer;
    QPointer<UI::Image> loadingImage;
    QPointer<UI::ProgressRing> loadingRing;
    QPointer<UI::TextBlock> loadingName;
    QPointer<UI::Border> navBox, centerHairline;
    QPointer<UI::Grid> overwriteBanner;  // across the picture column while overwrite mode is on
    // Over the picture: the stale-repair chip (while the panels are hidden) and the drag's caption.
    QPointer<UI::Border> staleOverlay, dropCaption;
    QPointer<UI::ScrollViewer> inspectorView;
    std::unique_ptr<PictureCanvas> canvas;  // its view belongs to the picture area
    std::unique_ptr<NavigatorView> navigator;  // its frame is `navBox`
    bool firstFrameSeen = false;
    bool mainWindowActive = true;

    // ---- menus ----
    QPointer<UI::MenuBar> menuBar;
    struct MenuState {
        QPointer<QAction> item;
        const App::MenuEntry* entry;
    };
    std::vector<MenuState> menuStates;               // items with a rule or a dynamic title
    std::vector<MenuState> toggles;                  // every toggle, for their check marks
    std::vector<QPointer<QObject>> menuControls;     // every control of the bar
    QPointer<UI::MenuFlyoutSubItem> recentMenu, savedMenu;
    QPointer<UI::MenuFlyout> canvasMenu;
    std::vector<QPointer<UI::ToggleMenuFlyoutItem>> canvasShadeItems;
    // The action of a menu entry, found by its English title.
    QAction* menuItem(const std::string& title) const;

    // ---- tool strip and options bar ----
    QPointer<UI::Grid> toolStripView;
    QPointer<UI::StackPanel> toolRow, toolStripEnd;  // the tools and view buttons; the crumb, chip and help
    std::map<App::Tool, QPointer<UI::Button>> toolButtons;
    std::vector<QPointer<UI::TextBlock>> toolLabels;
    std::map<App::Tool, QPointer<QWidget>> toolIcons;  // glyph or drawn icon, recoloured
    QPointer<UI::TextBlock> crumbFolder, fileLabel, autoRotateLabel, beforeText, beforeKey;
    QPointer<UI::FontIcon> beforeIcon;
    QPointer<UI::Border> beforeChip;
    QPointer<UI::Button> autoRotateButton, helpButton, crumbButton;
    std::optional<bool> beforeHeldWas;
    QPointer<UI::Border> optionsBar;
    QPointer<UI::StackPanel> lassoOptions, cloneOptions, cropOptions;
    QPointer<UI::Button> lassoCancelButton, cloneReset;
    std::vector<std::pair<QPointer<AccentSlider>, double>> cloneSliders;
    QPointer<MacCheck> cloneMatchCheck;
    // The crop row (CropBar.cpp): formats, custom numbers, size, straighten.
    UI::StackPanel* buildCropOptions();
    void refreshCropBar();
    std::vector<QPointer<UI::Button>> cropRatioButtons;
    std::vector<QPointer<UI::TextBlock>> cropRatioTexts;
    QPointer<UI::StackPanel> cropCustomRow;
    QPointer<UI::TextBlock> cropSizeLabel, straightenAngleLabel;
    QPointer<UI::Button> straightenLevelButton, straightenResetButton;

    // ---- inspector ----
    QPointer<UI::StackPanel> inspectorStack;
    QPointer<UI::Border> spotContainer, hotContainer, toneContainer;
    QPointer<AccentSlider> sensitivity, opacitySlider, brushSize, softnessSlider;
    QPointer<UI::TextBlock> sensitivityReadout, maskedLabel, markSummary, staleDetectionLabel, staleRepairLabel;
    QPointer<UI::TextBlock> brushReadout, softnessReadout, toneSummary, toneRawNote;
    QPointer<MacCheck> overlayCheck, fineCheck, previewRepairCheck;
    QPointer<UI::Button> detectButton, applyButton, repairAllButton, detectAllButton, clearEditsButton, revertButton;
    QPointer<UI::Button> negativeButton, positiveButton;
    QPointer<UI::Grid> polarityRow;
    QPointer<UI::StackPanel> toneHiddenRow;
    std::unique_ptr<TonePanel> tonePanel;  // fills the "TONE" container; the tone hooks call it
    std::vector<QPointer<UI::Button>> allButtons;
    std::unique_ptr<BusyRow> detectBusy, repairBusy, healBusy, returnBusy;
    std::unique_ptr<BusyClock> busyClock;
    bool syncingBrushSlider = false, syncingPreview = false, syncingFine = false;

    // ---- status bar ----
    QPointer<UI::TextBlock> status, noticeText, watchChipText, statusSelected, statusMasked, zoomLabel, spotsReadout;
    QPointer<UI::Border> noticeChip, watchChip, secondLookChip;
    QPointer<UI::Grid> statusBarGrid;
    QPointer<UI::StackPanel> statusLeft, statusRight;
    // The key hints give way (cut, then set aside) before the status, the counts or the zoom
    // would be cut, and while the Watching chip or a notice needs the room.
    QPointer<UI::TextBlock> keyHints;
    void fitStatusBar();
    QPointer<UI::StackPanel> spotsBar;
    QPointer<AccentSlider> spotsSlider;

    // ---- export bar ----
    QPointer<UI::Grid> exportBar;
    QPointer<UI::TextBlock> exportSummary, exportButtonLabel, syncBarLabel;
    QPointer<UI::Button> syncBarButton, cancelRoundTripButton, exportCopyButton, exportButton;

    // ---- sheets ----
    std::unique_ptr<Panels::Builder> builder;
    std::unique_ptr<Sheets> sheets;
    std::optional<SheetQueue::Id> termsSheet;
    std::unique_ptr<SettingsSheet> settings;  // built on first use
    QPointer<UI::Flyout> acknowledgmentsFlyout;

    // ---- timers ----
    std::unique_ptr<UI::DispatcherQueueTimer> openRequestTimer, hotOpenTimer;
    std::unique_ptr<UI::DispatcherQueueTimer> antsTimer;  // the lasso loop's crawl
    std::vector<std::unique_ptr<UI::DispatcherQueueTimer>> oneShots;
    std::shared_ptr<ModelUpdates::Controller> modelUpdates;

    // ---- filmstrip (Filmstrip.cpp) ----
    QPointer<UI::Grid> filterBar;
    QPointer<UI::TextBox> filterBox;
    QPointer<UI::TextBlock> filterCount;
    QPointer<UI::ScrollViewer> stripScroll;
    QPointer<UI::StackPanel> stripPanel;
    struct CachedCell {
        std::string sig;
        QPointer<UI::StackPanel> cell;  // none while it is out of view and not built
        double extent = 0;              // its length along the strip
        bool stale = false;             // the cell shows an older look; built again in view
    };
    std::map<std::string, CachedCell> stripCells;  // every shown image's
    std::vector<std::string> stripOrder;           // the shown images, in order
    std::vector<QPointer<QWidget>> stripGaps;      // the spacers for runs of cells not built
    std::vector<QPointer<QWidget>> stripNotes;     // the no-match text and its button, when shown
    static constexpr double kStripPadding = 8, kStripSpacing = 8;
    int stripNameHeight = 0;  // a cell's name line, measured once
    std::optional<std::chrono::steady_clock::time_point> stripFocusUntil;
    std::optional<std::string> stripRevealed;
    UI::Grid* buildFilmstrip();
    UI::StackPanel* buildCell(const App::CellLook& look);
    void rebuildStrip();
    // A cell's fixed length along the strip.
    double stripExtent(const App::CellLook& look);
    void dropCell(QPointer<UI::StackPanel>& cell);
    // Builds the cells in or near the view (as many as fit before `until`, by default a few
    // milliseconds from now; the next turn goes on) and puts spacers for the others; answers how
    // many it built.
    size_t layoutStrip(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
    // What one turn of the window thread may spend building cells.
    static constexpr std::chrono::milliseconds kStripTurnBudget{6};
    // Makes the panel's children `wanted`, moving, adding and deleting only what differs.
    void placeStripCells(const std::vector<UI::Element*>& wanted);
    // Runs `body` once in the next low-priority turn of the window's thread, however often it is
    // asked for until then (`queued` says a turn is on its way); nothing runs once `guard` is gone.
    void inNextTurn(bool& queued, QObject* guard, std::function<void()> body);
    void stripViewMoved();
    bool stripLayoutQueued = false;
    // One cell may look different (its thumbnail landed): drawn again in the next turn, together
    // with every other one asked for until then.
    void stripCellChanged(const std::string& path);
    void refreshStripCells();
    std::set<std::string> stripDirty;
    bool stripDirtyQueued = false;
    void revealOpenInStrip();
    QPointer<UI::Border> stripDividerLine;
    std::optional<std::pair<double, double>> stripDrag;  // the pressed coordinate and size
    UI::Grid* buildStripDivider();
    void refreshSessionMenus();  // SessionMenus.cpp
    void showSaveSessionAs();

    // ---- image grid (GridView.cpp) ----
    struct GridCellParts {
        QPointer<UI::Grid> root, pic;
        QPointer<UI::Border> ring;
        QPointer<UI::TextBlock> name;
        double side = 0;
        bool missing = false;  // the file was gone at the last fill: taps are ignored
    };
    QPointer<UI::WrapGrid> gridPanel;
    QPointer<UI::ScrollViewer> gridScroll;
    QPointer<UI::TextBlock> gridCount, gridSelCount;
    QPointer<UI::TextBox> gridFilterBox;
    QPointer<AccentSlider> gridSizeSlider;
    std::map<std::string, std::shared_ptr<GridCellParts>> gridCells;
    int64_t gridSerial = 0;  // of the newest deferred rebuild
    UI::Grid* buildGrid();
    UI::Grid* buildGridBar();
    void showGrid(bool on);
    void rebuildGridSoon();
    void rebuildGrid();
    std::shared_ptr<GridCellParts> makeGridCell(double side, const std::string& path);
    void fillGridCell(GridCellParts& parts, const StripEntry& entry);
    void redrawGridCell(const std::string& path);
    void styleGridCells();
    void scrollGridTo(const std::string& path);

    // ---- re-repair chip above the filmstrip (ReRepairChip.cpp) ----
    QPointer<UI::Grid> reRepairChipView;
    void refreshReRepairChip();

    // ---- frame menu of a cell (FrameMenu.cpp) ----
    void showFrameMenu(const std::string& path, UI::Element* target, QPointF position);

    // ---- session browser (SessionBrowser.cpp) ----
    QPointer<UI::Grid> browserLayer;
    bool browserOpen() const;
    void showSessionBrowser();
    void hideSessionBrowser();
    UI::Border* sessionCard(const SessionEntry& entry, bool saved);

    // ---- building (once, at launch) ----
    UI::Grid* buildLayout();
    UI::Grid* buildEmptyCard();
    // Makes `target` take drops of files and folders, captioned while a drag is over it.
    void setUpDrop(UI::Element* target);
    UI::Grid* buildLoadingLayer();
    UI::MenuBar* buildMenus();
    UI::MenuFlyout* buildCanvasMenu();
    // The menu of a press on skipped mark k's ring: its two answers, bound to k at the press.
    void showRingMenu(int64_t k, QPointF position);
    QPointer<UI::MenuFlyout> ringMenu;
    UI::Grid* buildToolStrip();
    UI::Border* buildOptionsBar();
    UI::ScrollViewer* buildInspector();
    UI::Grid* polarityControl();
    UI::Grid* buildStatusBar();
    UI::Grid* buildExportBar();
    UI::Element* drawnToolIcon(App::Tool tool);
    // Every text box of the window comes through here, so typed letters are not taken as keys.
    void trackTyping(UI::TextBox* box);
    static UI::Grid* ends(UI::Element* left, UI::Element* right);
    // A one-line text of the bars, vertically centred and cut with an ellipsis.
    static UI::TextBlock* barText(const std::string& shown, double size, UI::Color color, int weight = 400);
    // A text of the sheets (already translated), wrapped or cut with an ellipsis.
    static UI::TextBlock* sheetText(const std::string& shown, double size, UI::Color color, int weight = 400,
                                    bool wrap = true);
    // Scroll bars in the palette's colours, for the window and its pop-ups.
    static QString scrollBarStyle();
    // The menus' look in the palette's colours, for the menu bar and the picture's menu.
    static QString menuStyle();
    void layoutBody();
    // The inspector's panels in the preferences' order: Spot, then Hot Folder and Tone.
    void arrangeInspector();

    // ---- refreshing ----
    void refresh(App::View part);
    void refreshMenus();
    void refreshMenusSoon();  // once, in the next turn
    bool menusQueued = false;
    void syncToggles(const std::string& group, const App::MenuEntry* only);
    void refreshToolStrip();
    void fitToolStrip();
    void refreshOptionsBar();
    void refreshInspectorControls();
    void refreshBeforeChip();
    void refreshExportButton();
    void refreshExportSummary();
    void syncBrushSlider();
    void applyCanvasShade(int64_t shade);
    void showLoading();
    void zoomReadout();
    void say(const std::string& english) { app->say(english); }  // l10n: marked

    // ---- sheets ----
    void showTermsGate(bool readOnly);
    void showAbout();
    void showAcknowledgments();
    void showHelp();
    void showFeedback();
    void showMissingFiles();  // MissingSheet.cpp
    void showSyncSettings();  // ExportBar.cpp

    // ---- the first-run tour (TourView.cpp) ----
    QPointer<UI::Canvas> tourLayer, tourCardLayer;  // the dimming and the ring; the card alone
    std::vector<QPointer<UI::Rectangle>> tourDim;    // above, below, left of and right of the target
    QPointer<UI::Rectangle> tourRing;
    QPointer<UI::Border> tourCard;
    std::unique_ptr<UI::DispatcherQueueTimer> tourTimer;
    // Builds the overlay when missing and shows the current step's card; with no step, removes it.
    void tourShow();
    void tourPlace();
    // The control a step talks about, when it is there, shown and laid out.
    UI::Element* tourTarget(int64_t step) const;

    // ---- events ----
    void wireHandlers();
    void previewKeyDown(UI::KeyEvent& e);
    void previewKeyUp(UI::KeyEvent& e);
    void keyEvent(UI::KeyEvent& e, bool down);
    bool closing();
    // The pointer was taken away mid-drag: zoom drags and pans end, a lent tool goes back.
    void endDrags();
    void watchOpenRequests();
    void takeOpenRequests();
    // Ctrl+Alt+D and the other combinations as the key handler takes them.
    static App::Key keyOf(const UI::KeyEvent& e);
    static int virtualKey(int qtKey, Qt::KeyboardModifiers modifiers);

    // Runs `action` once no scan is loading (the command line's options that act on the scan).
    void whenLoaded(std::function<void(App&)> action);
    // Runs `action` once after `delay` on the window's thread, while the window lives.
    void after(std::chrono::milliseconds delay, std::function<void()> action);

    // ---- hot folder (HotFolderPanel.cpp, HotFolderWindow.cpp) ----
    std::vector<UI::Element*> buildHotFolderPanel();
    void refreshHotPanel();
    void showHotFolderWindow();
    void hotHeaderMade(UI::TextBlock* note, bool open);
    void hotHeaderToggled(bool open);
    std::shared_ptr<struct HotViews> hotViews;

private:
    App::Host makeHost();
    void hostWindowHooks(App::Host& h);
    void hostCanvasHooks(App::Host& h);
    void hostJobHooks(App::Host& h);
    void hostRunHooks(App::Host& h);
    void onFirstFrame();
};

// Builds the program: the Qt application, the main window and its launch, then the event loop.
namespace Launch {
int main(int argc, char** argv);
}
