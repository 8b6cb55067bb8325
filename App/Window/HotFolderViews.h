#pragma once

// The hot folder's views in the main window and the Hot Folder window: the controls that later
// refreshes reach, the window's own state, and the caches of its pictures. Window thread only
// (the caches make their pictures on a background queue and land them here).

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/HotFolder/HotFolder.h"
#include "App/HotFolder/HotWindowModel.h"
#include "App/Controls/Controls.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Menus.h"
#include "Platform/UI/Panels.h"
#include "Platform/UI/Text.h"
#include "Platform/UI/Window.h"

// A picture of the file at most `side` pixels on its longer side; none when it cannot be read.
std::optional<Thumb> hotPreviewOf(const std::string& path, int64_t side);

class MainWindow;
// The "Folders to Watch" sheet over the Hot Folder window (the main window when it is closed);
// nothing without an In folder. Done stores the choice at once.
void showWatchFolders(MainWindow& main);
// The card's chips (failed, need review, repairs skipped) from the hot folder's lists; held back
// while a chip's file list is open.
void refreshHotChips(MainWindow& main);

// Previews made off the window's thread. A file that could not be read is not asked again until
// it changes; the caches are bounded.
class PreviewCache {
public:
    explicit PreviewCache(int64_t side, size_t cap) : side_(side), cap_(cap) {}
    std::optional<Thumb> get(const std::string& path) {
        const auto it = cache_.find(path);
        if (it == cache_.end() || it->second.first != HotFolder::fingerprint(path)) return std::nullopt;
        return it->second.second;
    }
    // Whether this version of the file could not be read.
    bool failed(const std::string& path) const {
        const auto it = failed_.find(path);
        return it != failed_.end() && it->second == HotFolder::fingerprint(path);
    }
    // Starts making the preview unless it is there, being made or failed for this version.
    void load(const std::string& path, std::function<void()> ready) {
        const auto version = HotFolder::fingerprint(path);
        if (get(path) || loading_.count(path)) return;
        if (const auto failed = failed_.find(path); failed != failed_.end() && failed->second == version) return;
        loading_.insert(path);
        if (cache_.size() >= cap_) cache_.clear();
        std::weak_ptr<bool> alive = alive_;
        const int64_t side = side_;
        Dispatch::global(Dispatch::QoS::utility).async([this, alive, path, version, side, ready = std::move(ready)] {
            auto made = hotPreviewOf(path, side);
            Dispatch::main().async([this, alive, path, version, made = std::move(made), ready] {
                if (!alive.lock()) return;
                loading_.erase(path);
                if (made) cache_[path] = {version, *made};
                else failed_[path] = version;
                if (failed_.size() > 1000) failed_.clear();
                ready();
            });
        });
    }

private:
    int64_t side_;
    size_t cap_;
    std::map<std::string, std::pair<std::optional<std::string>, Thumb>> cache_;
    std::set<std::string> loading_;
    std::map<std::string, std::optional<std::string>> failed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};


struct HotViews {
    // ---- the card ----
    QPointer<UI::TextBlock> summary, status, headerNote;
    QPointer<UI::Button> start;
    QPointer<UI::StackPanel> chips;
    bool cardOpen = false;
    bool chipWired = false;
    QPointer<UI::Flyout> chipFlyout;   // a chip's file list while it is open
    bool chipsRefreshPending = false;  // the chips changed while the list was open

    // ---- the window ----
    std::unique_ptr<UI::Window> window;
    QPointer<UI::TextBlock> watchLabel;  // the watch row's summary
    QPointer<UI::Grid> watchRow;
    QPointer<UI::Grid> root;
    std::vector<std::function<void(bool)>> locks;
    std::function<void()> refreshWindow;
    int tab = 0;
    HotWindow::Pick pick;
    QPointer<UI::Ellipse> dot;
    QPointer<UI::TextBlock> title, badgeText, folders, waitingLine;
    QPointer<UI::Border> badge;
    QPointer<UI::StackPanel> counters;
    QPointer<UI::Button> pause, startButton;
    QPointer<UI::TextBlock> caption, nameText, outcomeText, overlayTitle, overlayText, skipText, note;
    QPointer<UI::Image> image;
    QPointer<UI::StackPanel> overlay, viewTabsRow;
    QPointer<UI::Grid> skipRow;
    QPointer<UI::Button> showLatest, showInQuenby, next;
    std::vector<QPointer<UI::Button>> viewTabs;
    QPointer<UI::StackPanel> tabBar, rows;
    QPointer<UI::ScrollViewer> rowScroll;
    bool refocus = false;  // the pick moved: the next list build scrolls the picked row into view
    QPointer<UI::TextBlock> listNote;
    QPointer<UI::Button> openAll, reviewMarks, reveal, clearList;
    std::string listKey;
    std::vector<std::string> rowKeys, tabFiles;
    std::optional<std::pair<std::string, std::vector<int64_t>>> skipTarget;
    std::optional<std::string> reviewTarget;
    std::unique_ptr<UI::MenuFlyout> rowMenu;  // the last row menu shown
    PreviewCache previews{1200, 60};
    PreviewCache rowPictures{72, 300};
};
