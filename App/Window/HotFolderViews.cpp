// The hot folder's views: the card in the inspector with its Start button, the Watching chip,
// and the Hot Folder window (header, settings column, preview, lists with their row menu).
// What they show is worked out by `App::hotFace` and App/HotFolder/HotWindowModel; this file
// draws it and calls back. Window thread only.

#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "App/Contribution/Corrections.h"
#include "App/HotFolder/HotFolder.h"
#include "App/HotFolder/HotWindowModel.h"
#include "App/HotFolder/WatchFolders.h"
#include "App/L10n/L10n.h"
#include "App/ModelFeed/ModelFeed.h"
#include "App/Panels/Bitmap.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Controls/Glyph.h"
#include "App/Window/HotFolderViews.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"
#include "App/Window/Sheets.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;
using namespace UI;

namespace {

// The channels are widened to 32 bits before the shifts, then packed as 0xRRGGBB. For example r
// 0xE5, g 0x53, b 0x4B becomes 0xE5534B, the form in which this file writes its literal colors
// too.
Color rgb(const HotWindow::Rgb& c) { return Color::rgb(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b)); }

// Looks the words up through `L10n::tr` before it makes the block, so callers hand it English.
// Words that must stay as they are, such as file names or a time in the locale's form, go to
// `MainWindow::barText` directly instead.
TextBlock* text(const std::string& english, double size, Color color, int weight = 400) {
    return MainWindow::barText(L10n::tr(english), size, color, weight);  // l10n: marked
}

// Text for sentences of unknown length: trimming is switched off and wrapping on, so a long status
// or note grows downward instead of being cut. Its height therefore depends on its width, which
// `showChipList` has to allow for.
TextBlock* wrapped(const std::string& english, double size, Color color) {
    auto* t = text(english, size, color);  // l10n: marked
    t->setTextTrimming(TextTrimming::none);
    t->setTextWrapping(TextWrapping::wrap);
    return t;
}

// Runs `action` after the event in hand: a handler that rebuilds the rows or tabs would
// otherwise delete the very button whose event it is handling.
void soon(std::function<void()> action) {
    // With no main queue the action is dropped, not run in place: running it here would bring back
    // the deletion this function is meant to put off.
    if (UI::DispatcherQueue* queue = UI::DispatcherQueue::main()) queue->tryEnqueue(std::move(action));
}

// True for a regular file alone. A folder gives false, and so does an error such as a drive that
// has gone, because the `error_code` form reports it without throwing. It is also handed as a
// predicate to the `HotWindow` functions, which keeps their idea of "still there" the same as the
// one used here.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Rows whose file has gone (deleted, moved, or repaired by hand out of _needs_review) leave the
// lists when they are next shown, instead of staying as "no longer there" until dismissed. A
// file whose folder is gone too (a drive not connected) keeps its row: it may come back.
void dropGoneRows(HotFolder& hot) {
    // A set, since the same path can stand in one of the three lists and among the recent frames
    // as well. The paths are gathered first and dropped in one call at the end, so nothing is
    // removed while the lists are being walked.
    std::set<std::string> gone;
    const auto consider = [&](const std::string& path) {
        std::error_code ec;
        // Three tests must agree before a row goes: the file is not found, the lookup itself gave
        // no error (an error means the answer is unknown, so the row stays), and the parent folder
        // is there. With a drive unplugged the third test fails and the row is kept.
        if (!fs::exists(path, ec) && !ec && fs::is_directory(fs::path(path).parent_path(), ec)) gone.insert(path);
    };
    const auto lists = hot.listsNow();
    for (const auto* list : {&lists.failed, &lists.flagged, &lists.look})
        for (const std::string& path : *list) consider(path);
    // A recent frame may have no path yet; there is nothing on disk to test for it, so its row is
    // left alone.
    for (const auto& frame : hot.recentNow())
        if (frame.path) consider(*frame.path);
    hot.dropRows(gone);
}

// The next sheet (a question raised from the Hot Folder window) goes into that window; a target
// left unused is dropped on a later turn, so it cannot redirect a sheet asked for elsewhere.
void here(MainWindow& main) {
    // With no Hot Folder window open, `root` is null and the target is left as it is, so the
    // question appears where sheets otherwise go.
    if (!main.sheets || !main.hotViews || !main.hotViews->root) return;
    main.sheets->sheetTarget = main.hotViews->root;
    std::weak_ptr<App> weak = main.app;
    // The target has to outlast the current handler, because the caller asks its question right
    // after this returns. The clearing is therefore queued, at low priority, and checks that the
    // app still lives before it touches `main`.
    if (UI::DispatcherQueue* queue = UI::DispatcherQueue::main())
        queue->tryEnqueue(
            [weak, &main] {
                if (weak.lock() && main.sheets) main.sheets->sheetTarget = nullptr;
            },
            UI::DispatcherQueuePriority::low);
}

}  // namespace

// Makes a small opaque picture of a file: decode, shrink so that the longer edge is at most
// `side`, then reorder the channels for the bitmap. A file that cannot be decoded gives nullopt
// and a log line rather than an exception, so a caller has to handle the empty result.
std::optional<Thumb> hotPreviewOf(const std::string& path, int64_t side) {
    try {
        const PortableImage pic = PortableImage::load(path, true);
        // The cap at 1.0 means a picture is never enlarged. For example 6000 x 4000 with `side`
        // 1500 gives 0.25 and so 1500 x 1000, while 800 x 600 keeps its own size.
        const double scale = std::min(1.0, double(side) / double(std::max(pic.width, pic.height)));
        // A very long, thin picture could round to nothing on its short edge: 10000 x 2 at a scale
        // of 0.1 gives 0.2, which rounds to 0. The floor of 1 keeps both edges valid for the
        // downscale and the thumbnail.
        const int64_t w = std::max<int64_t>(1, std::llround(double(pic.width) * scale));
        const int64_t h = std::max<int64_t>(1, std::llround(double(pic.height) * scale));
        // At scale 1 the target size equals the source size, so the pixels are taken as they are
        // and the box filter is skipped.
        const auto small = scale < 1 ? Corrections::boxDownscale(pic.rgba, pic.width, pic.height, w, h) : pic.rgba;
        Thumb t;
        t.w = w;
        t.h = h;
        t.bgra.resize(small.size());
        // Pixels are four bytes, RGBA in and BGRA out, so the first and third bytes change places.
        // Alpha is set to 255 whatever the source held. The bound `i + 3` keeps the loop inside
        // the buffer even if its length were not a multiple of four.
        for (size_t i = 0; i + 3 < small.size(); i += 4) {
            t.bgra[i] = small[i + 2];
            t.bgra[i + 1] = small[i + 1];
            t.bgra[i + 2] = small[i];
            t.bgra[i + 3] = 255;
        }
        return t;
    } catch (const std::exception& e) {
        // The log gets the file's name without its folder, together with the decoder's own
        // message.
        dlog(std::string("hot folder: no preview of ") + fs::path(path).filename().string() + ": " + e.what());
        return std::nullopt;
    }
}

namespace {

// Relies on the button's content being a stack with the icon first and the label second. A button
// built in another way, or a null one, is left unchanged without any error, so a change to that
// layout would show up here as labels that stop switching between Start and Stop.
void setButtonLabel(Button* button, const std::string& glyph, const std::string& english) {
    if (!button) return;
    auto* stack = dynamic_cast<StackPanel*>(button->content());
    if (!stack || stack->children().size() < 2) return;
    if (auto* icon = dynamic_cast<FontIcon*>(stack->children()[0])) icon->setGlyph(glyph);
    // l10n: marked
    if (auto* label = dynamic_cast<TextBlock*>(stack->children()[1])) label->setText(L10n::tr(english));
}

// The lock for whole rows and other elements that have no `enabled` flag used here: it stops hit
// testing and fades them. Null is accepted because the locks pass weak pointers whose widgets may
// be gone. Calling it again with the same value changes nothing, which matters as every refresh
// does so.
void dim(Element* e, bool locked) {
    if (!e) return;
    e->setHitTestVisible(!locked);
    e->setOpacity(locked ? 0.4 : 1.0);
}

// The lock for check boxes and radios, which carry their own `enabled` flag. The checked state is
// not touched, so a locked box still shows what is stored.
void disable(MacCheck* c, bool locked) {
    if (!c) return;
    c->enabled = !locked;
    c->setOpacity(locked ? 0.45 : 1.0);
}

// One choice in a row of choices. It is created looking unchosen; `styleSegment` lights it
// afterwards, and finds its words by taking the button's content as a `TextBlock`, so the content
// must remain one.
Button* segment(const std::string& title, double size, std::function<void()> action) {
    auto* b = new Button;
    b->setContent(text(title, size, Pal::secondary));  // l10n: marked
    b->setBorderThickness(0);
    b->setCornerRadius(3);
    b->setPadding(Thickness(7, 1, 7, 1));
    b->onClick = std::move(action);
    return b;
}

// Sets both looks, chosen and not, so a caller can run it over a whole row after a change without
// remembering which button was lit before. A null button, as a dead `QPointer` gives, is skipped.
void styleSegment(Button* b, bool chosen) {
    if (!b) return;
    b->setBackground(chosen ? Pal::buttonFill : UI::transparent);
    if (auto* t = dynamic_cast<TextBlock*>(b->content())) t->setForeground(chosen ? Pal::text : Pal::secondary);
}

}  // namespace


// ---- the card's chips ----

namespace {

// Opens the files on a later turn: the first in the editor, all of them in the filmstrip.
void openPathsSoon(MainWindow& main, std::vector<std::string> paths) {
    // Nothing is queued for an empty list. The paths are copied into the queued action, since the
    // row or chip they came from may be deleted before it runs.
    if (paths.empty()) return;
    std::weak_ptr<App> weak = main.app;
    if (UI::DispatcherQueue* queue = UI::DispatcherQueue::main())
        queue->tryEnqueue(
            [weak, paths] {
                auto a = weak.lock();
                // Checked when the action runs, not when it was queued. If the app is busy at that
                // moment the request is dropped and not tried again.
                if (!a || a->busy) return;
                a->openPaths(paths, false);
            },
            UI::DispatcherQueuePriority::low);
}

// What one chip needs, filled in by position in `refreshHotChipsNow`, so the order of the fields
// matters there. `perFile` may be null, and then the rows show just their time. `dismiss` must be
// set: the chip's cross calls it without testing it.
struct ChipKind {
    std::vector<std::string> paths;
    std::string title, glyph, reason;  // English, marked where each chip is made
    Color tint;
    std::function<std::string(const std::string&)> perFile;  // English, marked where it is made
    std::function<void(HotFolder&)> dismiss;
};

// Declared ahead because the two depend on each other: closing a chip's list can ask for a
// rebuild, and the rebuild makes the chips that open such lists.
void refreshHotChipsNow(MainWindow& main);

// Builds the list that drops down from a chip: title, reason, a scrolling set of rows and two
// buttons. What is on disk is looked up once, as the list opens, so a file removed while it is
// open still has an enabled row until the next opening.
void showChipList(MainWindow& main, const ChipKind& kind, const std::string& title, Element* anchor) {
    HotViews& v = *main.hotViews;
    auto* flyout = new Flyout;
    // Qt's `setParent` takes the window flags along with the parent; passing the flyout's own
    // flags back keeps it a popup instead of turning it into a child drawn inside the chip. Being
    // a child object of the anchor, it is deleted with it.
    flyout->setParent(anchor->asWidget(), flyout->windowFlags());
    auto* stack = new StackPanel(UI::Orientation::vertical, 6);
    stack->setWidth(360);
    stack->add(text(title, 13, Pal::text, 600));  // l10n: marked
    // A wrapped text measures its height at the width it is given.
    auto* reason = wrapped(kind.reason, 10.5, Pal::secondary);  // l10n: marked
    reason->setWidth(360);
    // The list opens at the height its content asks for before layout: ask for all the lines.
    reason->setMinHeight(reason->heightForWidth(360));
    stack->add(reason);
    auto* rows = new StackPanel(UI::Orientation::vertical, 2);
    // One reading of the times for all rows, taken before the loop, so the rows agree with each
    // other and the hot folder is not asked again for each.
    const auto listedAt = main.app->hotFolder.hot->listsNow().listedAt;
    // The row and button handlers can run when the flyout is already gone. The guarded pointer
    // turns null then, and they skip the hiding.
    QPointer<Flyout> shown = flyout;
    MainWindow* window = &main;
    // At most 200 rows are built, since each costs several widgets and a look at the disk. With
    // 350 paths the list shows 200, while Open All below still counts and opens all those that
    // exist.
    for (size_t i = 0; i < kind.paths.size() && i < 200; ++i) {
        const std::string& path = kind.paths[i];
        const bool there = exists(path);
        std::vector<std::string> details;
        if (kind.perFile) {
            const std::string d = kind.perFile(path);
            if (!d.empty()) details.push_back(L10n::tr(d));  // l10n: marked
        }
        if (const auto at = listedAt.find(path); at != listedAt.end()) {
            // The stored time is in seconds since the epoch and its fraction is cut off. An entry
            // from today shows the time alone; an older one shows the date as well, both in the
            // locale's short form.
            const QDateTime t = QDateTime::fromSecsSinceEpoch(int64_t(at->second));
            const QLocale locale;
            details.push_back((t.date() == QDate::currentDate() ? locale.toString(t.time(), QLocale::ShortFormat)
                                                                : locale.toString(t, QLocale::ShortFormat))
                                  .toStdString());
        }
        std::string detail;
        // Joins what there is with a middle dot, so "2 skipped" and "14:05" become "2 skipped ·
        // 14:05", and a single piece has no dot.
        for (const auto& d : details) detail += (detail.empty() ? "" : " \u00B7 ") + d;
        auto* b = new Button;
        b->setHorizontalAlignment(Align::stretch);
        b->setHorizontalContentAlignment(Align::stretch);
        b->setBackground(UI::transparent);
        b->setBorderThickness(0);
        b->setPadding(Thickness(4, 2, 4, 2));
        // A missing file keeps its row but cannot be clicked, and the right side says so in place
        // of the details. Such rows remain when the file's folder is gone too, or when the file
        // went after the chips were last refreshed.
        b->setEnabled(there);
        b->setToolTipText(path);
        auto* grid = new Grid;
        grid->setColumns({GridLength::Star(), GridLength::Auto()});
        grid->setColumnSpacing(8);
        grid->add(MainWindow::barText(fs::path(path).filename().string(), 11.5, there ? Pal::text : Pal::secondary), 0, 0);
        // The details are translated piece by piece above; the time is the locale's own.
        auto* right = there ? MainWindow::barText(detail, 10.5, Pal::secondary) : text("no longer there", 10.5, Pal::secondary);
        right->setHorizontalAlignment(Align::end);
        grid->add(right, 0, 1);
        b->setContent(grid);
        // `path` is a reference into `kind`, which does not outlive this call, so the handler
        // keeps its own copy. It hides the flyout first and leaves the opening to a later turn.
        b->onClick = [window, shown, path] {
            if (shown) shown->hide();
            openPathsSoon(*window, {path});
        };
        rows->add(b);
    }
    auto* scroll = new ScrollViewer;
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    scroll->setContent(rows);
    scroll->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"));
    scroll->setMaxHeight(320);
    stack->add(scroll);
    // Built from all the paths and not from the rows, so the cap of 200 does not apply. The number
    // in the button's label and the files it opens come from this same list and cannot disagree.
    std::vector<std::string> existing;
    for (const auto& p : kind.paths)
        if (exists(p)) existing.push_back(p);
    auto* openAll = main.builder->panelButton("Open All (" + std::to_string(existing.size()) + ")", false, std::nullopt,
                                              [window, shown, existing] {
                                                  if (shown) shown->hide();
                                                  openPathsSoon(*window, existing);
                                              });
    auto* reveal = main.builder->panelButton("Show in File Manager", false, std::nullopt, [existing] {
        // Reveals the first file that was there when the list opened, not all of them; that is
        // enough to bring up the folder.
        if (!existing.empty()) qb_reveal(existing.front().c_str());
    });
    openAll->setEnabled(!existing.empty());
    reveal->setEnabled(!existing.empty());
    auto* buttons = new StackPanel(UI::Orientation::horizontal, 8);
    buttons->add(openAll);
    buttons->add(reveal);
    stack->add(buttons);
    flyout->setContent(stack);
    // While this is set, `refreshHotChipsNow` does not rebuild the chips. Without it a refresh
    // during watching would delete the chip, and the open list with it, under the user's pointer.
    v.chipFlyout = flyout;
    flyout->onClosed = [window] {
        HotViews* hv = window->hotViews.get();
        if (!hv) return;
        // Cleared before the refresh is queued: if it were still set, the refresh would only mark
        // itself as pending again and the chips would stay out of date.
        hv->chipFlyout = nullptr;
        // Later: the rebuild deletes the chip, and with it this list, which is still hiding.
        if (hv->chipsRefreshPending) soon([window] { refreshHotChipsNow(*window); });
    };
    flyout->showAt(anchor);
}

// A rounded frame holding two separate buttons: the body, which opens the list, and the cross,
// which dismisses. They sit in two grid cells, so a click on the cross does not open the list as
// well.
Element* chip(MainWindow& main, const ChipKind& kind) {
    const Color tint = kind.tint;
    auto* outer = new Border;
    // The fill and the border are the chip's own tint made translucent: 0x29 of 0xFF is about 16
    // percent, 0x8C about 55 percent. One color per kind is therefore enough to style the whole
    // chip.
    outer->setBackground(tint.withAlpha(0x29));
    outer->setBorderBrush(tint.withAlpha(0x8C));
    outer->setBorderThickness(Thickness(1));
    outer->setCornerRadius(13);
    outer->setHorizontalAlignment(Align::stretch);
    auto* grid = new Grid;
    grid->setColumns({GridLength::Star(), GridLength::Auto()});
    auto* body = new Button;
    body->setBackground(UI::transparent);
    body->setBorderThickness(0);
    body->setPadding(Thickness(9, 4, 4, 4));
    body->setHorizontalAlignment(Align::stretch);
    body->setHorizontalContentAlignment(Align::start);
    auto* content = new StackPanel(UI::Orientation::horizontal, 6);
    auto* glyph = new FontIcon(kind.glyph, 11, tint, Glyph::font());
    glyph->setVerticalAlignment(Align::center);
    content->add(glyph);
    const std::string title = kind.title;
    auto* words = text(title, 11, Pal::text, 600);  // l10n: marked
    words->setVerticalAlignment(Align::center);
    content->add(words);
    auto* chevron = new FontIcon(Glyph::of(0xE70D), 8, Pal::secondary, Glyph::font());
    chevron->setVerticalAlignment(Align::center);
    content->add(chevron);
    body->setContent(content);
    MainWindow* window = &main;
    QPointer<Button> anchor = body;
    // `kind` is captured by value because the caller's object is a temporary that is gone long
    // before the click. The list thus shows the paths as they were when the chip was built.
    body->onClick = [window, kind, title, anchor] {
        if (anchor) showChipList(*window, kind, title, anchor);
    };
    grid->add(body, 0, 0);
    auto* cross = new Button;
    cross->setContent(new FontIcon(Glyph::of(0xE711), 9, Pal::secondary, Glyph::font()));
    cross->setBackground(UI::transparent);
    cross->setBorderThickness(0);
    cross->setPadding(Thickness(5, 4, 7, 4));
    cross->setHorizontalAlignment(Align::end);
    cross->setToolTipText(L10n::tr("Dismiss"));
    std::weak_ptr<App> weak = main.app;
    // Dismissing happens at once, the redraw a turn later: `refreshHotPanel` rebuilds the chips
    // and so deletes this very cross. The app is checked again in the queued part, as it may have
    // closed in between.
    cross->onClick = [window, weak, dismiss = kind.dismiss] {
        auto a = weak.lock();
        if (!a) return;
        dismiss(*a->hotFolder.hot);
        soon([window, weak] {
            if (weak.lock()) window->refreshHotPanel();
        });
    };
    grid->add(cross, 0, 1);
    outer->setChild(grid);
    return outer;
}

// Rebuilds the chips from nothing: drop the rows of missing files, read the lists, add a chip for
// each list that is not empty. It does nothing before the card is built or when there is no hot
// folder.
void refreshHotChipsNow(MainWindow& main) {
    HotViews* hv = main.hotViews.get();
    if (!hv || !hv->chips || !main.app->hotFolder.hot) return;
    // A list is open under one of the chips, so the rebuild waits. The flag is picked up by the
    // flyout's `onClosed`, and however many refreshes arrive meanwhile, one rebuild follows.
    if (hv->chipFlyout) {
        hv->chipsRefreshPending = true;
        return;
    }
    hv->chipsRefreshPending = false;
    hv->chips->clear();
    // Must come before `listsNow`, which returns the lists as they then stand: read the other way
    // round, the chips would still count files that have just been dropped.
    dropGoneRows(*main.app->hotFolder.hot);
    const auto lists = main.app->hotFolder.hot->listsNow();
    // Makes the cross's action for a list. It owns the paths the chip was built with, so an image
    // that joins the list later is not dismissed along with those the user saw. The tab numbers
    // are the window's: 1 for needing review, 3 for failed.
    const auto dismissEach = [](std::vector<std::string> paths, int tab) {
        return [paths = std::move(paths), tab](HotFolder& hot) {
            for (const auto& p : paths) hot.dismiss(p, tab);
        };
    };
    if (!lists.failed.empty())
        hv->chips->add(chip(main, {lists.failed, L10n::mark(std::to_string(lists.failed.size()) + " failed"), Glyph::of(0xE7BA),
                                   L10n::mark("Not repaired, so nothing was changed. Each image says why, and so does the In "
                                              "folder's _qc/log.csv. They are tried again the next time you Start."),
                                   Color::rgb(0xE5534B), nullptr, dismissEach(lists.failed, 3)}));
    if (!lists.flagged.empty())
        hv->chips->add(chip(main, {lists.flagged, L10n::mark(std::to_string(lists.flagged.size()) + " need review"),
                                   Glyph::of(0xE7C1),
                                   L10n::mark("Not repaired. So much of each image read as dust that it was set aside in "
                                              "In/_needs_review for a person. Open one to repair it by hand."),
                                   Color::rgb(0xE8963A), nullptr, dismissEach(lists.flagged, 1)}));
    if (!lists.look.empty()) {
        // Counts skipped repairs, not images. An image without a recorded count stands for one.
        // Three images with counts 2, none and 3 give 2 + 1 + 3 = 6, shown as "6 repairs skipped";
        // a sum of 1 takes the singular wording.
        int64_t sum = 0;
        for (const auto& p : lists.look) {
            const auto n = lists.skipped.find(p);
            sum += n == lists.skipped.end() ? 1 : n->second;
        }
        // The per-file text is made when the list opens, after this function has returned, so it
        // needs a copy of the counts and not a reference to `lists`.
        const auto skipped = lists.skipped;
        hv->chips->add(chip(main, {lists.look,
                                   L10n::mark(sum == 1 ? std::string("1 repair skipped") : std::to_string(sum) + " repairs skipped"),
                                   Glyph::of(0xE890),
                                   L10n::mark("Repaired and saved to Out, but the second look skipped a repair on each: the mark "
                                              "looked like part of the picture, such as a band on a pole or a lens rim. Open an "
                                              "image to check the call, and heal it if it was dust."),
                                   Color::rgb(0xD8B23A),
                                   [skipped](const std::string& p) {
                                       // An image without a recorded count gives an empty string,
                                       // which the list leaves out, although the chip's title
                                       // counted it as one.
                                       const auto n = skipped.find(p);
                                       return n == skipped.end() ? std::string()
                                                                 : L10n::mark(std::to_string(n->second) + " skipped");
                                   },
                                   [](HotFolder& hot) { hot.clearLook(); }}));
    }
    // With no chip to show, the container is hidden as well and leaves no empty block in the card.
    hv->chips->setShown(!hv->chips->children().empty());
}

}  // namespace

// The entry for callers outside the unnamed namespace, `MainWindow::refreshHotPanel` among them.
void refreshHotChips(MainWindow& main) { refreshHotChipsNow(main); }

// ---- the card in the inspector ----

std::vector<Element*> MainWindow::buildHotFolderPanel() {
    // The card, its header and the window share one `HotViews`, and whichever is made first
    // creates it. It is a shared pointer so that picture loads still under way can hold it weakly
    // and find out whether it is gone.
    if (!hotViews) hotViews = std::make_shared<HotViews>();
    HotViews& v = *hotViews;
    std::weak_ptr<App> weak = app;
    v.summary = text("", 11.5, Pal::secondary);
    // The label and icon given here are just the start: `refreshHotPanel` switches both to Stop
    // Watching while the hot folder runs. The handler holds the app weakly and does nothing once
    // it has closed.
    v.start = builder->panelButton("Start Watching", true, std::string("\uE768"), [weak] {
        if (auto a = weak.lock()) a->hotFolder.toggleHot();
    });
    v.status = wrapped("", 11, Pal::secondary);
    v.chips = new StackPanel(UI::Orientation::vertical, 6);
    auto* windowButton = builder->panelButton("Hot Folder Window\u2026", false, std::nullopt, [this] { showHotFolderWindow(); });
    windowButton->setToolTipText(
        L10n::tr("Every Hot Folder setting, the image it is working on, and the lists of images that need a person"));
    // Run after all the card's pieces exist. The refresh tests `start` alone and then uses
    // `summary` and `status` without a check, so a piece created after this call would be a null
    // pointer there.
    refreshHotPanel();
    return {v.summary, windowButton, v.start, v.status, v.chips};
}

// The card's header can be made before its body, so this creates the shared state as well. It
// records whether the card is open, which `hotFace` takes into account when it works out the
// texts.
void MainWindow::hotHeaderMade(TextBlock* note, bool open) {
    if (!hotViews) hotViews = std::make_shared<HotViews>();
    hotViews->headerNote = note;
    hotViews->cardOpen = open;
}

// Opening or closing the card changes what `hotFace` returns for it, so the texts are worked out
// again at once.
void MainWindow::hotHeaderToggled(bool open) {
    if (!hotViews) return;
    hotViews->cardOpen = open;
    refreshHotPanel();
}

// The one refresh for everything about the hot folder: it asks `hotFace` once and spreads the
// answer over the locks, the Start button, the texts, the Watching chip and the chips, and then
// refreshes the window if it is open. Without the card's Start button it returns early, before any
// of that.
void MainWindow::refreshHotPanel() {
    if (!hotViews || !hotViews->start) return;
    HotViews& v = *hotViews;
    const HotFolderSide::HotFace face = app->hotFolder.hotFace(v.cardOpen);
    // The locks belong to the window's settings column; the list is empty after the window has
    // closed. They run on every refresh and not just when watching starts or stops, so each must
    // give the same result when called twice with the same value.
    for (const auto& lock : v.locks) lock(face.running);
    v.start->setEnabled(face.canPress);
    v.start->setOpacity(face.canPress ? 1.0 : 0.45);
    // The label follows the state that was just read, not the press that led here, so it stays
    // right when watching ends for another reason.
    setButtonLabel(v.start, face.running ? "\uE71A" : "\uE768", face.running ? "Stop Watching" : "Start Watching");
    v.summary->setText(face.summary);
    v.summary->setShown(!face.summary.empty());
    v.status->setText(L10n::tr(face.status));  // l10n: marked
    v.status->setForeground(face.warn ? Color::rgb(0xFF453A) : Pal::secondary);
    v.status->setFontWeight(face.warn ? 600 : 400);
    if (watchChip) {
        watchChip->setShown(face.running);
        fitStatusBar();
        // The handler is attached once. The flag lives in the shared state because this function
        // runs many times and the status bar's chip may not exist on the first of them.
        if (!v.chipWired) {
            watchChip->onTapped = [this](PointerEvent&) { showHotFolderWindow(); };
            v.chipWired = true;
        }
    }
    if (watchChipText) {
        const std::string chip = L10n::tr(face.chip);  // l10n: marked
        watchChipText->setText(chip);
        // The status and a notice beside it shrink first; the chip keeps enough to be read.
        const int natural = watchChipText->fontMetrics().horizontalAdvance(QString::fromStdString(chip)) + 2;
        // The text's own width plus 2 pixels, but no more than 300, is what the chip insists on. A
        // text 180 wide gives a minimum of 182; one 420 wide gives 300 and may be cut beyond that.
        watchChipText->setMinWidth(std::min(natural, 300));
    }
    if (v.headerNote) v.headerNote->setText(L10n::tr(face.headerNote));  // l10n: marked
    refreshHotChips(*this);
    // Null whenever the window is closed: it is set at the end of the window's build and cleared
    // as it closes.
    if (v.refreshWindow) v.refreshWindow();
}

// ---- the window ----

namespace {

// The settings column as it is built: what its phases share, and the controls the locks
// while watching reach. It lives for the build alone; what the controls keep is captured in
// their own handlers.
struct SettingsColumn {
    using Change = std::function<void(const std::function<void(HotFolder::Settings&)>&)>;

    // Members are initialized in the order they are declared, so `weak` is ready when `change`
    // copies it. Moving `change` above `weak` in the class would copy a pointer not yet
    // constructed. The hot folder must exist, as its settings are read here without a check.
    SettingsColumn(MainWindow& main, HotViews& v)
        : main(main), v(v), weak(main.app), s(main.app->hotFolder.hot->settings()), change([weak = weak](const auto& f) {
              if (auto a = weak.lock()) a->hotFolder.hot->changeSettings(f);
          }) {}

    void header(const std::string& title) {
        auto* t = text(title, 10.5, Pal::secondary);  // l10n: marked
        t->setCharacterSpacing(90);
        out.push_back(t);
    }
    void separator() {
        auto* line = new Border;
        line->setHeight(1);
        line->setBackground(Pal::hairline);
        line->setMargin(Thickness(0, 4, 0, 4));
        out.push_back(line);
    }
    // Adds the box to `out` straight away, so the order of calls is the order on screen. A row
    // meant to stand below a box, but needed by that box's handler, is built first and pushed
    // after this call.
    MacCheck* check(const std::string& title, bool on, std::function<void(bool)> toggled, const std::string& tip = {}) {
        auto* c = new MacCheck(title, on, 11.5, false);  // l10n: marked
        c->onToggle = std::move(toggled);
        if (!tip.empty()) c->setToolTipText(L10n::tr(tip));  // l10n: marked
        out.push_back(c);
        return c;
    }
    static StackPanel* row(std::vector<Element*> items, double spacing) {
        auto* r = new StackPanel(UI::Orientation::horizontal, spacing);
        for (auto* e : items) r->add(e);
        return r;
    }
    // Passes on the raw text at every keystroke; the caller's handler decides whether it is a
    // usable value. The text is filled in before the handler is attached, so showing the stored
    // number does not count as a change. Unlike `check`, it does not add itself to the column.
    TextBox* numBox(const std::string& shown, double width, std::function<void(const std::string&)> changed) {
        auto* box = new TextBox;
        box->setText(shown);
        box->setFontSize(11);
        box->setWidth(width);
        box->setMinHeight(22);
        box->setPadding(Thickness(4, 1, 4, 1));
        main.trackTyping(box);
        box->onTextChanged = [box, changed = std::move(changed)] { changed(box->text()); };
        return box;
    }
    // A row of the column: its label at the left, `right` at the right.
    Grid* line(const std::string& label, Element* right) {
        // Both elements share the grid's one cell; the right one is kept apart from the label by
        // its alignment alone.
        auto* g = new Grid;
        g->add(text(label, 11.5, Pal::text));  // l10n: marked
        right->setHorizontalAlignment(Align::end);
        g->add(right);
        out.push_back(g);
        return g;
    }
    // Segments, one per choice, the stored one lit; a tap stores its value.
    StackPanel* segmentRow(const std::vector<std::pair<std::string, std::string>>& choices,
                           std::function<std::string(const HotFolder::Settings&)> read,
                           std::function<void(HotFolder::Settings&, const std::string&)> write) {
        // The list of buttons is shared and filled after the handlers are made, so a handler made
        // for the first button still restyles all of them later. It holds guarded pointers, which
        // neither keep the buttons alive nor dangle when the column is deleted.
        auto* r = new StackPanel(UI::Orientation::horizontal, 2);
        auto buttons = std::make_shared<std::vector<std::pair<QPointer<Button>, std::string>>>();
        auto style = [buttons, weak = weak, read] {
            auto a = weak.lock();
            if (!a) return;
            // Reads the setting back instead of lighting the button that was tapped, so the row
            // shows what is stored. A stored value that matches none of the choices leaves them
            // all unlit.
            const std::string now = read(*a->hotFolder.hot->settings());
            for (auto& [b, value] : *buttons) styleSegment(b, value == now);
        };
        for (const auto& [title, value] : choices) {
            // A tap first writes the value, then restyles; the other order would light the old
            // choice. With the format row, tapping JPEG writes "jpeg" into `format`, and the
            // button paired with "jpeg" becomes the lit one.
            Button* b = segment(title, 11, [change = change, value = value, write, style] {  // l10n: marked
                change([&](HotFolder::Settings& n) { write(n, value); });
                style();
            });
            buttons->push_back({b, value});
            r->add(b);
        }
        style();
        return r;
    }

    MainWindow& main;
    HotViews& v;
    const std::weak_ptr<App> weak;
    // Used to fill the controls while the column is built. Handlers that run later must read the
    // settings afresh from the hot folder, as this snapshot does not follow their changes.
    const std::shared_ptr<const HotFolder::Settings> s;  // as they stood when the window opened
    // Several callers pass a function that captures local variables by reference, so it has to be
    // run before the call returns. Once the app is gone the change is dropped.
    const Change change;                                  // changes and saves the settings
    // Holds plain pointers; ownership passes on when `settingsPane` adds the elements to its
    // stack.
    std::vector<Element*> out;                            // the column's elements, top to bottom

    // Made by the phases, reached by the locks.
    Grid* inRow = nullptr;
    Grid* outRow = nullptr;
    MacCheck *completed = nullptr, *recycle = nullptr, *overwrite = nullptr;
    // Shared, because the radios' handlers need it while it is still being put together, and
    // because `settingsColumn` runs it once more at the end to set the first state.
    std::shared_ptr<std::function<void()>> styleOriginals;  // the originals' radios and note
    AccentSlider* slider = nullptr;
    MacCheck* secondLook = nullptr;
    bool hasVerifier = false;
    MacCheck* reviewHeavy = nullptr;
    QPointer<StackPanel> reviewRef;
    MacCheck *autoRotate = nullptr, *autoLevels = nullptr, *desaturate = nullptr;
    QPointer<StackPanel> clipRef;
    StackPanel *formats = nullptr, *polarity = nullptr, *modes = nullptr, *printRow = nullptr;
    std::shared_ptr<std::function<void()>> refreshPrint;  // the print size's rows and note
    TextBox* suffix = nullptr;
    MacCheck *saveQC = nullptr, *resume = nullptr;

    // The phases, top to bottom; each adds its rows to `out`.
    void folderRows();
    void originalsChoice();
    void detectSettings();
    void pictureSettings();
    void outputSettings();
    void printSizeSettings();
    void nameSuffix();
    void checkingSettings();
    void watchingLocks();
};

// The In and Out folders, each with its Choose button, and the watched folders' summary.
void SettingsColumn::folderRows() {
    // FOLDERS
    header("FOLDERS");
    // Builds either row, as the two differ in the setting they read and write and in their words.
    // The folder's name alone is shown, and a dash when none is chosen.
    const auto folderRow = [&](bool isIn) {
        const auto& field = isIn ? s->input : s->output;
        auto* value = MainWindow::barText(field ? fs::path(*field).filename().string() : "\u2014", 11.5, Pal::text);
        QPointer<TextBlock> valueRef = value;
        auto* button = main.builder->panelButton("Choose\u2026", false, std::nullopt, [weak = weak, isIn, valueRef, &main = main] {
            auto a = weak.lock();
            if (!a) return;
            // Read at the click, so the picker starts in the folder chosen last, even if that
            // happened after the window was opened. With none chosen it gets an empty string.
            const auto now = a->hotFolder.hot->settings();
            const std::string startAt = (isIn ? now->input : now->output).value_or("");
            std::vector<char> buffer(4096, 0);
            const std::string title = L10n::tr(isIn ? "Choose the Hot Folder's In folder" : "Choose where repaired scans go");
            // Any answer but 1, a cancelled picker included, leaves the setting and the label as
            // they were. The chosen path is then read from the buffer up to its terminating zero.
            if (qb_pick_folder(title.c_str(), startAt.c_str(), buffer.data(), int(buffer.size())) != 1)
                return;
            const std::string chosen(buffer.data());
            // The conditional picks the field itself, not a copy, so the assignment writes to
            // `input` or `output` in the settings being changed.
            a->hotFolder.hot->changeSettings([&](HotFolder::Settings& next) { (isIn ? next.input : next.output) = chosen; });
            if (valueRef) valueRef->setText(fs::path(chosen).filename().string());
            // The choice of watched folders is stored per In folder, so a new In folder can bring
            // another summary. The row appears once there is an In folder. Testing `watchRow`
            // covers the label too, since the two are set together.
            if (HotViews* hv = main.hotViews.get(); hv && hv->watchRow) {
                // l10n: marked
                hv->watchLabel->setText(L10n::tr(WatchFolders::rowSummary(a->hotFolder.hot->settings()->watchedFolders())));
                hv->watchRow->setShown(a->hotFolder.hot->settings()->input.has_value());
            }
            main.refreshHotPanel();
        });
        auto* grid = new Grid;
        grid->setColumns({GridLength::Pixel(44), GridLength::Star(), GridLength::Auto()});
        grid->setColumnSpacing(6);
        grid->add(text(isIn ? "In" : "Out", 11.5, Pal::secondary), 0, 0);
        grid->add(value, 0, 1);
        button->setMinWidth(84);
        button->setHorizontalAlignment(Align::end);
        grid->add(button, 0, 2);
        out.push_back(grid);
        return grid;
    };
    Grid* inRow = folderRow(true);
    Grid* outRow = folderRow(false);
    {
        auto* summary = text(WatchFolders::rowSummary(s->watchedFolders()), 11.5, Pal::text);  // l10n: marked
        summary->setVerticalAlignment(Align::center);
        auto* button = main.builder->panelButton("Folders\u2026", false, std::nullopt, [&main = main] { showWatchFolders(main); });
        button->setToolTipText(L10n::tr("Choose which folders inside In are watched, with a checkbox per folder."));
        button->setMinWidth(84);
        button->setHorizontalAlignment(Align::end);
        auto* grid = new Grid;
        grid->setColumns({GridLength::Pixel(44), GridLength::Star(), GridLength::Auto()});
        grid->setColumnSpacing(6);
        grid->add(text("Set to:", 11.5, Pal::secondary), 0, 0);
        grid->add(summary, 0, 1);
        grid->add(button, 0, 2);
        // Without an In folder there is nothing to choose from, so the row is built but hidden;
        // choosing a folder reveals it.
        grid->setShown(s->input.has_value());
        v.watchLabel = summary;
        v.watchRow = grid;
        out.push_back(grid);
    }
    this->inRow = inRow;
    this->outRow = outRow;
}

// What becomes of an original after its repair: three radios, the emptied folders and the note.
void SettingsColumn::originalsChoice() {
    // AFTER A REPAIR, THE ORIGINAL
    header("AFTER A REPAIR, THE ORIGINAL");
    // The three radios are all created unchecked. Which one is on follows from two stored flags,
    // and `styleOriginals` works it out when the column is finished.
    auto* completed = new MacCheck("Moves to the _completed folder", false, 11.5, true);
    auto* recycle = new MacCheck("Moves to the Trash", false, 11.5, true);
    auto* emptied = new MacCheck("Also remove the folders it empties", s->removeEmptiedFolders, 11.5, false);
    emptied->setMargin(Thickness(22, 2, 0, 2));
    emptied->setToolTipText(L10n::tr("When every image in a folder has been repaired and removed, the empty folder is removed "
                                     "too, ten minutes after its last image left. Leave this off if a scanner keeps writing "
                                     "into the same folder: it would find its folder gone."));
    auto* overwrite = new MacCheck("Is overwritten", false, 11.5, true);
    auto* noteCard = new Border;
    noteCard->setBorderBrush(Pal::hairline);
    noteCard->setBorderThickness(Thickness(1));
    noteCard->setCornerRadius(CornerRadius{6, 6, 6, 6});
    noteCard->setPadding(Thickness(9, 7, 9, 7));
    auto* policyNote = wrapped("", 11, Pal::secondary);
    noteCard->setChild(policyNote);
    for (Element* e : std::initializer_list<Element*>{completed, recycle, emptied, overwrite, noteCard}) out.push_back(e);
    auto styleOriginals = std::make_shared<std::function<void()>>();
    *styleOriginals = [weak = weak, completed = QPointer<MacCheck>(completed), recycle = QPointer<MacCheck>(recycle),
                       emptied = QPointer<MacCheck>(emptied), overwrite = QPointer<MacCheck>(overwrite),
                       policyNote = QPointer<TextBlock>(policyNote)] {
        auto a = weak.lock();
        // The app may have closed or the column may be gone. One control stands for all of them,
        // as they are in the same column and are deleted together.
        if (!a || !completed) return;
        const auto now = a->hotFolder.hot->settings();
        // Two flags give three states, and overwriting wins. With `overwrite` set,
        // `removeOriginals` is ignored; with it clear, `removeOriginals` means the Trash; with
        // both clear, originals move to _completed. Exactly one radio comes out checked for any
        // combination.
        const bool over = now->overwrite, removing = !over && now->removeOriginals, running = a->hotFolder.hot->running();
        completed->isChecked = !over && !removing;
        recycle->isChecked = removing;
        overwrite->isChecked = over;
        // The checked state was written straight into the fields, which does not repaint the
        // controls, so they are redrawn here.
        for (MacCheck* c : {completed.data(), recycle.data(), overwrite.data()}) c->redraw();
        policyNote->setText(L10n::tr(over ? "Originals are replaced by the repaired image, with no copy kept. Images that "
                                            "need review move to _needs_review. A compressed (JPEG XL) DNG comes back as a "
                                            "larger lossless DNG."
                                     : removing ? "Originals go to the Trash (on a drive without one, they are deleted). "
                                                  "Images that fail or need review remain in the In folder."
                                                : "Each original moves to _completed inside In. Nothing is deleted."));
        // Removing emptied folders has a meaning only when originals leave the In folder for the
        // Trash, so the box is hidden under the other two policies. Its stored value is kept.
        emptied->setShown(removing);
        disable(emptied, running);
    };
    // The panel refresh is needed besides the restyling because it runs the locks, and those
    // recompute what depends on the policy elsewhere in the column: the name suffix, Enlarge with
    // its note, and resuming at launch.
    const auto afterPolicy = [&main = main, styleOriginals] {
        (*styleOriginals)();
        main.refreshHotPanel();
    };
    // This policy loses nothing, so it is stored without a question. It also clears the
    // confirmation for the Trash, so that an earlier yes does not stay behind with a policy that
    // is no longer chosen.
    completed->onToggle = [change = change, afterPolicy](bool on) {
        if (!on) return;
        change([](HotFolder::Settings& n) {
            n.overwrite = false;
            n.removeOriginals = false;
            n.removeConfirmedFor.reset();
        });
        afterPolicy();
    };
    recycle->onToggle = [weak = weak, change = change, afterPolicy, &main = main](bool on) {
        auto a = weak.lock();
        if (!on || !a) return;
        afterPolicy();  // the radio shows the old policy until the answer
        // Set just before the question so that it appears in this window and not in the main one.
        here(main);
        a->hotFolder.askRemoveOriginals([change = change, afterPolicy](bool yes) {
            if (!yes) return;
            change([](HotFolder::Settings& n) {
                n.overwrite = false;
                n.removeOriginals = true;
                // The confirmation is tied to the In folder it was given for, not stored as a
                // plain yes, so it can be told apart from one given for another folder.
                n.removeConfirmedFor = n.input;
            });
            afterPolicy();
        });
    };
    // Works as the Trash radio does: the tap is undone on screen, the question is asked, and a yes
    // stores the policy and lights the radio. After a no nothing has to be put back, because the
    // screen already shows the stored policy.
    overwrite->onToggle = [weak = weak, change = change, afterPolicy, &main = main](bool on) {
        auto a = weak.lock();
        if (!on || !a) return;
        afterPolicy();
        here(main);
        a->hotFolder.askOverwriteOriginals([change = change, afterPolicy](bool yes) {
            if (!yes) return;
            change([](HotFolder::Settings& n) {
                n.overwrite = true;
                n.removeOriginals = false;
                n.removeConfirmedFor.reset();
            });
            afterPolicy();
        });
    };
    emptied->onToggle = [change = change](bool on) { change([on](HotFolder::Settings& n) { n.removeEmptiedFolders = on; }); };
    this->completed = completed;
    this->recycle = recycle;
    this->overwrite = overwrite;
    this->styleOriginals = styleOriginals;
}

// Sensitivity, the second look and the review of very dusty images.
void SettingsColumn::detectSettings() {
    // DETECT
    header("DETECT");
    auto* slider = new AccentSlider;
    slider->setMinimum(5);
    slider->setMaximum(95);
    slider->stepFrequency = 1;
    // The slider shows sensitivity, the reverse of the stored threshold: a threshold of 0.3 shows
    // as 70. The limits of 5 and 95 thus keep the stored value between 0.95 and 0.05. The value is
    // set before the handler is added, so filling it in does not save anything.
    slider->setValue(double((1.0f - s->threshold) * 100.0f));
    // Rounded, since the conversion from a float threshold can land just beside a whole number,
    // such as 69.99999, and cutting would then show 69%.
    auto* readout = text(std::to_string(std::lround(slider->value())) + "%", 11, Pal::text);
    slider->handlers.push_back([change = change, slider = QPointer<AccentSlider>(slider), readout = QPointer<TextBlock>(readout)] {
        if (!slider) return;
        const double value = slider->value();
        // The inverse of the conversion above: a slider value of 70 is stored as 0.30. The readout
        // is set from the same `value`, so the two cannot drift apart.
        change([value](HotFolder::Settings& n) { n.threshold = float(1.0 - value / 100.0); });
        if (readout) readout->setText(std::to_string(std::lround(value)) + "%");
    });
    slider->setToolTipText(L10n::tr("How aggressively dust is detected."));
    out.push_back(main.builder->slider("Sensitivity", slider, readout));
    MacCheck* secondLook = check("Second look at large marks", s->secondLook,
                                 [change = change](bool on) { change([on](HotFolder::Settings& n) { n.secondLook = on; }); });
    std::error_code ec;
    // Looked up once, while the column is built. If the file is missing, the lock keeps the second
    // look disabled even when nothing is being watched; a file that arrives later counts from the
    // next opening of the window.
    const bool hasVerifier = fs::exists(ModelFeed::modelFolder() / "Verifier.onnx", ec);
    auto* reviewRow = new StackPanel(UI::Orientation::horizontal, 6);
    reviewRow->add(text("More than", 11.5, Pal::text));
    // `%g` drops needless zeros, so 3 shows as "3" and 2.5 as "2.5". Typing that
    // `reviewPercentFrom` does not accept, such as a half-finished number, leaves the last good
    // value stored.
    reviewRow->add(numBox(Text::format("%g", s->reviewPercent), 44, [change = change](const std::string& typed) {
        if (const auto v = HotWindow::reviewPercentFrom(typed)) change([&](HotFolder::Settings& n) { n.reviewPercent = *v; });
    }));
    reviewRow->add(text("% of the picture", 11.5, Pal::text));
    reviewRow->setMargin(Thickness(24, 0, 0, 0));
    QPointer<StackPanel> reviewRef = reviewRow;
    // The row with the percentage is built first because this handler needs it, and is added after
    // the box so that it stands below it. It is live only when the box is on and nothing is being
    // watched; the lock for this row applies the same two conditions.
    MacCheck* reviewHeavy = check("Set very dusty images aside for review", s->reviewHeavy, [change = change, weak = weak, reviewRef](bool on) {
        change([on](HotFolder::Settings& n) { n.reviewHeavy = on; });
        auto a = weak.lock();
        dim(reviewRef, !on || (a && a->hotFolder.hot->running()));
    });
    out.push_back(reviewRow);
    dim(reviewRow, !s->reviewHeavy);
    this->slider = slider;
    this->secondLook = secondLook;
    this->hasVerifier = hasVerifier;
    this->reviewHeavy = reviewHeavy;
    this->reviewRef = reviewRef;
}

// Auto-rotate, Auto Levels with its clip and Desaturate.
void SettingsColumn::pictureSettings() {
    // PICTURE
    header("PICTURE");
    MacCheck* autoRotate = check("Auto-rotate using faces", s->autoRotate,
                                 [change = change](bool on) { change([on](HotFolder::Settings& n) { n.autoRotate = on; }); });
    auto* clipRow = new StackPanel(UI::Orientation::horizontal, 2);
    clipRow->setMargin(Thickness(22, 4, 0, 2));
    auto clipButtons = std::make_shared<std::vector<std::pair<QPointer<Button>, double>>>();
    // Compares with a tolerance, as the values are fractions that a double cannot hold exactly.
    // The choices lie at least 0.05 apart, so 0.001 can match no more than one of them.
    const auto styleClip = [clipButtons, weak = weak] {
        auto a = weak.lock();
        if (!a) return;
        const double clip = a->hotFolder.hot->settings()->autoLevelsClip;
        for (auto& [b, value] : *clipButtons) styleSegment(b, std::abs(value - clip) < 0.001);
    };
    for (const auto& [title, value] : std::vector<std::pair<std::string, double>>{  // l10n: table 0
             {"None", 0}, {"0.05%", 0.05}, {"0.10%", 0.1}, {"0.25%", 0.25}, {"0.50%", 0.5}, {"1.00%", 1.0}}) {
        Button* b = segment(title, 10.5, [change = change, value = value, styleClip] {  // l10n: marked
            change([value](HotFolder::Settings& n) { n.autoLevelsClip = value; });
            styleClip();
        });
        clipButtons->push_back({b, value});
        clipRow->add(b);
    }
    QPointer<StackPanel> clipRef = clipRow;
    // Switching this off hides the row of clip values, while the locks merely dim it. The chosen
    // clip stays stored and is lit again when the row returns.
    MacCheck* autoLevels = check("Apply Auto Levels", s->autoLevels, [change = change, clipRef](bool on) {
        change([on](HotFolder::Settings& n) { n.autoLevels = on; });
        if (clipRef) clipRef->setShown(on);
    });
    out.push_back(clipRow);
    clipRow->setShown(s->autoLevels);
    styleClip();
    MacCheck* desaturate = check("Desaturate fully", s->desaturate,
                                 [change = change](bool on) { change([on](HotFolder::Settings& n) { n.desaturate = on; }); });
    this->autoRotate = autoRotate;
    this->clipRef = clipRef;
    this->autoLevels = autoLevels;
    this->desaturate = desaturate;
}

// The output's format and how raw DNGs are read.
void SettingsColumn::outputSettings() {
    header("OUTPUT");
    // Each pair is the label shown and the word stored. The words are what the settings hold, so
    // changing a label is harmless, whereas changing a word would leave existing settings matching
    // no segment.
    auto* formats = segmentRow({{"Same as original", "auto"}, {"TIFF", "tiff"}, {"JPEG", "jpeg"}},  // l10n: table 0
                                   [](const HotFolder::Settings& n) { return n.format; },
                                   [](HotFolder::Settings& n, const std::string& v) { n.format = v; });
    line("Format", formats);
    // Here "auto" is the stored word behind Negatives; there are two choices and no separate
    // automatic one on screen.
    auto* polarity = segmentRow({{"Negatives", "auto"}, {"Positives", "positive"}},  // l10n: table 0
                                    [](const HotFolder::Settings& n) { return n.rawPolarity; },
                                    [](HotFolder::Settings& n, const std::string& v) { n.rawPolarity = v; });
    line("Raw DNGs are", polarity);
    this->formats = formats;
    this->polarity = polarity;
}

// The print size: the mode, the short side and DPI, Enlarge and the note on what it does.
void SettingsColumn::printSizeSettings() {
    // l10n: table 0
    auto* modes = segmentRow({{"Original resolution", "keep"}, {"Set DPI only", "tag"}, {"Resize to print size", "resize"}},
                                 [](const HotFolder::Settings& n) { return std::string(PrintSize::modeText(n.printSize.mode)); },
                                 [](HotFolder::Settings& n, const std::string& v) {
                                     // The segments deal in text, so the mode goes to a word for
                                     // comparing and back again for storing. A word that is not
                                     // recognized falls back to keeping the original resolution,
                                     // the mode that changes nothing.
                                     n.printSize.mode = PrintSize::modeFromText(v).value_or(PrintSize::Mode::keep);
                                 });
    out.push_back(text("Print size", 11.5, Pal::text));
    out.push_back(modes);
    // Starts as a function that does nothing, because the boxes below capture it before the real
    // one can be written: that one needs the boxes. Calling an empty `std::function` would throw.
    // The handlers share the pointer and so see the real function once it is assigned.
    auto refreshPrint = std::make_shared<std::function<void()>>([] {});
    auto* inchesLabel = text("Short side", 11.5, Pal::text);
    // A number `inchesFrom` refuses changes neither the setting nor the note. An accepted one is
    // stored first and the note refreshed after, since the note is worded from the stored
    // settings.
    auto* inches = numBox(Text::format("%g", s->printSize.shortInches), 44, [change = change, refreshPrint](const std::string& typed) {
        if (const auto v = HotWindow::inchesFrom(typed)) {
            change([&](HotFolder::Settings& n) { n.printSize.shortInches = *v; });
            (*refreshPrint)();
        }
    });
    auto* inAt = text("in at", 11.5, Pal::text);
    auto* dpi = numBox(std::to_string(s->printSize.dpi), 50, [change = change, refreshPrint](const std::string& typed) {
        if (const auto v = HotWindow::dpiFrom(typed)) {
            change([&](HotFolder::Settings& n) { n.printSize.dpi = *v; });
            (*refreshPrint)();
        }
    });
    auto* printRow = row({inchesLabel, inches, inAt, dpi, text("DPI", 11.5, Pal::text)}, 6);
    printRow->setHorizontalAlignment(Align::end);
    out.push_back(printRow);
    MacCheck* enlarge = check("Enlarge smaller scans", s->printSize.enlarge, [change = change, refreshPrint](bool on) {
        change([on](HotFolder::Settings& n) { n.printSize.enlarge = on; });
        (*refreshPrint)();
    });
    // Empty for now; the first run of `refreshPrint`, at the end of the column's build, fills it
    // or hides it.
    auto* printNote = wrapped("", 11, Pal::secondary);
    out.push_back(printNote);
    *refreshPrint = [weak = weak, printRow = QPointer<StackPanel>(printRow), printNote = QPointer<TextBlock>(printNote),
                     enlarge = QPointer<MacCheck>(enlarge), inchesLabel = QPointer<TextBlock>(inchesLabel),
                     inches = QPointer<TextBox>(inches), inAt = QPointer<TextBlock>(inAt)] {
        auto a = weak.lock();
        // The row stands for the controls beside it, which live in the same column and are not
        // tested one by one.
        if (!a || !printRow) return;
        const auto now = a->hotFolder.hot->settings();
        // True when the repaired image takes the original's place or the original goes to the
        // Trash. Enlarging is locked then, and the note is told so that its words fit.
        const bool replacing = now->overwrite || now->removeOriginals;
        const auto mode = now->printSize.mode;
        // Keep hides the row and the note; setting the DPI shows the row with the DPI box alone;
        // resizing shows the short side and Enlarge as well. So "in at" appears only where there
        // is a number of inches before it.
        printRow->setShown(mode != PrintSize::Mode::keep);
        printNote->setShown(mode != PrintSize::Mode::keep);
        for (Element* e : std::initializer_list<Element*>{enlarge, inchesLabel, inches, inAt}) e->setShown(mode == PrintSize::Mode::resize);
        disable(enlarge, a->hotFolder.hot->running() || replacing);
        printNote->setText(L10n::tr(now->printSize.note(replacing)));  // l10n: marked in the print size's note
    };
    this->modes = modes;
    this->printRow = printRow;
    this->refreshPrint = refreshPrint;
}

// What is added to each original's name in the Out folder.
void SettingsColumn::nameSuffix() {
    auto* suffix = new TextBox;
    suffix->setText(s->suffix);
    suffix->setPlaceholderText(L10n::tr("none"));
    suffix->setFontSize(11);
    suffix->setWidth(110);
    suffix->setMinHeight(22);
    suffix->setPadding(Thickness(4, 1, 4, 1));
    main.trackTyping(suffix);
    suffix->onTextChanged = [change = change, suffix = QPointer<TextBox>(suffix)] {
        if (!suffix) return;
        // What is stored is the cleaned text, while the box keeps what was typed, so the two can
        // differ when `suffixFrom` takes something out.
        const std::string cleaned = HotWindow::suffixFrom(suffix->text());
        change([&](HotFolder::Settings& n) { n.suffix = cleaned; });
    };
    suffix->setToolTipText(L10n::tr("Added to the end of each original's name in the Out folder. Leave it empty to keep the "
                                    "scan's own name."));
    line("Add to name", suffix);
    this->suffix = suffix;
}

// The QC overlays and folder, the QC log and resuming at launch.
void SettingsColumn::checkingSettings() {
    // CHECKING ITS WORK
    header("CHECKING ITS WORK");
    MacCheck* saveQC = check("Save QC overlays", s->saveQC, [change = change](bool on) { change([on](HotFolder::Settings& n) { n.saveQC = on; }); });
    check("Show the QC folder", s->showQC, [change = change, weak = weak](bool on) {
        change([on](HotFolder::Settings& n) { n.showQC = on; });
        // Run after the change is stored: it takes no argument, so it has to go by the hot
        // folder's own settings.
        if (auto a = weak.lock()) a->hotFolder.hot->applyQCVisibility();
    });
    auto* openLog = main.builder->panelButton("Open the QC Log", false, std::nullopt, [weak = weak] {
        auto a = weak.lock();
        if (!a) return;
        // The In folder is read at the click, so the log belongs to the folder in use now. Without
        // one the button does nothing; with one but no log yet, the user is told so instead of
        // being shown an empty place.
        const auto now = a->hotFolder.hot->settings();
        if (!now->input) return;
        const fs::path log = fs::path(*now->input) / "_qc" / "log.csv";
        std::error_code e;
        if (fs::exists(log, e)) qb_reveal(log.c_str());
        else a->say("Hot Folder: there is no QC log yet. It starts with the first image.");
    });
    openLog->setHorizontalAlignment(Align::start);
    out.push_back(openLog);
    MacCheck* resume = check("Resume watching when Quenby opens", s->resume,
                             [change = change](bool on) { change([on](HotFolder::Settings& n) { n.resume = on; }); });
    // Resuming unattended is not offered while originals are overwritten or removed: the box then
    // shows as off and is disabled. The stored wish is left alone, so it reappears when the policy
    // goes back to _completed.
    resume->isChecked = s->resume && !(s->overwrite || s->removeOriginals);
    disable(resume, s->overwrite || s->removeOriginals);
    resume->redraw();
    this->saveQC = saveQC;
    this->resume = resume;
}

// The locks while watching, in the order the window applies them.
void SettingsColumn::watchingLocks() {
    // Assigned as a whole, so a new column replaces the locks of an earlier one. They are kept in
    // the shared state after this object is gone, which is why each holds its own guarded pointers
    // and nothing that refers to the column object.
    v.locks = {
        [inRow = QPointer<Grid>(inRow)](bool l) { dim(inRow, l); },
        [outRow = QPointer<Grid>(outRow)](bool l) { dim(outRow, l); },
        [slider = QPointer<AccentSlider>(slider)](bool l) {
            // Acts only when the slider is not yet in the wanted state: enabled and to be locked,
            // or disabled and to be freed. Repeated refreshes therefore do not touch it, for
            // instance while it is being dragged.
            if (slider && slider->enabled == l) {
                slider->enabled = !l;
                dim(slider, l);
            }
        },
        [c = QPointer<MacCheck>(secondLook), hasVerifier = hasVerifier](bool l) { disable(c, l || !hasVerifier); },
        [c = QPointer<MacCheck>(reviewHeavy)](bool l) { disable(c, l); },
        [reviewRef = reviewRef, weak = weak](bool l) {
            // Two reasons to dim the row: watching, or the review being switched off. Checking the
            // setting here keeps the end of watching from waking a row whose box is off.
            auto a = weak.lock();
            dim(reviewRef, l || (a && !a->hotFolder.hot->settings()->reviewHeavy));
        },
        [e = QPointer<StackPanel>(formats)](bool l) { dim(e, l); },
        [e = QPointer<StackPanel>(polarity)](bool l) { dim(e, l); },
        [m = QPointer<StackPanel>(modes), p = QPointer<StackPanel>(printRow), refreshPrint = refreshPrint](bool l) {
            // Whole rows are dimmed here, but Enlarge stands outside them; its own lock is worked
            // out in `refreshPrint`, which is run next for that reason.
            dim(m, l);
            dim(p, l);
            (*refreshPrint)();
        },
        [suffix = QPointer<TextBox>(suffix), weak = weak](bool l) {
            auto a = weak.lock();
            // Also disabled when originals are overwritten, as the repaired image then takes the
            // original's place and there is no new name to add to.
            if (suffix) suffix->setEnabled(!l && !(a && a->hotFolder.hot->settings()->overwrite));
        },
        [c = QPointer<MacCheck>(desaturate)](bool l) { disable(c, l); },
        [c = QPointer<MacCheck>(autoLevels)](bool l) { disable(c, l); },
        [c = QPointer<MacCheck>(autoRotate)](bool l) { disable(c, l); },
        [c = QPointer<MacCheck>(saveQC)](bool l) { disable(c, l); },
        [clipRef = clipRef](bool l) { dim(clipRef, l); },
        [a = QPointer<MacCheck>(completed), b = QPointer<MacCheck>(recycle), c = QPointer<MacCheck>(overwrite)](bool l) {
            disable(a, l);
            disable(b, l);
            disable(c, l);
        },
        [resume = QPointer<MacCheck>(resume), weak = weak](bool) {
            auto a = weak.lock();
            if (!a || !resume) return;
            // Ignores whether the folder is being watched and goes by the policy alone. It is
            // among the locks because they run at each panel refresh, and a change of policy ends
            // in one.
            const auto now = a->hotFolder.hot->settings();
            const bool replacing = now->overwrite || now->removeOriginals;
            disable(resume, replacing);
            resume->isChecked = now->resume && !replacing;
            resume->redraw();
        },
    };
}

// The settings column: every hot-folder setting, saved on each change, locked while watching.
std::vector<Element*> settingsColumn(MainWindow& main, HotViews& v) {
    // The object exists for the length of this call. What has to live on is the returned elements,
    // the handlers' captures and the locks placed in `v`.
    SettingsColumn col(main, v);
    col.folderRows();
    col.separator();
    col.originalsChoice();
    col.separator();
    col.detectSettings();
    col.separator();
    col.pictureSettings();
    col.separator();
    col.outputSettings();
    col.printSizeSettings();
    col.nameSuffix();
    col.separator();
    col.checkingSettings();
    // Has to come after all the phases, as it copies the pointers they stored; taken earlier,
    // those would be null and the locks would silently do nothing. The two calls after it set the
    // radios, the notes and the print rows for the first time.
    col.watchingLocks();
    (*col.styleOriginals)();
    (*col.refreshPrint)();
    return col.out;
}

// A count of zero or less is drawn in the faint mark color whatever color was asked for, so a red
// or yellow number stands out only when there is something to look at.
Element* counter(int value, const std::string& label, std::optional<Color> color) {
    auto* stack = new StackPanel(UI::Orientation::vertical, 1);
    auto* number = text(std::to_string(value), 18, value <= 0 ? Pal::mark : color.value_or(Pal::text), 600);
    number->setHorizontalAlignment(Align::end);
    auto* caption = text(label, 10, Pal::secondary);  // l10n: marked
    caption->setCharacterSpacing(80);
    caption->setHorizontalAlignment(Align::end);
    stack->add(number);
    stack->add(caption);
    return stack;
}

}  // namespace

namespace {

// Opens those of `paths` that are still there in the main window and brings it forward.
void openExisting(MainWindow& main, const std::vector<std::string>& paths) {
    // Tested at the moment of the click, since the lists may be older than the disk. If nothing is
    // left, the main window is not brought forward either. This opens at once, in contrast to
    // `openPathsSoon`.
    std::vector<std::string> there;
    for (const auto& p : paths)
        if (exists(p)) there.push_back(p);
    if (there.empty()) return;
    main.app->openPaths(there, false);
    qb_bring_main_forward();
}

// The header: the state dot, the title with its badge, the folders and waiting lines, the
// counters, Pause and Start Watching.
Grid* hotWindowHeader(MainWindow& main, HotViews& v) {
    // Lays out the pieces and stores pointers to them in `v`. The words given here are
    // placeholders; `refreshHotHeader` sets them before the window is shown.
    std::weak_ptr<App> weak = main.app;
    auto* head = new Grid;
    head->setPadding(Thickness(18, 12, 18, 12));
    head->setColumnSpacing(22);
    head->setColumns({GridLength::Auto(), GridLength::Star(), GridLength::Auto(), GridLength::Auto()});
    v.dot = new Ellipse;
    v.dot->setWidth(10);
    v.dot->setHeight(10);
    v.dot->setVerticalAlignment(Align::center);
    head->add(v.dot, 0, 0);
    auto* state = new StackPanel(UI::Orientation::vertical, 2);
    auto* titleRow = new StackPanel(UI::Orientation::horizontal, 8);
    v.title = text("Not watching", 18, Pal::text, 600);
    v.badge = new Border;
    v.badge->setBackground(Pal::accent);
    v.badge->setCornerRadius(CornerRadius{4, 4, 4, 4});
    v.badge->setPadding(Thickness(7, 2, 7, 2));
    v.badgeText = text("", 10.5, Pal::onAccent, 600);
    v.badgeText->setCharacterSpacing(60);
    v.badge->setChild(v.badgeText);
    v.badge->setVerticalAlignment(Align::center);
    titleRow->add(v.title);
    titleRow->add(v.badge);
    v.folders = text("", 12, Pal::secondary);
    v.waitingLine = text("", 12, Pal::text);
    state->add(titleRow);
    state->add(v.folders);
    state->add(v.waitingLine);
    head->add(state, 0, 1);
    v.counters = new StackPanel(UI::Orientation::horizontal, 22);
    head->add(v.counters, 0, 2);
    auto* buttons = new StackPanel(UI::Orientation::horizontal, 8);
    v.pause = main.builder->panelButton("Pause", false, std::string("\uE769"), [&main, weak] {
        auto a = weak.lock();
        if (!a) return;
        // Flips the state as it is at the click and not what the label says, then refreshes so
        // that the label, the dot and the badge follow.
        a->hotFolder.hot->setPaused(!a->hotFolder.hot->pausedNow());
        main.refreshHotPanel();
    });
    v.pause->setToolTipText(L10n::tr("Stop taking new scans from In for now. An image already being repaired finishes; nothing "
                                     "new starts until you resume."));
    v.startButton = main.builder->panelButton("Start Watching", true, std::string("\uE768"), [&main, weak] {
        auto a = weak.lock();
        if (!a) return;
        // Starting can raise a question, which belongs in this window. The target is set just for
        // this call and cleared right after it, without waiting for the queued clearing.
        here(main);
        a->hotFolder.toggleHot();
        if (main.sheets) main.sheets->sheetTarget = nullptr;
    });
    for (Button* b : {v.pause.data(), v.startButton.data()}) {
        b->setVerticalAlignment(Align::center);
        buttons->add(b);
    }
    head->add(buttons, 0, 3);
    return head;
}

// The settings column in its scroll area, with a hairline on its right.
Border* settingsPane(MainWindow& main, HotViews& v) {
    auto* settingsStack = new StackPanel(UI::Orientation::vertical, 8);
    settingsStack->setPadding(Thickness(14, 12, 14, 14));
    // Besides returning the elements, `settingsColumn` fills `v.locks`. They are first applied by
    // the `refreshHotPanel` at the end of opening the window.
    for (Element* e : settingsColumn(main, v)) settingsStack->add(e);
    auto* settingsScroll = new ScrollViewer;
    settingsScroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    settingsScroll->setContent(settingsStack);
    settingsScroll->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"));
    auto* settingsBorder = new Border;
    settingsBorder->setBorderBrush(Pal::hairline);
    settingsBorder->setBorderThickness(Thickness(0, 0, 1, 0));
    settingsBorder->setChild(settingsScroll);
    return settingsBorder;
}

// The preview column: the caption or the view tabs, the picture or what stands in its place,
// the skipped repair's row and the Watching line.
Grid* previewColumn(MainWindow& main, HotViews& v) {
    // Three rows: the heading, the picture, which takes the height left over, and the notes.
    // Pieces that replace each other are all built here, and `refreshHotPreview` decides which are
    // visible.
    auto* preview = new Grid;
    preview->setBackground(Pal::well);
    preview->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto()});
    auto* top = new Grid;
    top->setPadding(Thickness(0, 0, 16, 0));
    auto* captionRow = new StackPanel(UI::Orientation::horizontal, 10);
    captionRow->setPadding(Thickness(16, 10, 16, 10));
    v.caption = text("LAST IMAGE", 10.5, Pal::secondary);
    v.caption->setCharacterSpacing(90);
    v.nameText = text("", 12, Pal::text);
    v.outcomeText = text("", 12, Pal::secondary);
    for (Element* e : std::initializer_list<Element*>{v.caption, v.nameText, v.outcomeText}) captionRow->add(e);
    top->add(captionRow);
    v.viewTabsRow = new StackPanel(UI::Orientation::horizontal, 10);
    v.viewTabsRow->setHorizontalAlignment(Align::end);
    auto* viewTabs = new StackPanel(UI::Orientation::horizontal, 2);
    int index = 0;
    for (const char* name : {"Marks", "Original", "Repaired"}) {  // l10n: table
        // `index` is captured by value, so each tab keeps its own number: 0 for Marks, 1 for
        // Original, 2 for Repaired. That number is stored in `pick.viewing`, and the refresh then
        // works out the picture for it.
        Button* b = segment(name, 11, [&main, index] {  // l10n: marked
            main.hotViews->pick.viewing = index;
            if (main.hotViews->refreshWindow) main.hotViews->refreshWindow();
        });
        b->setPadding(Thickness(9, 2, 9, 2));
        b->setCornerRadius(4);
        v.viewTabs.push_back(b);
        viewTabs->add(b);
        ++index;
    }
    v.viewTabsRow->add(viewTabs);
    v.showLatest = main.builder->panelButton("Show Latest", false, std::nullopt, [&main] {
        // A fresh `Pick` clears the picked row, the additional rows and the position among the
        // skipped repairs in one go. The chosen view is carried over, so the next picked image
        // opens in the same tab.
        HotWindow::Pick fresh;
        fresh.viewing = main.hotViews->pick.viewing;
        main.hotViews->pick = fresh;
        if (main.hotViews->refreshWindow) main.hotViews->refreshWindow();
    });
    v.showLatest->setToolTipText(L10n::tr("Go back to showing each image as the Hot Folder finishes it"));
    v.viewTabsRow->add(v.showLatest);
    top->add(v.viewTabsRow);
    preview->add(top, 0, 0);
    // The picture and the message lie in the same cell, one over the other; the refresh shows one
    // of them and hides the other.
    auto* middle = new Grid;
    v.image = new Image;
    v.image->setStretch(Stretch::uniform);
    v.image->setMargin(Thickness(16, 4, 16, 4));
    middle->add(v.image);
    v.overlay = new StackPanel(UI::Orientation::vertical, 6);
    v.overlay->setMaxWidth(380);
    v.overlay->setHorizontalAlignment(Align::center);
    v.overlay->setVerticalAlignment(Align::center);
    v.overlayTitle = text("Waiting for scans\u2026", 14, Pal::text, 600);
    v.overlayTitle->setHorizontalAlignment(Align::center);
    v.overlayText = wrapped("", 10.5, Pal::secondary);
    v.overlayText->setTextAlignment(TextAlignment::center);
    v.overlay->add(v.overlayTitle);
    v.overlay->add(v.overlayText);
    middle->add(v.overlay);
    preview->add(middle, 1, 0);
    auto* bottom = new StackPanel(UI::Orientation::vertical, 0);
    v.skipRow = new Grid;
    v.skipRow->setMargin(Thickness(16, 6, 16, 0));
    v.skipText = text("", 12, Pal::text);
    v.skipRow->add(v.skipText);
    auto* skipButtons = new StackPanel(UI::Orientation::horizontal, 8);
    skipButtons->setHorizontalAlignment(Align::end);
    v.showInQuenby = main.builder->panelButton("Show in Quenby", false, std::nullopt, [&main] {
        if (!main.hotViews->skipTarget) return;
        const auto& [path, box] = *main.hotViews->skipTarget;
        // What to center on is handed over as a canonical path and a box. The size is added only
        // if the hot folder recorded exactly two numbers for this file, and otherwise stays empty.
        HotFolderSide::PendingCenter center{SavedEdits::canonicalPath(path), box, std::nullopt};
        const auto lists = main.app->hotFolder.hot->listsNow();
        if (const auto size = lists.sizes.find(path); size != lists.sizes.end() && size->second.size() == 2)
            center.size = std::pair(size->second[0], size->second[1]);
        main.app->hotFolder.pendingCenter = std::move(center);
        main.app->openPaths({path}, false);
        qb_bring_main_forward();
    });
    v.showInQuenby->setToolTipText(L10n::tr("Opens the repaired file and centers the canvas on this skipped repair, so you can "
                                            "heal it if it was dust"));
    v.next = main.builder->panelButton("Next", false, std::nullopt, [&main] {
        // Just counts up. `HotWindow::preview` turns the number into a skipped repair, and says
        // through `nextEnabled` whether the button can be pressed at all.
        main.hotViews->pick.skipIndex += 1;
        if (main.hotViews->refreshWindow) main.hotViews->refreshWindow();
    });
    skipButtons->add(v.showInQuenby);
    skipButtons->add(v.next);
    v.skipRow->add(skipButtons);
    // The Watching line can run long: it wraps rather than losing its end.
    TextBlock* noteText = wrapped("", 12, Pal::secondary);
    noteText->Element::setMargin(Thickness(16, 8, 16, 10));
    v.note = noteText;
    bottom->add(v.skipRow);
    bottom->add(v.note);
    preview->add(bottom, 2, 0);
    return preview;
}

// The list column: the tabs, the rows, the tab's note and its buttons; Enter, Up, Down and
// Delete on the rows.
Border* listColumn(MainWindow& main, HotViews& v) {
    auto* listColumn = new Grid;
    listColumn->setRows({GridLength::Auto(), GridLength::Star(), GridLength::Auto(), GridLength::Auto()});
    v.tabBar = new StackPanel(UI::Orientation::horizontal, 4);
    v.tabBar->setPadding(Thickness(10, 9, 10, 9));
    listColumn->add(v.tabBar, 0, 0);
    v.rows = new StackPanel(UI::Orientation::vertical, 1);
    auto* rowScroll = new ScrollViewer;
    // Kept so that a later refresh can scroll the picked row into view after moving with the arrow
    // keys.
    v.rowScroll = rowScroll;
    rowScroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    rowScroll->setContent(v.rows);
    rowScroll->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"));
    auto* rowFrame = new Border;
    rowFrame->setBorderBrush(Pal::hairline);
    rowFrame->setBorderThickness(Thickness(0, 1, 0, 1));
    rowFrame->setChild(rowScroll);
    listColumn->add(rowFrame, 1, 0);
    v.listNote = wrapped("", 10.5, Pal::secondary);
    v.listNote->Element::setMargin(Thickness(12, 8, 12, 0));
    listColumn->add(v.listNote, 2, 0);
    auto* footer = new StackPanel(UI::Orientation::vertical, 6);
    footer->setMargin(Thickness(12, 8, 12, 12));
    // Reads `tabFiles` at the click, so the one button serves whichever tab is showing. The list
    // is replaced each time the rows are rebuilt.
    v.openAll = main.builder->panelButton("Open All", false, std::nullopt, [&main] { openExisting(main, main.hotViews->tabFiles); });
    v.reviewMarks = main.builder->panelButton("Review Marks", false, std::nullopt, [&main] {
        if (main.hotViews->reviewTarget) openExisting(main, {*main.hotViews->reviewTarget});
    });
    v.reviewMarks->setToolTipText(L10n::tr("Opens the original scan with the marks the Hot Folder made, so you can check them "
                                           "and repair by hand. Available when the original is still present."));
    v.reveal = main.builder->panelButton("Show in File Manager", false, std::nullopt, [&main] {
        // Goes through the files in order, shows the first that still exists and stops there.
        for (const auto& p : main.hotViews->tabFiles)
            if (exists(p)) {
                qb_reveal(p.c_str());
                return;
            }
    });
    v.clearList = main.builder->panelButton("Clear List", false, std::nullopt, [&main] {
        HotFolder& hot = *main.app->hotFolder.hot;
        // The tab numbers are 0 for recent, 1 for needing review, 2 for skipped repairs and 3 for
        // failed. Tab 2 has its own call that clears it whole; the others are dismissed path by
        // path under their own number, so the same file in another list is not addressed.
        const int t = main.hotViews->tab;
        if (t == 2) {
            hot.clearLook();
        } else {
            const auto lists = hot.listsNow();
            const std::vector<std::string>& which = t == 1 ? lists.flagged : t == 3 ? lists.failed : std::vector<std::string>{};
            // Recent frames can lack a path, and those cannot be dismissed by one, so they are
            // passed over. For this tab `which` is empty and the loop below does nothing.
            if (t == 0)
                for (const auto& f : hot.recentNow())
                    if (f.path) hot.dismiss(*f.path, 0);
            for (const auto& p : which) hot.dismiss(p, t);
        }
        main.refreshHotPanel();
    });
    footer->add(MainWindow::ends(v.openAll, v.reviewMarks));
    footer->add(MainWindow::ends(v.reveal, v.clearList));
    listColumn->add(footer, 3, 0);
    auto* listBorder = new Border;
    listBorder->setBorderBrush(Pal::hairline);
    listBorder->setBorderThickness(Thickness(1, 0, 0, 0));
    listBorder->setChild(listColumn);

    // Keys of the list: Enter opens, Up and Down move the pick, Delete removes the picked rows.
    rowScroll->onPreviewKeyDown = [&main](KeyEvent& e) {
        HotViews& hv = *main.hotViews;
        // Without rows that can be picked, the keys are left unhandled for whatever else wants
        // them. It also guards the arithmetic below, where the size minus one would wrap around
        // for an empty list.
        if (hv.rowKeys.empty()) return;
        const auto snap = HotWindow::snapshot(*main.app->hotFolder.hot, false);
        if (e.key == Qt::Key_Return || e.key == Qt::Key_Enter) {
            e.handled = true;
            // Holding Enter down sends repeats; they are swallowed but do not open the file again
            // and again.
            if (!e.repeat && hv.pick.picked) openExisting(main, {*hv.pick.picked});
        } else if (e.key == Qt::Key_Down || e.key == Qt::Key_Up) {
            e.handled = true;
            // Looks up where the picked row stands now. The pick can be missing from `rowKeys`,
            // for example after a change of tab, and then counts as no position.
            const auto at = hv.pick.picked ? std::find(hv.rowKeys.begin(), hv.rowKeys.end(), *hv.pick.picked) : hv.rowKeys.end();
            size_t place;
            // Without a position, Down starts at the first row and Up at the last. Otherwise the
            // move stops at the ends: in a list of five, Down from place 4 gives the lesser of 5
            // and 4 and stays, and Up from 0 stays at 0, which also avoids subtracting from an
            // unsigned zero.
            if (at == hv.rowKeys.end()) place = e.key == Qt::Key_Down ? 0 : hv.rowKeys.size() - 1;
            else if (e.key == Qt::Key_Down) place = std::min(size_t(at - hv.rowKeys.begin()) + 1, hv.rowKeys.size() - 1);
            else place = at == hv.rowKeys.begin() ? 0 : size_t(at - hv.rowKeys.begin()) - 1;
            // Shift is passed on, so it extends the selection as it does with the mouse. `rowKeys`
            // gives the order in which the rows lie between the two ends.
            HotWindow::pick(hv.pick, hv.rowKeys[place], e.modifiers & Qt::ShiftModifier, false, hv.rowKeys, snap, exists);
            hv.refocus = true;
            if (hv.refreshWindow) hv.refreshWindow();
        } else if (e.key == Qt::Key_Delete) {
            e.handled = true;
            // `pickedRows` gives the rows to remove, the main pick and the additional ones. The
            // pick is cleared afterwards, before the refresh, since it would otherwise name rows
            // no longer in the list.
            for (const auto& k : HotWindow::pickedRows(hv.pick, hv.rowKeys)) main.app->hotFolder.hot->dismiss(k, hv.tab);
            hv.pick.picked.reset();
            hv.pick.more.clear();
            main.refreshHotPanel();
        }
    };
    return listBorder;
}

// The header as the hot folder stands.
void refreshHotHeader(HotViews& hv, const HotWindow::Snapshot& snap) {
    // All wording and choices come from the snapshot through `HotWindow::header`; this function
    // just places them. An empty badge or waiting line is hidden so that it takes no space.
    const auto h = HotWindow::header(snap);
    hv.dot->setFill(h.dot == HotWindow::Header::Dot::idle     ? Pal::mark
                    : h.dot == HotWindow::Header::Dot::paused ? rgb(HotWindow::yellow)
                                                              : rgb(HotWindow::green));
    hv.title->setText(L10n::tr(h.title));  // l10n: marked
    hv.pause->setShown(h.showPause);
    setButtonLabel(hv.pause, snap.paused ? "\uE768" : "\uE769", snap.paused ? "Resume" : "Pause");
    hv.badgeText->setText(L10n::tr(h.badge));  // l10n: marked
    hv.badge->setShown(!h.badge.empty());
    hv.waitingLine->setText(L10n::tr(h.waiting));  // l10n: marked
    hv.waitingLine->setShown(!h.waiting.empty());
    // With an In folder the line is its name and its Out folder's, shown as they are.
    hv.folders->setText(snap.settings.input ? h.folders : L10n::tr(h.folders));  // l10n: marked
    // The counters are made anew each time, as their number and colors can change with the state.
    hv.counters->clear();
    for (const auto& c : h.counters)
        hv.counters->add(counter(c.value, c.label, c.color ? std::optional(rgb(*c.color)) : std::nullopt));
    hv.startButton->setEnabled(h.canStart);
    hv.startButton->setOpacity(h.canStart ? 1.0 : 0.45);
    setButtonLabel(hv.startButton, snap.running ? "\uE71A" : "\uE768", snap.running ? "Stop Watching" : "Start Watching");
}

// The picked image, else the latest, with its outcome, its skipped repair and the Watching line.
void refreshHotPreview(MainWindow& main, HotViews& hv, const HotWindow::Snapshot& snap) {
    // Picks the picture in steps: the one `preview` supplies, else a cached one, else a message
    // while it loads or after it failed. The rest of the column follows from the same result `p`,
    // so picture, names and buttons describe the same image.
    const auto p = HotWindow::preview(hv.pick, snap, exists);
    // The caption and the view tabs exclude each other: with nothing picked the latest image is
    // shown under its caption, with a pick the tabs and Show Latest appear.
    hv.caption->setShown(!p.picked);
    hv.viewTabsRow->setShown(p.picked);
    for (size_t i = 0; i < hv.viewTabs.size(); ++i) styleSegment(hv.viewTabs[i], int(i) == hv.pick.viewing);
    hv.nameText->setText(p.name);
    hv.outcomeText->setText(L10n::tr(p.outcome));  // l10n: marked
    // If `p` brings a picture as well as asking for another, it stays on screen until the fetched
    // one is in the cache.
    std::optional<Thumb> shown = p.picture;
    std::string messageText = p.text;
    if (p.fetch) {
        if (auto cached = hv.previews.get(*p.fetch)) {
            // The cached picture is smaller than the source, so the boxes are first scaled from
            // the source's size to the picture's own. The rings go onto a new picture and the
            // cache keeps the plain one, which other views can then use.
            shown = p.ringFetched ? HotFolder::ringed(*cached, HotWindow::scaledBoxes(p.boxes, p.sourceSize, cached->w, cached->h),
                                                      std::nullopt)
                                  : *cached;
        } else if (hv.previews.failed(*p.fetch)) {
            // Asked before loading: a file that has already failed is not requested again.
            // Otherwise each refresh caused by a finished load could start the next one for the
            // same file.
            messageText = L10n::mark("This file could not be read.");
        } else {
            std::weak_ptr<HotViews> alive = main.hotViews;
            // The load ends in another refresh, and that one finds the picture in the cache. By
            // then the window may be closed, with `refreshWindow` null, or the whole state gone;
            // both are checked.
            hv.previews.load(*p.fetch, [alive] {
                if (auto a = alive.lock(); a && a->refreshWindow) a->refreshWindow();
            });
        }
    }
    if (shown) {
        hv.image->setSource(bitmap(*shown));
        hv.image->setShown(true);
        hv.overlay->setShown(false);
    } else {
        hv.image->setShown(false);
        hv.overlay->setShown(true);
        hv.overlayTitle->setText(L10n::tr(p.title));  // l10n: marked
        hv.overlayTitle->setForeground(p.titleWarn ? rgb(HotWindow::red) : Pal::text);
        // The reason is translated on its own and added after a space; without one, no space is
        // left hanging.
        hv.overlayText->setText(L10n::tr(messageText) + (p.reason.empty() ? "" : " " + L10n::tr(p.reason)));  // l10n: marked
    }
    // Stored for the buttons: Show in Quenby and Review Marks read these at the click, so they act
    // on the image that is on screen and not on the one shown when they were built.
    hv.skipTarget = p.skipTarget;
    hv.reviewTarget = p.reviewTarget;
    hv.skipRow->setShown(p.skipText.has_value());
    if (p.skipText) hv.skipText->setText(L10n::tr(*p.skipText));  // l10n: marked
    hv.next->setEnabled(p.nextEnabled);
    hv.reviewMarks->setEnabled(p.reviewTarget.has_value());
    hv.note->setText(L10n::tr(p.note));  // l10n: marked
    hv.note->setForeground(p.noteWarn ? rgb(HotWindow::red) : Pal::secondary);
    hv.note->setFontWeight(p.noteWarn ? 600 : 400);
}

// The row menu of row `k`: open, review, show and remove, for the picked rows when `k` is one of them.
void showRowMenu(MainWindow& main, HotViews& hv2, const std::string& k, const HotWindow::Snapshot& snap2, PointerEvent& e) {
    // Held by the shared state so that the menu outlives this call while it is open. Opening the
    // next one replaces and frees it.
    hv2.rowMenu = std::make_unique<MenuFlyout>();
    MenuFlyout* menu = hv2.rowMenu.get();
    const auto item = [&](const std::string& title, bool enabled, std::function<void()> action) {
        auto* it = new MenuFlyoutItem(L10n::tr(title));  // l10n: marked
        it->setEnabled(enabled);
        it->onClick = std::move(action);
        menu->add(it);
    };
    // Tabs 1 and 3 list original scans that were not repaired, the other two list repaired files.
    // The words of the menu and some of its items depend on this.
    const bool scans = hv2.tab == 1 || hv2.tab == 3;
    const auto picked = HotWindow::pickedRows(hv2.pick, hv2.rowKeys);
    // The menu covers the whole selection only if the clicked row belongs to it. With rows A and B
    // picked, a right click on C gives the menu for C alone.
    if (picked.size() >= 2 && std::find(picked.begin(), picked.end(), k) != picked.end()) {
        // Opening counts the files that exist, removing counts all picked rows. With five picked
        // and three still on disk the menu says Open 3 and Remove 5, and with none left Open is
        // disabled while Remove still works.
        const auto n = std::count_if(picked.begin(), picked.end(), exists);
        item("Open " + std::to_string(n) + (scans ? " in Quenby" : " Repaired Files in Quenby"), n > 0,
             [&main, picked] { openExisting(main, picked); });
        menu->add(new MenuFlyoutSeparator);
        item("Remove " + std::to_string(picked.size()) + " from List", true, [&main, picked] {
            for (const auto& p : picked) main.app->hotFolder.hot->dismiss(p, main.hotViews->tab);
            dlog("hot folder: " + std::to_string(picked.size()) + " row(s) removed from list " +
                 std::to_string(main.hotViews->tab));
            main.hotViews->pick.picked.reset();
            main.hotViews->pick.more.clear();
            main.refreshHotPanel();
        });
    } else {
        // Worked out once, when the menu opens, and captured by the items, so the item that is
        // enabled and the file it opens belong together.
        const auto target = HotWindow::reviewTarget(k, snap2, exists);
        item(scans ? "Open in Quenby" : "Open Repaired File in Quenby", exists(k), [&main, k] { openExisting(main, {k}); });
        item("Review Marks", target.has_value(), [&main, target] {
            if (target) openExisting(main, {*target});
        });
        if (!scans)
            item("Show Repaired File in File Manager", exists(k), [k] { qb_reveal(k.c_str()); });
        // Left out when the row is itself the original, as the target would then be the row's own
        // file.
        if (target && !(scans && *target == k))
            item("Show Original in File Manager", true, [target] { qb_reveal(target->c_str()); });
        menu->add(new MenuFlyoutSeparator);
        item("Remove from List", true, [&main, k] {
            main.app->hotFolder.hot->dismiss(k, main.hotViews->tab);
            dlog("hot folder: 1 row(s) removed from list " + std::to_string(main.hotViews->tab));
            // The pick is cleared only if it was this row; removing another row leaves the preview
            // on the image being looked at.
            if (main.hotViews->pick.picked == k) main.hotViews->pick.picked.reset();
            main.refreshHotPanel();
        });
    }
    menu->showAt(hv2.rows, e.position);
}

// One row of the list: its dot, its picture, its name and detail; a click picks, a right click
// shows the row menu, a double click opens the repaired file.
Button* listRow(MainWindow& main, HotViews& hv, const HotWindow::Row& r) {
    // A row is in one of three states: no key (nothing on disk to open yet), a key whose file
    // exists, or a key whose file is gone. The first and the last both make `there` false, so
    // later tests look at the key as well.
    const bool there = r.key && exists(*r.key);
    // The key is tested first, because an empty key would compare equal to an empty pick and light
    // every row without a file.
    const bool picked = r.key && (hv.pick.picked == r.key ||
                                  std::find(hv.pick.more.begin(), hv.pick.more.end(), *r.key) != hv.pick.more.end());
    auto* b = new Button;
    b->setHorizontalAlignment(Align::stretch);
    b->setHorizontalContentAlignment(Align::start);
    b->setBackground(picked ? Pal::buttonFill : UI::transparent);
    b->setBorderThickness(0);
    b->setPadding(Thickness(12, 5, 12, 5));
    auto* content = new StackPanel(UI::Orientation::horizontal, 8);
    auto* dotShape = new Ellipse;
    dotShape->setWidth(7);
    dotShape->setHeight(7);
    dotShape->setFill(r.color ? rgb(*r.color) : Pal::secondary);
    dotShape->setVerticalAlignment(Align::center);
    content->add(dotShape);
    auto* picture = new Image;
    picture->setWidth(36);
    picture->setHeight(36);
    picture->setStretch(Stretch::uniform);
    if (there) {
        if (auto small = hv.rowPictures.get(*r.key)) picture->setSource(bitmap(*small));
        else {
            std::weak_ptr<HotViews> alive = main.hotViews;
            hv.rowPictures.load(*r.key, [alive] {
                if (auto a = alive.lock(); a && a->refreshWindow) {
                    // Clearing the key forces the rows to be rebuilt. A picture that arrives does
                    // not change what `listKey` is made from, so without this `refreshHotLists`
                    // would return early and the row would stay blank.
                    a->listKey.clear();
                    a->refreshWindow();
                }
            });
        }
    }
    content->add(picture);
    auto* words = new StackPanel(UI::Orientation::vertical, 1);
    // A row without a key is drawn in the normal color, since it is not missing, merely not
    // finished. The dim color is for files that have gone.
    words->add(MainWindow::barText(r.name, 12, there || !r.key ? Pal::text : Pal::secondary));
    words->add(r.key && !there ? text("no longer there", 10.5, Pal::secondary)
                               : MainWindow::barText(r.detail, 10.5, Pal::secondary));
    content->add(words);
    b->setContent(content);
    // A row without a key gets no handlers and is not entered in `rowKeys`, so neither the mouse
    // nor the arrow keys can pick it.
    if (r.key) {
        const std::string k = *r.key;
        b->setToolTipText(k);
        b->onPointerPressed = [&main, k](PointerEvent& e) {
            HotViews& hv2 = *main.hotViews;
            // Taken at the press and not when the row was built, so picking and the menu work from
            // the hot folder's present state.
            const auto snap2 = HotWindow::snapshot(*main.app->hotFolder.hot, false);
            // A right click shows the menu and returns before the pick is changed, so the
            // selection survives it and the menu can act on all of it.
            if (e.button == Qt::RightButton) {
                showRowMenu(main, hv2, k, snap2, e);
                e.handled = true;
                return;
            }
            HotWindow::pick(hv2.pick, k, e.modifiers & Qt::ShiftModifier, e.modifiers & Qt::ControlModifier,
                            hv2.rowKeys, snap2, exists);
            e.handled = true;
            // Put off, since the refresh replaces the rows and with them the button whose press is
            // being handled here.
            soon([&main] {
                if (main.hotViews->refreshWindow) main.hotViews->refreshWindow();
            });
        };
        if (there)
            b->onDoubleTapped = [&main, k](PointerEvent&) {
                openExisting(main, {k});
                const auto lists = main.app->hotFolder.hot->listsNow();
                // When originals are overwritten, the opened file is the original as well, so
                // there is nothing to explain. Otherwise the message mentions Review Marks only if
                // the original is known and still on disk.
                if (main.app->hotFolder.hot->settings()->overwrite) return;
                const auto original = lists.originalOf.find(k);
                main.say(original != lists.originalOf.end() && exists(original->second)
                             ? "Opened the repaired file, not the original. To see its marks on the original, use Review Marks."
                             : "Opened the repaired file, not the original.");
            };
        // Entered in the order the rows are built, which is the order on screen. Arrow keys and
        // Shift ranges count on that, and `refreshHotLists` empties the list before the first row.
        hv.rowKeys.push_back(k);
    }
    return b;
}

// The chosen tab's list, rebuilt only when what it shows changed, and the buttons under it.
void refreshHotLists(MainWindow& main, HotViews& hv, const HotWindow::Snapshot& snap) {
    // The key sums up what the list would show. While it stays the same the rows are left alone,
    // which spares the disk lookups and keeps hover and scrolling undisturbed through the frequent
    // refreshes.
    const std::string key = HotWindow::listKey(hv.pick, hv.tab, snap);
    if (key == hv.listKey) return;
    hv.listKey = key;
    const auto when = [](std::optional<double> at) -> std::string {
        // No time gives an empty text. Otherwise an entry from today reads like "14:05" and an
        // older one carries its date in front, like "2024-03-09 14:05".
        if (!at) return "";
        const QDateTime t = QDateTime::fromSecsSinceEpoch(int64_t(*at));
        const bool today = t.date() == QDate::currentDate();
        return (today ? t.toString("HH:mm") : t.toString("yyyy-MM-dd HH:mm")).toStdString();
    };
    const HotWindow::Tab t = HotWindow::tab(hv.tab, snap, when);
    hv.tabBar->clear();
    for (int i = 0; i < 4; ++i) {
        auto* b = new Button;
        b->setContent(text(t.titles[size_t(i)], 11, i == hv.tab ? Pal::text : Pal::secondary));  // l10n: marked
        b->setPadding(Thickness(9, 3, 9, 3));
        b->setBorderBrush(Pal::hairline);
        b->setBorderThickness(1);
        b->setCornerRadius(5);
        b->setBackground(i == hv.tab ? Pal::buttonFill : UI::transparent);
        b->onClick = [&main, i] {
            // Changing the tab rebuilds the tab bar, this button included, so it waits for a later
            // turn. The additional picks are dropped as they belong to the old list, but the main
            // pick stays, and so does its preview.
            soon([&main, i] {
                main.hotViews->tab = i;
                main.hotViews->pick.more.clear();
                if (main.hotViews->refreshWindow) main.hotViews->refreshWindow();
            });
        };
        hv.tabBar->add(b);
    }
    // The widgets and the keys are cleared together; `listRow` then fills `rowKeys` again, row by
    // row, so both always describe the same list.
    hv.rows->clear();
    hv.rowKeys.clear();
    QPointer<Button> pickedRow;
    hv.tabFiles = t.files;
    for (const auto& r : t.rows) {
        Button* b = listRow(main, hv, r);
        if (r.key && hv.pick.picked == *r.key) pickedRow = b;
        hv.rows->add(b);
    }
    if (t.rows.empty()) {
        auto* empty = text(t.empty, 12, Pal::secondary);  // l10n: marked
        empty->Element::setMargin(Thickness(12));
        hv.rows->add(empty);
    }
    if (hv.refocus && pickedRow) {
        // After the layout has placed the new rows.
        soon([scroll = hv.rowScroll, pickedRow] {
            // Another refresh may have replaced the rows before this runs, so both pointers are
            // guarded and checked.
            if (scroll && pickedRow) scroll->ensureWidgetVisible(pickedRow->asWidget(), 0, 4);
        });
    }
    hv.refocus = false;
    hv.listNote->setText(L10n::tr(t.note));  // l10n: marked
    // Opening and revealing need at least one file on disk. Clearing does not: for the recent tab
    // it goes by the frames, for the others by the tab's paths, so a list of missing files can
    // still be cleared.
    const bool anyFile = std::any_of(hv.tabFiles.begin(), hv.tabFiles.end(), exists);
    hv.openAll->setEnabled(anyFile);
    hv.reveal->setEnabled(anyFile);
    hv.clearList->setEnabled(hv.tab == 0 ? !snap.recent.empty() : !hv.tabFiles.empty());
}

// Everything the window shows, from the hot folder as it stands.
void refreshHotWindow(MainWindow& main) {
    HotViews& hv = *main.hotViews;
    // Refreshes can still arrive from other places after the window has closed, and the widgets
    // behind `hv` are then gone.
    if (!hv.window) return;
    // Done before the snapshot, so that counters, preview and lists leave out missing files alike.
    // The one snapshot is passed to all three parts, which therefore cannot contradict each other
    // when a file finishes in between.
    dropGoneRows(*main.app->hotFolder.hot);
    const auto snap = HotWindow::snapshot(*main.app->hotFolder.hot, main.app->hotFolder.hot->pausedNow());
    refreshHotHeader(hv, snap);
    refreshHotPreview(main, hv, snap);
    refreshHotLists(main, hv, snap);
}

// A sheet shown in this window takes Enter and Escape before anything inside it.
void takeSheetKeys(MainWindow& main, Grid* root) {
    // A preview handler on the root sees the keys before the rows and text boxes do. With no sheet
    // in this window it returns without marking the event, and the keys work as usual.
    root->onPreviewKeyDown = [&main](KeyEvent& e) {
        if (!main.sheets || !main.sheets->sheetInHot() || !main.sheets->sheetLayer()) return;
        if (e.key == Qt::Key_Return || e.key == Qt::Key_Enter) {
            const auto action = main.sheets->sheetDefault();
            // A sheet without a default button leaves Enter to the focused control.
            if (!action) return;
            // Marked as handled before the test for repeats: an Enter still held down from opening
            // the sheet is swallowed, and neither presses the button nor reaches the list behind.
            e.handled = true;
            if (e.repeat) return;
            dlog("sheet: Return pressed the default button (Hot Folder window)");
            action();
        } else if (e.key == Qt::Key_Escape) {
            e.handled = true;
            main.sheets->closeSheet();
        }
    };
}

// Closing lets go of what the window showed and picked; the hot folder goes on.
void forgetOnClose(MainWindow& main, HotViews& v) {
    v.window->onClosed = [&main] {
        HotViews& hv = *main.hotViews;
        // A sheet open in this window is closed first, while `root` and the content it lies on
        // still exist.
        if (main.sheets && main.sheets->sheetInHot() && main.sheets->sheetLayer()) main.sheets->closeSheet();
        // From here on refreshes and late picture loads find nothing to call. The locks go too, as
        // their controls are about to be deleted.
        hv.refreshWindow = nullptr;
        hv.locks.clear();
        hv.pick.picked.reset();
        hv.pick.more.clear();
        // Emptied so that the next window, whose lists start out blank, is filled even if nothing
        // has changed since.
        hv.listKey.clear();
        hv.root = nullptr;
        // The window is deleted after its close event has finished.
        if (hv.window) hv.window.release()->deleteLater();
    };
}

}  // namespace

void MainWindow::showHotFolderWindow() {
    if (!app->hotFolder.hot) return;
    if (!hotViews) hotViews = std::make_shared<HotViews>();
    HotViews& v = *hotViews;
    // There is one window at a time; asking again brings the open one forward with its pick and
    // tab as they were.
    if (v.window) {
        v.window->activate();
        return;
    }
    v.window = std::make_unique<UI::Window>();
    v.window->setTitle(L10n::tr("Hot Folder"));
    auto* root = new Grid;
    root->setBackground(Pal::panel);
    root->setRows({GridLength::Auto(), GridLength::Star()});
    root->setStyleSheet(scrollBarStyle());
    // Set early, because `here` and the watch-folders sheet use it both as the sign that the
    // window is open and as the place for their sheets.
    v.root = root;
    root->add(hotWindowHeader(*this, v), 0, 0);

    // Body: settings, preview, lists.
    auto* body = new Grid;
    // The settings and the lists have fixed widths and the preview takes the rest: with 1500
    // available, 1500 - 300 - 380 leaves 820.
    body->setColumns({GridLength::Pixel(300), GridLength::Star(), GridLength::Pixel(380)});
    auto* topLine = new Border;
    topLine->setBorderBrush(Pal::hairline);
    topLine->setBorderThickness(Thickness(0, 1, 0, 0));
    topLine->setChild(body);
    root->add(topLine, 1, 0);

    body->add(settingsPane(*this, v), 0, 0);
    body->add(previewColumn(*this, v), 0, 1);
    body->add(listColumn(*this, v), 0, 2);
    // Set only when all three columns exist, since a refresh touches widgets in each of them
    // without checking.
    v.refreshWindow = [this] { refreshHotWindow(*this); };
    takeSheetKeys(*this, root);
    forgetOnClose(*this, v);
    v.window->setContent(root);
    // Called directly as well, because `refreshHotPanel` returns early if the inspector's card was
    // never built. The panel refresh that follows applies the locks, so a window opened during
    // watching starts out locked.
    v.refreshWindow();
    refreshHotPanel();
    v.window->activate();
    // The shim finds the window by its title as shown (translated or not) and fits it, frame
    // and all, into the work area: 1500 x 1010 is taller than many screens' work areas.
    const std::string shownTitle = v.window->title();
    // Done last, once the window has its title and is active. If it is not found, it keeps the
    // size it has and the log notes it.
    const bool sized = qb_size_window(shownTitle.c_str(), 1500, 1010) == 1;
    qb_set_window_icon_titled(shownTitle.c_str());
    dlog(std::string("hot folder: window opened") + (sized ? "" : " (not sized: window not found)"));
}

// ---- the watch-folders sheet ----

void showWatchFolders(MainWindow& main) {
    // Shows the tree of folders inside In and edits a working copy of the choice. Done writes the
    // copy to the settings; Cancel just closes, and the copy goes with the sheet.
    std::shared_ptr<App> app = main.app;
    if (!app->hotFolder.hot || !main.sheets) return;
    const auto settings = app->hotFolder.hot->settings();
    if (!settings->input) return;
    const std::string in = *settings->input;
    const std::string inName = fs::path(in).filename().string();
    // The sheet appears in the Hot Folder window if that is open, and otherwise where sheets
    // normally do.
    if (main.hotViews && main.hotViews->root) main.sheets->sheetTarget = main.hotViews->root;

    // Kept alive by the Done button's handler alone; all other handlers hold it weakly. It stores
    // `rebuild` itself, so a strong pointer in there would keep the state alive for good.
    struct State {
        explicit State(WatchFolders::Sheet s) : sheet(std::move(s)) {}
        WatchFolders::Sheet sheet;
        QPointer<StackPanel> tree;
        QPointer<TextBlock> summary;
        std::function<void()> rebuild;
    };
    // `working` is optional: no value means everything is watched, which is different from a list
    // that happens to be empty.
    auto state = std::make_shared<State>(WatchFolders::Sheet(in, settings->watchedFolders()));
    std::weak_ptr<State> weakState = state;
    const auto summarize = [weakState] {
        auto st = weakState.lock();
        // l10n: marked
        if (st && st->summary) st->summary->setText(L10n::tr(WatchFolders::sheetSummary(st->sheet.working)));
    };
    // One folder's row, then its subfolders' when it is open.
    auto treeRow = std::make_shared<std::function<void(const std::string&, int)>>();
    *treeRow = [weakState, summarize, treeRow = std::weak_ptr(treeRow)](const std::string& rel, int depth) {
        // The function reaches itself through a weak pointer for its recursion; a strong one
        // stored inside it would be a cycle that is never freed. `rebuild` holds the strong one.
        auto st = weakState.lock();
        auto self = treeRow.lock();
        if (!st || !st->tree || !self) return;
        // The last part of the relative path: "Rolls/June" gives "June", and "Rolls", which has no
        // slash, is used whole.
        const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
        const bool opened = st->sheet.open.count(rel) > 0;
        const bool children = st->sheet.mayHaveChildren(rel);
        // Whole, partial or not at all, according to the working copy. The box is checked for
        // whole alone; a partly watched folder stays unchecked and gets a note that says so.
        const auto reach = HotFolder::reach(rel, st->sheet.working);
        auto* row = new StackPanel(UI::Orientation::horizontal, 4);
        row->setMargin(Thickness(16.0 * depth, 0, 0, 0));
        auto* chevron = new Button;
        chevron->setContent(new FontIcon(Glyph::of(opened ? 0xE70D : 0xE76C), 9, Pal::secondary, Glyph::font()));
        chevron->setBackground(UI::transparent);
        chevron->setBorderThickness(0);
        chevron->setPadding(Thickness(2));
        chevron->setVerticalAlignment(Align::center);
        // Without subfolders the arrow is made invisible and disabled but keeps its place, so the
        // names at one level stay aligned.
        chevron->setOpacity(children ? 1.0 : 0.0);
        chevron->setEnabled(children);
        chevron->onClick = [weakState, rel] {
            auto s = weakState.lock();
            if (!s) return;
            // `erase` reports whether the folder was open: if so it is now closed, if not it is
            // opened. The tree is then rebuilt either way.
            if (!s->sheet.open.erase(rel)) {
                s->sheet.open.insert(rel);
                s->sheet.list(rel);
            }
            s->rebuild();
        };
        row->add(chevron);
        auto* box = new MacCheck(name, reach == HotFolder::Reach::whole, 11.5, false);
        box->onToggle = [weakState, rel, summarize](bool) {
            auto s = weakState.lock();
            if (!s) return;
            // The new state of the box is ignored; `toggle` decides from the working copy. The
            // whole tree is rebuilt afterwards, as one change can alter the boxes of the folders
            // above and below.
            s->sheet.toggle(rel);
            summarize();
            s->rebuild();
        };
        row->add(box);
        if (reach == HotFolder::Reach::partial) {
            auto* note = text(WatchFolders::partialNote(rel, st->sheet.working), 10, Pal::secondary);  // l10n: marked
            note->setVerticalAlignment(Align::center);
            row->add(note);
        }
        st->tree->add(row);
        if (opened) {
            // Only open folders are listed, so a deep In folder costs no more than what the user
            // has unfolded. Children are named by their full relative path: "June" in "Rolls" is
            // passed on as "Rolls/June", one step further in.
            const std::vector<std::string> children = st->sheet.list(rel);
            for (const std::string& child : children) (*self)(rel + "/" + child, depth + 1);
        }
    };
    state->rebuild = [weakState, treeRow, inName] {
        // Posted: the row whose event asks for it is among those the rebuild removes.
        if (UI::DispatcherQueue* queue = UI::DispatcherQueue::main())
            queue->tryEnqueue(
                [weakState, treeRow, inName] {
                    auto st = weakState.lock();
                    // The sheet can be closed between the request and this turn; the state or the
                    // tree is then gone and there is nothing to rebuild.
                    if (!st || !st->tree) return;
                    st->tree->clear();
                    const auto top = st->sheet.list("");
                    if (top.empty()) {
                        auto* none = text("No folders inside " + inName + ".", 11, Pal::secondary);
                        none->setVerticalAlignment(Align::center);
                        st->tree->add(none);
                    }
                    for (const std::string& name : top) (*treeRow)(name, 0);
                },
                UI::DispatcherQueuePriority::low);
    };

    auto* content = new StackPanel(UI::Orientation::vertical, 10);
    auto* title = text("Folders to Watch", 14, Pal::text, 600);
    title->setVerticalAlignment(Align::center);
    content->add(title);
    content->add(wrapped("Checked folders are watched, along with everything inside them, including folders added there "
                         "later. A new folder that appears beside them is not watched until you check it. Files directly "
                         "in " + inName + " are always watched.",
                         10.5, Pal::secondary));
    state->tree = new StackPanel(UI::Orientation::vertical, 2);
    auto* scroll = new ScrollViewer;
    scroll->setVerticalScrollBarVisibility(ScrollBarVisibility::automatic);
    scroll->setContent(state->tree);
    scroll->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"));
    scroll->setMinHeight(220);
    scroll->setMaxHeight(420);
    auto* frame = new Border;
    frame->setBorderBrush(Pal::hairline);
    frame->setBorderThickness(Thickness(1));
    frame->setCornerRadius(6);
    frame->setPadding(Thickness(8, 6, 8, 6));
    frame->setChild(scroll);
    content->add(frame);

    std::weak_ptr<App> weak = app;
    MainWindow* window = &main;
    auto* everything = main.builder->panelButton("Watch Everything", false, std::nullopt, [weakState, summarize] {
        auto st = weakState.lock();
        if (!st) return;
        // Removes the list altogether instead of checking each folder, so folders that appear
        // later are covered as well.
        st->sheet.working.reset();
        summarize();
        st->rebuild();
    });
    everything->setHorizontalContentAlignment(Align::center);
    auto* cancel = main.builder->panelButton("Cancel", false, std::nullopt, [window] {
        if (window->sheets) window->sheets->closeSheet();
    });
    // The state is held here: the sheet's buttons live as long as the sheet.
    auto* done = main.builder->panelButton("Done", true, std::nullopt, [weak, state, window] {
        auto a = weak.lock();
        if (!a) return;
        const auto& working = state->sheet.working;
        a->hotFolder.hot->changeSettings([&](HotFolder::Settings& next) {
            // The choice is filed under the In folder, so each In folder keeps its own. No list
            // means everything, and that is stored by removing the entry.
            if (!next.input) return;
            if (working) next.watched[*next.input] = *working;
            else next.watched.erase(*next.input);
        });
        std::string line = "hotfolder: watching ";
        if (!working) line += "everything";
        else {
            line += std::to_string(working->size()) + " folder(s): ";
            for (size_t i = 0; i < working->size(); ++i) line += (i ? ", " : "") + (*working)[i];
        }
        dlog(line);
        // The label exists only if the window's settings column has been built; the sheet can also
        // be used without it. The text is worked out from the settings just stored.
        if (HotViews* hv = window->hotViews.get(); hv && hv->watchLabel)
            // l10n: marked
            hv->watchLabel->setText(L10n::tr(WatchFolders::rowSummary(a->hotFolder.hot->settings()->watchedFolders())));
        // Comes last, as closing the sheet ends the life of its buttons, and with them the state
        // this handler holds.
        if (window->sheets) window->sheets->closeSheet();
    });
    state->summary = text("", 11, Pal::secondary);
    state->summary->setVerticalAlignment(Align::center);
    auto* right = new StackPanel(UI::Orientation::horizontal, 8);
    right->setHorizontalAlignment(Align::end);
    for (Element* e : std::initializer_list<Element*>{state->summary, cancel, done}) right->add(e);
    auto* footer = new Grid;
    everything->setHorizontalAlignment(Align::start);
    footer->add(everything);
    footer->add(right);
    content->add(footer);

    summarize();
    main.sheets->presentSheet(content, 460, false);
    // Enter runs Done's own handler, so the key and the click cannot come to do different things.
    // The guarded pointer covers a button that has already been deleted.
    main.sheets->setSheetDefault([done = QPointer<Button>(done)] {
        if (done && done->onClick) done->onClick();
    });
    // The tree is filled for the first time here. As the rebuild is queued, the sheet is up first
    // and its rows follow a turn later, inside the minimum height set above.
    state->rebuild();
}
