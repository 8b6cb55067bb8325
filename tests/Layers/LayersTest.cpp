// The layer rules over what the sources include, one table for the whole tree:
// - below the application (QuenbyEngine, NativeShim, Platform) nothing includes Qt, an App header
//   or a header of the Qt layers (Platform/UI, NativeShim/System, built as Qt libraries of their own);
// - the engine works on buffers and includes nothing of the native shim; Platform lies beneath
//   the shim and includes none of it (its HTTP least of all: fetching is the features' work);
// - the application's state and logic (App outside its views) include no Qt, no Platform/UI and
//   no view header, so that every command runs headless;
// - the views are layered: App/Controls (the palette, the icon glyphs, the shared controls) below
//   App/Panels and App/Canvas, and those below App/Window.
// The link side of the same rules is checked when the build is configured (CMakeLists.txt).
// A new include that breaks a rule fails here with its file and line.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

bool under(const std::string& path, std::initializer_list<const char*> folders) {
    for (const char* folder : folders)
        if (path.rfind(folder, 0) == 0) return true;
    return false;
}

bool qtHeader(const std::string& header) {
    static const std::regex qt(R"(^(Qt[A-Za-z]*(/.*)?|Q[A-Z][A-Za-z0-9]*|q[a-z0-9_]+\.h)$)");
    return std::regex_match(header, qt);
}

const std::initializer_list<const char*> kViews = {"App/Window/", "App/Canvas/", "App/Panels/", "App/Controls/"};

// Includes a rule lets through, with the reason.
struct Allowed {
    const char* file;
    const char* header;
    const char* why;
};
const Allowed kAllowed[] = {
    // The appcast is RSS with namespaces; Qt Core's stream reader reads it (no widgets).
    {"App/Updater/Appcast.cpp", "QString", "the appcast's XML reader"},
    {"App/Updater/Appcast.cpp", "QXmlStreamReader", "the appcast's XML reader"},
    // The program's entry starts the window.
    {"App/Main.cpp", "App/Window/MainWindow.h", "the program's entry"},
};

// Why `file` (relative to the tree's root) must not include `header` (as written between the
// brackets or quotes), or "" when it may.
std::string broken(const std::string& file, const std::string& header) {
    for (const Allowed& a : kAllowed)
        if (file == a.file && header == a.header) return "";
    const bool qtLayer = under(file, {"Platform/UI/", "NativeShim/System/"});
    if (under(file, {"QuenbyEngine/", "NativeShim/", "Platform/"})) {
        if (under(header, {"App/"})) return "an application header below the application";
        if (!qtLayer) {
            if (under(header, {"Platform/UI/", "NativeShim/System/"})) return "a header of the Qt layers below the application";
            if (qtHeader(header)) return "a Qt header below the application";
        }
    }
    if (under(file, {"QuenbyEngine/"}) && under(header, {"NativeShim/"})) return "a native-shim header in the engine";
    if (under(file, {"Platform/"}) && under(header, {"NativeShim/"})) return "a native-shim header in Platform";
    if (under(file, {"App/"}) && !under(file, kViews)) {
        if (qtHeader(header)) return "a Qt header in the application's state and logic";
        if (under(header, {"Platform/UI/"})) return "an element-layer header in the application's state and logic";
        if (under(header, kViews)) return "a view header in the application's state and logic";
    }
    if (under(file, {"App/Controls/"}) && under(header, {"App/Window/", "App/Panels/", "App/Canvas/"}))
        return "a header above the shared controls";
    if (under(file, {"App/Panels/"}) && under(header, {"App/Window/", "App/Canvas/"})) return "a header above the panels";
    if (under(file, {"App/Canvas/"}) && under(header, {"App/Window/", "App/Panels/"})) return "a header above the canvas";
    return "";
}

// Every include under `root` that breaks a rule, as "file:line: includes <why> (header)".
std::vector<std::string> violations(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<std::string> found;
    for (const char* top : {"QuenbyEngine", "NativeShim", "Platform", "App"}) {
        if (!fs::exists(root / top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".in")) continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                if (const std::string why = broken(relative, m[1].str()); !why.empty())
                    found.push_back(relative + ":" + std::to_string(number) + ": includes " + why + " (" + m[1].str() + ")");
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

TEST(Layers, TheRulesOverFileAndHeader) {
    struct Case {
        const char* file;
        const char* header;
        bool broken;
    };
    const Case cases[] = {
        {"QuenbyEngine/Inpainter/Fill.cpp", "QString", true},
        {"QuenbyEngine/Inpainter/Fill.cpp", "QtCore/QString", true},
        {"NativeShim/Http/HttpClient.cpp", "qglobal.h", true},
        {"Platform/Files/SafeFile.cpp", "App/Pipeline/Pipeline.h", true},
        {"Platform/Base/Hosts.cpp", "Platform/UI/Grid.h", true},
        {"QuenbyEngine/Base/Tuning.cpp", "NativeShim/System/Common.h", true},
        {"QuenbyEngine/Base/Tuning.cpp", "NativeShim/ImageFiles.h", true},
        {"Platform/Crypto/Crypto.cpp", "NativeShim/Http.h", true},
        {"Platform/UI/Grid.cpp", "NativeShim/Http.h", true},
        {"Platform/UI/Grid.cpp", "App/App/App.h", true},
        {"App/Opening/OpenScans.cpp", "QWidget", true},
        {"App/Opening/OpenScans.cpp", "Platform/UI/Grid.h", true},
        {"App/Viewer/ToneRender.cpp", "App/Controls/Pal.h", true},
        {"App/HotFolder/Lanes.cpp", "App/Window/HotFolderViews.h", true},
        {"App/Panels/TonePanel.cpp", "App/Window/MainWindow.h", true},
        {"App/Canvas/PictureCanvas.cpp", "App/Panels/Bitmap.h", true},
        {"App/Controls/Controls.cpp", "App/Window/Sheets.h", true},
        {"App/Updater/UpdateBridge.cpp", "QString", true},
        {"QuenbyEngine/Inpainter/Fill.cpp", "Platform/Switches/Switches.h", false},
        {"NativeShim/System/Windows.cpp", "QWidget", false},
        {"Platform/UI/Grid.cpp", "QGridLayout", false},
        {"App/Opening/OpenScans.cpp", "NativeShim/System.h", false},
        {"App/Opening/OpenScans.cpp", "QuenbyEngine/Inpainter/Inpainter.h", false},
        {"App/Panels/TonePanel.cpp", "App/Controls/Pal.h", false},
        {"App/Window/Layout.cpp", "App/Panels/TonePanel.h", false},
        {"App/Window/Layout.cpp", "QWidget", false},
        {"App/Updater/Appcast.cpp", "QXmlStreamReader", false},
        {"App/Main.cpp", "App/Window/MainWindow.h", false},
        {"App/Opening/OpenScans.cpp", "queue", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!broken(c.file, c.header).empty(), c.broken) << c.file << " / " << c.header;
}

TEST(Layers, AnIncludeThatBreaksARuleIsFoundWithItsLine) {
    TestSupport::TempDir root;
    for (const char* folder : {"App/Opening", "App/Window", "QuenbyEngine"}) fs::create_directories(root / folder);
    TestSupport::writeText(root / "App/Opening/Open.cpp", "#include <vector>\n\n  #  include <QFileDialog>\n");
    TestSupport::writeText(root / "QuenbyEngine/Fill.h", "#pragma once\n#include \"NativeShim/Http.h\"\n");
    TestSupport::writeText(root / "App/Window/Fine.cpp", "#include <QWidget>\n#include \"App/Panels/Blocks.h\"\n");
    EXPECT_EQ(violations(root.path()),
              (std::vector<std::string>{
                  "App/Opening/Open.cpp:3: includes a Qt header in the application's state and logic (QFileDialog)",
                  "QuenbyEngine/Fill.h:2: includes a native-shim header in the engine (NativeShim/Http.h)"}));
}

TEST(Layers, TheTreeKeepsEveryRule) {
    const std::vector<std::string> found = violations(QUENBY_SOURCE_DIR);
    std::string listed;
    for (const std::string& line : found) listed += "\n  " + line;
    EXPECT_TRUE(found.empty()) << "includes that break the layer rules:" << listed;
}
