// Filling in the filmstrip's thumbnails: one fetch at a time, in the background, each picture
// landing on the window's thread as soon as it is made.

#include <filesystem>

#include "App/App/App.h"
#include "App/Viewer/Thumbs.h"

void App::fetchThumbs() {
    if (fetchingThumbs) {
        // A thumbnail dropped during the pass (a reset) was perhaps already passed over: one
        // more pass follows this one.
        thumbsAgain = true;
        return;
    }
    thumbsAgain = false;
    std::vector<std::string> wanted;
    // Whether each file is there is asked on the worker: a thousand looks at the disk here
    // would hold the window up at every rebuild.
    for (const StripEntry& e : filmstrip.strip)
        if (!thumbs.contains(e.path)) wanted.push_back(e.path);
    if (wanted.empty()) return;
    fetchingThumbs = true;
    std::weak_ptr<App> weak = weak_from_this();
    const Thumbs::Sources sources = Thumbs::Sources::application();
    Dispatch::global(Dispatch::QoS::utility).async([weak, wanted = std::move(wanted), sources] {
        for (const std::string& path : wanted) {
            if (weak.expired()) return;
            std::error_code ignored;
            if (!std::filesystem::exists(path, ignored)) continue;
            std::string unreadable;
            auto t = Thumbs::loadThumb(path, sources, &unreadable);
            auto app = weak.lock();
            if (!app) return;
            if (!t) {
                // A file that holds no picture would only be read again by every later pass.
                if (!unreadable.empty())
                    app->post([weak, path, unreadable] {
                        if (auto a = weak.lock()) a->takeOutUnreadable(path, unreadable);
                    });
                continue;
            }
            app->post([weak, path, t = std::move(*t)]() mutable {
                if (auto app = weak.lock()) app->thumbLanded(path, std::move(t));
            });
        }
        if (auto app = weak.lock())
            app->post([weak] {
                auto app = weak.lock();
                if (!app) return;
                app->fetchingThumbs = false;
                if (app->thumbsAgain) app->fetchThumbs();
            });
    });
}

void App::thumbLanded(const std::string& path, Thumb t) {
    if (StripEntry* e = filmstrip.entry(path); e && !e->rotation) e->rotation = t.exifTurn;
    thumbs[path] = std::move(t);
    ++thumbGen[path];
    if (host.stripCellChanged) host.stripCellChanged(path);
    else if (host.rebuildStrip) host.rebuildStrip();
    if (gridOn && host.redrawGridCell) host.redrawGridCell(path);
}
