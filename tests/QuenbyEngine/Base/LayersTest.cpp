// The layers below the application stay free of Qt and of the application: no source under
// QuenbyEngine, NativeShim or Platform includes a Qt header, an App header or a header of the Qt
// layers (Platform/UI; Platform/Updater and NativeShim/System, which are built as Qt libraries of
// their own). The link side of the same rule is checked when the build is configured
// (CMakeLists.txt).

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = QUENBY_SOURCE_DIR;

// Folders that may use Qt: they build into libraries that link it, apart from the engine's.
bool qtLayer(const std::string& relative) {
    for (const char* folder : {"Platform/UI/", "Platform/Updater/", "NativeShim/System/"})
        if (relative.rfind(folder, 0) == 0) return true;
    return false;
}

// Why `header` (as written between the brackets or quotes) must not be included, or "".
std::string forbidden(const std::string& header) {
    static const std::regex qt(R"(^(Qt[A-Za-z]*(/.*)?|Q[A-Z][A-Za-z0-9]*|q[a-z0-9_]+\.h)$)");
    if (header.rfind("App/", 0) == 0) return "an application header";
    if (qtLayer(header)) return "a header of the Qt layers";
    if (std::regex_match(header, qt)) return "a Qt header";
    return "";
}

std::vector<std::string> violations() {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<std::string> found;
    for (const char* top : {"QuenbyEngine", "NativeShim", "Platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
            const std::string relative = fs::relative(entry.path(), kRoot).generic_string();
            if (qtLayer(relative)) continue;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                if (const std::string why = forbidden(m[1].str()); !why.empty())
                    found.push_back(relative + ":" + std::to_string(number) + ": includes " + why + " (" + m[1].str() +
                                    ")");
            }
        }
    }
    return found;
}

}  // namespace

TEST(Layers, HeadersTheRuleForbids) {
    struct Case {
        const char* header;
        bool forbidden;
    };
    const Case cases[] = {
        {"QString", true},          {"QtCore/QString", true},    {"QtWidgets", true},
        {"qglobal.h", true},        {"App/Pipeline/Pipeline.h", true}, {"Platform/UI/Grid.h", true},
        {"Platform/Updater/Updater.h", true}, {"NativeShim/System/Common.h", true},
        {"NativeShim/System.h", false},       {"QuenbyEngine/Inpainter/Inpainter.h", false},
        {"Platform/Switches/Switches.h", false}, {"queue", false}, {"nlohmann/json.hpp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!forbidden(c.header).empty(), c.forbidden) << c.header;
}

TEST(Layers, EngineShimAndPlatformIncludeNoQtNorApplication) {
    const std::vector<std::string> found = violations();
    std::string listed;
    for (const std::string& line : found) listed += "\n  " + line;
    EXPECT_TRUE(found.empty()) << "the layers below the application include what they must not:" << listed;
}
