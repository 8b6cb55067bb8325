// Crash records: a process that dies of a fatal signal leaves one well-formed line in
// "last-crash.txt" (two when it was quitting), replacing an earlier record.

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "NativeShim/System.h"
#include "support/TestSupport.h"

namespace {

// The folder the crashing children write into. A death test's child runs this program again,
// so the parent's folder reaches it through the environment.
const std::filesystem::path& crashFolder() {
    static const std::filesystem::path folder = [] {
        if (const char* inherited = std::getenv("SHIM_CRASH_DIR")) return std::filesystem::path(inherited);
        const auto made = TestSupport::suiteHome() / "crash";
        std::filesystem::create_directories(made);
        setenv("SHIM_CRASH_DIR", made.c_str(), 1);
        return made;
    }();
    return folder;
}

class CrashRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void SetUp() override { crashFolder(); }

    // Dies of `sig` after installing the handler, without leaving a core file.
    static void crash(const std::string& folder, int sig, bool quitting) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        qb_install_crash_handler(folder.c_str());
        if (quitting) qb_mark_exiting();
        if (sig == SIGABRT) abort();
        raise(sig);
    }

    std::string record() { return TestSupport::readText(crashFolder() / "last-crash.txt"); }
    std::string folder() { return crashFolder().string(); }
};

const char* const kStamp = R"(^(\d{4})-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

TEST_F(CrashRecord, AFatalSignalLeavesOneLineWithTheTimeAndTheSignal) {
    const std::pair<int, const char*> cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
                                                 {SIGILL, "SIGILL"}};
    for (const auto& [sig, name] : cases) {
        EXPECT_EXIT(crash(folder(), sig, false), ::testing::KilledBySignal(sig), "");
        const std::string text = record();
        std::smatch match;
        const std::regex line(std::string(kStamp) + "signal " + std::to_string(sig) + " \\(" + name +
                              "\\) at 0x[0-9a-f]+\n$");
        EXPECT_TRUE(std::regex_match(text, match, line)) << name << ": [" << text << "]";
        const std::time_t now = std::time(nullptr);
        const int year = std::localtime(&now)->tm_year + 1900;
        if (!match.empty()) {
            EXPECT_NEAR(std::stoi(match[1]), year, 1);
        }
    }
}

TEST_F(CrashRecord, AnAbortSaysSoAndACrashWhileQuittingSaysItCameAtExit) {
    EXPECT_EXIT(crash(folder(), SIGABRT, false), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_TRUE(std::regex_match(record(), std::regex(std::string(kStamp) + R"(abort \(.+\)\n$)"))) << record();

    // The second crash replaces the first record.
    EXPECT_EXIT(crash(folder(), SIGSEGV, true), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(std::regex_match(
        record(), std::regex(std::string(kStamp) + R"(signal 11 \(SIGSEGV\) at 0x[0-9a-f]+\nat exit \(after the session was saved\)\n$)")))
        << record();
}

TEST_F(CrashRecord, AFolderThatCannotBeNamedIsRefused) {
    EXPECT_EQ(qb_install_crash_handler(""), 0);
    EXPECT_EQ(qb_install_crash_handler(std::string(5000, 'a').c_str()), 0);
}

TEST_F(CrashRecord, ExitNowEndsAtOnceWithTheCode) {
    EXPECT_EXIT(qb_exit_now(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
