// What a kill and a full disk do to a scan's saved edits: a save killed at any moment comes back
// as the last whole save, never a mix of two; a save the disk refuses is told to the user once,
// kept in memory (a restore reads it), and lands when there is room again. Both run the real
// saves in a child process: one killed mid-save over and over, one on a small file system of
// its own.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "DocumentFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using DocumentFixtures::paint;
using DocumentFixtures::picture;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

constexpr int64_t kW = 1200, kH = 1000;
const std::string kScan = "/scans/roll/kill.tif";

// The one pixel every kind of the restored edits names, or -1 when they name none; "mixed" when
// they disagree.
std::string restoredPixel(const std::string& path) {
    auto app = App::make();
    const PortableImage scan = picture(kW, kH);
    Document back(picture(kW, kH), path);
    app->edits.restore(back);
    std::map<std::string, std::set<int64_t>> named;
    for (int64_t p = 0; p < kW * kH; ++p) {
        const size_t at = size_t(4 * p);
        if ((*back.rgba)[at] != scan.rgba[at]) named["repair"].insert(p);
        if ((*back.user)[size_t(p)] == 1) named["mask"].insert(p);
        if ((*back.seen)[size_t(p)] == 1) named["seen"].insert(p);
        if (back.prob && (*back.prob)[size_t(p)] > 0.5f) named["prob"].insert(p);
    }
    for (const auto& [p, rgb] : *back.touch8) named["ledger"].insert(p);
    std::set<std::set<int64_t>> distinct;
    for (const auto& [kind, pixels] : named) distinct.insert(pixels);
    if (named.empty()) return "-1";
    if (named.size() != 5 || distinct.size() != 1 || distinct.begin()->size() != 1) {
        std::string text = "mixed:";
        for (const auto& [kind, pixels] : named)
            text += " " + kind + "=" + (pixels.empty() ? std::string("-") : std::to_string(*pixels.begin()));
        return text;
    }
    return std::to_string(*distinct.begin()->begin());
}

// What a save leaves only while it runs: staged kinds and the list that commits them, and (with
// `temporaries`) the hidden files each write goes through.
std::vector<std::string> leftovers(const fs::path& folder, bool temporaries = false) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.ends_with(".next") || name.ends_with(".saving") || (temporaries && name.front() == '.'))
            found.push_back(name);
    }
    return found;
}

}  // namespace

// The child of the test below: saves a new edit of one pixel (every kind names it) again and
// again until it is killed.
TEST(SaveSafety, DISABLED_ChildSavesUntilKilled) {
    const char* dir = std::getenv("SAVE_TEST_DATA");
    if (!dir) GTEST_SKIP();
    ScopedEnv data("QUENBY_DATA_DIR", dir);
    auto app = App::make();
    auto d = std::make_shared<Document>(picture(kW, kH), kScan);
    app->doc = d;
    std::mt19937_64 random(uint64_t(::getpid()));
    int64_t previous = -1;
    for (;;) {
        const int64_t p = int64_t(random() % uint64_t(kW * kH));
        if (previous >= 0) {
            auto& rgba = d->rgba.edit();
            for (int c = 0; c < 3; ++c) rgba[size_t(4 * previous + c)] = (*d->scan8)[size_t(4 * previous + c)];
            d->touch8.edit().erase(previous);
            d->user.edit()[size_t(previous)] = 0;
            d->seen.edit()[size_t(previous)] = 0;
        }
        paint(*d, p, 3);
        d->touch8.edit()[p] = RGB8{3, 3, 3};
        d->user.edit()[size_t(p)] = 1;
        d->seen.edit()[size_t(p)] = 1;
        FloatPlane map(size_t(kW * kH), 0.0f);
        map[size_t(p)] = 0.9f;
        d->prob = std::move(map);
        app->edits.persist();
        SavedEdits::settleEdits(kScan);
        Dispatch::drainMain();
        previous = p;
    }
}

TEST(SaveSafety, AKillMidSaveLeavesTheLastWholeSave) {
    TempDir data;
    ScopedEnv dataDir("QUENBY_DATA_DIR", data.path().string());
    ScopedEnv childData("SAVE_TEST_DATA", data.path().string());
    std::mt19937 random(7);
    int midSave = 0;
    // Twenty kills at least, and on until one has landed inside a save (how often one does
    // depends on the build's speed: a sanitizer build saves at its own pace).
    for (int round = 0; round < 20 || (midSave == 0 && round < 200); ++round) {
        SCOPED_TRACE(round);
        // Once a save of this child's has landed (a map file that is not the last one's),
        // somewhere in the saves that follow.
        const auto mapFile = [] {
            struct stat facts {};
            return ::stat(SavedEdits::payloadURL(kScan, "prob").c_str(), &facts) == 0 ? facts.st_ino : ino_t(0);
        };
        const ino_t before = mapFile();
        const pid_t child = TestSupport::startChild("SaveSafety.DISABLED_ChildSavesUntilKilled");
        ASSERT_GT(child, 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((mapFile() == 0 || mapFile() == before) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!leftovers(data.path(), true).empty()) ++midSave;

        // The next start settles what the kill interrupted, then the scan opens.
        SavedEdits::settleAllSaves();
        EXPECT_EQ(leftovers(data.path()), std::vector<std::string>{});
        const std::string pixel = restoredPixel(kScan);
        EXPECT_EQ(pixel.find("mixed"), std::string::npos) << pixel;
        EXPECT_NE(pixel, "-1") << "a whole save was there before the kill";
    }
    EXPECT_GT(midSave, 0) << "no kill landed inside a save";
}

// The child of the test below, on a file system of 512 KiB mounted over its data folder.
TEST(SaveSafety, DISABLED_ChildSavesOnAFullDisk) {
    const char* dir = std::getenv("SAVE_TEST_DATA");
    const char* out = std::getenv("SAVE_TEST_OUT");
    if (!dir || !out) GTEST_SKIP();
    std::ofstream report(out);
    if (auto why = TestSupport::mountSmallFilesystem(dir, 512)) {
        report << "skip: " << *why;
        return;
    }
    ScopedEnv data("QUENBY_DATA_DIR", dir);
    DocumentFixtures::Recorder shown;
    auto app = App::make(shown.host());
    const std::string scan = "/scans/roll/full.tif";
    auto d = std::make_shared<Document>(picture(16, 8), scan);
    app->doc = d;
    const auto save = [&] {
        app->edits.persist();
        SavedEdits::settleEdits(scan);
        Dispatch::drainMain();
    };
    const auto restored = [&] {
        Document back(picture(16, 8), scan);
        return app->edits.restore(back).value_or("nothing");
    };
    paint(*d, 3, 200);
    save();
    {
        // Fill what is left of the disk.
        std::ofstream filler(fs::path(dir) / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    paint(*d, 4, 200);
    d->user.edit()[7] = 1;
    save();
    paint(*d, 5, 200);
    save();
    report << "told " << std::count(shown.titles.begin(), shown.titles.end(), "Quenby couldn't save your edits") << "|";
    report << (!shown.messages.empty() && shown.messages.back().find(" is full.") != std::string::npos ? "full" : "?") << "|";
    report << shown.last() << "|";
    report << restored() << "|";
    report << (app->unfinishedWork() ? app->unfinishedWork()->title : "no warning") << "|";

    std::error_code ec;
    fs::remove(fs::path(dir) / "filler", ec);
    SavedEdits::retryUnsaved();
    SavedEdits::settleEdits(scan);
    Dispatch::drainMain();
    report << shown.last() << "|" << SavedEdits::unsavedImages() << "|";
    report << restored() << "|";
    for (const auto& name : leftovers(dir)) report << name << " ";
}

TEST(SaveSafety, AFullDiskTellsOnceKeepsTheEditsAndSavesThemLater) {
    TempDir dir;
    fs::create_directories(dir / "data");
    ScopedEnv childData("SAVE_TEST_DATA", (dir / "data").string());
    ScopedEnv childOut("SAVE_TEST_OUT", (dir / "report").string());
    const pid_t child = TestSupport::startChild("SaveSafety.DISABLED_ChildSavesOnAFullDisk");
    ASSERT_GT(child, 0);
    ASSERT_EQ(TestSupport::waitChild(child), 0);
    const std::string report = TestSupport::readText(dir / "report");
    if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(report,
              "told 1|full|Your edits couldn't be saved.|"
              "3 repaired px, 0 of them hand work, 1 marked px|Some edits couldn't be saved.|"
              "Your edits are saved again.|0|3 repaired px, 0 of them hand work, 1 marked px|");
}
