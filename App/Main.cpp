// Quenby's entry point. Until the main window exists this is a command-line front: it names the
// scans it was given.

#include <cstdio>
#include <filesystem>
#include <string>

#include "QuenbyEngine/Base/Log/DebugLog.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: quenby <scan>...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::path path(argv[i]);
        if (!std::filesystem::is_regular_file(path, ec)) {
            std::fprintf(stderr, "%s: no such file\n", argv[i]);
            ++failures;
            continue;
        }
        std::printf("%s: %llu bytes\n", argv[i], static_cast<unsigned long long>(std::filesystem::file_size(path, ec)));
        dlog("launch: given " + path.string());
    }
    return failures == 0 ? 0 : 1;
}
