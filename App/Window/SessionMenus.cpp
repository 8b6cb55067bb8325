// The File menu's stored sessions: Open Recent Session with its Forget item, Open Saved Session
// with its Delete submenu. Rebuilt after every change to the store.

#include <filesystem>

#include "App/L10n/L10n.h"
#include "App/L10n/TextUnits.h"
#include "App/Strip/SessionStore.h"
#include "App/Window/MainWindow.h"
#include "App/Controls/Pal.h"

using namespace UI;

namespace {

// The time is cut to whole milliseconds since the epoch, the same unit the session browser hands
// to this formatter.
std::string shownDate(std::chrono::system_clock::time_point when) {
    return TextUnits::mediumDateShortTime(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

}  // namespace

// Clears and refills both menus from the store; nothing happens until both exist. The delete and
// forget handlers call it again after changing the store, so an item for a removed session does
// not linger.
void MainWindow::refreshSessionMenus() {
    if (!recentMenu || !savedMenu) return;
    std::weak_ptr<App> weak = app;
    // Opens a session once the menu's click handler has returned. Setting the name and opening the
    // file go in one queued step, so neither happens without the other; recent sessions pass
    // nullopt, which clears the name of the session before.
    const auto openSoon = [weak](std::optional<std::string> name, std::string file) {
        DispatcherQueue::main()->tryEnqueue([weak, name, file] {
            if (auto a = weak.lock()) {
                a->filmstrip.sessionName = name;
                a->filmstrip.openSession(file);
            }
        }, DispatcherQueuePriority::low);
    };

    recentMenu->clearItems();
    const auto history = SessionStore::history();
    for (const SessionEntry& e : history) {
        auto* item = new MenuFlyoutItem(shownDate(e.savedAt) + "  ·  " + L10n::tr(e.title));
        item->onClick = [openSoon, file = e.url.string()] { openSoon(std::nullopt, file); };
        recentMenu->add(item);
    }
    // The placeholder is disabled, as there is nothing to open, and the Forget item is left out
    // with it.
    if (history.empty()) {
        auto* none = new MenuFlyoutItem(L10n::tr("No recent sessions"));
        none->setEnabled(false);
        recentMenu->add(none);
    } else {
        recentMenu->add(new MenuFlyoutSeparator);
        auto* forget = new MenuFlyoutItem(L10n::tr("Forget These Sessions…"));
        forget->onClick = [this] {
            app->ask({"Forget the recent sessions?",
                      "The list under Open Recent Session is cleared. Your repairs stay with the images, and saved "
                      "sessions are not touched.",
                      {"Forget Sessions", "Cancel"}},
                     [this](const std::shared_ptr<App>&, int chosen) {
                         if (chosen != 0) return;
                         // The history is read again at the answer, so sessions stored after the
                         // menu was built are forgotten too.
                         for (const SessionEntry& e : SessionStore::history()) SessionStore::remove(e);
                         refreshSessionMenus();
                     });
        };
        recentMenu->add(forget);
    }

    savedMenu->clearItems();
    const auto saved = SessionStore::saved();
    for (const SessionEntry& e : saved) {
        auto* item = new MenuFlyoutItem(L10n::tr(e.title + "  ·  " + std::to_string(e.count) + " image" + (e.count == 1 ? "" : "s")));
        item->onClick = [openSoon, title = e.title, file = e.url.string()] { openSoon(title, file); };
        savedMenu->add(item);
    }
    if (saved.empty()) {
        auto* none = new MenuFlyoutItem(L10n::tr("No saved sessions"));
        none->setEnabled(false);
        savedMenu->add(none);
    } else {
        savedMenu->add(new MenuFlyoutSeparator);
        auto* remove = new MenuFlyoutSubItem(L10n::tr("Delete a Saved Session"));
        for (const SessionEntry& e : saved) {
            auto* item = new MenuFlyoutItem(e.title);
            // The entry is copied into the handlers because the list it comes from ends with this
            // method, while the question is answered later.
            item->onClick = [this, e] {
                app->ask({"Delete “" + e.title + "”?", "The saved session is removed. Your repairs stay with the images.",
                          {"Delete", "Cancel"}},
                         [this, e](const std::shared_ptr<App>& a, int chosen) {
                             if (chosen != 0) return;
                             SessionStore::remove(e);
                             if (a->filmstrip.sessionName == e.title) a->filmstrip.sessionName.reset();
                             refreshSessionMenus();
                         });
            };
            remove->add(item);
        }
        savedMenu->addSubmenu(remove);
    }
}

// Opens a small form at the status line. Save trims the name, asks before replacing a stored
// session and hands over to store, which closes the flyout only on success.
void MainWindow::showSaveSessionAs() {
    if (!status) return;
    auto* flyout = new Flyout;
    // Qt's setParent with a parent alone resets the window flags, which would turn the popup into
    // a plain child widget; passing its own flags back keeps it a window.
    flyout->setParent(status->asWidget(), flyout->windowFlags());
    auto* stack = new StackPanel(UI::Orientation::vertical, 8);
    stack->setWidth(320);
    auto* title = sheetText(L10n::tr("Save Session As"), 13, Pal::text, 600, false);
    auto* note = sheetText(L10n::tr("A named session keeps its images, their settings and your repairs until you delete "
                                    "it. File > Open Saved Session brings it back."),
                           10.5, Pal::secondary);
    auto* name = new TextBox;
    name->setFontSize(12);
    // The suggestion is the folder of the first image: /scans/roll12/a.tif gives roll12. The strip
    // must hold at least one image by now.
    name->setText(std::filesystem::path(app->filmstrip.strip.front().path).parent_path().filename().string());
    trackTyping(name);
    auto* result = sheetText("", 10.5, Pal::secondary);
    std::weak_ptr<App> weak = app;
    QPointer<Flyout> shown = flyout;
    QPointer<TextBlock> said = result;
    // An empty string from storeSessionAs means success; any text is an error, shown under the
    // field with the flyout left open for another try. The flyout may be gone when a question is
    // answered, hence the QPointers.
    const auto store = [weak, shown, said](const std::string& typed) {
        auto a = weak.lock();
        if (!a) return;
        const std::string error = a->filmstrip.storeSessionAs(typed);
        if (!error.empty()) {
            if (said) said->setText(L10n::tr(error));  // l10n: marked
            return;
        }
        if (shown) shown->hide();
    };
    auto* save = builder->panelButton("Save", true, std::nullopt, [weak, name, said, store] {
        auto a = weak.lock();
        if (!a) return;
        // Blanks are cut from both ends only: "  Roll 12 " becomes "Roll 12", and a name of
        // nothing but spaces becomes empty and is turned away below.
        std::string typed = name->text();
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!typed.empty() && blank(typed.front())) typed.erase(typed.begin());
        while (!typed.empty() && blank(typed.back())) typed.pop_back();
        if (typed.empty()) {
            if (said) said->setText(L10n::tr("Type a name first."));
            return;
        }
        std::error_code ec;
        // Looks for the file this name would be stored under before anything is written. If the
        // check itself fails, exists returns false and the session is stored without a question.
        if (std::filesystem::exists(SessionStore::savedURL(typed), ec)) {
            a->ask({"Replace “" + SessionStore::slug(typed) + "”?", "A saved session has that name. Saving replaces it.",
                    {"Replace", "Cancel"}},
                   [store, typed](const std::shared_ptr<App>&, int chosen) {
                       if (chosen == 0) store(typed);
                   });
        } else {
            store(typed);
        }
    });
    for (Element* e : std::vector<Element*>{title, note, name, result, save}) stack->add(e);
    flyout->setContent(stack);
    flyout->showAt(status);
    name->focus();
}
