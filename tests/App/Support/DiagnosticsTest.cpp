// The launch diagnostics: path stripping and redaction of what leaves the computer, the crash
// context beside the log, the previous crash noticed at launch, and the hidden child process.

#include <filesystem>

#include <gtest/gtest.h>

#include "App/App/App.h"
#include "Platform/Base/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Tests here share the real log folder of the run, so each one that depends on its contents
// empties it first. A missing folder gives an empty loop through the error code, and the last step
// creates it for the files the tests write.
void clearLogs() {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(Support::logFolder(), ec)) fs::remove_all(item.path(), ec);
    fs::create_directories(Support::logFolder(), ec);
}

}  // namespace

TEST(PathStripping, PosixLogLinesKeepOnlyTheLastComponent) {
    const std::string home = Paths::homeDir().string();
    // A path starts at a slash after a space or a quote and needs at least two components: "/x"
    // stays, and so do "1/2" and the URL. Spaces inside the last name survive, as in "roll 3.tif",
    // and so does a trailing slash. A file directly in the home becomes "~/a.tif", while a deeper
    // one keeps its name alone.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"open: /mnt/scans/roll 3.tif failed", "open: roll 3.tif failed"},
        {"open /srv/share/a.tif failed", "open a.tif failed"},
        {"export: //server/share/out/b.jpg written", "export: b.jpg written"},
        {"saved " + home + "/Scans/roll/frame.tif", "saved frame.tif"},
        {"cd " + home, "cd ~"},
        {"wrote " + home + "/a.tif", "wrote ~/a.tif"},  // nothing of the home folder's name is left
        {"folder=\"/media/disk/In\" ok", "folder=\"In\" ok"},
        {"two: /a/b.tif and /c/d/e.png", "two: b.tif and e.png"},
        {"root file /x stays", "root file /x stays"},
        {"the root / alone", "the root / alone"},
        {"ratio 1/2 and and/or", "ratio 1/2 and and/or"},
        {"https://host.example/path/x stays", "https://host.example/path/x stays"},
        {"no paths here", "no paths here"},
        {"trailing /tmp/work/", "trailing work/"},
    };
    for (const Case& c : cases) EXPECT_EQ(Support::strippingPaths(c.in), c.out) << c.in;
}

TEST(Redaction, PathsThenFileNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2026-12-27 12:00:01 signal 11 (SIGSEGV) at 0x0", "2026-12-27 12:00:01 signal 11 (SIGSEGV) at 0x0"},
        {"/home/me/.local/share/Quenby/x.log at 12:00", "<path> at 12:00"},
        {"open scan_0001.tif now", "open <file> now"},
        {"ratio 1/2 and and/or", "ratio <path> and <path>"},
        {"model v1.2 is fine", "model v1.2 is fine"},
        {"DustDetector.onnx 12 MB", "<file> 12 MB"},
        {"numbers 3.14159 stay", "numbers 3.14159 stay"},
        {"archive.tar.gz", "<file>"},
        {"word.toolongext stays", "word.toolongext stays"},
    };
    for (const Case& c : cases) EXPECT_EQ(Support::redacted(c.in), c.out) << c.in;
}

TEST(CrashContext, WrittenBesideTheLogAndReadAfterACrash) {
    clearLogs();
    Support::noteCrashContext(std::string("4000x3000 16-bit"), std::string("brush"));
    EXPECT_EQ(TestSupport::readText(Support::logFolder() / "crash-context.txt"), "4000x3000 16-bit\nbrush\n");
    // No frame is given, so the one noted before stays and the tool alone changes; the file is
    // rewritten whole with both lines.
    Support::noteCrashContext(std::nullopt, std::string("heal"));
    EXPECT_EQ(TestSupport::readText(Support::logFolder() / "crash-context.txt"), "4000x3000 16-bit\nheal\n");

    struct Case {
        const char* context;
        const char* frame;
        const char* tool;
    } cases[] = {
        {"800x600 8-bit\nlasso\n", "800x600 8-bit", "lasso"},
        {"\n\n800x600 8-bit\n", "800x600 8-bit", "none"},  // one non-empty line: the tool is "none"
        {"", "none", "none"},
    };
    for (const Case& c : cases) {
        clearLogs();
        // Both files must be in place before startDiagnostics, which reads what the crashed run
        // left and then writes its own context over it.
        TestSupport::writeText(Support::logFolder() / "last-crash.txt", "  2026-12-27 09:00:00 abort (x)\n");
        TestSupport::writeText(Support::logFolder() / "crash-context.txt", c.context);
        auto app = App::make();
        app->support.startDiagnostics();
        EXPECT_TRUE(app->crashNoticePending);
        ASSERT_TRUE(app->support.lastCrashContext);
        EXPECT_EQ(app->support.lastCrashContext->frame, c.frame);
        EXPECT_EQ(app->support.lastCrashContext->tool, c.tool);
        // The report is moved out of the way, so the next launch does not announce the same crash
        // again.
        EXPECT_FALSE(fs::exists(Support::logFolder() / "last-crash.txt"));
        int kept = 0;
        for (const auto& item : fs::directory_iterator(Support::logFolder())) {
            const std::string name = item.path().filename().string();
            // crash-context.txt shares the prefix but is no kept report, so it is left out of the
            // count.
            if (name.rfind("crash-", 0) == 0 && name != "crash-context.txt") {
                ++kept;
                // The middle part differs from run to run, so the length is checked: 6 + 8 + 4 =
                // 18 characters. The content must be the report byte for byte, leading spaces
                // included.
                EXPECT_EQ(name.size(), std::string("crash-12345678.txt").size()) << name;
                EXPECT_EQ(TestSupport::readText(item.path()), "  2026-12-27 09:00:00 abort (x)\n");
            }
        }
        EXPECT_EQ(kept, 1);
        // The new run's context is written at once, with the current tool.
        EXPECT_EQ(Support::crashContext().tool, "hand");
        // The frame is taken from memory because this test does not fix its value. The crashed
        // run's context now survives only in lastCrashContext.
        EXPECT_EQ(TestSupport::readText(Support::logFolder() / "crash-context.txt"), Support::crashContext().frame + "\nhand\n");
    }
}

TEST(CrashContext, NoCrashNoNotice) {
    // A last-crash.txt left by another test would raise the notice.
    clearLogs();
    auto app = App::make();
    app->support.startDiagnostics();
    EXPECT_FALSE(app->crashNoticePending);
    EXPECT_FALSE(app->support.lastCrashContext);
}

TEST(HiddenChild, RunsOnlyOurOwnPrograms) {
    // This program exists and would exit with 0, as would the shell below, so -1 shows that they
    // were not run.
    EXPECT_EQ(Support::runHidden("/bin/true", {}), -1);
    EXPECT_EQ(Support::runHidden("/bin/sh", {"-c", "exit 0"}), -1);
    // The path begins with our own folder but leads out of it, so comparing the beginning of the
    // text would not be enough.
    EXPECT_EQ(Support::runHidden((Paths::executableDir() / ".." / "true").string(), {}), -1);
    // A program of ours that is not there cannot start (the crash reports' test runs a real one).
    EXPECT_EQ(Support::runHidden((Paths::executableDir() / "no-such-program").string(), {}), -1);
}
