/*
 * Checks file replacing, moving, reading and sweeping on real files in temporary folders, along
 * with the folder paths and the Base64 coding. A write goes through a hidden temporary beside its
 * target, and what an interrupted write leaves is collected later by a sweep that judges name,
 * age, kind and owner. A refused read gives an empty result, while a failed write or move throws
 * Failure. The sweep tests use age and kOld to make files look abandoned without waiting.
 * Environment overrides lead the data and config folders into the temporary one, so they must be
 * set before a path is asked for.
 */
#include "Platform/Files/SafeFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "Platform/Base/Base64.h"
#include "Platform/Base/Failure.h"
#include "Platform/Base/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using TestSupport::TempDir;

TEST(SafeFile, ReplaceSwapsWholeContentAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "prefs.json";
    TestSupport::writeText(target, "old content that is longer");
    // The new text is shorter on purpose: writing over the old bytes in place would leave "new
    // content that is longer".
    SafeFile::replace(target, std::string_view("new"));
    EXPECT_EQ(TestSupport::readText(target), "new");
    // Counts the folder's entries; the target alone makes 1, so a temporary left behind would make
    // 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SafeFile, ReplaceIntoAMissingFolderFailsWithTheFolderNamed) {
    TempDir dir;
    try {
        // replace does not create the parent folder. FAIL is reached if nothing is thrown, so the
        // test passes only through the catch.
        SafeFile::replace(dir / "missing" / "file", std::string_view("x"));
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.description()).find("missing"), std::string::npos);
    }
}

TEST(SafeFile, MoveNoReplaceNeverReplaces) {
    TempDir dir;
    TestSupport::writeText(dir / "a", "a");
    TestSupport::writeText(dir / "b", "b");
    // An occupied destination is an expected answer, given as false with both files untouched.
    // Other trouble, such as the missing source at the end, throws instead, so callers have to
    // handle both.
    EXPECT_FALSE(SafeFile::moveNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(TestSupport::readText(dir / "b"), "b");
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_TRUE(SafeFile::moveNoReplace(dir / "a", dir / "c"));
    EXPECT_EQ(TestSupport::readText(dir / "c"), "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_THROW(SafeFile::moveNoReplace(dir / "gone", dir / "d"), Failure);
}

TEST(SafeFile, TemporaryNamesAreHiddenAndDistinct) {
    TempDir dir;
    // scan.tif is never created: the name is built from the path alone, and two calls for one
    // target must differ so that two writers don't share a temporary.
    auto one = SafeFile::temporaryBeside(dir / "scan.tif", ".meta");
    auto two = SafeFile::temporaryBeside(dir / "scan.tif", ".meta");
    EXPECT_NE(one, two);
    EXPECT_EQ(one.parent_path(), dir.path());
    // rfind with position 0 tests for a prefix. The leading dot hides the file, and the target's
    // full name follows it.
    EXPECT_EQ(one.filename().string().rfind(".scan.tif.", 0), 0u);
    EXPECT_EQ(one.extension(), ".meta");
}

TEST(SafeFile, ReadAllRefusesOversizeAndMissing) {
    TempDir dir;
    TestSupport::writeText(dir / "f", "12345");
    EXPECT_EQ(SafeFile::readAll(dir / "f")->size(), 5u);
    // A file over the limit is refused whole, not cut short: 5 bytes against a limit of 4 give no
    // result, not 4 bytes.
    EXPECT_FALSE(SafeFile::readAll(dir / "f", 4));
    EXPECT_FALSE(SafeFile::readAll(dir / "none"));
    EXPECT_FALSE(SafeFile::readAll(dir.path()));
}

TEST(SafeFile, ReadAllNoFollowNamesTheFileReadAndRefusesLinks) {
    TempDir dir;
    TestSupport::writeText(dir / "f", "12345");
    fs::create_symlink(dir / "f", dir / "link");
    SafeFile::Identity identity;
    // identity is filled by the read itself, so a caller can tell later whether a path still leads
    // to the file whose bytes it holds.
    ASSERT_EQ(SafeFile::readAllNoFollow(dir / "f", SafeFile::kReadLimit, identity)->size(), 5u);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &info), 0);
    // Device and inode together identify a file on the system; here they are compared with what a
    // separate stat reports.
    EXPECT_EQ(identity, (SafeFile::Identity{info.st_dev, info.st_ino}));
    EXPECT_FALSE(SafeFile::readAllNoFollow(dir / "link", SafeFile::kReadLimit, identity));
    EXPECT_EQ(SafeFile::openForReading(dir / "link", false).why, "it is a symbolic link");
    EXPECT_TRUE(SafeFile::readAll(dir / "link"));  // the plain form still follows
}

TEST(Paths, DataFolderFollowsTheEnvironmentAndIsPrivate) {
    TempDir dir;
    TestSupport::ScopedEnv data("QUENBY_DATA_DIR", (dir / "nested" / "data").string());
    EXPECT_EQ(Paths::dataDir(), dir / "nested" / "data");
    EXPECT_EQ(Paths::logsDir(), dir / "nested" / "data" / "logs");
    // Asking for logsDir has already created the nested folders, and the mode must be 0700:
    // nothing for group or others.
    auto perms = fs::status(dir / "nested" / "data" / "logs").permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
    // With the override gone, the folder is derived from XDG_DATA_HOME with "Quenby" added to it.
    TestSupport::ScopedEnv noData("QUENBY_DATA_DIR", std::nullopt);
    TestSupport::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(Paths::dataDir(), dir / "Quenby");
}

TEST(Paths, CanonicalResolvesLinksOfExistingFiles) {
    TempDir dir;
    TestSupport::writeText(dir / "real", "x");
    fs::create_symlink(dir / "real", dir / "link");
    // "sub" does not exist, so the ".." has to be folded away as text before the link is resolved;
    // asking the system for the path as written would fail.
    EXPECT_EQ(Paths::canonical(dir / "sub" / ".." / "link"), fs::canonical(dir / "real"));
    // Paths that don't exist still get a normalised answer. The expected side resolves the
    // temporary folder too, as that may itself be reached through a link.
    EXPECT_EQ(Paths::canonical(dir / "a" / "." / "b"), fs::weakly_canonical(dir.path()) / "a" / "b");
}

TEST(Base64, RoundTripsAndRefusesGarbage) {
    // Lengths 0 to 6 cover each remainder of division by three, and so no padding, two signs and
    // one sign.
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        auto encoded = Base64::encode(bytes);
        EXPECT_EQ(Base64::decode(encoded), bytes) << text;
    }
    // "foo" fills one group, "Zm9v"; the single byte left over gives "Yg" and two padding signs.
    EXPECT_EQ(Base64::encode(std::vector<uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    // Refused in turn: seven characters, which is no multiple of four; padding in the middle of
    // the text; and a line break, which is not skipped.
    EXPECT_FALSE(Base64::decode("Zm9vYg="));
    EXPECT_FALSE(Base64::decode("Zm=vYg=="));
    EXPECT_FALSE(Base64::decode("Zm9v\nYg=="));
}

namespace {

// Sets a file's (or a link's own) modification time `seconds` into the past.
void age(const fs::path& file, int seconds) {
    // utimensat takes the access time first and the modification time second; both are set alike.
    // A failed ASSERT leaves this helper but not the test that called it.
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Two hours, in seconds: files of this age are swept below, while one just written is kept.
constexpr int kOld = 2 * 3600;

}  // namespace

TEST(SafeFile, SweepRemovesOnlyOurOwnStaleTemporaries) {
    TempDir dir, elsewhere;
    // A swept name has a dot, the target's name, ".quenby-", sixteen lower-case hex digits, and a
    // dot with an extension that may be empty but holds no further dot. Each refused name breaks
    // one of these rules, except the fresh one, which fails on age alone.
    struct Case {
        std::string name;
        bool old, swept;
    } cases[] = {
        {".prefs.json.quenby-0123456789abcdef.tmp", true, true},
        {".scan.tif.quenby-00000000deadbeef.tif", true, true},     // a staged copy
        {".scan.copy.dng.quenby-aaaaaaaaaaaaaaaa.tmp", true, true},
        {".notes.quenby-0123456789abcdef.", true, true},           // staged for a name without extension
        {".prefs.json.quenby-1111111111111111.tmp", false, false},  // a write may still be under way
        {".prefs.json.0123456789abcdef.tmp", true, false},         // not our mark
        {".prefs.json.quenby-0123456789ABCDEF.tmp", true, false},
        {".prefs.json.quenby-0123456789abcde.tmp", true, false},
        {"prefs.json.quenby-0123456789abcdef.tmp", true, false},   // not hidden
        {".prefs.json.quenby-0123456789abcdef.tmp.part", true, false},
        {".quenby-0123456789abcdef.tmp", true, false},             // no name of a target
        {"scan.tif", true, false},
    };
    for (const auto& c : cases) {
        TestSupport::writeText(dir / c.name, "x");
        if (c.old) age(dir / c.name, kOld);
    }
    // Another user's file, a link and a folder under our name pattern stay, and so does what the
    // link points to.
    const std::string foreign = ".a.quenby-2222222222222222.tmp", link = ".b.quenby-3333333333333333.tmp";
    TestSupport::writeText(dir / foreign, "x");
    const bool chowned = geteuid() == 0 && chown((dir / foreign).c_str(), 12345, 12345) == 0;
    age(dir / foreign, kOld);
    // The link's target lives in another folder and is old as well, so a sweep that followed the
    // link would show by its loss.
    TestSupport::writeText(elsewhere / "target", "x");
    age(elsewhere / "target", kOld);
    fs::create_symlink(elsewhere / "target", dir / link);
    // This ages the link itself, not its target, so the link is kept for being a link and not for
    // being fresh.
    age(dir / link, kOld);
    fs::create_directory(dir / ".c.quenby-4444444444444444.tmp");
    age(dir / ".c.quenby-4444444444444444.tmp", kOld);
    // One folder down: swept only when asked to go down.
    fs::create_directory(dir / "edits");
    TestSupport::writeText(dir / "edits" / ".k.quenby-5555555555555555.tmp", "x");
    age(dir / "edits" / ".k.quenby-5555555555555555.tmp", kOld);

    EXPECT_EQ(SafeFile::sweepTemporaries(dir.path()), 4u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.swept) << c.name;
    if (chowned) EXPECT_TRUE(fs::exists(dir / foreign));
    // is_symlink looks at the link itself, whereas exists would follow it and report on the
    // target.
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_TRUE(fs::exists(elsewhere / "target"));
    EXPECT_TRUE(fs::is_directory(dir / ".c.quenby-4444444444444444.tmp"));
    EXPECT_TRUE(fs::exists(dir / "edits" / ".k.quenby-5555555555555555.tmp"));
    // The second argument is how many levels of subfolders to enter, none by default; 1 reaches
    // "edits" and removes the file there.
    EXPECT_EQ(SafeFile::sweepTemporaries(dir.path(), 1), 1u);
    EXPECT_FALSE(fs::exists(dir / "edits" / ".k.quenby-5555555555555555.tmp"));
    // Every name temporaryBeside makes is one the sweep knows.
    for (std::string_view suffix : {".tmp", ".meta", ".tif", "."})
        EXPECT_TRUE(SafeFile::isTemporaryName(SafeFile::temporaryBeside(dir / "scan.tif", suffix).filename().string()));
}

TEST(SafeFile, TemporariesOfInterruptedWritesGoWhenTheFolderIsNextWrittenOrAtLaunch) {
    TempDir dir;
    fs::create_directories(dir / "data" / "edits" / "deep" / "deeper" / "deepest");
    fs::create_directory(dir / "folder");
    TestSupport::ScopedEnv data("QUENBY_DATA_DIR", (dir / "data").string());
    TestSupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    // The first lies in a folder outside data and config, so only a write there can clear it. The
    // others lie in data itself, one and three levels below it, and in the config folder.
    const fs::path stale[] = {dir / "folder" / ".prefs.json.quenby-0123456789abcdef.tmp",
                              dir / "data" / ".session.json.quenby-0123456789abcdef.tmp",
                              dir / "data" / "edits" / ".k-mask.quenby-0123456789abcdef.tmp",
                              dir / "data" / "edits" / "deep" / "deeper" / ".k.quenby-0123456789abcdef.tmp",
                              Paths::configDir() / ".defaults.json.quenby-0123456789abcdef.tmp"};
    // Four levels below data, one more than the launch sweep goes down.
    const fs::path tooDeep = dir / "data" / "edits" / "deep" / "deeper" / "deepest" / ".k.quenby-0123456789abcdef.tmp";
    for (const auto& file : stale) {
        TestSupport::writeText(file, "x");
        age(file, kOld);
    }
    TestSupport::writeText(tooDeep, "x");
    age(tooDeep, kOld);

    // Writing prefs.json also clears the stale temporary in the same folder.
    SafeFile::replace(dir / "folder" / "prefs.json", std::string_view("{}"));
    EXPECT_FALSE(fs::exists(stale[0]));
    EXPECT_EQ(TestSupport::readText(dir / "folder" / "prefs.json"), "{}");
    // Four, because the write above has already removed the first of the five.
    EXPECT_EQ(SafeFile::sweepLaunchFolders(), 4u);
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(tooDeep));
}

TEST(SafeFile, OnlyRegularFilesAreOpenedForReadingAndTheReasonIsTheSystems) {
    TempDir dir;
    TestSupport::writeText(dir / "file", "12345");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // why is the expected reason. The last two are the system's own error texts; the first three
    // are worded by SafeFile, as a plain open would not refuse them as such.
    struct Case {
        fs::path path;
        std::string why;
    } cases[] = {
        {dir / "pipe", "it is a named pipe"},  // opening it for reading would wait for a writer
        {dir / "folder", "it is a folder"},
        {"/dev/zero", "it is a device"},
        {dir / "none", "No such file or directory"},
        {dir / "file" / "below", "Not a directory"},
    };
    for (const auto& c : cases) {
        const std::string answer = TestSupport::inChild(
            [&] {
                std::string why;
                const auto bytes = SafeFile::readAll(c.path, SafeFile::kReadLimit, why);
                const SafeFile::Reading opened = SafeFile::openForReading(c.path);
                // Both ways of reading are asked and their answers joined, so the folder must give
                // "it is a folder|it is a folder". A descriptor below zero means that the open was
                // refused and why holds the reason.
                return (bytes ? "read" : why) + "|" + (opened.fd >= 0 ? "opened" : opened.why);
            },
            10);
        EXPECT_EQ(answer, c.why + "|" + c.why) << c.path;
    }
    const SafeFile::Reading file = SafeFile::openForReading(dir / "file");
    ASSERT_GE(file.fd, 0);
    char buffer[8];
    // The buffer has room for 8 bytes, so a result of 5 shows the whole file arriving in one read.
    EXPECT_EQ(read(file.fd, buffer, sizeof buffer), 5);  // blocking again, as a plain open would be
    // The descriptor belongs to the caller, who has to close it.
    close(file.fd);
}
