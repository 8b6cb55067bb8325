// One instance per user: a second launch finds the first, hands its paths over and exits; the
// first brings its window forward and receives them. Connections that are not ours are dropped.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <QWidget>

#include "NativeShim/System.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> received;

// The runtime folder every process of this test shares (children inherit the environment).
const fs::path& runtimeFolder() {
    static const fs::path folder = [] {
        const fs::path made = TestSupport::suiteHome() / "runtime";
        fs::create_directories(made);
        chmod(made.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
        return made;
    }();
    return folder;
}

TEST(SingleInstance, ASecondLaunchHandsItsPathsToTheFirstAndExits) {
    runtimeFolder();
    TestSupport::qtApp();
    ASSERT_EQ(qb_claim_single_instance(), 1);
    EXPECT_EQ(qb_claim_single_instance(), 1);  // asking again in the first instance changes nothing
    qb_set_instance_handler([](const char* text, void*) { received.emplace_back(text); }, nullptr);
    QWidget window;
    window.setWindowTitle("Quenby – Roll 12 (3 images)");
    window.showMinimized();
    TestSupport::pump();

    struct stat st {};
    ASSERT_EQ(stat((runtimeFolder() / "quenby-instance.socket").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Something that is not a hand-over is dropped and the first instance keeps listening.
    const int stranger = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (runtimeFolder() / "quenby-instance.socket").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(stranger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(stranger, "GET / HTTP/1.0\r\n\r\n", 18), 18);
    TestSupport::pump();
    close(stranger);

    const pid_t child = TestSupport::startChild("SingleInstanceChild.DISABLED_HandsOver");
    ASSERT_GT(child, 0);
    int status = -1;
    const bool done = TestSupport::pumpUntil([&] {
        if (status < 0 && waitpid(child, &status, WNOHANG) != child) status = -1;
        return status >= 0 && received.size() == 1;
    }, std::chrono::milliseconds(20000));
    ASSERT_TRUE(done);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received.front(), "/scans/roll 12/a.tif\n/scans/roll 12/b.tif");
    EXPECT_FALSE(window.isMinimized());  // brought forward
}

// Runs as a second launch, with the first instance's runtime folder in its environment.
TEST(SingleInstanceChild, DISABLED_HandsOver) {
    TestSupport::qtApp();
    ASSERT_EQ(qb_claim_single_instance(), 0);
    ASSERT_EQ(qb_hand_to_other("/scans/roll 12/a.tif\n/scans/roll 12/b.tif"), 1);
}

}  // namespace
