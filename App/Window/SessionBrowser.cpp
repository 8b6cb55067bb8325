// The session browser: a card over the window with every stored session as a small card with
// its first image's picture, the named sessions under "Saved" and the history under "Recent".
// Each showing builds a new overlay from the store; the one before is removed, so they never pile
// up.

#include <filesystem>

#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"
#include "App/Panels/Bitmap.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Strip/SessionFile.h"
#include "App/Strip/SessionStore.h"
#include "App/Viewer/Thumbs.h"
#include "App/Controls/Glyph.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

namespace fs = std::filesystem;
using namespace UI;

namespace {

// The picture is the JPEG stored beside the session file under the same name, so a session at
// a/roll.json looks for a/roll.jpg. A missing file and one that fails to load both give nullopt,
// and sessionCard then draws a glyph in its place.
std::optional<QImage> picture(const fs::path& json) {
    fs::path jpg = json;
    jpg.replace_extension("jpg");
    std::error_code ec;
    if (!fs::exists(jpg, ec)) return std::nullopt;
    try {
        const PortableImage p = PortableImage::load(jpg.string(), true);
        return bitmap(Thumbs::thumb(p.rgba, p.width, p.height, 360));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The card's subline: the count and the date, or none when the session no longer reads or none
// of its images is on disk.
std::optional<std::string> subline(const SessionEntry& entry) {
    const auto file = SessionFile::read(entry.url);
    if (!file) return std::nullopt;
    bool any = false;
    for (const auto& r : file->docs) {
        std::error_code ec;
        // The error_code form does not throw; a path that cannot be checked counts as not on disk.
        // One image found is enough for the session to stay openable.
        if (fs::exists(r.path, ec)) any = true;
    }
    if (!any) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.savedAt.time_since_epoch()).count();
    // The count is the entry's own, not the number of files found above, so a session of 3 images
    // with 2 of them gone still reads 3 images.
    return L10n::tr(std::to_string(entry.count) + " image" + (entry.count == 1 ? "" : "s")) + "  ·  " +
           TextUnits::mediumDateShortTime(ms);
}

}  // namespace

// A hidden overlay stays in browserLayer, so the pointer alone does not mean the browser is open.
bool MainWindow::browserOpen() const { return browserLayer && browserLayer->shown(); }

// Only hides the overlay; it stays in the window until the next showing removes it. Handlers on
// its cards and buttons can therefore call this and carry on.
void MainWindow::hideSessionBrowser() {
    if (browserLayer) browserLayer->setShown(false);
}

// Builds the head, the scrolling cards and the foot from one read of the store. Removing a card's
// session queues another call, which replaces the whole overlay rather than taking out one card.
void MainWindow::showSessionBrowser() {
    if (!rootGrid) return;
    // The earlier overlay goes: hidden ones left in the window would pile up one per showing.
    if (browserLayer) {
        browserLayer->setShown(false);
        rootGrid->remove(browserLayer);
    }
    auto* layer = new Grid;
    auto* backdrop = new Grid;
    backdrop->setBackground(Color::argb(0x78000000));
    backdrop->onPointerPressed = [this](PointerEvent&) { hideSessionBrowser(); };
    layer->add(backdrop);

    auto* card = new Border;
    card->setWidth(660);
    card->setHeight(520);
    card->setHorizontalAlignment(Align::center);
    card->setVerticalAlignment(Align::center);
    card->setBackground(Pal::panel);
    card->setBorderBrush(Pal::hairline);
    card->setBorderThickness({1, 1, 1, 1});
    card->setCornerRadius(10);
    auto* inside = new Grid;
    // Head and foot take their own height and the scroller gets what remains of the card's 520, so
    // a long list scrolls instead of pushing the buttons out.
    inside->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});

    auto* head = new Border;
    head->setPadding({16, 14, 16, 12});
    head->setBorderBrush(Pal::hairline);
    head->setBorderThickness({0, 0, 0, 1});
    auto* headGrid = new Grid;
    headGrid->add(barText(L10n::tr("Sessions"), 15, Pal::text, 600));
    auto* note = barText(L10n::tr("Each remembers its files, sensitivity, and brush edits"), 11, Pal::secondary);
    note->setHorizontalAlignment(Align::end);
    headGrid->add(note);
    head->setChild(headGrid);
    inside->add(head, 0, 0);

    auto* scroll = new ScrollViewer;
    scroll->setStyleSheet(scrollBarStyle());
    scroll->setHorizontalScrollBarVisibility(ScrollBarVisibility::disabled);
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    auto* stack = new StackPanel(UI::Orientation::vertical, 10);
    stack->setPadding({16, 4, 16, 16});
    const auto saved = SessionStore::saved();
    const auto recent = SessionStore::history();
    const auto header = [](const std::string& title, size_t count) {
        auto* row = new StackPanel(UI::Orientation::horizontal, 6);
        row->setMargin({0, 10, 0, 0});
        row->add(barText(TextUnits::uppercased(L10n::tr(title)), 10, Pal::secondary, 600));  // l10n: marked
        row->add(barText(std::to_string(count), 10, Pal::secondary));
        return row;
    };
    const auto cards = [this](const std::vector<SessionEntry>& entries, bool named) {
        auto* grid = new WrapGrid(204, 204);
        for (const SessionEntry& e : entries) grid->add(sessionCard(e, named));
        return grid;
    };
    // The headers part the two groups, so they depend on saved sessions existing: 2 saved and 3
    // recent give both headers, 0 saved and 3 recent give bare cards, and 2 saved with no history
    // give the Saved header alone.
    if (!saved.empty()) {
        stack->add(header("Saved", saved.size()));
        stack->add(cards(saved, true));
        if (!recent.empty()) stack->add(header("Recent", recent.size()));
    }
    // With nothing stored at all this line stands in for the cards; the grid added after it is
    // then empty.
    if (saved.empty() && recent.empty())
        stack->add(sheetText(L10n::tr("No past sessions yet. A session is kept here when you start a new one or open another."),
                             10.5, Pal::secondary));
    stack->add(cards(recent, false));
    scroll->setContent(stack);
    inside->add(scroll, 1, 0);

    auto* foot = new Border;
    foot->setPadding({12, 10, 12, 12});
    foot->setBorderBrush(Pal::hairline);
    foot->setBorderThickness({0, 1, 0, 0});
    auto* footGrid = new Grid;
    auto* open = builder->panelButton("Open Files…", false, std::nullopt, [this] {
        hideSessionBrowser();
        app->openDialog();
    });
    open->setHorizontalAlignment(Align::start);
    footGrid->add(open);
    auto* close = builder->panelButton("Close", false, std::nullopt, [this] { hideSessionBrowser(); });
    close->setHorizontalAlignment(Align::end);
    footGrid->add(close);
    foot->setChild(footGrid);
    inside->add(foot, 2, 0);

    card->setChild(inside);
    layer->add(card);
    rootGrid->add(layer, 0, 0, 3, 1);
    browserLayer = layer;
}

// Whether the session's files are missing is settled here, while the card is built, and the tap
// handler keeps that answer until the browser is shown anew.
Border* MainWindow::sessionCard(const SessionEntry& entry, bool saved) {
    auto* card = new Border;
    card->setMargin({0, 0, 14, 14});
    card->setPadding({8, 8, 8, 8});
    card->setCornerRadius(9);
    card->setBackground(transparent);
    auto* stack = new StackPanel(UI::Orientation::vertical, 6);

    auto* area = new Grid;
    area->setHeight(118);
    area->setBackground(Pal::well);
    if (const auto shown = picture(entry.url)) {
        auto* image = new Image;
        image->setStretch(Stretch::uniformToFill);
        image->setSource(*shown);
        area->add(image);
    } else {
        auto* glyph = new FontIcon(Glyph::of(0xE8B9), 22, Pal::secondary, Glyph::font());
        glyph->setHorizontalAlignment(Align::center);
        glyph->setVerticalAlignment(Align::center);
        area->add(glyph);
    }
    auto* remove = new Button;
    remove->setContent(new FontIcon(Glyph::of(0xE711), 10, white, Glyph::font()));
    remove->setBackground(Color::argb(0x82000000));
    remove->setBorderThickness(0);
    remove->setCornerRadius(10);
    remove->setPadding({5, 4, 5, 4});
    remove->setHorizontalAlignment(Align::end);
    remove->setVerticalAlignment(Align::start);
    remove->setMargin({0, 6, 6, 0});
    remove->setShown(false);
    remove->setToolTipText(L10n::tr("Remove this session from the list"));
    remove->setAutomationName("Remove this session from the list");
    area->add(remove);
    stack->add(area);

    // A saved session goes by its title. A recent one goes by its folder, falling back to the
    // title when the folder is empty.
    const std::string headline = saved ? entry.title : entry.folder.empty() ? entry.title : entry.folder;
    stack->add(barText(headline, 12, Pal::text, 600));
    const auto sub = subline(entry);
    const bool missing = !sub;
    stack->add(barText(sub ? *sub : L10n::tr("Files no longer on disk"), 10.5,
                       sub ? Pal::secondary : Color::argb(0xFFE8963A)));
    card->setChild(stack);
    card->setToolTipText(saved ? L10n::tr(entry.title + " · from " + entry.folder) : entry.title);
    card->setAutomationName(headline);

    // The hover handlers hold QPointers, which turn null when a widget is destroyed, so a late
    // event finds nothing to touch.
    QPointer<Border> self = card;
    QPointer<Button> button = remove;
    card->onPointerEntered = [self, button](PointerEvent&) {
        if (self) self->setBackground(Color::argb(0x14FFFFFF));
        if (button) button->setShown(true);
    };
    card->onPointerExited = [self, button](PointerEvent&) {
        if (self) self->setBackground(transparent);
        if (button) button->setShown(false);
    };
    std::weak_ptr<App> weak = app;
    // The name is set before the session opens: the title for a saved session, none for a recent
    // one, so the name of the session before does not stay. A card whose files are missing ignores
    // the tap but can still be removed.
    card->onTapped = [this, weak, entry, saved, missing](PointerEvent&) {
        auto a = weak.lock();
        if (!a || missing) return;
        a->filmstrip.sessionName = saved ? std::optional(entry.title) : std::nullopt;
        hideSessionBrowser();
        // Opening waits in the queue until this handler has returned. The path goes along as a
        // copy and the app weakly, since the card and the app may be gone by then.
        DispatcherQueue::main()->tryEnqueue([weak, file = entry.url.string()] {
            if (auto b = weak.lock()) b->filmstrip.openSession(file);
        }, DispatcherQueuePriority::low);
    };
    const auto removeIt = [this, weak, entry, saved] {
        auto a = weak.lock();
        if (!a) return;
        SessionStore::remove(entry);
        // Drops the open session's name when it was the one just removed. A recent entry is left
        // out of the comparison, as it may share its title with a saved one.
        if (saved && a->filmstrip.sessionName == entry.title) a->filmstrip.sessionName.reset();
        refreshSessionMenus();
        QPointer<Grid> root = rootGrid;  // the window's: while it lives, so does the window
        // The rebuild removes the overlay that holds the clicked card, so it is queued and not run
        // inside the card's own handler.
        DispatcherQueue::main()->tryEnqueue([this, root] {
            if (root) showSessionBrowser();
        }, DispatcherQueuePriority::low);
    };
    // A recent session goes at once; a saved one is asked about first, and only answer 0, the
    // first button in the list, deletes it.
    remove->onClick = [this, entry, saved, removeIt] {
        if (!saved) {
            removeIt();
            return;
        }
        app->ask({"Delete “" + entry.title + "”?", "The saved session is removed. Your repairs stay with the images.",
                  {"Delete", "Cancel"}},
                 [removeIt](const std::shared_ptr<App>&, int chosen) {
                     if (chosen == 0) removeIt();
                 });
    };
    return card;
}
