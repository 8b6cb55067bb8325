// The frame menu on a right press over a filmstrip or grid cell. It is filled at each opening
// for the image's state then; while it is open, strip rebuilds wait, so its cell stays.

#include "App/L10n/L10n.h"
#include "App/Window/MainWindow.h"

using namespace UI;

void MainWindow::showFrameMenu(const std::string& path, Element* target, QPointF position) {
    auto* flyout = new MenuFlyout;
    flyout->setStyleSheet(menuStyle());
    std::weak_ptr<App> weak = app;
    for (const App::FrameMenuItem& item : app->frameMenuItems(path)) {
        if (item.command == App::FrameCommand::separator) {
            flyout->add(new MenuFlyoutSeparator);
            continue;
        }
        auto* entry = new MenuFlyoutItem(L10n::tr(item.label));  // l10n: marked
        entry->onClick = [weak, path, command = item.command] {
            DispatcherQueue::main()->tryEnqueue([weak, path, command] {
                if (auto a = weak.lock()) a->runFrameCommand(path, command);
            }, DispatcherQueuePriority::low);
        };
        flyout->add(entry);
    }
    QObject::connect(flyout, &QMenu::aboutToHide, flyout, [this, weak, flyout] {
        flyout->deleteLater();
        auto a = weak.lock();
        if (!a) return;
        a->frameMenuOpen = false;
        if (!a->stripRebuildHeld) return;
        a->stripRebuildHeld = false;
        QPointer<StackPanel> alive = stripPanel;  // the window's: while it lives, so does the window
        DispatcherQueue::main()->tryEnqueue([this, weak, alive] {
            auto b = weak.lock();
            if (!b || !alive) return;
            if (b->frameMenuOpen) {
                b->stripRebuildHeld = true;
            } else if (b->gridOn) {
                if (b->doc) {
                    b->filmstrip.syncOpenBadges();
                    redrawGridCell(b->doc->path);
                }
            } else {
                rebuildStrip();
            }
        }, DispatcherQueuePriority::low);
    });
    app->frameMenuOpen = true;
    flyout->showAt(target, position);
}
