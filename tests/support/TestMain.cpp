// Every suite runs in its own temporary home with the debug log silenced, so tests never touch
// the user's folders or settings.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Dispatch/Idle.h"
#include "support/TestSupport.h"

extern char** environ;

// Under the leak checker: what the system's font library keeps until the process ends is not a
// leak of ours (every suite that draws text goes through it).
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    // Switches of the developer's own shell must not change what the tests see.
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry; ++entry) {
        std::string pair = *entry;
        if (pair.rfind("QUENBY_", 0) == 0 || pair.rfind("QBIMG_", 0) == 0) inherited.push_back(pair.substr(0, pair.find('=')));
    }
    for (const auto& key : inherited) unsetenv(key.c_str());
    const auto& home = TestSupport::suiteHome();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("QUENBY_DATA_DIR", (home / "data" / "Quenby").c_str(), 1);
    setenv("XCTestConfigurationFilePath", "", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Work a test left running (a heal, a detection) would read what the statics' destructors
    // free as the program ends.
    if (!Dispatch::waitUntilIdle(std::chrono::seconds(30)))
        std::fprintf(stderr, "test main: background work still running at exit\n");
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
