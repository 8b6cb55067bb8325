// Filling in the filmstrip's thumbnails: one fetch at a time, in the background, each picture
// landing on the window's thread as soon as it is made.

#include <filesystem>

#include "App/App/App.h"
#include "App/Viewer/Thumbs.h"

void App::fetchThumbs() {
    if (fetchingThumbs) return;
    std::vector<std::string> wanted;
    std::error_code ignored;
    for (const StripEntry& e : strip)
        if (!thumbs.contains(e.path) && std::filesystem::exists(e.path, ignored)) wanted.push_back(e.path);
    if (wanted.empty()) return;
    fetchingThumbs = true;
    std::weak_ptr<App> weak = weak_from_this();
    const Thumbs::Sources sources = Thumbs::Sources::application();
    Dispatch::global(Dispatch::QoS::utility).async([weak, wanted = std::move(wanted), sources] {
        for (const std::string& path : wanted) {
            if (weak.expired()) return;
            auto t = Thumbs::loadThumb(path, sources);
            if (!t) continue;
            auto app = weak.lock();
            if (!app) return;
            app->post([weak, path, t = std::move(*t)] {
                auto app = weak.lock();
                if (!app) return;
                app->thumbs[path] = t;
                ++app->thumbGen[path];
                if (StripEntry* e = app->entry(path); e && !e->rotation) e->rotation = t.exifTurn;
                if (app->host.rebuildStrip) app->host.rebuildStrip();
                if (app->gridOn && app->host.redrawGridCell) app->host.redrawGridCell(path);
            });
        }
        if (auto app = weak.lock())
            app->post([weak] {
                if (auto app = weak.lock()) app->fetchingThumbs = false;
            });
    });
}
