// The filmstrip panel: the filter bar over a scrolled list of cells, one per shown image, each a
// thumbnail framed to the image's shape with its badges and name. A rebuild re-attaches every
// cell whose signature is unchanged and builds only the others.
//
// A long roll is drawn lazily: only the cells in or near the view (and the open image's) are
// built; a run of the others is one spacer as long as they would be. Every cell has a fixed
// length along the strip, worked out from its look, so a spacer turning into cells moves
// nothing. Scrolling builds the cells that come into view.

#include <chrono>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
        app->filmstrip.stripFilter = filterBox->text();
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
    stripScroll->onViewChanged = [this] { stripViewMoved(); };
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
    // Exactly the length the strip reckons with (`stripExtent`), so that built and unbuilt
    // cells take the same room.
    if (stripPanel && stripPanel->orientation() == UI::Orientation::horizontal) cell->setWidth(stripExtent(look));
    else cell->setHeight(stripExtent(look));

    std::weak_ptr<App> weak = app;
    const bool missing = look.missing;
    const auto later = [weak](std::function<void(App&)> step) {
        DispatcherQueue::main()->tryEnqueue([weak, step = std::move(step)] {
            if (auto a = weak.lock()) step(*a);
        }, DispatcherQueuePriority::low);
    };
    const auto openOrRebuild = [later, path](App& a) {
        const auto before = a.filmstrip.selection;
        a.filmstrip.selection = {path};
        a.filmstrip.refreshSelection(before);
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
            later([path, ctrl, shift](App& b) { b.filmstrip.stripClick(path, ctrl, shift); });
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
    app->filmstrip.syncOpenBadges();
    refreshReRepairChip();
    app->stripAspect = app->medianThumbAspect();
    stripDirty.clear();  // this pass covers every cell a thumbnail asked to be drawn again

    const auto visible = app->filmstrip.visibleStrip();
    filterCount->setText(L10n::tr(app->filmstrip.stripFilter.empty() ? std::string()
                                                           : std::to_string(visible.size()) + "/" +
                                                                 std::to_string(app->filmstrip.strip.size())));
    // The title counts the roll: an image taken out of it (by hand, or unreadable) changes it.
    if (window) window->setTitle(L10n::tr(app->windowTitle()));  // l10n: marked
    for (const QPointer<QWidget>& note : stripNotes)
        if (note) stripPanel->remove(Element::of(note), true);
    stripNotes.clear();
    if (visible.empty() && !app->filmstrip.strip.empty()) {
        auto* none = new TextBlock(L10n::tr("No images match “" + app->filmstrip.stripFilter + "”"));
        none->setFontSize(10.5);
        none->setForeground(Pal::secondary);
        none->setTextWrapping(TextWrapping::wrap);
        auto* clear = builder->panelButton("Clear filter", false, std::nullopt, [this] {
            if (filterBox) filterBox->setText("");
        });
        clear->setHorizontalAlignment(Align::end);
        for (Element* note : std::initializer_list<Element*>{none, clear}) stripNotes.push_back(note->asWidget());
    }
    std::map<std::string, CachedCell> cache;
    std::vector<std::string> order;
    order.reserve(visible.size());
    for (const StripEntry& e : visible) {
        // The size from what needs no disk; a built cell is looked at whole, to see whether it
        // still shows the image as it is. The others are looked at when they are built.
        const App::CellLook shape = app->cellLook(e, false);
        CachedCell next{std::string(), nullptr, stripExtent(shape)};
        if (const auto old = stripCells.find(e.path); old != stripCells.end()) {
            if (old->second.cell) {
                next.sig = app->cellLook(e).signature();
                next.cell = old->second.cell;
                next.stale = next.sig != old->second.sig || old->second.stale;
                // A cell of another length would put every one after it out of place.
                if (next.stale && next.extent != old->second.extent) dropCell(next.cell);
            }
            stripCells.erase(old);
        }
        order.push_back(e.path);
        cache[e.path] = std::move(next);
    }
    // Cells of images no longer shown go.
    for (auto& [path, cached] : stripCells) dropCell(cached.cell);
    stripCells = std::move(cache);
    stripOrder = std::move(order);
    const size_t built = layoutStrip();

    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (ms > 50) dlog(Text::format("strip: %d cells, %d built, in %.0f ms", int(stripCells.size()), int(built), ms));
    app->fetchThumbs();
    revealOpenInStrip();
    if (focus && app->doc)
        if (const auto c = stripCells.find(app->doc->path); c != stripCells.end() && c->second.cell) c->second.cell->focus();
}

double MainWindow::stripExtent(const App::CellLook& look) {
    if (stripPanel && stripPanel->orientation() == UI::Orientation::horizontal) return double(look.boxW);
    if (stripNameHeight <= 0) {
        // The name line's height, as a cell's name block lays it out.
        TextBlock probe("Ag");
        probe.setFontSize(9.5);
        stripNameHeight = std::max(1, probe.sizeHint().height());
    }
    return double(look.boxH) + 3 + stripNameHeight;
}

void MainWindow::dropCell(QPointer<StackPanel>& cell) {
    if (!cell) return;
    if (cell->parentWidget() == stripPanel.data()) stripPanel->remove(cell, true);
    else delete cell.data();
    cell = nullptr;
}

size_t MainWindow::layoutStrip(std::optional<std::chrono::steady_clock::time_point> until) {
    if (!stripPanel) return 0;
    const auto deadline = until.value_or(std::chrono::steady_clock::now() + kStripTurnBudget);
    const bool across = stripPanel->orientation() == UI::Orientation::horizontal;
    // What is in view, with half a view before it and a whole one after (the way a roll is
    // read); before the strip has been laid out, a screenful.
    double offset = 0, view = 0;
    if (stripScroll) {
        offset = across ? stripScroll->horizontalOffset() : stripScroll->verticalOffset();
        view = across ? stripScroll->viewportWidth() : stripScroll->viewportHeight();
    }
    if (view < 100) view = 1600;
    const double from = offset - view / 2, to = offset + 2 * view;
    const std::string open = app->doc ? app->doc->path : std::string();
    // Building cells costs about a millisecond each: a turn builds what fits in a few, and the
    // next turn goes on (the rest keep their spacer, or the cell they had, meanwhile).
    const auto inBudget = [&] { return std::chrono::steady_clock::now() < deadline; };

    std::vector<Element*> wanted;
    for (const QPointer<QWidget>& note : stripNotes)
        if (note) wanted.push_back(Element::of(note));
    size_t built = 0;
    bool more = false;
    std::vector<double> gaps;  // the length of each run of cells not built, in order
    double runLength = -1;     // of the run going on; -1: none
    double pos = kStripPadding;
    for (const std::string& path : stripOrder) {
        CachedCell& c = stripCells[path];
        const bool wantedNow = (pos + c.extent >= from && pos <= to) || path == open;
        if ((!c.cell || c.stale) && wantedNow) {
            const StripEntry* e = app->filmstrip.entry(path);
            if (e && (inBudget() || path == open)) {
                const App::CellLook look = app->cellLook(*e);
                dropCell(c.cell);
                c.cell = buildCell(look);
                c.sig = look.signature();
                c.stale = false;
                ++built;
            } else if (e) {
                more = true;
            }
        } else if (c.cell && c.stale && !wantedNow) {
            dropCell(c.cell);  // built again when it comes back into view
        }
        pos += c.extent + kStripSpacing;
        if (c.cell) {
            if (runLength >= 0) gaps.push_back(runLength);
            runLength = -1;
            wanted.push_back(c.cell);
        } else {
            runLength = runLength < 0 ? c.extent : runLength + kStripSpacing + c.extent;
            if (wanted.empty() || wanted.back() != nullptr) wanted.push_back(nullptr);  // the run's spacer, below
        }
    }
    if (runLength >= 0) gaps.push_back(runLength);
    // The spacers, reused in order.
    size_t g = 0;
    for (Element*& w : wanted) {
        if (w) continue;
        if (g >= stripGaps.size() || !stripGaps[g]) {
            auto* spacer = new Border;
            spacer->setHitTestVisible(false);
            if (g >= stripGaps.size()) stripGaps.push_back(spacer->asWidget());
            else stripGaps[g] = spacer->asWidget();
        }
        auto* spacer = static_cast<Border*>(Element::of(stripGaps[g]));
        if (across) spacer->setWidth(gaps[g]);
        else spacer->setHeight(gaps[g]);
        w = spacer;
        ++g;
    }
    for (size_t k = g; k < stripGaps.size(); ++k)
        if (stripGaps[k]) stripPanel->remove(Element::of(stripGaps[k]), true);
    stripGaps.resize(g);
    placeStripCells(wanted);
    if (more) stripViewMoved();  // the rest in the next turn
    return built;
}

void MainWindow::placeStripCells(const std::vector<Element*>& wanted) {
    // The panel's children become `wanted`, in order, touching only what moved: a cell that
    // stays where it was is never taken off and put back (which costs a relayout of its own
    // and, in a long strip, dominated every rebuild).
    std::vector<Element*> current = stripPanel->children();
    std::unordered_set<Element*> onPanel(current.begin(), current.end());
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (i < current.size() && current[i] == wanted[i]) continue;
        if (onPanel.contains(wanted[i])) {
            stripPanel->move(wanted[i], i);
            current.erase(std::find(current.begin(), current.end(), wanted[i]));
        } else {
            stripPanel->insert(i, wanted[i]);
            onPanel.insert(wanted[i]);
        }
        current.insert(current.begin() + long(i), wanted[i]);
    }
    for (size_t i = current.size(); i > wanted.size(); --i) stripPanel->remove(current[i - 1], true);
}

void MainWindow::inNextTurn(bool& queued, QObject* guard, std::function<void()> body) {
    if (queued) return;
    queued = true;
    QPointer<QObject> alive = guard;
    DispatcherQueue::main()->tryEnqueue([alive, &queued, body = std::move(body)] {
        if (!alive) return;
        queued = false;
        body();
    }, DispatcherQueuePriority::low);
}

void MainWindow::stripViewMoved() {
    // One pass for a burst of scroll steps, after the scroll has been drawn.
    inNextTurn(stripLayoutQueued, stripPanel, [this] {
        if (!app->frameMenuOpen) layoutStrip();
    });
}

void MainWindow::stripCellChanged(const std::string& path) {
    stripDirty.insert(path);
    // Thumbnails come in bursts (from the cache, several a millisecond): one turn takes them all.
    inNextTurn(stripDirtyQueued, stripPanel, [this] { refreshStripCells(); });
}

void MainWindow::refreshStripCells() {
    if (stripDirty.empty() || !stripPanel) return;
    if (app->frameMenuOpen) {
        app->stripRebuildHeld = true;
        return;
    }
    // A new thumbnail can change the roll's typical shape, which sizes every cell still without
    // one: then the whole strip is brought up to date.
    if (app->medianThumbAspect() != app->stripAspect) {
        rebuildStrip();
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    // One share of the turn for drawing these cells again and building the ones come into view.
    const auto deadline = started + kStripTurnBudget;
    std::set<std::string> dirty;
    dirty.swap(stripDirty);
    size_t drawn = 0;
    // A burst of thumbnails from the cache names hundreds of images: found by one index.
    std::unordered_map<std::string_view, const StripEntry*> entries;
    for (const StripEntry& e : app->filmstrip.strip) entries.emplace(e.path, &e);
    for (const std::string& path : dirty) {
        const auto cached = stripCells.find(path);
        const auto e = entries.find(path);
        if (cached == stripCells.end() || e == entries.end()) continue;  // not shown: nothing to draw
        if (!cached->second.cell) {  // out of view: its spacer takes the new length below
            cached->second.extent = stripExtent(app->cellLook(*e->second, false));
            continue;
        }
        const App::CellLook look = app->cellLook(*e->second);
        std::string sig = look.signature();
        if (sig == cached->second.sig) continue;
        const double extent = stripExtent(look);
        if (std::chrono::steady_clock::now() >= deadline) {
            // Past this turn's share: the layout builds it in a later turn, and meanwhile no
            // cell of another length stands in its place.
            cached->second.stale = true;
            if (extent != cached->second.extent) dropCell(cached->second.cell);
            cached->second.extent = extent;
            continue;
        }
        const bool focused = cached->second.cell->hasFocus();
        const auto children = stripPanel->children();
        const auto at = std::find(children.begin(), children.end(), cached->second.cell.data());
        const size_t index = size_t(at - children.begin());
        dropCell(cached->second.cell);
        StackPanel* cell = buildCell(look);
        if (at != children.end()) stripPanel->insert(index, cell);
        cached->second = {std::move(sig), cell, extent};
        if (focused) cell->focus();
        ++drawn;
    }
    layoutStrip(deadline);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (ms > 50) dlog(Text::format("strip: %d cells drawn again in %.0f ms", int(drawn), ms));
    revealOpenInStrip();
}

void MainWindow::revealOpenInStrip() {
    if (!app->doc || app->gridOn || stripRevealed == app->doc->path) return;
    // The panel belongs to the window: while it lives, so does the window.
    QPointer<StackPanel> panel = stripPanel;
    DispatcherQueue::main()->tryEnqueue([this, panel] {
        if (!panel || !app->doc || !stripScroll || !stripPanel) return;
        const auto found = std::find(stripOrder.begin(), stripOrder.end(), app->doc->path);
        if (found == stripOrder.end()) return;
        const bool across = stripPanel->orientation() == UI::Orientation::horizontal;
        // Every cell, built or not, has its length from its look: the position is their sum.
        double pos = kStripPadding;
        for (auto it = stripOrder.begin(); it != found; ++it) pos += stripCells[*it].extent + kStripSpacing;
        const double ext = stripCells[*found].extent;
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
