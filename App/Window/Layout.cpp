// The window's grid, from the root rows (menu bar, body, export bar) down to the picture area's
// stack of layers (picture, navigator, options bar, empty card, loading layer), the empty card,
// the loading layer, the picture shades, and bringing each part in line when `App` asks.

#include <filesystem>

#include "App/Canvas/PictureCanvas.h"
#include "App/L10n/L10n.h"
#include "App/Panels/NavigatorView.h"
#include "App/Panels/PeekPanels.h"
#include "App/Panels/TonePanel.h"
#include "App/Window/ExportViews.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

using namespace UI;

namespace {

// Sets no size of its own. Its thickness comes from the 1-pixel grid row or column it is placed
// in, so a hairline put in an Auto or Star track would need a width or height as well.
Border* hairline() {
    auto* line = new Border;
    line->setBackground(Pal::hairline);
    return line;
}

// Shared by `buildLoadingLayer` and `showLoading`, so the layer gets exactly this colour back
// after a load that showed a preview and made it transparent.
constexpr Color loadingShade = Color::rgb(0x1E1E1E);
// Indexed by the canvas shade, 0 to 3. Both places that index it clamp to 3 with a literal, so
// adding an entry means raising those bounds too.
constexpr Color shades[] = {Color::rgb(0x161616), Color::rgb(0x808080), Color::rgb(0xC7C7C7), Color::rgb(0xFFFFFF)};

}  // namespace

// The text is set exactly as passed, so a caller that needs a translation makes it first.
TextBlock* MainWindow::barText(const std::string& shown, double size, Color color, int weight) {
    auto* t = new TextBlock(shown);
    t->setFontSize(size);
    t->setForeground(color);
    t->setFontWeight(weight);
    t->setVerticalAlignment(Align::center);
    t->setTextTrimming(TextTrimming::characterEllipsis);
    return t;
}

// Fills %1 with the handle's normal colour and %2 with its hover colour. `QColor::name()` gives
// #rrggbb, so any alpha in those palette colours is dropped. The zero-sized line buttons and
// transparent page areas leave only the handle visible.
QString MainWindow::scrollBarStyle() {
    return QString("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
                   "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
                   "QScrollBar::handle { background: %1; border-radius: 3px; margin: 2px; }"
                   "QScrollBar::handle:vertical { min-height: 24px; }"
                   "QScrollBar::handle:horizontal { min-width: 24px; }"
                   "QScrollBar::handle:hover { background: %2; }"
                   "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                   "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(toQColor(Pal::hairline).name(), toQColor(Pal::mark).name());
}

// Fills the window's fields in dependency order: the panel builder before the sheets and banner
// that borrow it, the menu bar before the sheets that refer to it, and the filmstrip, divider and
// centre before `layoutBody`, which does nothing while one of them is missing. Callers get the
// root grid back.
Grid* MainWindow::buildLayout() {
    builder = std::make_unique<Panels::Builder>(Panels::HeaderHost{
        [this](const std::string& title) -> std::optional<bool> {
            // A title with no stored state answers none rather than false, so "never folded or
            // opened by hand" stays distinct from "closed".
            auto it = app->prefs.folds.find(title);
            if (it == app->prefs.folds.end()) return std::nullopt;
            return it->second;
        },
        [this](const std::string& title, bool open) {
            // Creates the entry on the first toggle and writes the preferences at once, so the
            // lookup above finds it from then on.
            app->prefs.folds[title] = open;
            app->prefs.save();
        },
        [this](const std::string& title, UI::TextBlock* note, bool open) {
            // Panels are told apart by their English titles, so renaming a header means changing
            // these comparisons and those in the toggle callback below. The tone calls are skipped
            // while `tonePanel` has not been made.
            if (title == "HOT FOLDER") hotHeaderMade(note, open);
            if (title == "TONE" && tonePanel) tonePanel->headerNoteMade(note);
        },
        [this](const std::string& title, bool open) {
            if (title == "HOT FOLDER") hotHeaderToggled(open);
            if (title == "TONE" && tonePanel) tonePanel->refreshToneSummary();
        },
    });

    // 1. The root: menu bar, body, export bar.
    auto* root = new Grid;
    root->setBackground(Pal::panel);
    root->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
    // A Qt style sheet also applies to a widget's descendants, so setting it on the root styles
    // the scroll bars of everything built below.
    root->setStyleSheet(scrollBarStyle());
    rootGrid = root;

    // 2.
    menuBar = buildMenus();
    refreshSessionMenus();
    root->add(menuBar, 0, 0);
    // The sheets' callbacks that need `App` hold it weakly. Once it is gone, an action meant for
    // after the terms is dropped and a path counts as not in the filmstrip.
    std::weak_ptr<App> owner = app;
    sheets = std::make_unique<Sheets>(
        Sheets::Host{root, menuBar,
                     [this] {
                         if (canvas && canvas->view) canvas->view->focus();
                     },
                     [owner](std::function<void()> action) {
                         if (auto a = owner.lock()) a->afterTerms.push_back(std::move(action));
                     },
                     [owner](const std::string& path) {
                         auto a = owner.lock();
                         return a && a->filmstrip.entry(path) != nullptr;
                     }},
        *builder);

    // 3-5.
    bodyGrid = new Grid;
    centerGrid = new Grid;
    centerGrid->setColumns({GridLength::Star(), GridLength::Pixel(1), GridLength::Pixel(250)});
    stripColumn = buildFilmstrip();
    stripDivider = buildStripDivider();
    // These three are added without a cell. `layoutBody` gives them their rows or columns near the
    // end of this method and moves them again when the filmstrip changes sides.
    bodyGrid->add(stripColumn);
    bodyGrid->add(stripDivider);
    bodyGrid->add(centerGrid);
    centerHairline = hairline();
    centerGrid->add(centerHairline, 0, 1);

    // 6. The viewer column: banner and status bar, hairline, tool strip, hairline, picture.
    viewerColumn = new Grid;
    viewerColumn->setRows({GridLength::Auto(), GridLength::Pixel(1), GridLength::Auto(), GridLength::Pixel(1),
                           GridLength::Star()});
    auto* top = new StackPanel(UI::Orientation::vertical, 0);
    overwriteBanner = ExportViews::buildOverwriteBanner(app, *builder);
    top->add(overwriteBanner);
    top->add(buildStatusBar());
    viewerColumn->add(top, 0, 0);
    viewerColumn->add(hairline(), 1, 0);
    toolStripView = buildToolStrip();
    viewerColumn->add(toolStripView, 2, 0);
    viewerColumn->add(hairline(), 3, 0);

    // 7. The picture surface.
    std::weak_ptr<App> weak = app;
    // The canvas asks for this value when it needs it, because the slider is built later with the
    // inspector. Until then it gets 0.5. The scale is reversed: a slider at 70 gives 1 - 70 / 100
    // = 0.3.
    canvas = std::make_unique<PictureCanvas>(
        app, [this] { return sensitivity ? 1.0 - sensitivity->value() / 100.0 : 0.5; });
    // Lets the view take focus by click and by Tab, which also suits the sheets' callback above
    // that hands focus back to it.
    canvas->view->setFocusPolicy(Qt::StrongFocus);

    // 8. The picture area's layers.
    pictureArea = new Grid;
    // The layers share one cell, so the order of these calls is the stacking order: each part
    // added later lies over the earlier ones.
    pictureArea->add(canvas->view);
    // The navigator in the corner, over the view it shows and moves.
    NavigatorView::Hooks navHooks;
    navHooks.view = [this]() -> Navigator::View {
        // Answers an empty view while there is no canvas or its widget is gone, so the navigator
        // can ask at any time.
        if (!canvas || !canvas->view) return {};
        const ZoomViewer& v = *canvas->view;
        return {canvas->zoom(), v.horizontalOffset(), v.verticalOffset(), v.viewportWidth(), v.viewportHeight(),
                app->marginX, app->marginY};
    };
    navHooks.changeView = [this](double horizontal, double vertical) {
        if (canvas && canvas->view) canvas->view->changeView(horizontal, vertical, std::nullopt);
    };
    navigator = std::make_unique<NavigatorView>(app, std::move(navHooks));
    navBox = navigator->build();
    navigator->install();
    pictureArea->add(navBox);
    pictureArea->add(buildOptionsBar());
    emptyCard = buildEmptyCard();
    pictureArea->add(emptyCard);
    loadingLayer = buildLoadingLayer();
    pictureArea->add(loadingLayer);
    staleOverlay = PeekPanels::staleChip();
    pictureArea->add(staleOverlay);
    dropCaption = new Border;
    dropCaption->setBackground(Pal::accent);
    dropCaption->setCornerRadius(CornerRadius(8));
    dropCaption->setPadding(Thickness(14, 6, 14, 6));
    dropCaption->setHorizontalAlignment(Align::center);
    dropCaption->setVerticalAlignment(Align::start);
    dropCaption->setMargin(Thickness(0, 24, 0, 0));
    // The caption lies over the drop target, so it must let the pointer through to what is below.
    dropCaption->setHitTestVisible(false);
    dropCaption->setShown(false);
    auto* caption = new TextBlock(L10n::tr("Open in Quenby"));
    caption->setFontSize(13);
    caption->setFontWeight(600);
    caption->setForeground(white);
    dropCaption->setChild(caption);
    pictureArea->add(dropCaption);

    // 9. Shade 0 without recording it.
    applyCanvasShade(0);

    // 10. The canvas menu on a right press over the picture.
    canvasMenu = buildCanvasMenu();

    // 11-12.
    viewerColumn->add(pictureArea, 4, 0);
    gridView = buildGrid();
    // The grid did not exist yet when shade 0 was applied above, so it gets its brush here, from
    // the stored shade and with the same clamp as `applyCanvasShade`.
    gridView->setBackground(shades[std::clamp<int64_t>(app->canvasShade, 0, 3)]);
    viewerColumn->add(gridView, 4, 0);
    centerGrid->add(viewerColumn, 0, 0);
    inspectorView = buildInspector();
    // Its column's width is a floor only; longer texts (other languages) wrap instead of widening it.
    inspectorView->setMaxWidth(250);
    centerGrid->add(inspectorView, 0, 2);

    // 13-14.
    layoutBody();
    root->add(bodyGrid, 1, 0);
    exportBar = buildExportBar();
    root->add(exportBar, 2, 0);
    return root;
}

// Works out the whole arrangement from the preferences and the current state each time, moving the
// existing parts and building none. That makes it cheap enough to run on each step of a divider
// drag and whenever the panels change.
void MainWindow::layoutBody() {
    if (!bodyGrid || !centerGrid || !stripColumn || !stripDivider) return;
    const std::string& position = app->prefs.filmstripPosition;
    const bool across = position == "top" || position == "bottom";
    // The grid and hidden panels take the whole width, except while a tour step points at them.
    const bool hide = app->gridOn || (app->panelsHidden && !app->support.tourStep);
    // A fixed-width column keeps its space even when its content is hidden, so the widths go to 0
    // as well as the parts being hidden below.
    centerGrid->setColumns({GridLength::Star(), GridLength::Pixel(hide ? 0 : 1), GridLength::Pixel(hide ? 0 : 250)});
    if (inspectorView) inspectorView->setShown(!hide);
    if (centerHairline) centerHairline->setShown(!hide);
    stripColumn->setShown(!hide);
    stripDivider->setShown(!hide);
    // The strip scrolls only along its length: sideways at the top or bottom, up and down at the
    // left or right.
    if (stripScroll) {
        stripScroll->setHorizontalScrollBarVisibility(across ? ScrollBarVisibility::automatic : ScrollBarVisibility::disabled);
        stripScroll->setVerticalScrollBarVisibility(across ? ScrollBarVisibility::disabled : ScrollBarVisibility::automatic);
    }
    // The divider is 7 pixels thick so that it is easy to grab, while the line drawn in its middle
    // is 1 pixel thick and stretches along the other direction.
    if (stripDividerLine) {
        stripDividerLine->setWidth(across ? autoSize : 1);
        stripDividerLine->setHeight(across ? 1 : autoSize);
        stripDividerLine->setHorizontalAlignment(across ? Align::stretch : Align::center);
        stripDividerLine->setVerticalAlignment(across ? Align::center : Align::stretch);
    }
    // A strip at the top or bottom is at least 130 high whatever the preference says. A stored 100
    // gives 130 there but 100 at the sides, and the preference itself is not changed.
    const double size = across ? std::max(app->prefs.filmstripSize, 130.0) : app->prefs.filmstripSize;
    const GridLength strip = hide ? GridLength::Pixel(0) : GridLength::Pixel(size);
    const GridLength divider = hide ? GridLength::Pixel(0) : GridLength::Pixel(7);
    // Any position other than "left" or "top" puts the strip last. With "left" and size 160 the
    // columns are 160, 7, Star, with the strip at 0 and the centre at 2. With "bottom" the rows
    // are Star, 7, 160, with the centre at 0 and the strip at 2. The divider is at 1 either way.
    const bool first = position == "left" || position == "top";
    std::vector<GridLength> lengths = first ? std::vector<GridLength>{strip, divider, GridLength::Star()}
                                            : std::vector<GridLength>{GridLength::Star(), divider, strip};
    const int stripAt = first ? 0 : 2, centreAt = first ? 2 : 0;
    if (across) {
        // The other direction goes back to a single Star track. Otherwise the three tracks of the
        // former side would remain when the strip moves from a side to the top or bottom.
        bodyGrid->setColumns({GridLength::Star()});
        bodyGrid->setRows(lengths);
        bodyGrid->place(stripColumn, stripAt, 0);
        bodyGrid->place(stripDivider, 1, 0);
        bodyGrid->place(centerGrid, centreAt, 0);
    } else {
        bodyGrid->setRows({GridLength::Star()});
        bodyGrid->setColumns(lengths);
        bodyGrid->place(stripColumn, 0, stripAt);
        bodyGrid->place(stripDivider, 0, 1);
        bodyGrid->place(centerGrid, 0, centreAt);
    }
}

Grid* MainWindow::buildStripDivider() {
    auto* divider = new Grid;
    divider->setBackground(Pal::panel);
    stripDividerLine = new Border;
    stripDividerLine->setBackground(Pal::hairline);
    divider->add(stripDividerLine);
    divider->setToolTipText(L10n::tr("Drag to resize the filmstrip"));
    // Measured against the window, not the divider, because the divider moves with each step of
    // the drag and a position relative to it would shift under a still pointer.
    const auto coordinate = [this, divider](const PointerEvent& e) {
        const QPointF at = divider->asWidget()->mapTo(window.get(), e.position.toPoint());
        const std::string& side = app->prefs.filmstripPosition;
        return side == "top" || side == "bottom" ? at.y() : at.x();
    };
    // Keeps the starting coordinate and size. Each move is measured from this start rather than
    // from the step before, so rounding and the size limits never add up to a drift.
    divider->onPointerPressed = [this, coordinate](PointerEvent& e) {
        stripDrag = std::pair(coordinate(e), app->prefs.filmstripSize);
        e.handled = true;
    };
    divider->onPointerMoved = [this, coordinate](PointerEvent& e) {
        if (!stripDrag) return;
        const std::string& side = app->prefs.filmstripPosition;
        double d = coordinate(e) - stripDrag->first;
        // At the right or bottom the strip grows as the coordinate falls. Pressed at 900 with size
        // 160 and dragged to 870, d is -30, turned to 30, and the size becomes 190.
        if (side == "right" || side == "bottom") d = -d;
        // Whole pixels from 92 to 300. When rounding or a limit leaves the size as it was, the
        // next line skips the new layout.
        const double size = std::min(300.0, std::max(92.0, std::round(stripDrag->second + d)));
        if (size == app->prefs.filmstripSize) return;
        app->prefs.filmstripSize = size;
        layoutBody();
    };
    // Saving and rebuilding the cells wait for the release. During the drag only the size in
    // memory and the layout change. A release without a press on the divider does nothing.
    divider->onPointerReleased = [this](PointerEvent&) {
        if (!stripDrag) return;
        stripDrag.reset();
        app->prefs.save();
        rebuildStrip();
    };
    return divider;
}

Grid* MainWindow::buildEmptyCard() {
    auto* card = new Grid;
    card->setBackground(transparent.withAlpha(1));  // takes the pointer over the whole cell
    auto* box = new Grid;
    box->setWidth(380);
    box->setHeight(240);
    box->setHorizontalAlignment(Align::center);
    box->setVerticalAlignment(Align::center);
    auto* zone = new Rectangle;
    zone->setRadius(16, 16);
    zone->setStroke(Color::rgb(0xAFB3B8).withAlpha(0x5A));
    zone->setStrokeThickness(2);
    zone->setDashes({4, 3});
    box->add(zone);
    auto* stack = new StackPanel(UI::Orientation::vertical, 12);
    stack->setHorizontalAlignment(Align::center);
    stack->setVerticalAlignment(Align::center);
    auto* icon = new FontIcon(Glyph::of(0xE710), 40, Pal::secondary, Glyph::font());
    icon->setHorizontalAlignment(Align::center);
    auto* title = new TextBlock(L10n::tr("Open Scans"));
    title->setFontSize(20);
    title->setFontWeight(500);
    title->setForeground(Pal::secondary);
    title->setHorizontalAlignment(Align::center);
    title->setTextTrimming(TextTrimming::characterEllipsis);
    auto* hint = new TextBlock(L10n::tr("Click to browse  ·  Ctrl+O  ·  or drop files / a folder"));
    hint->setFontSize(13);
    hint->setForeground(Pal::secondary);
    hint->setHorizontalAlignment(Align::center);
    // Wraps inside the dashed border rather than running past it: longer languages take two lines.
    hint->setWidth(340);
    hint->setTextWrapping(TextWrapping::wrap);
    hint->setTextAlignment(TextAlignment::center);
    stack->add(icon);
    stack->add(title);
    stack->add(hint);
    box->add(stack);
    card->add(box);
    emptyBox = box;

    std::weak_ptr<App> weak = app;
    // One tap opens the dialog only on the dashed box. On the rest of the card it takes a double
    // tap, so a stray click beside the box does nothing.
    box->onTapped = [weak](PointerEvent& e) {
        e.handled = true;
        if (auto a = weak.lock()) a->openDialog();
    };
    card->onDoubleTapped = [weak](PointerEvent& e) {
        e.handled = true;
        if (auto a = weak.lock()) a->openDialog();
    };
    setUpDrop(card);
    return card;
}

// The answer of `App::dragOver` decides both whether the drag is accepted and whether the caption
// shows. The handlers hold `App` weakly but use this window directly, so `target` must not outlive
// it.
void MainWindow::setUpDrop(Element* target) {
    std::weak_ptr<App> weak = app;
    target->onDragOver = [this, weak](const std::vector<std::string>& formats) {
        auto a = weak.lock();
        const bool taken = a && a->dragOver(formats);
        if (dropCaption) dropCaption->setShown(taken);
        return taken;
    };
    target->onDragLeft = [this] {
        if (dropCaption) dropCaption->setShown(false);
    };
    target->onFilesDropped = [weak](const std::vector<std::string>& paths) {
        if (auto a = weak.lock()) a->dropped(paths);
    };
    target->setAllowDrop(true);
}

Grid* MainWindow::buildLoadingLayer() {
    auto* layer = new Grid;
    // Starts hidden with its ring stopped. `showLoading` switches both together, so the ring does
    // not spin unseen.
    layer->setShown(false);
    // The picture's shade is painted after this layer is built, so the scroller has no brush of
    // its own yet: the layer keeps this colour through later shade changes.
    layer->setBackground(loadingShade);
    auto* image = new Image;
    image->setStretch(Stretch::uniform);
    image->setMargin(Thickness(24));
    image->setOpacity(0.6);
    layer->add(image);
    auto* stack = new StackPanel(UI::Orientation::vertical, 10);
    stack->setHorizontalAlignment(Align::center);
    stack->setVerticalAlignment(Align::center);
    auto* ring = new ProgressRing;
    ring->setWidth(44);
    ring->setHeight(44);
    ring->setActive(false);
    ring->setForeground(Pal::accent);
    ring->setHorizontalAlignment(Align::center);
    auto* name = new TextBlock;
    name->setForeground(white.withAlpha(0xE6));
    name->setHorizontalAlignment(Align::center);
    name->setFontSize(13);
    stack->add(ring);
    stack->add(name);
    layer->add(stack);
    loadingImage = image;
    loadingRing = ring;
    loadingName = name;
    return layer;
}

// Paints only and leaves `app->canvasShade` alone. A value out of range takes the nearest shade:
// -1 gives the first, 7 the last. Each target is checked because the first call comes before the
// image grid is built.
void MainWindow::applyCanvasShade(int64_t shade) {
    const Color color = shades[std::clamp<int64_t>(shade, 0, 3)];
    if (canvas && canvas->view) canvas->view->setBackground(color);
    if (pictureArea) pictureArea->setBackground(color);
    if (gridView) gridView->setBackground(color);
}

void MainWindow::showLoading() {
    // The ring and the name are children of this layer and live as long as it does, so this one
    // check covers them too.
    if (!loadingLayer) return;
    const bool on = app->loadingPath.has_value();
    loadingLayer->setShown(on);
    loadingRing->setActive(on);
    // Over the scan's preview the layer keeps only its ring and caption.
    const bool previewed = on && canvas && canvas->preview() && canvas->preview()->path == *app->loadingPath;
    loadingLayer->setBackground(previewed ? UI::transparent : loadingShade);
    // The preview no longer belongs to what is loading: either nothing loads now, or another path
    // does. With a preview of a.tif while b.tif loads, the paths differ and the posted turn drops
    // the preview.
    if (canvas && canvas->preview() && !previewed) {
        // A read that lands puts its document over the preview within this turn; one that
        // failed or was left gives the open document (or the empty card) back.
        std::weak_ptr<App> weak = app;
        QPointer<Grid> alive = loadingLayer;  // gone with the window
        // Everything is checked again when the turn runs, since the preview may be gone or its
        // path loading again by then. `alive` must be tested before `canvas`: `canvas` is reached
        // through this window, which may no longer exist.
        if (app->host.post) app->host.post([this, weak, alive] {
            auto a = weak.lock();
            if (!a || !alive || !canvas || !canvas->preview() || (a->loadingPath && *a->loadingPath == canvas->preview()->path))
                return;
            canvas->dropPreview();
            if (emptyCard) emptyCard->setShown(a->doc == nullptr);
        });
    }
    if (on) {
        // Shows only the last part of the path, so /scans/roll/a.tif reads as a.tif. The file name
        // is already in the text handed to the translation.
        loadingName->setText(L10n::tr("Opening " + std::filesystem::path(*app->loadingPath).filename().string() + "…"));
        // The stale chip and the drop caption were added after this layer, so it has to be raised
        // to cover them.
        loadingLayer->raise();
    }
}

// Brings one part in line with the state in `App`. The controls touched here are checked first, as
// they may not be built yet or may already be gone. The switch has no default, which lets the
// compiler warn when a new `View` value has no case.
void MainWindow::refresh(App::View part) {
    using View = App::View;
    switch (part) {
        case View::toolStrip: refreshToolStrip(); break;
        case View::optionsBar: refreshOptionsBar(); break;
        case View::inspector: refreshInspectorControls(); break;
        case View::ring:
            if (canvas) canvas->placeRing();
            break;
        case View::crop:
            if (canvas) canvas->drawCrop();
            refreshCropBar();
            break;
        case View::brush:
            syncBrushSlider();
            if (brushReadout) brushReadout->setText(L10n::tr(std::to_string(app->brushInUse()) + " px"));
            break;
        case View::hardness: {
            // The slider shows hardness, the reverse of the stored feather: a feather of 3 sets it
            // to 5 and reads "3 px soft", and 0 sets it to 8. The readout then holds a no-break
            // space instead of nothing, so its line keeps its height.
            const int64_t feather = app->prefs.healFeather;
            if (softnessSlider) softnessSlider->setValue(double(8 - feather));
            if (softnessReadout)
                softnessReadout->setText(feather == 0 ? std::string("\u00A0")
                                                      : L10n::tr(std::to_string(feather) + " px soft"));
            break;
        }
        case View::beforeChip: refreshBeforeChip(); break;
        case View::overlayCheck: {
            // With no picture the box reads as at launch: what a picture opened next starts with.
            const bool marks = app->doc ? app->doc->showMarks : Document::overlayShownByDefault.load();
            if (overlayCheck && overlayCheck->isChecked != marks) {
                overlayCheck->isChecked = marks;
                overlayCheck->redraw();
            }
            break;
        }
        case View::tonePreview:
            // The check mark is set directly and redrawn only when it differs, so a refresh that
            // changes nothing costs no painting.
            if (tonePanel && tonePanel->tonePreviewCheck && tonePanel->tonePreviewCheck->isChecked != app->tonePreview) {
                tonePanel->tonePreviewCheck->isChecked = app->tonePreview;
                tonePanel->tonePreviewCheck->redraw();
            }
            break;
        case View::exportSummary: refreshExportSummary(); break;
        case View::panels:
            layoutBody();
            syncToggles("", nullptr);
            break;
        case View::toolLabels:
            for (auto& label : toolLabels)
                if (label) label->setShown(app->prefs.showToolLabels);
            // Runs after the labels are shown or hidden, because that changes how much room the
            // tools take.
            fitToolStrip();
            break;
        case View::canvasShade: applyCanvasShade(app->canvasShade); break;
        case View::navigator:
            // Without a picture there is nothing to navigate, so the frame is hidden rather than
            // placed.
            if (navigator && app->doc) navigator->placeNavRect();
            else if (navBox) navBox->setShown(false);
            break;
        case View::document:
            // The canvas is told of the new document before the readouts and controls are
            // refreshed. Closing the last picture comes through here too, with `app->doc` null,
            // and brings the empty card back.
            if (emptyCard) emptyCard->setShown(app->doc == nullptr);
            if (canvas) canvas->documentChanged();
            zoomReadout();
            refreshExportSummary();
            // The comparison chip and the Tone panel follow the picture, or read as at launch.
            refreshBeforeChip();
            // Goes through the case above, so the rule for what the box shows without a picture is
            // kept in one place.
            refresh(View::overlayCheck);
            if (tonePanel) tonePanel->syncToneSliders();
            refreshInspectorControls();
            break;
        case View::loading: showLoading(); break;
        case View::menus: syncToggles("", nullptr); break;
        case View::stroke:
            if (canvas) canvas->drawStroke();
            break;
        case View::hotFolder: refreshHotPanel(); break;
    }
}
