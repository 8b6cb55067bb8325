// The intake as hosts hand frames over: markers good and hostile, the Photoshop sidecar, the
// trusted parent, and what each leaves in the tables.

#include <unistd.h>

#include "RoundTripFixtures.h"

using namespace RoundTripFixtures;

namespace {

// Each test prepares what a host leaves behind, calls takeHandOff with the opened paths, and reads
// the outcome from the returned set and the Handoff tables. The tables are global, so a loop over
// cases resets them before each marker.
class Intake : public RoundTripTest {};

// Builds one marker line from its tab-separated fields: path, crop, working copy, render. Empty
// fields in the middle keep their place, so {raw, "", copy} becomes the path, two tabs and the
// copy. The first field must not be empty, as the separator is added once there is text before it.
std::string joined(std::initializer_list<std::string> fields) {
    std::string out;
    for (const auto& f : fields) out += (out.empty() ? "" : "\t") + f;
    return out;
}

}  // namespace

TEST_F(Intake, MarkerLinesAreReadAlikeWhateverTheirBreaksAndBlankLines) {
    const std::string a = scan("a.tif"), b = scan("b.tif");
    // Besides the usual breaks these are a lone carriage return, the Unicode line separator, a
    // vertical tab and the Unicode next-line character, the Unicode ones as UTF-8 bytes. The
    // doubled newline puts blank lines between the entries.
    for (const std::string eol : {"\n", "\r\n", "\n\n", "\r", "\xe2\x80\xa8", "\x0b", "\xc2\x85"}) {
        Handoff::resetForTests();
        // Extra spaces and capitals in the host line must not matter; the host comes out as
        // "lightroom".
        writeMarker(1, "  Lightroom  AutoClean", {a, b}, eol);
        const auto found = app_->exporter.takeHandOff({a, b}, std::nullopt);
        EXPECT_EQ(found, (std::set<std::string>{a, b})) << "break " << eol.size();
        EXPECT_EQ(Handoff::host(a), "lightroom");
        EXPECT_TRUE(Handoff::autoClean(b));
        EXPECT_FALSE(fs::exists(SavedEdits::editsDir() / "handoff"));
    }
}

TEST_F(Intake, StaleShortFutureAndUnreadableMarkersCountForNothingAndAreDeleted) {
    const std::string a = scan("a.tif");
    // A marker's time line and the outcome it must have. The age is in seconds, and a negative one
    // puts the marker in the future.
    struct Case {
        double age;
        std::string first;  // the time line, when not the age
        int frames;
        bool used;
        std::string logged;
    };
    // The limits are tried from both sides: 899 s passes and 900 s does not, 59 s ahead passes and
    // 61 s does not. "nan" and "1e999" are texts that common number parsers turn into NaN or
    // infinity, and they must be refused like a word. A marker without frames has just its time
    // and host, hence 2 lines.
    const std::vector<Case> cases = {
        {899, "", 1, true, "marker from lightroom"},
        {900, "", 1, false, "marker is 15 min old; ignored"},
        {-59, "", 1, true, "marker from lightroom"},
        {-61, "", 1, false, "s ahead; ignored"},
        {-86400 * 365, "", 1, false, "s ahead; ignored"},
        {1, "", 0, false, "marker has 2 line(s); ignored"},
        {0, "yesterday", 1, false, "marker's time line is not a number; ignored"},
        {0, "nan", 1, false, "marker's time line is not a number; ignored"},
        {0, "1e999", 1, false, "marker's time line is not a number; ignored"},
    };
    for (const auto& c : cases) {
        Handoff::resetForTests();
        // Written by hand so that the first line can be something other than a time. An age of -61
        // gives now + 61.
        std::string text = (c.first.empty() ? std::to_string(now() - c.age) : c.first) + "\nlightroom\n";
        if (c.frames) text += a + "\n";
        TestSupport::writeText(SavedEdits::editsDir() / "handoff", text);
        const auto found = app_->exporter.takeHandOff({a}, std::nullopt);
        EXPECT_EQ(found.size(), c.used ? 1u : 0u) << c.age << " " << c.first;
        EXPECT_TRUE(logHas(log_, c.logged)) << c.logged;
        // Used or ignored, the marker is gone afterwards, so it can't claim a later opening.
        EXPECT_FALSE(fs::exists(SavedEdits::editsDir() / "handoff"));
    }
}

TEST_F(Intake, ASymlinkedMarkerIsNotFollowedAndGoes) {
    const std::string a = scan("a.tif");
    const fs::path elsewhere = scans_ / "planted.txt";
    // The target is a valid, fresh marker, so the link itself is the one reason to refuse it.
    TestSupport::writeText(elsewhere, std::to_string(now()) + "\nlightroom\n" + a + "\n");
    fs::create_symlink(elsewhere, SavedEdits::editsDir() / "handoff");
    EXPECT_TRUE(app_->exporter.takeHandOff({a}, std::nullopt).empty());
    EXPECT_TRUE(logHas(log_, "the marker could not be read; ignored"));
    // Asks about the link itself; a plain exists would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(SavedEdits::editsDir() / "handoff")));
    // Removing the marker takes away the link and leaves the file it pointed to.
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(Intake, PathKeysMatchAcrossSpellingsAndTheMarkerKeepsFramesNotOpened) {
    const std::string a = scan("a.tif");
    const std::string b = scan("b.tif");
    // Padding and a "/./" in the marker, and a trailing slash on the opened path below, must all
    // come down to the same key.
    writeMarker(1, "captureone", {"  " + scans_.string() + "/./a.tif  ", b});
    const auto found = app_->exporter.takeHandOff({a + "/"}, std::nullopt);
    // The result keeps the caller's spelling, slash included, so the caller can look up its own
    // paths in it.
    EXPECT_EQ(found, (std::set<std::string>{a + "/"}));
    EXPECT_EQ(Handoff::host(a), "captureone");
    EXPECT_TRUE(Handoff::isRoundTrip(b));  // recorded though not among the opened paths
    EXPECT_TRUE(logHas(log_, "handoff: 1 of the 1 opened are claimed by the marker's 2"));
}

TEST_F(Intake, CropFieldsAreKeptOnlyWhenTheyCutSomething) {
    const std::string a = scan("a.tif");
    // A crop is left, top, right, bottom, with an optional angle. Refused are the full frame,
    // edges on or beyond the frame even with an angle, too few numbers, zero width, a top below
    // the bottom, and text that is no number.
    const std::vector<std::pair<std::string, bool>> crops = {
        {"0.1,0.2,0.9,0.8", true},
        {"0.1, 0.2, 0.9, 0.8, 3.5", true},
        {"0,0,1,1", false},
        {"-0.1,0,1.2,1,5", false},
        {"0.1,0.2,0.9", false},
        {"0.5,0.2,0.5,0.8", false},
        {"0.1,0.8,0.9,0.2", false},
        {"garbage", false},
        {"", false},
    };
    for (const auto& [text, kept] : crops) {
        Handoff::resetForTests();
        writeMarker(1, "lightroom", {joined({a, text})});
        app_->exporter.takeHandOff({a}, std::nullopt);
        // A crop that is dropped does not cost the frame its claim.
        EXPECT_TRUE(Handoff::isRoundTrip(a)) << text;
        EXPECT_EQ(Handoff::crop(a).has_value(), kept) << text;
    }
    Handoff::resetForTests();
    writeMarker(1, "lightroom", {joined({a, "0.25,0.1,0.75,0.9,2"})});
    app_->exporter.takeHandOff({a}, std::nullopt);
    ASSERT_TRUE(Handoff::crop(a));
    EXPECT_DOUBLE_EQ(Handoff::crop(a)->left, 0.25);
    EXPECT_DOUBLE_EQ(Handoff::crop(a)->angle, 2);
}

TEST_F(Intake, AWorkingCopyMustBeAnExistingDNGBesideTheFrameAndNotTheFrame) {
    const std::string raw = (scans_ / "roll" / "frame.dng").string();
    fs::create_directories(scans_ / "roll");
    TestSupport::writeText(raw, "raw");
    TestSupport::writeText(scans_ / "roll" / "frame-edit.dng", "copy");
    TestSupport::writeText(scans_ / "roll" / "frame-edit.tif", "tiff");
    fs::create_directories(scans_ / "other");
    TestSupport::writeText(scans_ / "other" / "away.dng", "elsewhere");
    // Lies beside the frame by name but leads to another folder, so comparing the folder of the
    // written path would wrongly accept it.
    fs::create_symlink(scans_ / "other" / "away.dng", scans_ / "roll" / "link.dng");
    // The process id keeps test programs running at the same time from sharing this file.
    const std::string inTemp = (fs::temp_directory_path() / ("quenby-copy-" + std::to_string(getpid()) + ".dng")).string();
    TestSupport::writeText(inTemp, "temp copy");
    const std::string canonRaw = SavedEdits::canonicalPath(raw);
    // Accepted are a DNG in the frame's folder and one in the temp folder. The frame itself is
    // refused in both spellings, since a copy that is the frame would be no copy. A relative path
    // is refused even though a file of that name lies beside the frame.
    const std::vector<std::pair<std::string, bool>> copies = {
        {(scans_ / "roll" / "frame-edit.dng").string(), true},
        {inTemp, true},
        {(scans_ / "roll" / "frame-edit.tif").string(), false},
        {raw, false},
        {(scans_ / "roll" / "." / "frame.dng").string(), false},
        {(scans_ / "other" / "away.dng").string(), false},
        {(scans_ / "roll" / "link.dng").string(), false},
        {(scans_ / "roll" / "missing.dng").string(), false},
        {"frame-edit.dng", false},
        {(scans_ / "roll").string(), false},
    };
    for (const auto& [copy, kept] : copies) {
        Handoff::resetForTests();
        writeMarker(1, "lightroom", {joined({raw, "", copy})});
        app_->exporter.takeHandOff({canonRaw}, std::nullopt);
        // Asked with the path as written while the opening used the canonical one; both must reach
        // the same record.
        EXPECT_TRUE(Handoff::isRoundTrip(raw));
        EXPECT_EQ(Handoff::copy(raw).has_value(), kept) << copy;
    }
    // Outside the fixture's own folders, so it has to be removed by hand.
    fs::remove(inTemp);
}

TEST_F(Intake, RendersAreTakenOnlyFromTheLooksFolderAndHandedOutOnce) {
    const std::string raw = (scans_ / "frame.dng").string();
    TestSupport::writeText(raw, "raw");
    const fs::path looks = SavedEdits::editsDir() / "handoff-looks";
    fs::create_directories(looks);
    TestSupport::writeText(looks / "frame.jpg", "look one");
    TestSupport::writeText(scans_ / "outside.jpg", "not for us");
    // Inside the looks folder by name, outside it by content.
    fs::create_symlink(scans_ / "outside.jpg", looks / "sneaky.jpg");

    // What counts is where the path leads: ".." that comes back into the folder is accepted, while
    // ".." that leaves it, a link that points out and a bare name are not.
    const std::vector<std::pair<std::string, bool>> renders = {
        {(looks / "frame.jpg").string(), true},
        {(looks / ".." / "handoff-looks" / "frame.jpg").string(), true},
        {(scans_ / "outside.jpg").string(), false},
        {(looks / ".." / "prefs.json").string(), false},
        {(looks / "sneaky.jpg").string(), false},
        {"frame.jpg", false},
    };
    for (const auto& [render, kept] : renders) {
        Handoff::resetForTests();
        writeMarker(1, "lightroom", {joined({raw, "", "", render})});
        app_->exporter.takeHandOff({raw}, std::nullopt);
        EXPECT_EQ(Handoff::render(raw).has_value(), kept) << render;
    }

    // Handed out once; a new marker frees it again.
    Handoff::resetForTests();
    writeMarker(1, "lightroom", {joined({raw, "", "", (looks / "frame.jpg").string()})});
    app_->exporter.takeHandOff({raw}, std::nullopt);
    const auto first = Handoff::takeLook(raw);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->begin(), first->end()), "look one");
    // The first call used the look up; asking again for the same frame gives nothing.
    EXPECT_FALSE(Handoff::takeLook(raw));
    TestSupport::writeText(looks / "frame2.jpg", "look two");
    // The tables are not reset here, so it is the new marker that makes a look available again,
    // and from the new file.
    writeMarker(1, "lightroom", {joined({raw, "", "", (looks / "frame2.jpg").string()})});
    app_->exporter.takeHandOff({raw}, std::nullopt);
    const auto again = Handoff::takeLook(raw);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::string(again->begin(), again->end()), "look two");

    // The render field keeps any further tabs as part of its path.
    TestSupport::writeText(looks / "tab\tname.jpg", "look three");
    // Splitting has to stop after the third tab; otherwise the path would be cut to "tab" and the
    // file not found.
    writeMarker(1, "lightroom", {joined({raw, "", "", (looks / "tab\tname.jpg").string()})});
    app_->exporter.takeHandOff({raw}, std::nullopt);
    EXPECT_EQ(Handoff::render(raw), looks / "tab\tname.jpg");
}

TEST_F(Intake, PhotoshopSidecarsClaimOnlyWhatTheMarkerDidNot) {
    const std::string a = scan("a.tif"), b = scan("b.tif"), c = scan("c.tif"), d = scan("d.tif"), e = scan("e.tif");
    // Of the five sidecars two are complete. The others fail on the capital in the app name, the
    // missing document and text that is not JSON, and their frames stay unclaimed.
    TestSupport::writeText(scans_ / "a.json", R"({"app":"photoshop","doc":"Roll 12.psd"})");
    TestSupport::writeText(scans_ / "b.json", R"({"app":"photoshop","doc":"B.psd"})");
    TestSupport::writeText(scans_ / "c.json", R"({"app":"Photoshop","doc":"C.psd"})");
    TestSupport::writeText(scans_ / "d.json", R"({"app":"photoshop"})");
    TestSupport::writeText(scans_ / "e.json", "not json");
    // b has a good sidecar as well, but the marker comes first, so its host stays "lightroom".
    writeMarker(1, "lightroom", {b});
    const auto found = app_->exporter.takeHandOff({a, b, c, d, e}, std::nullopt);
    EXPECT_EQ(found, (std::set<std::string>{a, b}));
    EXPECT_EQ(Handoff::host(a), "photoshop");
    EXPECT_EQ(Handoff::host(b), "lightroom");
    EXPECT_TRUE(logHas(log_, "handoff: a.tif has Photoshop's sidecar (document Roll 12.psd)"));
}

TEST_F(Intake, TheParentIsTrustedByTheFullPathOfItsExecutableOnly) {
    fs::create_directories(scans_ / "hosts");
    // An empty file will do: the match is made on the path, and nothing is run.
    TestSupport::writeText(scans_ / "hosts" / "lightroom.exe", "");
    const std::string exe = SavedEdits::canonicalPath((scans_ / "hosts" / "lightroom.exe").string());
    fs::create_symlink(exe, scans_ / "hosts" / "alias");
    // Each row is the parent's path, the trusted entries as host=path, and the host word expected.
    // The alias resolves to the same file, and the word is lowercased. The same file name in
    // another folder, a bare name, an entry without a word or without "=", and an empty parent
    // match nothing.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::optional<std::string>>> cases = {
        {exe, {"lightroom=" + exe}, "lightroom"},
        {exe, {"CaptureOne=" + (scans_ / "hosts" / "alias").string()}, "captureone"},
        {exe, {"lightroom=/opt/elsewhere/lightroom.exe"}, std::nullopt},
        {exe, {"lightroom=lightroom.exe"}, std::nullopt},
        {exe, {"=" + exe}, std::nullopt},
        {exe, {exe}, std::nullopt},
        {exe, {}, std::nullopt},
        {"", {"lightroom=" + exe}, std::nullopt},
        {"/usr/bin/lightroom.exe", {"lightroom=" + exe}, std::nullopt},
    };
    for (const auto& [parent, trusted, word] : cases) EXPECT_EQ(Handoff::trustedHostOf(parent, trusted), word) << parent;
    // This test program's own parent is no host.
    EXPECT_FALSE(Handoff::trustedParentHost({}));
}

TEST_F(Intake, ATrustedParentClaimsWhatNothingElseDidFoldersIncluded) {
    const std::string a = scan("a.tif"), b = scan("b.tif");
    writeMarker(1, "lightroom", {a});
    // The marker takes a first, so the launch is left with b and the folder, the 2 in the log
    // line. The empty path is passed over.
    const auto found = app_->exporter.takeHandOff({a, b, scans_.string(), ""}, std::string("captureone"));
    EXPECT_EQ(found, (std::set<std::string>{a, b, scans_.string()}));
    EXPECT_EQ(Handoff::host(a), "lightroom");
    EXPECT_EQ(Handoff::host(b), "captureone");
    EXPECT_TRUE(logHas(log_, "handoff: 2 file(s) claimed by the captureone launch (parent process)"));
    // Without a known host, messages fall back to a general name and there is no program to look
    // for.
    EXPECT_EQ(Handoff::hostName(""), "the editor");
    EXPECT_FALSE(Handoff::hostExe(""));
    EXPECT_EQ(Handoff::hostName("captureone"), "Capture One");
}

TEST_F(Intake, NothingClaimsAPlainOpening) {
    const std::string a = scan("a.tif");
    // No marker, no sidecar and no trusted parent: the frame must open as ordinary work and leave
    // no trace in the tables.
    EXPECT_TRUE(app_->exporter.takeHandOff({a}, std::nullopt).empty());
    EXPECT_FALSE(Handoff::isRoundTrip(a));
    EXPECT_TRUE(app_->exporter.handedOver.empty());
}
