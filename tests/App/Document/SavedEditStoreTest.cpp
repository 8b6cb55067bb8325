// The saved-edit store: keys of plain and canonical paths, writing and removing files,
// forgetting an image, the data folder, and a write killed half way.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "DocumentFixtures.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

// Runs the SavedEdits functions on throwaway folders and checks the files they leave on disk. The
// fixture points QUENBY_DATA_DIR at one temporary folder for payload files and keeps the images in
// a second, so a test can plant files by key and suffix, call SavedEdits and read the folder back.
// Two tests deal with a process that dies while saving: one plants the leftovers of a kill and
// calls settleAllSaves, the other starts this same binary as a child, kills it and inspects the
// target file. That child is the disabled test, which gets its folder and scan path through the
// environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// The span borrows the string's memory. A literal passed inside a call works because the temporary
// string lives until the full expression ends; storing the span in a variable would leave it
// dangling.
std::span<const uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class SavedEditStoreTest : public ::testing::Test {
protected:
    TempDir data_;
    // Must stay below data_: members are initialised in declaration order and this one reads
    // data_.path().
    ScopedEnv dataDir_{"QUENBY_DATA_DIR", data_.path().string()};
    TempDir scans_;
};

TEST_F(SavedEditStoreTest, TheDataFolderIsTheSettingElseThePerUserFolder) {
    EXPECT_EQ(SavedEdits::editsDir(), data_.path());
    // A setting that is present but empty counts as no setting, so the lookup goes on to
    // XDG_DATA_HOME.
    ScopedEnv empty("QUENBY_DATA_DIR", "");
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
    EXPECT_EQ(SavedEdits::editsDir(), home / "Quenby");
    // Nothing in the test makes this folder, so asking for the path has to create it.
    EXPECT_TRUE(fs::is_directory(home / "Quenby"));
}

TEST_F(SavedEditStoreTest, CanonicalPathsResolveLinksOfFilesThatExist) {
    fs::create_directories(scans_ / "real");
    TestSupport::writeText(scans_ / "real" / "a.tif", "x");
    fs::create_directory_symlink(scans_ / "real", scans_ / "link");
    const std::string viaLink = (scans_ / "link" / "a.tif").string();
    // Expected values are built from scans_ as it stands, so the comparisons hold while the
    // temporary folder's own path contains no link.
    const std::string real = (scans_ / "real" / "a.tif").string();
    EXPECT_EQ(SavedEdits::canonicalPath(viaLink), real);
    EXPECT_EQ(SavedEdits::canonicalPath(real), real);
    // b.tif is not on disk, yet the dots still have to be folded away.
    EXPECT_EQ(SavedEdits::canonicalPath((scans_ / "real" / "." / ".." / "real" / "b.tif").string()),
              (scans_ / "real" / "b.tif").string());
    EXPECT_EQ(SavedEdits::payloadKey(viaLink), EditsPayload::key(real)) << "new files go under the canonical key";
    // The order matters: canonical key first, then the key of the path as given. When both are the
    // same, as for the real path below, the key is listed once.
    EXPECT_EQ(SavedEdits::allPayloadKeys(viaLink), (std::vector<std::string>{EditsPayload::key(real), EditsPayload::key(viaLink)}));
    EXPECT_EQ(SavedEdits::allPayloadKeys(real).size(), 1u);
}

TEST_F(SavedEditStoreTest, APlainKeyWithFilesKeepsItsFilesUntilTheCanonicalKeyHasSome) {
    fs::create_directories(scans_ / "real");
    TestSupport::writeText(scans_ / "real" / "a.tif", "x");
    fs::create_directory_symlink(scans_ / "real", scans_ / "link");
    const std::string viaLink = (scans_ / "link" / "a.tif").string();
    const std::string real = (scans_ / "real" / "a.tif").string();
    // With a mask under the plain key and nothing under the canonical one, the plain key stays in
    // use, so the older edits are still found.
    TestSupport::writeText(data_ / (EditsPayload::key(viaLink) + ".mask"), "old");
    EXPECT_EQ(SavedEdits::payloadKey(viaLink), EditsPayload::key(viaLink));
    // A single file under the canonical key is enough to switch, even though the mask still sits
    // under the plain key.
    TestSupport::writeText(data_ / (EditsPayload::key(real) + ".renderview"), "{}");
    EXPECT_EQ(SavedEdits::payloadKey(viaLink), EditsPayload::key(real));
}

TEST_F(SavedEditStoreTest, PutWritesWholeFilesAndRemovesWithoutData) {
    const std::string scan = (scans_ / "a.tif").string();
    TestSupport::LogCapture log;
    SavedEdits::putPayload(scan, "repairthr", std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << "removing a kind that has no file says nothing";

    SavedEdits::putPayload(scan, "repairthr", bytes("0.35"));
    const fs::path file = SavedEdits::payloadURL(scan, "repairthr");
    EXPECT_EQ(file.parent_path(), data_.path());
    EXPECT_EQ(TestSupport::readText(file), "0.35");
    SavedEdits::putPayload(scan, "repairthr", bytes("0.4"));
    EXPECT_EQ(TestSupport::readText(file), "0.4");
    // Counts every entry, names with a leading dot included, so a leftover staging file would make
    // this 2.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    SavedEdits::putPayload(scan, "repairthr", std::nullopt);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SavedEditStoreTest, AFailedWriteIsLoggedNotThrown) {
    const std::string scan = (scans_ / "a.tif").string();
    // A regular file in the middle of the path makes creating the folder fail for any user,
    // whereas a permission bit would not stop root.
    TestSupport::writeText(data_ / "plain", "a file where the folder should be");
    ScopedEnv unusable("QUENBY_DATA_DIR", (data_ / "plain" / "sub").string());
    TestSupport::LogCapture log;
    SavedEdits::putPayload(scan, "mask", bytes("new"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Finding the prefix with rfind at position 0 is a starts-with test; the rest of the message
    // is left unchecked.
    EXPECT_EQ(lines.front().rfind("savefail: mask ", 0), 0u) << lines.front();
    // The same failure reaches the caller here: writePayload throws where putPayload logs.
    EXPECT_THROW(SavedEdits::writePayload(scan, "mask", bytes("new")), Failure);
    EXPECT_FALSE(SavedEdits::readPayload(scan, "mask", 100));
}

TEST_F(SavedEditStoreTest, ForgettingRemovesThePayloadKindsUnderBothKeysOnly) {
    fs::create_directories(scans_ / "real");
    TestSupport::writeText(scans_ / "real" / "a.tif", "x");
    fs::create_directory_symlink(scans_ / "real", scans_ / "link");
    const std::string viaLink = (scans_ / "link" / "a.tif").string();
    const std::string real = (scans_ / "real" / "a.tif").string();
    std::vector<std::string> kinds = SavedEdits::payloadKinds();
    // Forgetting also covers this kind, so it joins the list and is counted in the expected log
    // lines below.
    kinds.push_back("leveled");
    for (const auto& kind : kinds) {
        TestSupport::writeText(data_ / (EditsPayload::key(real) + "." + kind), "x");
        TestSupport::writeText(data_ / (EditsPayload::key(viaLink) + "." + kind), "x");
    }
    // These three are planted under the canonical key and must survive the forgetting.
    for (const char* kind : {"rawview", "rawpolarity", "renderview"})
        TestSupport::writeText(data_ / (EditsPayload::key(real) + "." + kind), "x");
    TestSupport::LogCapture log;
    SavedEdits::forgetEdits(viaLink);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(data_.path())) left.push_back(e.path().extension().string());
    // Directory order is unspecified, so the extensions are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".rawpolarity", ".rawview", ".renderview"}));
    // One line per removed file: each kind was planted under two keys.
    EXPECT_EQ(log.lines().size(), 2 * kinds.size());
    EXPECT_EQ(log.lines().front(), "forget: repair of a.tif removed");
}

// One save of several kinds lands whole: what a kill leaves at each step comes back as the save
// before (staged kinds but no list) or the save itself (the list written, the moves midway).
TEST_F(SavedEditStoreTest, AnInterruptedSaveOfSeveralKindsIsFinishedOrUndoneWhole) {
    const std::string scan = (scans_ / "a.tif").string();
    const std::string key = SavedEdits::payloadKey(scan);
    const auto file = [&](const std::string& name) { return data_ / (key + name); };
    // A dash stands for a kind with no payload, so "n n -" reads as new repair, new mask, prob
    // removed.
    const auto text = [&](const std::string& kind) {
        const auto read = SavedEdits::readPayload(scan, kind, 100);
        return read ? std::string(read->begin(), read->end()) : std::string("-");
    };
    const auto state = [&] { return text("repair") + " " + text("mask") + " " + text("prob"); };
    const auto old = [&] {
        SavedEdits::writePayloads(scan, {{"repair", std::vector<uint8_t>{'o'}}, {"mask", std::vector<uint8_t>{'o'}},
                                  {"prob", std::vector<uint8_t>{'o'}}});
    };
    old();
    EXPECT_EQ(state(), "o o o");
    EXPECT_FALSE(fs::exists(file(".saving")));

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> left;  // files the kill left, by suffix
        std::string after;
    };
    // Names the kinds to move in and the kinds to remove; once it is on disk the save counts as
    // decided and is carried forward.
    const std::string list = R"({"write":["repair","mask"],"remove":["prob"]})";
    // Without a readable list of known kinds the old state must return; with one, the save is
    // completed. In "killed moving in", repair is already in place and has no .next file, so a
    // listed kind with nothing staged must be taken as done, not as an error.
    const std::vector<Case> cases{
        {"killed while staging", {{".repair.next", "n"}}, "o o o"},
        {"killed after the list", {{".repair.next", "n"}, {".mask.next", "n"}, {".saving", list}}, "n n -"},
        {"killed moving in", {{".repair", "n"}, {".mask.next", "n"}, {".saving", list}}, "n n -"},
        {"killed removing", {{".repair", "n"}, {".mask", "n"}, {".saving", list}}, "n n -"},
        {"a damaged list", {{".repair.next", "n"}, {".saving", "{\"write\":"}}, "o o o"},
        {"a list naming no kind", {{".saving", R"({"write":["../x"],"remove":["prefs.json"]})"}}, "o o o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        old();
        TestSupport::writeText(data_ / "prefs.json", "{}");
        // Planted after old(), because writePayloads settles leftovers itself and would clear them
        // before settleAllSaves ran.
        for (const auto& [suffix, content] : c.left) TestSupport::writeText(file(suffix), content);
        // One image had leftovers, and it counts as one whether its save was finished or undone.
        EXPECT_EQ(SavedEdits::settleAllSaves(), 1u);
        EXPECT_EQ(state(), c.after);
        for (const char* left : {".saving", ".repair.next", ".mask.next"}) EXPECT_FALSE(fs::exists(file(left))) << left;
        EXPECT_TRUE(fs::exists(data_ / "prefs.json"));
    }
    // A save after a kill settles the kill's leftovers first.
    old();
    // Staged without a list, so it belongs to no decided save: the mask must stay "o" although the
    // next save writes just repair.
    TestSupport::writeText(file(".mask.next"), "stale");
    SavedEdits::writePayloads(scan, {{"repair", std::vector<uint8_t>{'x'}}});
    EXPECT_EQ(state(), "x o o");
    EXPECT_FALSE(fs::exists(file(".mask.next")));
    // A kind is checked before it becomes part of a file name, so one with a path in it is
    // refused.
    EXPECT_THROW(SavedEdits::writePayloads(scan, {{"../prefs.json", std::vector<uint8_t>{'x'}}}), Failure);
}

// The child of the test below: writes one large file until it is killed.
TEST_F(SavedEditStoreTest, DISABLED_ChildWritesALargeFile) {
    const char* dir = std::getenv("DOCUMENT_TEST_DATA");
    const char* scan = std::getenv("DOCUMENT_TEST_SCAN");
    // Without the parent's variables there is nothing to write to, so running all disabled tests
    // by hand skips this one.
    if (!dir || !scan) GTEST_SKIP();
    ScopedEnv data("QUENBY_DATA_DIR", dir);
    // 201,326,592 bytes give the parent time to see the write under way. The size and the fill
    // byte must match the parent's check of a landed file.
    const std::vector<uint8_t> big(size_t(192) << 20, 0xab);
    SavedEdits::putPayload(scan, "prob", std::span<const uint8_t>(big));
}

TEST_F(SavedEditStoreTest, AWriteKilledHalfWayLeavesTheOldFileWhole) {
    const std::string scan = (scans_ / "big.tif").string();
    const std::string old(1000, 'o');
    const fs::path target = SavedEdits::payloadURL(scan, "prob");
    bool caughtHalfWay = false;
    // Catching the child is a race, so a child that finishes too early earns another attempt.
    for (int attempt = 0; attempt < 5 && !caughtHalfWay; ++attempt) {
        SavedEdits::putPayload(scan, "prob", bytes(old));
        std::string exe = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=SavedEditStoreTest.DISABLED_ChildWritesALargeFile";
        std::string disabled = "--gtest_also_run_disabled_tests";
        std::vector<char*> argv = {exe.data(), filter.data(), disabled.data(), nullptr};
        std::vector<std::string> env = {"DOCUMENT_TEST_DATA=" + data_.path().string(), "DOCUMENT_TEST_SCAN=" + scan};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // Pointers are collected after env is complete, since growing the vector could move the
        // strings and leave them dangling.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv.data(), envp.data());
        // Released before the assertion, which returns from the test on failure.
        posix_spawn_file_actions_destroy(&quiet);
        ASSERT_EQ(spawned, 0);
        // Kill it as soon as its temporary file holds some of the new bytes.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool killed = false;
        while (!killed && std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(data_.path(), ec)) {
                // Staging files are told apart by their leading dot.
                if (e.path() == target || e.path().filename().string().front() != '.') continue;
                if (e.file_size(ec) > 0) {
                    ::kill(pid, SIGKILL);
                    killed = true;
                    break;
                }
            }
            if (!killed) {
                int status = 0;
                // This call has already reaped the child; killed stays false, so the waitpid below
                // is skipped.
                if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it finished first
            }
        }
        int status = 0;
        // Waits for the child to be gone, so nothing is still writing when the target is read.
        if (killed) ::waitpid(pid, &status, 0);
        const auto now = TestSupport::readFile(target);
        if (now.size() == old.size()) {
            EXPECT_EQ(std::string(now.begin(), now.end()), old);
            // The size shows which version is there: 1000 bytes is the old one. A kill that came
            // after the new file landed takes the other branch and does not count.
            caughtHalfWay = killed;
        } else {
            EXPECT_EQ(now, std::vector<uint8_t>(size_t(192) << 20, 0xab)) << "a landed file is whole";
        }
        // A leftover staging file would look like progress in the next attempt and get that child
        // killed before it had written anything.
        for (const auto& e : fs::directory_iterator(data_.path()))
            if (e.path() != target) fs::remove(e.path());
    }
    EXPECT_TRUE(caughtHalfWay) << "the child was never caught in the middle of its write";
}

}  // namespace
