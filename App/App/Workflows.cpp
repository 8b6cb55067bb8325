// Commands that the menus, keys and buttons of the shell call on behalf of the workflows built
// on top of it (opening and runs, canvas editing, viewer and tone, filmstrip and sessions,
// export, round trips, settings, support). Each workflow replaces its own here; until then a
// command says so in the log and does nothing. Opening is the exception: a scan opens through
// the picture loader on a background queue, so that the window works from the first launch.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/Services/Services.h"
#include "Platform/Base/Paths.h"
#include "NativeShim/System.h"
#include "Platform/Updater/Updater.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

void waiting(const char* command) { dlog(std::string("pending: ") + command + " waits for its workflow"); }

bool isScanName(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* known : {".tif", ".tiff", ".jpg", ".jpeg", ".png", ".dng"})
        if (ext == known) return true;
    return false;
}

std::vector<std::string> dialogLines(const char* text) {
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

}  // namespace

// ---- opening ----

std::vector<std::string> App::scans(const std::vector<std::string>& paths) {
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<std::string> inside;
            for (const auto& item : fs::directory_iterator(path, ec)) {
                std::error_code typeError;
                if (item.is_regular_file(typeError) && isScanName(item.path()) &&
                    item.path().filename().string().front() != '.') {
                    inside.push_back(item.path().string());
                }
            }
            std::sort(inside.begin(), inside.end());
            found.insert(found.end(), inside.begin(), inside.end());
        } else if (isScanName(path)) {
            found.push_back(path);
        }
    }
    return found;
}

void App::openPaths(const std::vector<std::string>& paths, bool) {
    std::vector<std::string> absolute;
    for (const std::string& path : paths) absolute.push_back(Paths::canonical(path).string());
    for (const std::string& path : absolute) {
        if (entry(path)) continue;
        StripEntry fresh;
        fresh.path = path;
        strip.push_back(fresh);
    }
    if (absolute.empty()) return;
    noteLeaving();
    const std::string first = absolute.front();
    loadingPath = first;
    const int64_t serial = ++loadingSerial;
    refresh(View::loading);
    std::weak_ptr<App> weak = weak_from_this();
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, first, serial] {
        std::optional<PortableImage> picture;
        std::string error;
        try {
            picture = PortableImage::load(first, true);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        auto app = weak.lock();
        if (!app) return;
        auto shared = std::make_shared<std::optional<PortableImage>>(std::move(picture));
        app->post([weak, first, serial, shared, error] {
            auto app = weak.lock();
            if (!app || app->loadingSerial != serial) return;
            app->loadingPath.reset();
            app->refresh(View::loading);
            if (*shared) app->applyLoad(first, std::move(**shared));
            else app->applyLoadFailure(first, error);
        });
    });
}

void App::openDialog() {
    std::vector<char> buffer(1 << 16);
    if (!qb_open_dialog(buffer.data(), int(buffer.size()))) return;
    openPaths(dialogLines(buffer.data()), false);
}

void App::openFolderDialog() {
    if (busy) return;
    std::vector<char> buffer(4096);
    if (!qb_pick_folder("Open a folder of scans", nullptr, buffer.data(), int(buffer.size()))) return;
    const std::vector<std::string> found = scans({buffer.data()});
    if (!found.empty()) openPaths(found, false);
}

// ---- the view ----

void App::zoomFit() {
    if (host.zoomFit) host.zoomFit();
}
void App::zoomTo(double factor) {
    if (host.zoomTo) host.zoomTo(factor);
}
void App::zoomStep(bool up) {
    if (host.zoomStep) host.zoomStep(up);
}

void App::setStraightenLine(bool) {
    setTool(Tool::crop);
    waiting("setStraightenLine");
}

void App::setFilmstripPosition(const std::string& position) {
    prefs.filmstripPosition = position;
    prefs.save();
    waiting("setFilmstripPosition");
}

void App::openWebPage(const std::string& path) {
    const std::string url = path == "community" ? Services::communityURL() : Services::website() + path;
    qb_open_url(url.c_str());
}

void App::checkAppUpdatesNow() { qb_update_check(); }

// ---- round trips ----

bool App::canSaveAndReturn() const { return barReturns() && !returning && !busy; }
bool App::canCancelRoundTrip() const { return !handedOver.empty(); }

// ---- waiting for their workflows ----

void App::newSession() { waiting("newSession"); }
void App::saveSessionAs() { waiting("saveSessionAs"); }
void App::showSessionBrowser() { waiting("showSessionBrowser"); }
void App::openSession(const std::string&) { waiting("openSession"); }
void App::saveSession() { waiting("saveSession"); }
void App::openSettings(const std::optional<std::string>&) { waiting("openSettings"); }
void App::undo() { waiting("undo"); }
void App::redo() { waiting("redo"); }
void App::runDetect(bool) { waiting("runDetect"); }
void App::detectAll(bool) { waiting("detectAll"); }
void App::runRepair() { waiting("runRepair"); }
void App::repairAll() { waiting("repairAll"); }
void App::saveAndReturn() { waiting("saveAndReturn"); }
void App::cancelRoundTrip() { waiting("cancelRoundTrip"); }
void App::showSyncSettings() { waiting("showSyncSettings"); }
void App::setGrid(bool) { waiting("setGrid"); }
void App::rotateSelection(int64_t) { waiting("rotateSelection"); }
void App::removeFromList(const std::vector<std::string>&) { waiting("removeFromList"); }
void App::clearBrushEdits() { waiting("clearBrushEdits"); }
void App::resetSkippedAnswers() { waiting("resetSkippedAnswers"); }
void App::stepStrip(int) { waiting("stepStrip"); }
void App::stepSelection(int, bool) { waiting("stepSelection"); }
void App::arrangeTone() { waiting("arrangeTone"); }
void App::showHelp() { waiting("showHelp"); }
void App::openSampleScan(bool) { waiting("openSampleScan"); }
void App::showFeedback() { waiting("showFeedback"); }
void App::collectDiagnostics() { waiting("collectDiagnostics"); }
void App::dropLassoLoop() { waiting("dropLassoLoop"); }
void App::cancelLasso() { waiting("cancelLasso"); }
void App::setFineOverride(bool) { waiting("setFineOverride"); }
void App::sensitivityMoved(double) { waiting("sensitivityMoved"); }
void App::cancelHeals() { waiting("cancelHeals"); }
void App::tourBack() { waiting("tourBack"); }
void App::tourAdvance() { waiting("tourAdvance"); }
bool App::tourReturnKey() { return false; }
void App::tourEnter(int64_t) { waiting("tourEnter"); }
void App::showTourIfFirstRun() { waiting("showTourIfFirstRun"); }
void App::showHotFolderWindow() { waiting("showHotFolderWindow"); }
void App::warmModels() { waiting("warmModels"); }

void App::developerCrop(bool thenBrush) {
    if (!doc) return;
    doc->crop = CropRect{0.2 * double(doc->w), 0.2 * double(doc->h), 0.6 * double(doc->w), 0.6 * double(doc->h), std::nullopt};
    setTool(Tool::crop);
    if (thenBrush) setTool(Tool::brush);
    refresh(View::crop);
}
bool App::gridKey(const Key&) { return false; }
