// Small commands that the menus, keys and buttons of the shell call on behalf of the workflows
// built on top of it: the filmstrip's place, web pages, the Hot Folder window and the developer
// crop.

#include <algorithm>
#include <filesystem>

#include "App/App/App.h"
#include "App/HotFolder/HotWindowModel.h"
#include "App/Services/Services.h"
#include "Platform/Base/Paths.h"
#include "NativeShim/System.h"

namespace fs = std::filesystem;

// ---- the view ----

void App::setFilmstripPosition(const std::string& position) {
    prefs.filmstripPosition = position;
    prefs.save();
    if (host.filmstripMoved) host.filmstripMoved();
}

void App::openWebPage(const std::string& path) {
    const std::string url = path == "community" ? Services::communityURL() : Services::website() + path;
    qb_open_url(url.c_str());
}


// ---- the hot folder ----

void App::showHotFolderWindow() {
    if (HotWindow::openWindow) HotWindow::openWindow();
}

void App::developerCrop(bool thenBrush) {
    if (!doc) return;
    doc->crop = CropRect{0.2 * double(doc->w), 0.2 * double(doc->h), 0.6 * double(doc->w), 0.6 * double(doc->h), std::nullopt};
    setTool(Tool::crop);
    if (thenBrush) setTool(Tool::brush);
    drawCrop();
}
