// The filmstrip panel: the filter bar over a scrolled list of cells, one per shown image, each a
// thumbnail framed to the image's shape with its badges and name. A rebuild re-attaches every
// cell whose signature is unchanged and builds only the others.

#include <chrono>
#include <filesystem>

#include <QImage>

#include "App/L10n/L10n.h"
#include "App/Viewer/Thumbs.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;
using namespace UI;

namespace {

QImage bitmapOf(const Thumb& t) {
    if (t.w < 1 || t.h < 1 || t.bgra.size() < size_t(t.w * t.h * 4)) return {};
    QImage image(int(t.w), int(t.h), QImage::Format_ARGB32);
    for (int64_t y = 0; y < t.h; ++y)
        std::memcpy(image.scanLine(int(y)), t.bgra.data() + 4 * y * t.w, size_t(4 * t.w));
    return image;
}

// The thumbnail as the cell shows it: cut to the crop, turned by the rotation.
Thumb shownThumb(const Thumb& t, const App::CellLook& look) {
    if (t.preTurned) return t;
    Thumb out = App::croppedThumb(t, look.crop.empty() ? std::nullopt : std::optional(look.crop));
    const int64_t turn = look.rotation >= 0 ? look.rotation : t.exifTurn;
    const auto turned = Thumbs::turn(std::move(out.bgra), out.w, out.h, turn);
    out.bgra = turned.buf;
    out.w = turned.w;
    out.h = std::max<int64_t>(turned.h, 1);
    return out;
}

Border* badge(const char* glyph, uint32_t rgb) {
    auto* dot = new Border;
    dot->setWidth(14);
    dot->setHeight(14);
    dot->setCornerRadius(7);
    dot->setBackground(Color::rgb(rgb));
    dot->setChild(new FontIcon(glyph, 8, white, Glyph::font()));
    return dot;
}

}  // namespace

Grid* MainWindow::buildFilmstrip() {
    auto* outer = new Grid;
    outer->setBackground(Pal::light ? Color::rgb(0xE9E8E6) : Color::rgb(0x2C2D30));
    outer->setRows({GridLength::Auto(), GridLength::Star()});

    auto* top = new StackPanel;
    filterBar = new Grid;
    filterBar->setBackground(Pal::panelDeep);
    filterBar->setPadding({8, 4, 6, 4});
    filterBar->setColumnSpacing(4);
    filterBar->setColumns({GridLength::Auto(), GridLength::Star(), GridLength::Auto(), GridLength::Auto()});
    auto* icon = new FontIcon("\uE71C", 9, Pal::secondary, Glyph::font());
    icon->setVerticalAlignment(Align::center);
    filterBar->add(icon, 0, 0);
    filterBox = new TextBox;
    filterBox->setPlaceholderText(L10n::tr("Filter"));
    filterBox->setFontSize(11);
    filterBox->setMinHeight(22);
    filterBox->setPadding({4, 1, 4, 1});
    filterBox->setAutomationName("Filter");
    trackTyping(filterBox);
    filterBox->onTextChanged = [this] {
        app->stripFilter = filterBox->text();
        rebuildStrip();
    };
    filterBar->add(filterBox, 0, 1);
    filterCount = barText("", 9.5, Pal::secondary);
    filterBar->add(filterCount, 0, 2);
    auto* gridButton = new Button;
    gridButton->setContent(new FontIcon("\uE80A", 10, Pal::secondary, Glyph::font()));
    gridButton->setPadding({3, 2, 3, 2});
    gridButton->setBackground(transparent);
    gridButton->setAutomationName("Grid");
    gridButton->setToolTipText(L10n::tr("Grid—every image large, for checking a roll (G)"));
    gridButton->onClick = [this] { app->setGrid(!app->gridOn); };
    filterBar->add(gridButton, 0, 3);
    top->add(filterBar);
    reRepairChipView = new Grid;
    reRepairChipView->setColumns({GridLength::Star(), GridLength::Auto()});
    reRepairChipView->setMargin({8, 4, 8, 0});
    reRepairChipView->setShown(false);
    top->add(reRepairChipView);
    outer->add(top, 0, 0);

    const std::string& side = app->prefs.filmstripPosition;
    const bool across = side == "top" || side == "bottom";
    stripScroll = new ScrollViewer;
    stripScroll->setStyleSheet(scrollBarStyle());
    stripScroll->setHorizontalScrollBarVisibility(across ? ScrollBarVisibility::automatic : ScrollBarVisibility::disabled);
    stripScroll->setVerticalScrollBarVisibility(across ? ScrollBarVisibility::disabled : ScrollBarVisibility::automatic);
    stripPanel = new StackPanel(across ? UI::Orientation::horizontal : UI::Orientation::vertical, 8);
    stripPanel->setPadding({8, 8, 8, 8});
    stripScroll->setContent(stripPanel);
    outer->add(stripScroll, 1, 0);
    return outer;
}

StackPanel* MainWindow::buildCell(const App::CellLook& look) {
    const std::string path = look.path;
    auto* cell = new StackPanel(UI::Orientation::vertical, 3);
    cell->setFocusPolicy(Qt::StrongFocus);
    cell->setToolTipText(look.toolTip());
    cell->setAutomationName(look.accessibleName());
    cell->setAutomationStatus(look.open || look.selected ? "selected" : "");

    auto* box = new Grid;
    box->setWidth(double(look.boxW));
    box->setHeight(double(look.boxH));
    box->setHorizontalAlignment(Align::center);
    auto* ring = new Border;
    ring->setHorizontalAlignment(Align::center);
    ring->setVerticalAlignment(Align::center);
    ring->setBorderThickness({2, 2, 2, 2});
    ring->setCornerRadius(4);
    ring->setBorderBrush(look.open ? Pal::accent : look.selected ? white.withAlpha(180) : transparent);
    auto* inner = new Grid;
    const double roomW = double(look.boxW - 4), roomH = double(look.boxH - 4);
    if (const auto t = app->thumbs.find(path); t != app->thumbs.end()) {
        const Thumb shown = shownThumb(t->second, look);
        auto* image = new Image;
        image->setStretch(Stretch::fill);
        image->setSource(bitmapOf(shown));
        const double ratio = double(shown.w) / double(shown.h);
        const bool wide = ratio > double(look.boxW) / double(std::max<int64_t>(look.boxH, 1));
        image->setWidth(std::round(wide ? roomW : roomH * ratio));
        image->setHeight(std::round(wide ? roomW / ratio : roomH));
        inner->add(image);
    } else {
        inner->setWidth(roomW);
        inner->setHeight(roomH);
        inner->setBackground(white.withAlpha(18));
        if (look.missing) {
            auto* warning = new FontIcon("\uE7BA", 16, Pal::secondary, Glyph::font());
            warning->setHorizontalAlignment(Align::center);
            warning->setVerticalAlignment(Align::center);
            inner->add(warning);
        }
    }
    auto* badges = new StackPanel(UI::Orientation::horizontal, 3);
    badges->setHorizontalAlignment(Align::end);
    badges->setVerticalAlignment(Align::end);
    badges->setMargin({0, 0, 3, 3});
    if (look.detection) badges->add(badge("\uE71E", 0x0A84FF));
    if (look.edits) badges->add(badge("\uE771", 0xFF9F0A));
    if (look.reRepair) badges->add(badge("\uE7BA", 0xFF453A));
    if (look.repaired) badges->add(badge("\uE73E", 0x30D158));
    if (look.returned) badges->add(badge("\uE8CA", 0x30B0C7));
    inner->add(badges);
    ring->setChild(inner);
    box->add(ring);
    cell->add(box);

    auto* name = new TextBlock(fs::path(path).filename().string());
    name->setFontSize(9.5);
    name->setForeground(look.open ? Pal::text : Pal::secondary);
    name->setTextAlignment(TextAlignment::center);
    name->setTextTrimming(TextTrimming::characterEllipsis);
    name->setMaxWidth(double(look.boxW));
    name->setHorizontalAlignment(Align::center);
    cell->add(name);

    std::weak_ptr<App> weak = app;
    const bool missing = look.missing;
    const auto later = [weak](std::function<void(App&)> step) {
        DispatcherQueue::main()->tryEnqueue([weak, step = std::move(step)] {
            if (auto a = weak.lock()) step(*a);
        }, DispatcherQueuePriority::low);
    };
    const auto openOrRebuild = [later, path](App& a) {
        const auto before = a.selection;
        a.selection = {path};
        a.refreshSelection(before);
        a.gridAnchor = path;
        later([path](App& b) {
            if (b.doc && b.doc->path == path) {
                if (b.host.rebuildStrip) b.host.rebuildStrip();
            } else {
                b.loadInBackground(path);
            }
        });
    };
    QPointer<StackPanel> self = cell;
    cell->onPointerPressed = [this, weak, self, path](PointerEvent& e) {
        auto a = weak.lock();
        if (!a) return;
        a->gridPressMods = {bool(e.modifiers & Qt::ControlModifier), bool(e.modifiers & Qt::ShiftModifier)};
        if (e.button == Qt::RightButton && self) {
            e.handled = true;
            showFrameMenu(path, self, e.position);
        }
    };
    cell->onTapped = [weak, later, openOrRebuild, path, missing](PointerEvent& e) {
        auto a = weak.lock();
        if (!a || missing || e.button == Qt::RightButton) return;
        const bool ctrl = a->gridPressMods.first, shift = a->gridPressMods.second;
        if (a->busy) {
            const bool plain = !ctrl && !shift;
            const bool other = !(a->doc && a->doc->path == path);
            if (!(plain && (a->detectAllRunning || (other && a->detectCanRunBehind())))) return;
        }
        if (ctrl || shift) {
            later([path, ctrl, shift](App& b) { b.stripClick(path, ctrl, shift); });
            return;
        }
        openOrRebuild(*a);
    };
    cell->onKeyDown = [this, weak, openOrRebuild, path, missing](KeyEvent& e) {
        if (e.key != Qt::Key_Return && e.key != Qt::Key_Enter) return;
        auto a = weak.lock();
        if (!a || missing) return;
        e.handled = true;
        // The same gate as a tap: Enter opens nothing a running job would be torn from.
        if (a->busy && !a->detectAllRunning && !(!(a->doc && a->doc->path == path) && a->detectCanRunBehind())) return;
        stripFocusUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        openOrRebuild(*a);
    };
    return cell;
}

void MainWindow::rebuildStrip() {
    if (!stripPanel || !filterCount) return;
    // An open frame menu's cell must outlive the menu: the rebuild waits for it to close.
    if (app->frameMenuOpen) {
        app->stripRebuildHeld = true;
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    bool focus = stripFocusUntil && *stripFocusUntil > started;
    for (const auto& [path, cached] : stripCells)
        if (cached.cell && cached.cell->hasFocus()) focus = true;

    if (app->host.refreshSelectionCount) app->host.refreshSelectionCount();
    // The cells are taken out, not deleted: the unchanged ones go back in below.
    for (Element* child : stripPanel->children()) stripPanel->remove(child, false);
    app->syncOpenBadges();
    refreshReRepairChip();
    app->stripAspect = app->medianThumbAspect();

    const auto visible = app->visibleStrip();
    filterCount->setText(L10n::tr(app->stripFilter.empty() ? std::string()
                                                           : std::to_string(visible.size()) + "/" +
                                                                 std::to_string(app->strip.size())));
    if (visible.empty() && !app->strip.empty()) {
        auto* none = new TextBlock(L10n::tr("No images match “" + app->stripFilter + "”"));
        none->setFontSize(10.5);
        none->setForeground(Pal::secondary);
        none->setTextWrapping(TextWrapping::wrap);
        stripPanel->add(none);
        auto* clear = builder->panelButton("Clear filter", false, std::nullopt, [this] {
            if (filterBox) filterBox->setText("");
        });
        clear->setHorizontalAlignment(Align::end);
        stripPanel->add(clear);
    }
    std::map<std::string, CachedCell> cache;
    size_t built = 0;
    for (const StripEntry& e : visible) {
        const App::CellLook look = app->cellLook(e);
        const std::string sig = look.signature();
        QPointer<StackPanel> cell;
        if (const auto old = stripCells.find(e.path); old != stripCells.end() && old->second.sig == sig && old->second.cell) {
            cell = old->second.cell;
            stripCells.erase(old);
        } else {
            cell = buildCell(look);
            ++built;
        }
        stripPanel->add(cell);
        cache[e.path] = {sig, cell};
    }
    // Cells no longer shown, or drawn for an older state, go.
    for (auto& [path, cached] : stripCells)
        if (cached.cell) delete cached.cell.data();
    stripCells = std::move(cache);

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (ms > 50) dlog(Text::format("strip: %d cells, %d built, in %.0f ms", int(stripCells.size()), int(built), ms));
    app->fetchThumbs();
    revealOpenInStrip();
    if (focus && app->doc)
        if (const auto c = stripCells.find(app->doc->path); c != stripCells.end() && c->second.cell) c->second.cell->focus();
}

void MainWindow::revealOpenInStrip() {
    if (!app->doc || app->gridOn || stripRevealed == app->doc->path) return;
    // The panel belongs to the window: while it lives, so does the window.
    QPointer<StackPanel> panel = stripPanel;
    DispatcherQueue::main()->tryEnqueue([this, panel] {
        if (!panel || !app->doc || !stripScroll || !stripPanel) return;
        const auto visible = app->visibleStrip();
        const auto found = std::find_if(visible.begin(), visible.end(), [&](const StripEntry& e) { return e.path == app->doc->path; });
        const auto children = stripPanel->children();
        if (found == visible.end()) return;
        const size_t k = size_t(found - visible.begin());
        if (k >= children.size()) return;
        const bool across = stripPanel->orientation() == UI::Orientation::horizontal;
        const auto extent = [&](Element* x) { return across ? x->actualWidth() : x->actualHeight(); };
        double pos = 8;
        for (size_t i = 0; i < k; ++i) pos += extent(children[i]) + 8;
        const double ext = extent(children[k]);
        const double off = across ? stripScroll->horizontalOffset() : stripScroll->verticalOffset();
        const double view = across ? stripScroll->viewportWidth() : stripScroll->viewportHeight();
        if (ext <= 0 || view <= 0) return;
        stripRevealed = app->doc->path;
        double to = NAN;
        if (pos < off) to = std::max(0.0, pos - 8);
        else if (pos + ext > off + view) to = pos + ext - view + 8;
        if (std::isnan(to)) return;
        if (across) stripScroll->changeView(to, NAN);
        else stripScroll->changeView(NAN, to);
    }, DispatcherQueuePriority::low);
}
