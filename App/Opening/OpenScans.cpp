// Every way scans are opened: a drop on the window, the Open and Open Folder dialogs, the
// command line and a later launch all end in `openPaths`, which adds the scans to the
// filmstrip and reads the first one at once. Stepping through the filmstrip reads too
// (`loadInBackground`). Every read runs on a worker, which also makes the document of the
// picture and lays its saved edits on it, so the window only puts it in place; a read carries a
// serial, and one that lands after the user moved on is passed over (its buffers freed on a
// worker).

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "NativeShim/System.h"
#include "Platform/Base/Format.h"
#include "Platform/Base/Paths.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/RenderMap/RenderMap.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t askAbove = 400;

std::vector<std::string> lines(const char* text) {
    std::vector<std::string> out;
    std::string line;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += *c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace


bool App::dragOver(const std::vector<std::string>& formats) {
    if (!dragFormatsLogged) {
        dragFormatsLogged = true;
        std::string carried;
        for (const std::string& format : formats) carried += (carried.empty() ? "" : ", ") + format;
        dlog("drag: over the window, carrying " + carried);
    }
    return std::find(formats.begin(), formats.end(), "text/uri-list") != formats.end();
}

void App::dropped(const std::vector<std::string>& items, const std::string& how) {
    dragFormatsLogged = false;
    const std::vector<std::string> found = scans(items);
    dlog("drop: " + std::to_string(items.size()) + " item(s), " + std::to_string(found.size()) + " scan(s)" + how);
    if (found.empty()) say("Nothing to open there: Quenby opens TIFF, JPEG, PNG, and raw DNG scans.");
    else if (busy) say("Finish or cancel the running operation first (Ctrl+.), then drop the scans again.");
    else openPaths(found, false);
}

void App::openPaths(const std::vector<std::string>& paths, bool confirmed) {
    if (paths.size() >= askAbove && !confirmed) {
        const std::string n = std::to_string(paths.size());
        ask(Question{"Open " + n + " images?", "That is a lot of images at once, and it may take a while. Open them all?",
                     {"Open " + n, "Cancel"}},
            [paths](const std::shared_ptr<App>& app, int answer) {
                if (answer == 0) app->openPaths(paths, true);
            });
        return;
    }
    std::vector<std::string> canonical;
    canonical.reserve(paths.size());
    for (const std::string& path : paths) canonical.push_back(SavedEdits::canonicalPath(path));
    if (canonical.empty()) return;
    // Opening the frames a host handed over keeps the round trip's session untouched; anything
    // else the user opens makes this a session of its own again.
    const bool ownFiles = std::any_of(canonical.begin(), canonical.end(),
                                      [this](const std::string& path) { return !exporter.handedOver.contains(path); });
    if (!persistSession && ownFiles) {
        persistSession = true;
        dlog("handoff: files opened that are not a round trip; the session is saved again from here");
    }
    for (const std::string& path : canonical) {
        if (filmstrip.entry(path)) continue;
        StripEntry fresh;
        fresh.path = path;
        filmstrip.strip.push_back(fresh);
    }
    // The first is read again even when it is open; off the window's thread, as every read.
    readOffThread(canonical.front(), {});
}

void App::loadInBackground(const std::string& raw, std::function<void()> then) {
    const std::string path = SavedEdits::canonicalPath(raw);
    if ((doc && doc->path == path) || loadingPath == path) {
        if (then) then();
        return;
    }
    readOffThread(path, std::move(then));
}

void App::readOffThread(const std::string& path, std::function<void()> then) {
    endLoading(true);
    const int64_t serial = ++loadingSerial;
    loadingPath = path;
    refresh(View::loading);
    say("Opening " + fs::path(path).filename().string() + "…");
    const auto start = std::chrono::steady_clock::now();
    undrawnRead = start;
    std::weak_ptr<App> weak = weak_from_this();
    // The window's queue is taken here; the read, and the document made of it, on a worker.
    // A reduced picture the read offers on the way is shown while this read is still wanted.
    std::function<void(PortableImage::Preview)> preview;
    if (Switches::flagNotOff("QUENBY_OPEN_PREVIEW"))
        preview = [weak, path, serial, start](PortableImage::Preview p) {
            auto app = weak.lock();
            if (!app) return;
            auto shared = std::make_shared<PortableImage::Preview>(std::move(p));
            app->post([weak, path, serial, start, shared] {
                if (auto a = weak.lock()) a->previewRead(path, serial, shared, start);
            });
        };
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, path, serial, start, then, preview,
                                                          clearOldRims = host.clearOldRims] {
        auto read = std::make_shared<ReadScan>();
        try {
            read->picture.emplace(PortableImage::load(path, true, preview));
            read->doc = documentOf(*read->picture, path);
            // Saves of this scan still on their way land first; then its saved edits are laid on
            // the document here, so that the window's thread only puts it in place.
            SavedEdits::settleEdits(path);
            SavedEdits::RestoredEdits restored;
            restored.stamp = SavedEdits::editsStamp(path);
            restored.summary = SavedEdits::restoreEdits(*read->doc, clearOldRims);
            read->restored = std::move(restored);
        } catch (const PortableImage::Unreadable& failure) {
            read->error = failure.what();
            read->unreadable = true;
        } catch (const std::exception& failure) {
            read->error = failure.what();
        }
        auto app = weak.lock();
        if (!app) return;
        app->post([weak, path, serial, start, then, read]() mutable {
            auto a = weak.lock();
            if (!a) return;
            const std::string name = fs::path(path).filename().string();
            if (a->loadingSerial == serial) {
                a->loadingPath.reset();
                a->refresh(View::loading);
                dlog(Text::format("open: %s read behind in %.1f s", name.c_str(), secondsSince(start)));
                if (read->doc)
                    a->applyLoad(path, std::move(*read->picture), std::move(read->doc), std::move(read->restored));
                else a->applyLoadFailure(path, read->error, read->unreadable);
                a->readPreview.reset();
            } else {
                if (read->picture && read->picture->rawCropFromRender) {
                    if (a->host.forgetHostLook) a->host.forgetHostLook(path);
                    RenderMap::forget(path);
                }
                dlog(Text::format("open: %s read in %.1f s, passed over", name.c_str(), secondsSince(start)));
                // A frame's buffers are given back on a worker.
                Dispatch::letGo(std::move(read));
            }
            if (then) then();
        });
    });
}

void App::previewRead(const std::string& path, int64_t serial, std::shared_ptr<PortableImage::Preview> preview,
                      std::chrono::steady_clock::time_point start) {
    if (loadingSerial != serial || loadingPath != path || !host.showReadPreview) return;
    auto shown = std::make_shared<ReadPreview>();
    shown->path = path;
    // Turned and cut as the document will open (its entry's turn and crop, else the EXIF turn).
    shown->rotation = exifRotation(preview->orientation);
    std::optional<CropRect> crop;
    if (const StripEntry* e = filmstrip.entry(path)) {
        if (e->rotation) shown->rotation = ((*e->rotation % 360) + 360) % 360;
        if (e->crop && e->crop->size() >= 4) crop = CropRect::fromNormalized(*e->crop, preview->width, preview->height);
    }
    shown->region = regionOf(preview->width, preview->height, shown->rotation, tool == Tool::crop ? std::nullopt : crop);
    shown->picture = std::move(*preview);
    readPreview = shown;
    host.showReadPreview(shown);
    dlog(Text::format("open: %s shown reduced (%lldx%lld, %lld of %lld rows) in %.2f s",
                      fs::path(path).filename().string().c_str(), (long long)shown->picture.w,
                      (long long)shown->picture.h, (long long)shown->picture.rows, (long long)shown->picture.height,
                      secondsSince(start)));
}

const App::ReadPreview* App::previewInView() const {
    return readPreview && (!doc || doc->path != readPreview->path) ? readPreview.get() : nullptr;
}

void App::endLoading(bool) {
    readPreview.reset();
    if (!loadingPath) return;
    ++loadingSerial;
    loadingPath.reset();
    refresh(View::loading);
}

void App::openDialog() {
    if (busy) return;
    std::vector<char> buffer(262144, 0);
    if (qb_open_dialog(buffer.data(), int(buffer.size())) == 1) {
        buffer.back() = 0;
        openPaths(lines(buffer.data()), false);
    } else {
        const unsigned long code = qb_dialog_error();
        if (code != 0) say(Text::format("The Open dialog failed (code 0x%04lX).", code));
        dlog("open: dialog returned nothing, code " + std::to_string(code));
    }
    if (host.focusMain) host.focusMain();
}

void App::openFolderDialog() {
    if (busy) return;
    std::vector<char> buffer(8192, 0);
    if (!qb_pick_folder(L10n::tr("Open a folder of scans").c_str(), nullptr, buffer.data(), int(buffer.size()))) return;
    buffer.back() = 0;
    const std::string folder = buffer.data();
    const std::vector<std::string> found = scans({folder});
    if (found.empty()) say("No scans in " + fs::path(folder).filename().string() + ".");
    else openPaths(found, false);
}

void App::acceptDropsWhenElevated() {
    // Run as root, the window takes the file manager's drops through its ordinary drop handler:
    // no rule keeps drops out of a raised process here, so there is nothing to hook or to warn of.
    if (qb_is_elevated() == 1) dlog("drop: running as root; drops arrive as usual");
}

void App::openSampleScan(bool startTour) {
    if (busy) {
        say("Finish or cancel the running operation first (Ctrl+.).");
        return;
    }
    const std::string path = Paths::canonical(Support::samplePath()).string();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        dlog("tour: SampleScan.jpg missing at " + path);
        say("The sample scan is missing from this install.");
        return;
    }
    if (!filmstrip.entry(path)) {
        StripEntry fresh;
        fresh.path = path;
        filmstrip.strip.push_back(fresh);
        if (host.rebuildStrip) host.rebuildStrip();
    }
    endLoading();
    noteLeaving();
    try {
        applyLoad(path, PortableImage::load(path, true));
    } catch (const std::exception& failure) {
        applyLoadFailure(path, failure.what());
    }
    if (startTour) support.startTour();
}
