// The diagnostics archive: which files of the log folder it takes and how, "system.txt"
// without the contact addresses, and the ZIP written where QUENBY_DIAG_DIR says, else on the
// desktop the user-dirs file names, else in the home.

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../Document/DocumentFixtures.h"
#include "App/App/App.h"
#include "Platform/Base/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using DocumentFixtures::drainUntil;

namespace {

std::string textOf(const Support::ArchiveEntry& e) { return std::string(e.bytes.begin(), e.bytes.end()); }

// Gives a pointer into the vector, so it is valid only while that vector lives unchanged; null
// means no entry has the name.
const Support::ArchiveEntry* find(const std::vector<Support::ArchiveEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

TEST(DiagnosticsArchive, TakesTheLogsStrippedAndTheCrashFilesAsTheyAre) {
    TestSupport::TempDir logs;
    std::string log;
    // 25,000 lines are more than the archive keeps of a log, so the cut shows. Each line carries
    // its own number twice, in the text and in the file name, which tells exactly where the kept
    // part begins.
    for (int i = 0; i < 25000; ++i) log += "line " + std::to_string(i) + " open /mnt/scans/roll/a" + std::to_string(i) + ".tif\n";
    TestSupport::writeText(logs / "quenby.log", log);
    TestSupport::writeText(logs / "quenby.log.1", "older /srv/x/y.tif");
    TestSupport::writeText(logs / "hotfolder-weight.log", "weight /media/In/scan.tif 3\n");
    TestSupport::writeText(logs / "crash-ABCDEF12.txt", "2026-12-27 09:00:00 abort\n");
    TestSupport::writeText(logs / "crash-context.txt", "none\nhand\n");
    TestSupport::writeText(logs / "last-crash.txt", "2026-12-27 10:00:00 signal 11\n");
    TestSupport::writeText(logs / "core.dmp", "DUMP");
    // This file and notes.txt below must stay out: the archive picks files by name and does not
    // take the whole folder.
    TestSupport::writeText(logs / "starting", "starting");
    TestSupport::writeText(logs / "notes.txt", "private");

    const auto entries = Support::diagnosticsEntries(logs.path(), "SYSTEM");
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // The comparison fixes the order too. It follows the names in the folder, not those in the
    // archive: quenby.log sorts before quenby.log.1, while quenby.log.1.txt would sort before
    // quenby.log.txt. Both logs gain ".txt" at the end, and the crash files keep their names.
    EXPECT_EQ(names, (std::vector<std::string>{"core.dmp", "crash-ABCDEF12.txt", "crash-context.txt", "hotfolder-weight.log.txt",
                                                "last-crash.txt", "quenby.log.txt", "quenby.log.1.txt", "system.txt"}));

    const std::string tail = textOf(*find(entries, "quenby.log.txt"));
    // The last 20,000 pieces between line feeds: the empty piece after the final one counts.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 19999);
    EXPECT_TRUE(tail.starts_with("line 5001 open a5001.tif\n")) << tail.substr(0, 60);
    EXPECT_TRUE(tail.ends_with("line 24999 open a24999.tif\n"));
    // The rotated log is stripped in the same way, and a text without a final line feed does not
    // gain one.
    EXPECT_EQ(textOf(*find(entries, "quenby.log.1.txt")), "older y.tif");
    EXPECT_EQ(textOf(*find(entries, "hotfolder-weight.log.txt")), "weight scan.tif 3\n");
    EXPECT_EQ(textOf(*find(entries, "core.dmp")), "DUMP");
    // The text handed in by the caller becomes this entry unchanged; it is no file of the folder.
    EXPECT_EQ(textOf(*find(entries, "system.txt")), "SYSTEM");
}

TEST(DiagnosticsArchive, SystemTextLeavesTheContactsOut) {
    const fs::path prefs = Paths::dataDir() / "prefs.json";
    std::error_code ec;
    // The data folder is not a temporary one of this test, so settings may lie there already. The
    // error code keeps a failed removal from throwing.
    fs::remove(prefs, ec);
    const std::string bare = Support::diagnosticsSystemText(3);
    EXPECT_TRUE(bare.starts_with("Quenby for Linux 1.0.35, built "));
    // Without a settings file the text stops after the image count and its blank line; there is no
    // "prefs.json:" part.
    EXPECT_TRUE(bare.ends_with("Images in the session: 3\n\n")) << bare;

    Prefs p;
    p.crashContactEmail = "me@example.com";
    p.contributorContact = "someone@example.com";
    // A path inside the home folder, so the checks below can tell that the home's name is gone
    // while the last component, with its space, is kept.
    p.exportFolder = Paths::homeDir().string() + "/Exports/Roll 1";
    p.save();
    const std::string text = Support::diagnosticsSystemText(0);
    // Searching for the domain covers both addresses at once, wherever in the text they might turn
    // up.
    EXPECT_EQ(text.find("example.com"), std::string::npos) << text;
    EXPECT_EQ(text.find(Paths::homeDir().string()), std::string::npos);
    const size_t at = text.find("prefs.json:\n");
    ASSERT_NE(at, std::string::npos);
    // "prefs.json:\n" is 12 characters long, so the JSON starts at that offset. parse throws on
    // anything after the document, hence the settings must be the last part of the text.
    const nlohmann::json archived = nlohmann::json::parse(text.substr(at + 12));
    EXPECT_FALSE(archived.contains("crashContactEmail"));
    EXPECT_FALSE(archived.contains("contributorContact"));
    EXPECT_EQ(archived["exportFolder"], "Roll 1");

    // Broken JSON has no keys that could be taken out one by one. The address must stay out all
    // the same, so the raw file may not be copied into the text as a fallback.
    TestSupport::writeText(prefs, "{ \"crashContactEmail\": \"me@example.com\", broken");
    const std::string unreadable = Support::diagnosticsSystemText(0);
    EXPECT_EQ(unreadable.find("example.com"), std::string::npos);
    fs::remove(prefs, ec);
}

TEST(DiagnosticsArchive, TheZipLandsInTheChosenFolderAndIsShown) {
    TestSupport::TempDir out;
    // The folder does not exist yet, so collecting has to create it. The variable must stay set
    // until the collecting is over, which is why it lives as long as the test.
    TestSupport::ScopedEnv chosen("QUENBY_DIAG_DIR", (out / "Support Files").string());
    TestSupport::writeText(Support::logFolder() / "crash-0000AAAA.txt", "2026-12-27 09:00:00 abort\n");
    DocumentFixtures::Recorder rec;
    std::vector<std::string> revealed;
    App::Host host = rec.host();
    // The callback holds a reference to the list. The list is declared before the app and so
    // outlives it.
    host.reveal = [&](const std::string& path) { revealed.push_back(path); };
    auto app = App::make(host);
    app->support.collectDiagnostics();
    // The call above only starts the work; the flag falls when it is over, and the result may be
    // checked from then on.
    ASSERT_TRUE(drainUntil([&] { return !app->support.collectingDiagnostics; }));
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(revealed.size(), 1u);
    const fs::path zip = revealed[0];
    EXPECT_EQ(zip.parent_path(), out / "Support Files");
    EXPECT_TRUE(zip.filename().string().starts_with("Quenby diagnostics "));
    const std::string bytes = TestSupport::readText(zip);
    EXPECT_TRUE(bytes.starts_with("PK"));
    // A ZIP stores the names of its entries uncompressed in its headers, so a plain search through
    // the bytes finds them without unpacking.
    for (const char* name : {"crash-0000AAAA.txt", "system.txt"}) EXPECT_NE(bytes.find(name), std::string::npos) << name;
    EXPECT_TRUE(rec.last().starts_with("Saved " + zip.filename().string() + " to " + (out / "Support Files").string() +
                                       ". Send it to "))
        << rec.last();
    // The archive holds logs and settings, so other users of the computer get no read permission:
    // mode 0600 passes here, 0644 does not.
    EXPECT_EQ(fs::status(zip).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(DiagnosticsArchive, AFolderThatCannotBeMadeSaysWhereTheLogsAre) {
    TestSupport::TempDir out;
    TestSupport::writeText(out / "file", "x");
    // A folder below a regular file cannot be created by any user, root included, so the failure
    // does not depend on who runs the test.
    TestSupport::ScopedEnv chosen("QUENBY_DIAG_DIR", (out / "file" / "below").string());
    DocumentFixtures::Recorder rec;
    App::Host host = rec.host();
    bool revealed = false;
    host.reveal = [&](const std::string&) { revealed = true; };
    auto app = App::make(host);
    app->support.collectDiagnostics();
    ASSERT_TRUE(drainUntil([&] { return !app->support.collectingDiagnostics; }));
    EXPECT_FALSE(revealed);
    // What stands in the parentheses is not compared; the start and the end of the message are.
    EXPECT_TRUE(rec.last().starts_with("Could not make the diagnostics zip (")) << rec.last();
    EXPECT_TRUE(rec.last().ends_with("The logs are in " + Support::logFolder().string() + "."));
}

// Where the archive goes without QUENBY_DIAG_DIR: the desktop folder as xdg-user-dir gives it,
// and the home when that folder is not there (never the system's temporary folder).
TEST(DiagnosticsArchive, TheFolderIsTheXdgDesktopElseTheHome) {
    struct Case {
        const char* userDirs;  // nullptr: no user-dirs file
        bool desktopMade;      // ~/Desktop exists
        const char* madeFolder;  // another folder made in the home, or nullptr
        const char* expected;    // relative to the home ("" for the home itself)
    };
    // The second row has a commented-out line, which does not count, and an indented one, which
    // does. In the third the named folder is missing, and in the fourth "$HOME/" means the home
    // itself; both give the home although ~/Desktop exists. ~/Desktop is the choice only when
    // there is no user-dirs file.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", true, "Schreibtisch", "Schreibtisch"},
        {"# XDG_DESKTOP_DIR=\"$HOME/Old\"\n  XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", false, "Bureau", "Bureau"},
        {"XDG_DESKTOP_DIR=\"$HOME/Gone\"\n", true, nullptr, ""},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", true, nullptr, ""},
        {nullptr, true, nullptr, "Desktop"},
        {nullptr, false, nullptr, ""},
    };
    for (const Case& c : cases) {
        // A new home for each case, so that no folder made for one row can satisfy the next.
        TestSupport::TempDir home;
        TestSupport::ScopedEnv homeVar("HOME", home.path().string());
        // Set as well as HOME, because a value from the surrounding environment could lead to the
        // real user's user-dirs file.
        TestSupport::ScopedEnv config("XDG_CONFIG_HOME", (home / ".config").string());
        TestSupport::ScopedEnv chosen("QUENBY_DIAG_DIR", std::nullopt);
        fs::create_directories(home / ".config");
        if (c.userDirs) TestSupport::writeText(home / ".config" / "user-dirs.dirs", c.userDirs);
        if (c.desktopMade) fs::create_directories(home / "Desktop");
        if (c.madeFolder) fs::create_directories(home / c.madeFolder);
        // Appending an empty path would leave a trailing slash, and fs::path treats "/tmp/x/" and
        // "/tmp/x" as different, so the home is compared as it is.
        const fs::path expected = *c.expected ? home / c.expected : home.path();
        EXPECT_EQ(Support::diagnosticsFolder(), expected) << (c.userDirs ? c.userDirs : "no user-dirs file");
    }
}
