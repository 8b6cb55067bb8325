// Child processes: the parent's executable, programs run without a terminal under a time
// limit, and argument vectors that no shell reads.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "NativeShim/System.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

TEST(RunHidden, AnswersTheExitCodeAndRefusesWhatItCannotStart) {
    // The vector begins with the program's own name and ends with a null, as for exec.
    const char* fails[] = {"/bin/sh", "-c", "exit 3", nullptr};
    EXPECT_EQ(qb_run_hidden("/bin/sh", fails, 10000), 3);
    // Null stands for no arguments, and a limit of 0 does not make the run count as timed out.
    EXPECT_EQ(qb_run_hidden("/bin/true", nullptr, 0), 0);
    EXPECT_EQ(qb_run_hidden("/no/such/program", nullptr, 1000), -1);
    EXPECT_EQ(qb_run_hidden("sh", nullptr, 1000), -1);  // only absolute paths
    // The shell kills itself, as $$ is its own process id. A death by signal has an answer of its
    // own, apart from -1 for a failed start and -2 for a time-out.
    const char* killed[] = {"/bin/sh", "-c", "kill -TERM $$", nullptr};
    EXPECT_EQ(qb_run_hidden("/bin/sh", killed, 10000), -3);
}

TEST(RunHidden, ArgumentsReachTheProgramAsGivenWithoutAShell) {
    TestSupport::TempDir dir;
    // A shell would split this name at the semicolon, run the $(id) and expand the star. Passed on
    // unread, it is one odd file name.
    const std::string odd = (dir.path() / "a; touch pwned \"$(id)\" *").string();
    const char* argv[] = {"/usr/bin/touch", odd.c_str(), nullptr};
    ASSERT_EQ(qb_run_hidden("/usr/bin/touch", argv, 10000), 0);
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RunHidden, ATimeOutKillsTheChild) {
    TestSupport::TempDir dir;
    const std::string pidFile = (dir.path() / "pid").string();
    // exec lets sleep take over the shell's process, so the id in the file is that of the process
    // the time limit must end.
    const std::string script = "echo $$ > '" + pidFile + "'; exec sleep 30";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const auto t0 = steady_clock::now();
    EXPECT_EQ(qb_run_hidden("/bin/sh", argv, 300), -2);
    // Well below the 30 seconds of the sleep, so the call cannot have simply waited for it to
    // finish.
    EXPECT_LT(steady_clock::now() - t0, seconds(10));
    const pid_t child = pid_t(std::atol(TestSupport::readText(pidFile).c_str()));
    ASSERT_GT(child, 0);
    // Signal 0 only asks whether the process exists. A dead child that nobody had waited for would
    // still be found, so ESRCH shows that it was collected.
    EXPECT_EQ(kill(child, 0), -1);  // gone and collected
    EXPECT_EQ(errno, ESRCH);
}

TEST(ParentExe, AChildSeesThisProgramsFullPath) {
    TestSupport::TempDir dir;
    const std::string out = (dir.path() / "parent.txt").string();
    TestSupport::ScopedEnv env("SHIM_TEST_OUT", out);
    const pid_t child = TestSupport::startChild("ParentExeChild.DISABLED_WritesItsParent");
    ASSERT_GT(child, 0);
    ASSERT_EQ(TestSupport::waitChild(child), 0);
    // This process is the child's parent, so its own executable link gives the expected path.
    EXPECT_EQ(TestSupport::readText(out), fs::read_symlink("/proc/self/exe").string());
}

// The prefix keeps googletest from running this in a normal pass. It is the body of the child
// started above.
TEST(ParentExeChild, DISABLED_WritesItsParent) {
    TestSupport::writeText(std::getenv("SHIM_TEST_OUT"), qb_parent_exe());
}

TEST(OpenInExe, AProgramThatIsNotRunningStartsNothing) {
    EXPECT_EQ(qb_open_in_exe("no-such-program-here", "/tmp/x.tif"), 0);
    EXPECT_EQ(qb_bring_forward_exe("no-such-program-here"), 0);
}

TEST(Elevation, IsRunningAsRoot) { EXPECT_EQ(qb_is_elevated(), geteuid() == 0 ? 1 : 0); }

}  // namespace
