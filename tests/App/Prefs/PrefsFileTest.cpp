/*
 * Exercises loading and saving of the preferences against real files in a temporary folder. The
 * fixture points Defaults at a file in that folder and captures the log, so a test can compare
 * three results of one call: the JSON file, the six mirrored entries and the lines logged. A load
 * that fails gives a default record, and a save that fails leaves the earlier file as it was. The
 * mirror is written on both paths, even when the JSON file is not.
 */
#include "App/Prefs/Prefs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;
using TestSupport::TempDir;

namespace {

class PrefsFile : public ::testing::Test {
protected:
    void SetUp() override { Defaults::useStandardFileForTesting(dir_ / "defaults.json"); }

    // The six mirrored entries, in their order.
    std::vector<json> mirror() const {
        // A key never written becomes a null entry, so a missing mirror value shows up as a
        // mismatch in the comparison instead of shortening the list.
        std::vector<json> out;
        for (const char* key : {"healFeather", "rehealLongMarks", "verifierEnabled", "midPassDetect", "fineDetect", "fineAutoDetect"})
            out.push_back(Defaults::standard().object(key).value_or(json()));
        return out;
    }

    unsigned mode(const fs::path& file) const {
        struct stat info {};
        ::stat(file.c_str(), &info);
        // Drops the file type bits: a regular file's 0100600 becomes 0600. The struct starts
        // zeroed, so a failed stat gives 0 here.
        return info.st_mode & 07777;
    }

    // Must stay ahead of file_, which is built from it; members are initialised in the order they
    // are declared.
    TempDir dir_;
    fs::path file_ = dir_ / "prefs.json";
    TestSupport::LogCapture log_;
};

}  // namespace

TEST_F(PrefsFile, LivesInTheDataFolder) {
    // Neither "fresh" nor "data" exists yet, so asking for the path has to create both levels.
    TestSupport::ScopedEnv data("QUENBY_DATA_DIR", (dir_ / "fresh" / "data").string());
    EXPECT_EQ(Prefs::fileURL(), dir_ / "fresh" / "data" / "prefs.json");
    EXPECT_TRUE(fs::is_directory(dir_ / "fresh" / "data"));
}

TEST_F(PrefsFile, FirstStartGivesDefaultsAndMirrorsThemSilently) {
    EXPECT_EQ(Prefs::load(file_), Prefs());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(mirror(), (std::vector<json>{0, true, true, true, false, true}));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PrefsFile, BrokenFilesGiveDefaultsAndOneLogLineAndStayUntouched) {
    // The array and the null are valid JSON but no objects. The last text needs its explicit
    // length of 3, or the string would end at the leading NUL and repeat the empty case.
    const std::vector<std::string> broken = {"[1, 2]", "", "{\"brushRadius\": 40", "null", "{} x", std::string("\0{}", 3)};
    for (const auto& text : broken) {
        TestSupport::writeText(file_, text);
        TestSupport::LogCapture log;
        EXPECT_EQ(Prefs::load(file_), Prefs()) << text;
        EXPECT_EQ(TestSupport::readText(file_), text);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << text;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test; the reason in the brackets is left free.
        EXPECT_EQ(lines[0].rfind("prefs: couldn't read " + file_.string() + " (", 0), 0u) << lines[0];
    }
    fs::remove(file_);
    fs::create_directory(file_);
    EXPECT_EQ(Prefs::load(file_), Prefs());
}

TEST_F(PrefsFile, SavedSettingsSurviveARestart) {
    Prefs p;
    p.brushRadius = 40;
    p.folds["tone"] = true;
    p.exportFolder = "/out";
    p.save(file_);
    EXPECT_EQ(mode(file_), 0600u);
    EXPECT_EQ(Prefs::load(file_), p);

    // An array left by an older run is replaced by a whole object at the first save.
    TestSupport::writeText(file_, "[]");
    Prefs().save(file_);
    json stored = json::parse(TestSupport::readText(file_));
    // The count covers a default record, where exportFolder has no key at all. A newly stored
    // setting changes this number.
    EXPECT_EQ(stored.size(), 88u);
    EXPECT_FALSE(stored.contains("exportFolder"));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PrefsFile, SaveReplacesTheFileThroughARename) {
    Prefs p;
    p.save(file_);
    struct stat before {};
    ::stat(file_.c_str(), &before);
    // The second name keeps the old inode in use after the save, so its number can't be given to
    // the new file and its content stays readable.
    fs::create_hard_link(file_, dir_ / "old-link");
    p.brushRadius = 99;
    p.save(file_);
    struct stat after {};
    ::stat(file_.c_str(), &after);
    // A new file took the name: the old one was never written in place, so a crash mid-write
    // leaves it whole.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(Prefs::load(dir_ / "old-link").brushRadius, 12);
    EXPECT_EQ(Prefs::load(file_).brushRadius, 99);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"defaults.json", "old-link", "prefs.json"}));
}

TEST_F(PrefsFile, TheMirrorIsWrittenEvenWhenTheFileIsNot) {
    Prefs p;
    p.save(file_);
    // A rename needs write permission on the folder, not on the file, so it would replace this
    // one; the save has to look at the file's own mode to respect it.
    fs::permissions(file_, fs::perms::owner_read);
    const std::string before = TestSupport::readText(file_);
    p.verifierEnabled = false;
    p.healFeather = 3;
    p.save(file_);
    p.save(file_);
    EXPECT_EQ(TestSupport::readText(file_), before);
    EXPECT_EQ(mirror(), (std::vector<json>{3, true, false, true, false, true}));
    auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);  // one line, not one a save
    EXPECT_EQ(lines[0], "prefs: not saved: " + file_.string() + " is read-only");
}

TEST_F(PrefsFile, ARecordThatCannotBeEncodedLeavesThePreviousFile) {
    Prefs p;
    p.save(file_);
    const std::string before = TestSupport::readText(file_);
    // JSON has no notation for NaN. fineDetect changes in the same record to show that the mirror
    // still takes it.
    p.cloneOpacity = std::numeric_limits<double>::quiet_NaN();
    p.fineDetect = true;
    p.save(file_);
    EXPECT_EQ(TestSupport::readText(file_), before);
    EXPECT_EQ(Defaults::standard().object("fineDetect"), json(true));
}

TEST_F(PrefsFile, AFailedWriteIsAbsorbedAndLoggedOnceUntilASaveSucceeds) {
    Prefs().save(file_);
    fs::path missing = dir_ / "no-such-folder" / "prefs.json";
    EXPECT_NO_THROW(Prefs().save(missing));
    EXPECT_NO_THROW(Prefs().save(missing));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(log_.lines().size(), 1u);
    // The success rearms the log: two failures gave one line, and the next failure adds the
    // second.
    Prefs().save(file_);
    Prefs().save(missing);
    EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(PrefsFile, AByteOrderMarkIsAccepted) {
    TestSupport::writeText(file_, "\xef\xbb\xbf{\"brushRadius\": 40}");
    EXPECT_EQ(Prefs::load(file_).brushRadius, 40);
}
