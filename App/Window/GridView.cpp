// The image grid: every visible image as a large cell in place of the canvas, with its bar
// (counts, filter, turn buttons, cell size, Close Grid). What clicks and keys do is App's
// (App/Strip/GridMode.cpp); this draws the cells and reports the pointer to it.

#include <cmath>
#include <filesystem>

#include "App/L10n/L10n.h"
#include "App/Panels/Bitmap.h"
#include "App/Viewer/Thumbs.h"
#include "App/Controls/Controls.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "NativeShim/System.h"

namespace fs = std::filesystem;
using namespace UI;

namespace {

// Uses the overload that reports through an error code, so a path that can't be looked up counts
// as not there instead of throwing in the middle of a redraw.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// One glyph serves both directions: a negative angle mirrors it, so -90 shows it flipped and 90 as
// drawn. The caller still has to set the background, tooltip and click handler.
Button* turnButton(int64_t degrees, double size, Color color, Thickness padding) {
    auto* icon = new FontIcon(Glyph::of(0xE7AD), size, color, Glyph::font());
    icon->setMirrored(degrees < 0);
    auto* button = new Button;
    button->setContent(icon);
    button->setPadding(padding);
    button->setBorderThickness(0);
    return button;
}

// The colour carries its alpha in the top byte, unlike `badge` in the filmstrip, which takes plain
// RGB. A colour copied over from there needs 0xFF in front to be opaque.
Grid* gridBadge(const char* glyph, uint32_t argb) {
    auto* badge = new Grid;
    auto* dot = new Ellipse;
    dot->setWidth(15);
    dot->setHeight(15);
    dot->setFill(Color::argb(argb));
    badge->add(dot);
    auto* icon = new FontIcon(glyph, 8, white, Glyph::font());
    icon->setHorizontalAlignment(Align::center);
    icon->setVerticalAlignment(Align::center);
    badge->add(icon);
    return badge;
}

}  // namespace

// Its background is the canvas shade's (`applyCanvasShade`).
Grid* MainWindow::buildGrid() {
    auto* view = new Grid;
    view->setRows({GridLength::Auto(), GridLength::Star()});
    view->add(buildGridBar(), 0, 0);
    // Starts without content: `rebuildGrid` makes the panel and puts it in here, and until then
    // there are no cells. Sideways scrolling is off because the cells wrap to the width.
    gridScroll = new ScrollViewer;
    gridScroll->setStyleSheet(scrollBarStyle());
    gridScroll->setHorizontalScrollBarVisibility(ScrollBarVisibility::disabled);
    gridScroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    view->add(gridScroll, 1, 0);
    // Hidden until `showGrid(true)`.
    view->setShown(false);
    return view;
}

Grid* MainWindow::buildGridBar() {
    auto* bar = new Grid;
    bar->setBackground(Pal::panelDeep);
    bar->setPadding({12, 5, 12, 5});
    bar->setColumnSpacing(10);
    // Column 4 takes the spare width and holds nothing, which pushes the key hint, size slider and
    // Close Grid button to the right end. A control added to the bar needs its own column here,
    // and those after it new indexes.
    bar->setColumns({GridLength::Auto(), GridLength::Auto(), GridLength::Auto(), GridLength::Auto(), GridLength::Star(),
                     GridLength::Auto(), GridLength::Auto(), GridLength::Auto(), GridLength::Auto()});
    gridCount = barText("", 11.5, Pal::text);
    bar->add(gridCount, 0, 0);
    gridSelCount = barText("", 11.5, Pal::text);
    bar->add(gridSelCount, 0, 1);

    gridFilterBox = new TextBox;
    gridFilterBox->setPlaceholderText(L10n::tr("Filter"));
    gridFilterBox->setFontSize(11);
    gridFilterBox->setWidth(160);
    gridFilterBox->setMinHeight(24);
    gridFilterBox->setPadding({6, 2, 6, 2});
    gridFilterBox->setVerticalAlignment(Align::center);
    gridFilterBox->setAutomationName("Grid filter");
    trackTyping(gridFilterBox);
    // Tab leaves the box for the main view instead of going to the next control. The key counts as
    // handled even when the host has set no `focusMain`.
    gridFilterBox->onKeyDown = [this](KeyEvent& e) {
        if (e.key != Qt::Key_Tab) return;
        e.handled = true;
        if (app->host.focusMain) app->host.focusMain();
    };
    gridFilterBox->onTextChanged = [this] {
        const std::string typed = gridFilterBox->text();
        // Stops the handler when the text came from the shared filter itself, as when `showGrid`
        // copies it in, so that filling the box doesn't queue a rebuild.
        if (typed == app->filmstrip.stripFilter) return;
        app->filmstrip.stripFilter = typed;
        // The filmstrip's box follows, so both show one filter. `stripFilter` is already stored by
        // then, so whatever the other box's handler does works with the new text.
        if (filterBox && filterBox->text() != typed) filterBox->setText(typed);
        rebuildGridSoon();
    };
    bar->add(gridFilterBox, 0, 2);

    auto* turns = new StackPanel(UI::Orientation::horizontal, 4);
    turns->setVerticalAlignment(Align::center);
    for (const auto& [degrees, tip] : std::vector<std::pair<int64_t, std::string>>{
             {-90, L10n::mark("Rotate Left—the selection, or the image (Ctrl+[)")}, {90, L10n::mark("Rotate Right—the selection, or the image (Ctrl+])")}}) {
        auto* button = turnButton(degrees, 13, Pal::secondary, {7, 3, 7, 3});
        button->setBackground(Pal::buttonFill);
        button->setCornerRadius(4);
        button->setToolTipText(L10n::tr(tip));  // l10n: marked
        button->setAutomationName(degrees < 0 ? "Rotate left" : "Rotate right");
        // The angle is copied into the handler, which outlives the loop and its temporary list.
        button->onClick = [this, degrees = degrees] { app->rotateSelection(degrees); };
        turns->add(button);
    }
    bar->add(turns, 0, 3);

    bar->add(barText(L10n::tr("Esc closes · Enter opens an image · ↑↓←→ move · Ctrl+[ Ctrl+] turn"), 11, Pal::secondary), 0, 5);
    auto* sizeIcon = new FontIcon(Glyph::of(0xE80A), 11, Pal::secondary, Glyph::font());
    sizeIcon->setVerticalAlignment(Align::center);
    bar->add(sizeIcon, 0, 6);
    auto* size = new AccentSlider;
    size->setMinimum(110);
    size->setMaximum(360);
    // Set before the handler below is attached, so showing the stored size doesn't save it again
    // or rebuild the grid.
    size->setValue(app->gridCell());
    size->setWidth(120);
    size->setVerticalAlignment(Align::center);
    size->setToolTipText(L10n::tr("Thumbnail size"));
    size->setAutomationName("Thumbnail size");
    // The change is measured against the stored size, not the slider's last position, so a slow
    // drag still gets through. From a stored 200, 200.6 is ignored, then 201.2 differs by 1.2 and
    // is saved as 201.
    size->handlers.push_back([this, size] {
        const double v = size->value();
        if (std::abs(v - app->prefs.gridCellSize) < 1) return;
        app->prefs.gridCellSize = std::round(v);
        app->prefs.save();
        rebuildGridSoon();
    });
    gridSizeSlider = size;
    bar->add(size, 0, 7);
    auto* close = builder->panelButton("Close Grid", false, std::nullopt, [this] { app->setGrid(false); });
    close->setHorizontalAlignment(Align::end);
    close->setVerticalAlignment(Align::center);
    close->setToolTipText(L10n::tr("Back to the canvas (Esc or G)"));
    bar->add(close, 0, 8);
    return bar;
}

// Swaps the canvas and its tool strip for the grid, or back. It neither sets `gridOn` nor fills
// the grid. On the way back the flag must already be cleared, because `revealOpenInStrip`, called
// by the strip's rebuild, does nothing while it is set.
void MainWindow::showGrid(bool on) {
    if (gridView) gridView->setShown(on);
    layoutBody();
    if (pictureArea) pictureArea->setShown(!on);
    if (toolStripView) toolStripView->setShown(!on);
    if (on && gridFilterBox && gridFilterBox->text() != app->filmstrip.stripFilter)
        gridFilterBox->setText(app->filmstrip.stripFilter);
    // The filmstrip comes back with what the grid changed (selection, turns, filter).
    if (!on) rebuildStrip();
}

// Each call takes a new serial, and a queued turn works only if its serial is still the newest.
// Three quick keystrokes with serials 5, 6 and 7 queue three turns, but only the one holding 7
// rebuilds, with the final filter text.
void MainWindow::rebuildGridSoon() {
    const int64_t serial = ++gridSerial;
    QPointer<ScrollViewer> alive = gridScroll;  // the window's: while it lives, so does the window
    DispatcherQueue::main()->tryEnqueue([this, alive, serial] {
        // `alive` has to be tested first: reading `gridSerial` touches the window, which may be
        // gone.
        if (alive && serial == gridSerial) rebuildGrid();
    }, DispatcherQueuePriority::low);
}

void MainWindow::rebuildGrid() {
    // Checked here as well as by callers, since a queued rebuild can run after the grid was
    // closed.
    if (!app->gridOn || !gridScroll) return;
    app->noteLeaving();
    const double C = app->gridCell();
    // A new panel each time: its item size follows the cell size.
    gridCells.clear();
    // Each item is 10 larger than the cell it holds, which makes the gap between neighbours: a
    // cell of 200 sits in an item of 210.
    gridPanel = new WrapGrid(C + 10, C + 10);
    gridPanel->setPadding({12, 12, 12, 12});
    const auto shown = app->filmstrip.visibleStrip();
    if (gridCount) gridCount->setText(L10n::tr(app->gridCountText()));  // l10n: marked
    for (const StripEntry& e : shown) {
        auto parts = makeGridCell(C, e.path);
        gridCells[e.path] = parts;
        fillGridCell(*parts, e);
        gridPanel->add(parts->root);
    }
    if (shown.empty()) {
        auto* none = barText(L10n::tr(app->filmstrip.strip.empty() ? std::string("No images open.")
                                                         : "No images match “" + app->filmstrip.stripFilter + "”"),
                             12, Pal::secondary);
        gridPanel->add(none);
    }
    gridScroll->setContent(gridPanel);
    // Comes after the loop because it walks `gridCells`; `fillGridCell` sets no ring or name
    // colour.
    styleGridCells();
    app->fetchThumbs();
}

// Builds the lasting part of a cell: frame, hover toolbar, name and handlers. The picture area
// stays empty for `fillGridCell`, so an image can be redrawn without replacing the widget under
// the pointer. The handlers keep the path rather than the strip entry, which may change or go.
std::shared_ptr<MainWindow::GridCellParts> MainWindow::makeGridCell(double side, const std::string& path) {
    auto parts = std::make_shared<GridCellParts>();
    parts->side = side;
    // The picture's square leaves 18 for the gap of 3 and the name line: a side of 200 gives 182,
    // with 15 for the name. `fillGridCell` subtracts the same 18, so the two must change together.
    const double S = side - 18;
    auto* root = new Grid;
    root->setWidth(side);
    root->setHeight(side);
    root->setBackground(transparent);
    auto* stack = new StackPanel(UI::Orientation::vertical, 3);
    auto* box = new Grid;
    box->setWidth(S);
    box->setHeight(S);
    auto* ring = new Border;
    ring->setHorizontalAlignment(Align::center);
    ring->setVerticalAlignment(Align::center);
    ring->setBorderThickness({2, 2, 2, 2});
    ring->setCornerRadius(4);
    auto* pic = new Grid;
    ring->setChild(pic);
    box->add(ring);

    auto* toolbar = new Border;
    toolbar->setBackground(Color::argb(0x8C000000));
    toolbar->setCornerRadius(11);
    toolbar->setPadding({4, 2, 4, 2});
    toolbar->setHorizontalAlignment(Align::center);
    toolbar->setVerticalAlignment(Align::start);
    toolbar->setMargin({0, 4, 0, 0});
    toolbar->setShown(false);
    auto* turns = new StackPanel(UI::Orientation::horizontal, 6);
    std::weak_ptr<App> weak = app;
    for (const auto& [degrees, tip] :
         std::vector<std::pair<int64_t, std::string>>{{-90, L10n::mark("Rotate this image left")}, {90, L10n::mark("Rotate this image right")}}) {
        auto* button = turnButton(degrees, 12, white, {5, 3, 5, 3});
        button->setBackground(transparent);
        button->setToolTipText(L10n::tr(tip));  // l10n: marked
        button->setAutomationName(L10n::tr(tip));  // l10n: marked
        button->onClick = [weak, path, degrees = degrees] {
            // Put off to a later turn, so the click handler has returned before the rotation
            // starts and the cell may be replaced. If the application has gone by then, nothing
            // happens.
            DispatcherQueue::main()->tryEnqueue([weak, path, degrees] {
                if (auto a = weak.lock()) a->turnFrameFromCell(path, degrees);
            }, DispatcherQueuePriority::low);
        };
        turns->add(button);
    }
    toolbar->setChild(turns);
    // Added to `box`, after the ring, so it lies over the picture. Inside `pic` it would be lost
    // at the next `fillGridCell`, which clears that grid.
    box->add(toolbar);
    stack->add(box);

    auto* name = new TextBlock(fs::path(path).filename().string());
    name->setFontSize(10);
    name->setTextTrimming(TextTrimming::characterEllipsis);
    name->setTextAlignment(TextAlignment::center);
    name->setWidth(S);
    name->setHorizontalAlignment(Align::center);
    stack->add(name);
    root->add(stack);
    root->setToolTipText(fs::path(path).filename().string());

    QPointer<Border> bar = toolbar;
    root->onPointerEntered = [bar](PointerEvent&) {
        if (bar) bar->setShown(true);
    };
    root->onPointerExited = [bar](PointerEvent&) {
        if (bar) bar->setShown(false);
    };
    QPointer<Grid> self = root;
    root->onPointerPressed = [this, weak, self, path](PointerEvent& e) {
        auto a = weak.lock();
        if (!a) return;
        // Stored at the press because the tap handler below passes on only the path. A modifier
        // counts as held if either the event or the key query says so.
        a->gridPressMods = {bool(e.modifiers & Qt::ControlModifier) || qb_key_down(0x11) != 0,
                            bool(e.modifiers & Qt::ShiftModifier) || qb_key_down(0x10) != 0};
        if (e.button == Qt::RightButton && self) {
            e.handled = true;
            showFrameMenu(path, self, e.position);
        }
    };
    // Weak, because `gridCells` owns the parts: once a rebuild clears the map, a late tap on an
    // old cell finds nothing and is dropped. `missing` is read at the tap, since a redraw can
    // change it.
    std::weak_ptr<GridCellParts> cell = parts;
    root->onTapped = [weak, cell, path](PointerEvent& e) {
        auto a = weak.lock();
        auto c = cell.lock();
        if (a && c && !c->missing && e.button != Qt::RightButton) a->gridClick(path);
    };
    root->onDoubleTapped = [weak, cell, path](PointerEvent&) {
        auto a = weak.lock();
        auto c = cell.lock();
        if (a && c && !c->missing) a->gridDoubleClick(path);
    };
    parts->root = root;
    parts->ring = ring;
    parts->pic = pic;
    parts->name = name;
    return parts;
}

// Draws what depends on the image's state: picture, badges, name and `missing`. It can run
// repeatedly on one cell, as it empties `pic` first. Selection colours are left to
// `styleGridCells`.
void MainWindow::fillGridCell(GridCellParts& parts, const StripEntry& entry) {
    if (!parts.pic) return;
    const double S = parts.side - 18;
    const bool found = exists(entry.path);
    parts.pic->clear();
    int64_t turn = 0;
    std::optional<std::vector<double>> crop;
    const auto cached = app->thumbs.find(entry.path);
    // The open image is drawn from the document, whose rotation and crop are the current ones,
    // rather than from its strip entry.
    if (app->doc && app->doc->path == entry.path) {
        turn = app->doc->rotation;
        if (app->doc->crop) crop = app->doc->crop->normalized(app->doc->w, app->doc->h);
    } else {
        // A stored rotation wins even when it is 0: with 0 stored and an `exifTurn` of 90, the
        // image isn't turned. The thumbnail's own turn counts only when none is stored.
        turn = entry.rotation ? *entry.rotation : cached != app->thumbs.end() ? cached->second.exifTurn : 0;
        crop = entry.crop;
    }
    if (cached == app->thumbs.end()) {
        // Without a thumbnail the placeholder takes a 3:2 shape, 182 by about 121 for a cell of
        // 200.
        parts.pic->setWidth(S);
        parts.pic->setHeight(2 * S / 3);
        parts.pic->setBackground(Color::argb(0x12FFFFFF));
        if (!found) {
            auto* warning = new FontIcon(Glyph::of(0xE7BA), 18, Pal::secondary, Glyph::font());
            warning->setHorizontalAlignment(Align::center);
            warning->setVerticalAlignment(Align::center);
            parts.pic->add(warning);
        }
    } else {
        // A copy, because cropping and turning change the pixels, and the cached thumbnail must
        // stay as it was for the next draw. One marked `preTurned` is shown as it is, with neither
        // step applied.
        Thumb shown = cached->second;
        if (!shown.preTurned) {
            // The crop goes first, as it is laid on the unturned picture; a quarter turn before it
            // would swap the sides it refers to.
            shown = App::croppedThumb(shown, crop);
            auto turned = Thumbs::turn(std::move(shown.bgra), shown.w, shown.h, turn);
            shown.bgra = std::move(turned.buf);
            shown.w = turned.w;
            shown.h = turned.h;
        }
        const double ratio = double(shown.w) / double(std::max<int64_t>(1, shown.h));
        auto* image = new Image;
        image->setStretch(Stretch::fill);
        image->setSource(bitmap(shown));
        // The longer side fills the square and the other follows the ratio. With S at 182, a 300
        // by 200 thumbnail becomes 182 by 121, and a 200 by 300 one 121 by 182.
        image->setWidth(std::round(ratio >= 1 ? S : S * ratio));
        image->setHeight(std::round(ratio >= 1 ? S / ratio : S));
        parts.pic->add(image);
    }
    auto* badges = new StackPanel(UI::Orientation::horizontal, 3);
    badges->setHorizontalAlignment(Align::end);
    badges->setVerticalAlignment(Align::end);
    badges->setMargin({0, 0, 4, 4});
    std::error_code ec;
    if (entry.hasDetection) badges->add(gridBadge("\uE71E", 0xFF0A84FF));
    // These two badges come from files on disk at the time of drawing, so a mask or repair saved
    // later shows only after the cell is redrawn. A lookup that fails counts as no file.
    if (fs::exists(SavedEdits::payloadURL(entry.path, "mask"), ec)) badges->add(gridBadge("\uE771", 0xFFFF9F0A));
    if (fs::exists(SavedEdits::payloadURL(entry.path, "repair"), ec)) badges->add(gridBadge("\uE73E", 0xFF30D158));
    parts.pic->add(badges);
    // Depends on the file, not the thumbnail: an image whose file has gone may still show its
    // cached picture, but taps on it do nothing.
    parts.missing = !found;
    const std::string file = fs::path(entry.path).filename().string();
    if (parts.name) parts.name->setText(file);
    if (parts.root) parts.root->setAutomationName(file);
}

// Redraws one cell in place, keeping its ring and name colours. A path without a cell, such as one
// filtered out, is ignored. The entry is looked up again in the full strip, so the cell gets its
// present state.
void MainWindow::redrawGridCell(const std::string& path) {
    const auto cell = gridCells.find(path);
    if (cell == gridCells.end()) return;
    const std::vector<StripEntry>& strip = app->filmstrip.strip;
    const auto e = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& s) { return s.path == path; });
    if (e != strip.end()) fillGridCell(*cell->second, *e);
}

void MainWindow::styleGridCells() {
    refreshMenus();
    for (const auto& [path, parts] : gridCells) {
        const bool picked = app->gridPick && *app->gridPick == path;
        const bool selected = app->filmstrip.selection.contains(path);
        // The picked cell's accent ring wins over the selection's white one when a cell is both.
        // The name colour and the status treat the two alike.
        if (parts->ring) parts->ring->setBorderBrush(picked ? Pal::accent : selected ? Color::argb(0xB4FFFFFF) : transparent);
        if (parts->name) parts->name->setForeground(picked || selected ? Pal::text : Pal::secondary);
        if (parts->root) parts->root->setAutomationStatus(picked || selected ? "selected" : "");
    }
    if (gridSelCount) gridSelCount->setText(L10n::tr(app->gridSelectionText()));  // l10n: marked
}

void MainWindow::scrollGridTo(const std::string& path) {
    if (!gridScroll) return;
    const auto shown = app->filmstrip.visibleStrip();
    // The index in the visible strip stands for the cell's place, because `rebuildGrid` adds cells
    // in that same order. An image the filter hides has no place, so nothing scrolls.
    const auto found = std::find_if(shown.begin(), shown.end(), [&](const StripEntry& e) { return e.path == path; });
    if (found == shown.end()) return;
    const auto to = App::gridScrollTarget(size_t(found - shown.begin()), app->gridColumns(), app->gridCell(),
                                          gridScroll->verticalOffset(), gridScroll->viewportHeight());
    // No target means the view stays where it is.
    if (to) gridScroll->changeView(NAN, *to);
}
