#pragma once

// Small pictures, documents and an application object for the document tests.

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "App/App/App.h"
#include "../SettleSaves.h"
#include "App/PictureModel/PortableImage.h"
#include "Platform/Base/ThreadSanitizer.h"
#include "Platform/Dispatch/Dispatch.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace DocumentFixtures {

// A w x h picture with a gentle gradient, 16-bit copy when asked.
inline PortableImage picture(int64_t w, int64_t h, bool deep = false) {
    PortableImage p;
    p.width = w;
    p.height = h;
    p.rgba.assign(size_t(w * h * 4), 255);
    if (deep) p.rgba16.emplace(size_t(w * h * 4), uint16_t(65535));
    for (int64_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) {
            const uint8_t v = uint8_t((i * 7 + c * 40) % 200 + 20);
            p.rgba[size_t(4 * i + c)] = v;
            if (deep) (*p.rgba16)[size_t(4 * i + c)] = uint16_t(v * 257 + c);
        }
    return p;
}

// Writes `picture(w, h, deep)` as a scan file: PNG or JPEG by the extension, else TIFF.
inline void writeScanFile(const std::string& path, int64_t w, int64_t h, bool deep) {
    const auto p = picture(w, h, deep);
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".png") PortableImage::writePNG(path, w, h, p.rgba, p.rgba16, std::nullopt);
    else if (ext == ".jpg") PortableImage::writeJPEG(path, w, h, p.rgba, std::nullopt);
    else PortableImage::writeTIFF(path, w, h, p.rgba, p.rgba16, std::nullopt, false);
}

// A saved repair of a w x h scan setting pixel `index` to `v` (16-bit entries when deep).
inline void saveRepair(const std::string& path, int64_t w, int64_t h, int64_t index, uint16_t v, bool deep = false) {
    RepairPixelPatch patch;
    if (deep) patch.p16.push_back({index, v, v, v});
    else patch.p8.push_back({index, uint8_t(v), uint8_t(v), uint8_t(v)});
    SavedEdits::writePayload(path, "repair", EditsPayload::encodePatch(patch, deep, w, h));
}

// Runs the window's queue until `done` holds (or 30 seconds pass; five times that under the
// thread sanitizer, whose work runs that much slower).
inline bool drainUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(QUENBY_THREAD_SANITIZER ? 150 : 30);
    while (std::chrono::steady_clock::now() < end) {
        Dispatch::drainMain();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Dispatch::drainMain();
    return done();
}

// Paints pixel p of the document's working pictures (both depths) to `v`.
inline void paint(Document& d, int64_t p, uint8_t v) {
    auto& rgba = d.rgba.edit();
    for (int c = 0; c < 3; ++c) rgba[size_t(4 * p + c)] = v;
    if (d.rgba16) {
        auto& rgba16 = d.rgba16.edit();
        for (int c = 0; c < 3; ++c) rgba16[size_t(4 * p + c)] = uint16_t(v * 257);
    }
}

// A host that writes down what the application showed and asked, answers questions with
// `answer` (none: leaves them open in `pending`) and keeps timers until `fire` runs them.
struct Recorder {
    std::vector<std::string> said, notices, titles, messages, calls;
    std::optional<int> answer = 0;
    std::vector<std::function<void(int)>> pending;
    std::vector<std::pair<std::chrono::milliseconds, Dispatch::Block>> timers;
    std::map<std::string, int64_t> usage;
    App::ViewGeometry view;
    Orientation::FaceFinder finder;

    App::Host host() {
        App::Host h;
        h.status = [this](const std::string& text) { said.push_back(text); };
        h.notice = [this](const std::string& text) { notices.push_back(text); };
        h.ask = [this](const App::Question& q, std::function<void(int)> reply) {
            titles.push_back(q.title);
            messages.push_back(q.message);
            calls.push_back("ask:" + q.buttons.front());
            if (answer) reply(*answer);
            else pending.push_back(std::move(reply));
        };
        h.after = [this](std::chrono::milliseconds delay, Dispatch::Block block) {
            timers.emplace_back(delay, std::move(block));
        };
        h.bumpUsage = [this](const std::string& counter, int64_t by) { usage[counter] += by; };
        h.viewGeometry = [this] { return view; };
        h.faceFinder = [this] { return finder; };
        const auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        h.refreshMenus = note("refreshMenus");
        h.show = note("show");
        h.saveSession = note("saveSession");
        h.rebuildStrip = note("rebuildStrip");
        h.fetchThumbs = note("fetchThumbs");
        h.drawSkipRings = note("drawSkipRings");
        h.refreshBeforeChip = note("refreshBeforeChip");
        h.zoomFit = note("zoomFit");
        h.changeView = [this](std::optional<double>, std::optional<double>, std::optional<double>) {
            calls.push_back("changeView");
        };
        h.styleGridCells = note("styleGridCells");
        h.syncToneSliders = note("syncToneSliders");
        h.refreshExportButton = note("refreshExportButton");
        h.refreshSelectionCount = note("refreshSelectionCount");
        h.recycle = [this](const std::filesystem::path& file) {
            calls.push_back("recycle:" + file.filename().string());
            return false;
        };
        h.showRegion = [this](const Bounds&) { calls.push_back("showRegion"); };
        h.fillGridCell = [this](const std::string& path) { calls.push_back("cell:" + path); };
        h.opened = [this](const std::string& path, const std::optional<std::string>&) { calls.push_back("opened:" + path); };
        h.openFailed = [this](const std::string& path, const std::string&) { calls.push_back("openFailed:" + path); };
        return h;
    }

    // Runs the timers set so far (and not those they set).
    void fire() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& [delay, block] : due) block();
    }
    bool called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }
    std::string last() const { return said.empty() ? std::string() : said.back(); }
};

inline StripEntry entryFor(const std::string& path) {
    StripEntry e;
    e.path = path;
    return e;
}

}  // namespace DocumentFixtures
