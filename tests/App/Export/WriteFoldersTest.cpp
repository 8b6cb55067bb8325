// Hidden temporaries beside the user's own pictures after a kill: every folder a write went into
// is remembered from the moment its first temporary is made, and the next launch sweeps them
// (and the hot folder's In and Out) of what the killed writes left, young or old.

#include "ExportFixtures.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "App/Shell/WriteFolders.h"
#include "Platform/Base/Paths.h"
#include "Platform/Files/SafeFile.h"

using namespace ExportFixtures;

namespace {

constexpr int64_t kW = 3000, kH = 2000;

std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (SafeFile::isTemporaryName(e.path().filename().string())) found.push_back(e.path().filename().string());
    return found;
}

}  // namespace

// The child of the test below: replaces the scan in place, again and again, until it is killed.
TEST_F(ExportTest, DISABLED_ChildOverwritesUntilKilled) {
    const char* data = std::getenv("KILL_TEST_DATA");
    const char* scan = std::getenv("KILL_TEST_SCAN");
    if (!data || !scan) GTEST_SKIP();
    TestSupport::ScopedEnv dataDir("QUENBY_DATA_DIR", data);
    WriteFolders::remember();
    app_->filmstrip.strip.push_back(entryFor(scan));
    for (uint16_t v = 1;; ++v) {
        repair(scan, kW, kH, 5, uint16_t(v * 997), true);
        overwriteAll({scan});
    }
}

TEST_F(ExportTest, AKillDuringOverwriteLeavesNothingBesideTheOriginalsAfterTheNextStart) {
    const std::string scan = (scans_ / "big.tif").string();
    DocumentFixtures::writeScanFile(scan, kW, kH, true);
    TestSupport::ScopedEnv childData("KILL_TEST_DATA", data_.path().string());
    TestSupport::ScopedEnv childScan("KILL_TEST_SCAN", scan);
    int caught = 0;
    for (int round = 0; round < 3; ++round) {
        const pid_t child = TestSupport::startChild("ExportTest.DISABLED_ChildOverwritesUntilKilled");
        ASSERT_GT(child, 0);
        // Killed while its temporary beside the scan holds part of the new picture.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool killed = false;
        while (!killed && std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(scans_.path(), ec))
                if (SafeFile::isTemporaryName(e.path().filename().string()) && e.file_size(ec) > (1 << 20)) {
                    ::kill(child, SIGKILL);
                    killed = true;
                    break;
                }
        }
        if (!killed) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!temporaries(scans_.path()).empty()) ++caught;

        // The next start.
        WriteFolders::sweep({});
        EXPECT_EQ(listing(scans_.path()), std::vector<std::string>{"big.tif"});
        EXPECT_EQ(PortableImage::load(scan).width, kW) << "the original is whole, old or new";
    }
    EXPECT_GT(caught, 0) << "no kill landed while a temporary was beside the scan";
}

TEST(WriteFolders, TheNextStartSweepsTheFoldersWrittenIntoAndTheHotFolders) {
    TestSupport::TempDir data, photos, hotIn, hotOut;
    TestSupport::ScopedEnv dataDir("QUENBY_DATA_DIR", data.path().string());
    WriteFolders::remember();
    // A write into each folder, through a temporary that a kill would leave.
    const auto leave = [](const fs::path& folder) {
        const fs::path temp = SafeFile::temporaryBeside(folder / "scan.tif", ".tif");
        TestSupport::writeText(temp, "half a picture");
        return temp;
    };
    const fs::path inPhotos = leave(photos.path());
    const fs::path inData = leave(data.path());
    SafeFile::setFirstWriteHook(nullptr);
    // Never written through this run, but the hot folder's own.
    const fs::path inOut = hotOut / ".scan.tif.quenby-0123456789abcdef.tif";
    fs::create_directories(hotIn / "roll");
    const fs::path inRoll = hotIn / "roll" / ".a.jpg.quenby-0123456789abcdef.jpg";
    const fs::path notOurs = hotOut / ".scan.tif.partial";
    for (const auto& file : {inOut, inRoll, notOurs}) TestSupport::writeText(file, "x");
    const auto list = TestSupport::readText(data / "write-folders.json");
    EXPECT_NE(list.find(Paths::canonical(photos.path()).string()), std::string::npos) << list;
    EXPECT_EQ(list.find(Paths::canonical(data.path()).string() + "\""), std::string::npos) << "the data folder sweeps itself";

    EXPECT_EQ(WriteFolders::sweep({hotIn.path(), hotOut.path()}), 3u);
    for (const auto& file : {inPhotos, inOut, inRoll}) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_TRUE(fs::exists(inData)) << "young temporaries of the data folder are the launch sweep's";
    EXPECT_FALSE(fs::exists(data / "write-folders.json")) << "the list starts afresh";
}
