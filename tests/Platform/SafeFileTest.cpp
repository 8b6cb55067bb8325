#include "Platform/Files/SafeFile.h"

#include <gtest/gtest.h>

#include "Platform/Base/Base64.h"
#include "Platform/Base/Failure.h"
#include "Platform/Files/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using TestSupport::TempDir;

TEST(SafeFile, ReplaceSwapsWholeContentAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "prefs.json";
    TestSupport::writeText(target, "old content that is longer");
    SafeFile::replace(target, std::string_view("new"));
    EXPECT_EQ(TestSupport::readText(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SafeFile, ReplaceIntoAMissingFolderFailsWithTheFolderNamed) {
    TempDir dir;
    try {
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
    auto one = SafeFile::temporaryBeside(dir / "scan.tif", ".meta");
    auto two = SafeFile::temporaryBeside(dir / "scan.tif", ".meta");
    EXPECT_NE(one, two);
    EXPECT_EQ(one.parent_path(), dir.path());
    EXPECT_EQ(one.filename().string().rfind(".scan.tif.", 0), 0u);
    EXPECT_EQ(one.extension(), ".meta");
}

TEST(SafeFile, ReadAllRefusesOversizeAndMissing) {
    TempDir dir;
    TestSupport::writeText(dir / "f", "12345");
    EXPECT_EQ(SafeFile::readAll(dir / "f")->size(), 5u);
    EXPECT_FALSE(SafeFile::readAll(dir / "f", 4));
    EXPECT_FALSE(SafeFile::readAll(dir / "none"));
    EXPECT_FALSE(SafeFile::readAll(dir.path()));
}

TEST(Paths, DataFolderFollowsTheEnvironmentAndIsPrivate) {
    TempDir dir;
    TestSupport::ScopedEnv data("QUENBY_DATA_DIR", (dir / "nested" / "data").string());
    EXPECT_EQ(Paths::dataDir(), dir / "nested" / "data");
    EXPECT_EQ(Paths::logsDir(), dir / "nested" / "data" / "logs");
    auto perms = fs::status(dir / "nested" / "data" / "logs").permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
    TestSupport::ScopedEnv noData("QUENBY_DATA_DIR", std::nullopt);
    TestSupport::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(Paths::dataDir(), dir / "Quenby");
}

TEST(Paths, CanonicalResolvesLinksOfExistingFiles) {
    TempDir dir;
    TestSupport::writeText(dir / "real", "x");
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_EQ(Paths::canonical(dir / "sub" / ".." / "link"), fs::canonical(dir / "real"));
    EXPECT_EQ(Paths::canonical(dir / "a" / "." / "b"), fs::weakly_canonical(dir.path()) / "a" / "b");
}

TEST(Base64, RoundTripsAndRefusesGarbage) {
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        auto encoded = Base64::encode(bytes);
        EXPECT_EQ(Base64::decode(encoded), bytes) << text;
    }
    EXPECT_EQ(Base64::encode(std::vector<uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    EXPECT_FALSE(Base64::decode("Zm9vYg="));
    EXPECT_FALSE(Base64::decode("Zm=vYg=="));
    EXPECT_FALSE(Base64::decode("Zm9v\nYg=="));
}
