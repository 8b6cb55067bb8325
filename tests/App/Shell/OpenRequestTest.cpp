// The open request of a later launch: absolute paths, requests that come within one poll all
// land, the host line, and the file taken whole.

#include <thread>

#include <gtest/gtest.h>

#include "App/Shell/OpenRequest.h"
#include "support/TestSupport.h"

using OpenRequest::Request;

// Launches hand over their paths by adding to one file in a folder, and a poll takes the whole
// file, turns it back into requests and leaves no file behind. The tests cover that round trip,
// the text form by itself, and threads that add while another takes. Tests that touch the disk own
// a temporary folder, so no request carries over between them.
TEST(OpenRequest, TwoLaunchesInOnePollBothLand) {
    TestSupport::TempDir folder;
    ASSERT_TRUE(OpenRequest::add(folder.path(), {"a.tif", "/abs/b.tif"}, std::nullopt, "/home/me/scans"));
    EXPECT_EQ(TestSupport::readText(OpenRequest::file(folder.path())), "/home/me/scans/a.tif\n/abs/b.tif");
    // The relative path resolves against the working directory, so ../c.tif from /home/me/scans
    // becomes /home/me/c.tif. The host differs from the first launch's, which keeps the two
    // requests apart.
    ASSERT_TRUE(OpenRequest::add(folder.path(), {"../c.tif"}, std::string("Lightroom"), "/home/me/scans"));
    const auto taken = OpenRequest::take(folder.path());
    EXPECT_EQ(taken, (std::vector<Request>{{std::nullopt, {"/home/me/scans/a.tif", "/abs/b.tif"}},
                                           {std::string("Lightroom"), {"/home/me/c.tif"}}}));
    EXPECT_FALSE(std::filesystem::exists(OpenRequest::file(folder.path())));
    EXPECT_TRUE(OpenRequest::take(folder.path()).empty());
}

TEST(OpenRequest, TheFileReadsAsTheHandOverFormat) {
    EXPECT_EQ(OpenRequest::text({std::string("Capture One"), {"/a.tif", "/b.tif"}}, false), "#host\tCapture One\n/a.tif\n/b.tif");
    // The format holds one path per line, so a name with a line break would read back as two
    // paths; it is left out.
    EXPECT_EQ(OpenRequest::text({std::nullopt, {"/a.tif", "/bad\nname.tif"}}, false), "/a.tif");
    // An empty host line ends Lightroom's section, so /c.tif belongs to no host. The blank line
    // between paths is skipped.
    EXPECT_EQ(OpenRequest::parse("#host\tLightroom\n/a.tif\n\n/b.tif\n#host\t\n/c.tif\n"),
              (std::vector<Request>{{std::string("Lightroom"), {"/a.tif", "/b.tif"}}, {std::nullopt, {"/c.tif"}}}));
    EXPECT_TRUE(OpenRequest::parse("#host\tLightroom\n").empty());
}

TEST(OpenRequest, ConcurrentLaunchesNeverLoseARequest) {
    TestSupport::TempDir folder;
    std::vector<std::thread> launches;
    for (int t = 0; t < 8; ++t) {
        launches.emplace_back([&folder, t] {
            for (int i = 0; i < 10; ++i)
                OpenRequest::add(folder.path(), {"/scan-" + std::to_string(t) + "-" + std::to_string(i) + ".tif"},
                                 std::nullopt, "/");
        });
    }
    std::vector<std::string> seen;
    std::thread poll([&] {
        for (int i = 0; i < 50; ++i) {
            for (const auto& r : OpenRequest::take(folder.path())) seen.insert(seen.end(), r.paths.begin(), r.paths.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& l : launches) l.join();
    poll.join();
    // The poll can finish its 50 rounds before the last launch has added, so one more take
    // collects the rest.
    for (const auto& r : OpenRequest::take(folder.path())) seen.insert(seen.end(), r.paths.begin(), r.paths.end());
    EXPECT_EQ(seen.size(), 80u);
    std::sort(seen.begin(), seen.end());
    // The count of 80 (8 threads with 10 paths each) shows a loss; this shows that no path came
    // twice.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}
