// Files of the filmstrip that are there but cannot be read: a file that is not an image, a
// picture cut short, an empty file. Kept, each would stay a grey cell, be read again by every
// thumbnail pass and Detect All, and say its error at every visit; so it leaves the list (and
// the session) as soon as a read of it fails, and one notice names every file that went in the
// same moment. A file that is not there at all keeps its entry: that is the missing-files flow.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "App/App/App.h"
#include "App/Shell/PlainReason.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

void App::takeOutUnreadable(const std::string& path, const std::string& reason) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    if (doc && doc->path == path) return;  // it was read after all
    std::vector<StripEntry>& strip = filmstrip.strip;
    const auto found = std::find_if(strip.begin(), strip.end(), [&](const StripEntry& e) { return e.path == path; });
    if (found == strip.end()) return;  // already taken out (its thumbnail and its read both failed)
    const std::string name = fs::path(path).filename().string();
    dlog("open: " + name + " cannot be read (" + reason + "); taken out of the filmstrip");
    filmstrip.strip.erase(found);
    const auto before = filmstrip.selection;
    filmstrip.selection.erase(path);
    filmstrip.refreshSelection(before);
    thumbs.erase(path);
    if (gridAnchor == path) gridAnchor.reset();
    filmstrip.saveSession();
    if (host.rebuildStrip) host.rebuildStrip();
    unreadableTaken.emplace_back(name, reason);
    if (unreadableNoticeQueued) return;
    unreadableNoticeQueued = true;
    tellUnreadable();
}

void App::tellUnreadable() {
    // The thumbnails of a dropped roll fail one after another: the notice waits for the pass to
    // end, and names every file it took out.
    std::weak_ptr<App> weak = weak_from_this();
    const auto tell = [weak] {
        auto app = weak.lock();
        if (!app) return;
        if (app->fetchingThumbs) {
            app->tellUnreadable();
            return;
        }
        app->unreadableNoticeQueued = false;
        const auto taken = std::exchange(app->unreadableTaken, {});
        if (taken.empty()) return;
        if (taken.size() == 1) {
            // The loader's words name the file; the plain reason, when there is one, says why.
            const auto& [name, reason] = taken[0];
            const std::string plain = PlainReason::of(reason);
            app->notice("Couldn't open " + (plain.empty() ? reason : name + ": " + plain) +
                        ". It was taken out of the filmstrip.");
            return;
        }
        std::string names;
        for (size_t i = 0; i < taken.size(); ++i) names += (i ? ", " : "") + taken[i].first;
        app->notice(Text::format("Couldn't open %lld files, so they were taken out of the filmstrip: %s.",
                                 (long long)taken.size(), names.c_str()));
    };
    if (host.after) host.after(std::chrono::milliseconds(300), tell);
    else post(tell);
}
