// The File menu's stored sessions: Open Recent Session with its Forget item, Open Saved Session
// with its Delete submenu. Rebuilt after every change to the store.

#include <QDateTime>
#include <QLocale>

#include "App/L10n/L10n.h"
#include "App/Strip/SessionStore.h"
#include "App/Window/MainWindow.h"

using namespace UI;

namespace {

std::string shownDate(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    const QLocale locale;
    return (locale.toString(local.date(), QLocale::ShortFormat) + " " + locale.toString(local.time(), QLocale::ShortFormat))
        .toStdString();
}

}  // namespace

void MainWindow::refreshSessionMenus() {
    if (!recentMenu || !savedMenu) return;
    std::weak_ptr<App> weak = app;
    const auto openSoon = [weak](std::optional<std::string> name, std::string file) {
        DispatcherQueue::main()->tryEnqueue([weak, name, file] {
            if (auto a = weak.lock()) {
                a->sessionName = name;
                a->openSession(file);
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
            item->onClick = [this, e] {
                app->ask({"Delete “" + e.title + "”?", "The saved session is removed. Your repairs stay with the images.",
                          {"Delete", "Cancel"}},
                         [this, e](const std::shared_ptr<App>& a, int chosen) {
                             if (chosen != 0) return;
                             SessionStore::remove(e);
                             if (a->sessionName == e.title) a->sessionName.reset();
                             refreshSessionMenus();
                         });
            };
            remove->add(item);
        }
        savedMenu->addSubmenu(remove);
    }
}
