// The session document (format, round trips, unreadable forms), the changed-on-disk rule, and
// saving and restoring the current session: the copy kept beside it, a damaged file kept aside,
// the restore marker, renamed files followed.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../Runs/RunFixtures.h"
#include "App/HotFolder/HotFolder.h"
#include "App/Strip/SessionFile.h"
#include "App/Strip/SessionStore.h"
#include "Platform/Files/SafeFile.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace RunFixtures;
using Clock = std::chrono::system_clock;

namespace {

// Checks sessions from the text of the document up to a whole launch. The format tests call the
// encoder and decoder directly; the others put entries into an app's filmstrip, save, and call
// make() for a new app that meets what the last one left on disk. The disk is therefore the shared
// state: the session file, its .bak copy, damaged files kept aside, the restore marker, and
// payload files named after the image's path. SetUp clears the session files and the marker first,
// since leftovers of one test would be restored or counted by the next.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Sets access and modification time alike, split into whole seconds and the remaining nanoseconds:
// 2.5 s becomes {2, 500000000}. Use it for times from 1970 on, as an earlier one with a fraction
// would give a negative remainder. A failed ASSERT leaves only this helper, and the calling test
// runs on.
void setModified(const fs::path& file, Clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class Session : public RunTest {
protected:
    // The prefix also catches the .bak copy and the damaged files, so kept() counts only what the
    // running test produced. With the error code a missing folder gives an empty loop instead of
    // an exception.
    void SetUp() override {
        RunTest::SetUp();
        SessionStore::historyLimit = 12;
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(SavedEdits::editsDir(), ec))
            if (item.path().filename().string().starts_with("session.json") || item.path().filename() == "restoring.flag")
                fs::remove(item.path(), ec);
    }
    // The paths come in whatever order the directory gives them, so tests compare their number and
    // read a file by index only when there is just one.
    std::vector<std::string> kept() {
        std::vector<std::string> out;
        for (const auto& item : fs::directory_iterator(SavedEdits::editsDir()))
            if (item.path().filename().string().starts_with("session.json.damaged-")) out.push_back(item.path().string());
        return out;
    }
};

}  // namespace

TEST(SessionFileFormat, RoundTripsEveryFieldWithSortedKeysAndReferenceDates) {
    SessionFile file;
    SessionFile::DocRecord full;
    full.path = "/scans/roll 1/f01.tif";
    // A float widened to double is exact, so the document holds the app's own 32-bit value and
    // narrowing it at the end of the test gives 0.35f again.
    full.threshold = double(0.35f);
    full.hasDetection = true;
    // Too large for 32 bits, so a narrower integer anywhere on the way would show.
    full.fileSize = 123456789012;
    full.fileModified = SessionFile::fromReferenceSeconds(10.5);
    full.fileID = "0000abcd-0000000100000002";
    AdjustmentState tone;
    tone.exposure = 1.25f;
    full.adjust = tone;
    full.rotation = 270;
    full.crop = std::vector<double>{0.1, 0.2, 0.5, 0.6, -1.5};
    full.fineOverride = 1;
    // The second record leaves its optional fields empty, to show what the encoder does with
    // absent values.
    SessionFile::DocRecord bare;
    bare.path = "b.jpg";
    bare.threshold = 0.5;
    bare.hasEdits = true;
    file.docs = {full, bare};
    file.currentPath = full.path;
    file.savedAt = SessionFile::fromReferenceSeconds(1000);

    const std::string text = file.encode();
    EXPECT_EQ(SessionFile::decode(text), file);
    // Parsed by the JSON library as well, because a mistake made alike in encode and decode would
    // still pass the round trip above.
    const auto json = nlohmann::json::parse(text);
    EXPECT_DOUBLE_EQ(json["savedAt"].get<double>(), 1000);
    EXPECT_DOUBLE_EQ(json["docs"][0]["fileModified"].get<double>(), 10.5);
    // The place where each key first appears in the text stands for the key order, at the top
    // level and then inside the first record.
    EXPECT_LT(text.find("\"currentPath\""), text.find("\"docs\""));
    EXPECT_LT(text.find("\"docs\""), text.find("\"savedAt\""));
    EXPECT_LT(text.find("\"adjust\""), text.find("\"crop\""));
    // Absent values are left out, never written as null.
    EXPECT_FALSE(json["docs"][1].contains("fileSize"));
    EXPECT_EQ(text.find("null"), std::string::npos);
    // 2001-01-01 00:00:00 UTC is the zero of the dates.
    EXPECT_EQ(SessionFile::fromReferenceSeconds(0), Clock::from_time_t(978307200));
    // The 32-bit threshold comes back exactly.
    EXPECT_EQ(SessionFile::entry(SessionFile::decode(text)->docs[0]).threshold, 0.35f);
}

TEST(SessionFileFormat, OneBadKeyMakesTheWholeDocumentUnreadable) {
    // hasEdits is missing here on purpose: the cases supply it, spoil it or leave it out, and
    // everything else in the record is valid.
    const std::string record = R"("path": "a.tif", "threshold": 0.5, "hasDetection": false)";
    // A null in an optional key counts as absent and an unknown key such as "later" is passed
    // over. A wrong type makes the whole document unreadable, even deep inside crop or adjust, so
    // one bad record costs the good ones too. An empty docs list is a valid session, but a missing
    // one is not.
    const std::vector<std::pair<std::string, bool>> cases{
        {R"({"docs": [{)" + record + R"(, "hasEdits": true}]})", true},
        {R"({"docs": [{)" + record + R"(, "hasEdits": true, "fileSize": null, "later": 3}]})", true},
        {R"({"docs": []})", true},
        {R"({"docs": [{)" + record + R"(}]})", false},                               // hasEdits missing
        {R"({"docs": [{)" + record + R"(, "hasEdits": 1}]})", false},                // wrong type
        {R"({"docs": [{)" + record + R"(, "hasEdits": true, "rotation": "90"}]})", false},
        {R"({"docs": [{)" + record + R"(, "hasEdits": true, "crop": [0, "x"]}]})", false},
        {R"({"docs": [{)" + record + R"(, "hasEdits": true, "adjust": {"gamma": "z"}}]})", false},
        {R"({"docs": [], "savedAt": "today"})", false},
        {R"({"currentPath": "a.tif"})", false},
        {R"({"docs": [)", false},
        {"", false},
        {"[]", false},
    };
    for (const auto& [text, readable] : cases) EXPECT_EQ(SessionFile::decode(text).has_value(), readable) << text;
}

TEST(SessionFileFormat, DriveAndNetworkPathsGetBackslashes) {
    // The start of the path decides. A drive letter with a slash, or two separators of either
    // kind, turns the slashes into backslashes; Unix and relative paths keep theirs. "C:" and "//"
    // have nothing after the mark and come back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"C:/Scans/roll 1/f01.tif", "C:\\Scans\\roll 1\\f01.tif"},
        {"//nas/share/a.tif", "\\\\nas\\share\\a.tif"},
        {"\\\\nas/share/a.tif", "\\\\nas\\share\\a.tif"},
        {"/home/me/a.tif", "/home/me/a.tif"},
        {"roll/a.tif", "roll/a.tif"},
        {"C:", "C:"},
        {"//", "//"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SessionFile::normalizedPath(in), out) << in;
}

TEST_F(Session, RecordsFillFingerprintsAndFallBackOnTheThreshold) {
    const std::string a = scan("a.png");
    StripEntry e{.path = a};
    // Zero means no override, so the record leaves the field out instead of storing 0.
    e.fineOverride = 0;
    // The entry has no threshold of its own, so the second argument goes into the record. Further
    // down an entry with 0.75 keeps it against an argument of 0.5.
    const auto r = SessionFile::record(e, 0.25f);
    EXPECT_EQ(r.threshold, double(0.25f));
    EXPECT_FALSE(r.fineOverride);
    EXPECT_EQ(r.fileSize, int64_t(fs::file_size(a)));
    EXPECT_TRUE(r.fileModified);
    // A file that is not there gives a record without size and date, not an error.
    const auto missing = SessionFile::record(StripEntry{.path = (dir / "gone.png").string()}, 0.5f);
    EXPECT_FALSE(missing.fileSize);
    EXPECT_FALSE(missing.fileModified);
    // A recorded size with no date stays so.
    StripEntry sized{.path = a, .threshold = 0.75f};
    // No PNG is 7 bytes long, so getting 7 back proves that the recorded size was kept. Adding
    // today's date to it would describe a file that never existed.
    sized.fileSize = 7;
    const auto kept = SessionFile::record(sized, 0.5f);
    EXPECT_EQ(kept.fileSize, 7);
    EXPECT_FALSE(kept.fileModified);
    EXPECT_EQ(kept.threshold, double(0.75f));
}

TEST_F(Session, ChangedOnDiskRule) {
    const std::string a = scan("a.png");
    const auto size = int64_t(fs::file_size(a));
    const Clock::time_point when = Clock::from_time_t(1700000000);
    // A fixed date makes the differences in the cases exact.
    setModified(a, when);
    struct Case {
        std::optional<int64_t> size;
        std::optional<Clock::time_point> modified;
        bool missing, changed;
    };
    // The size has to match to the byte, while the date has some tolerance: 2000 ms apart still
    // counts as unchanged, 2500 ms does not. Without a recorded date the size decides alone.
    // Without a recorded size the file is not called changed, even with a date one hour off. A
    // missing file is not a changed one either, whatever was recorded.
    const std::vector<Case> cases{
        {size, when + std::chrono::milliseconds(2000), false, false},
        {size, when - std::chrono::milliseconds(2500), false, true},
        {size + 1, when, false, true},
        {size, std::nullopt, false, false},
        {std::nullopt, when - std::chrono::hours(1), false, false},
        {size + 1, when, true, false},
    };
    for (const Case& c : cases) {
        StripEntry e{.path = c.missing ? (dir / "gone.png").string() : a};
        e.fileSize = c.size;
        e.fileModified = c.modified;
        app->filmstrip.strip = {e};
        EXPECT_EQ(app->fileChanged(0), c.changed) << (c.size ? *c.size : -1) << " missing " << c.missing;
    }
}

TEST_F(Session, SavedSessionRestoresInANewLaunch) {
    const std::string a = scan("a.png"), b = scan("b.png"), c = scan("c.png");
    app->openPaths({a, b, c}, true);
    // openPaths does not finish the load by itself, so the test pumps until a document is up and
    // no load is pending.
    ASSERT_TRUE(drainUntil([&] { return app->doc && !app->loadingPath; }));
    app->filmstrip.strip[1].rotation = 90;
    app->filmstrip.strip[2].fineOverride = 2;
    app->filmstrip.saveSession();
    // A copy, because make() replaces the app and its filmstrip.
    const auto saved = app->filmstrip.strip;

    make();
    // The call fills the strip itself and returns the path of the image to show.
    const auto open = app->filmstrip.restoreSession();
    ASSERT_TRUE(open);
    EXPECT_EQ(*open, a);
    ASSERT_EQ(app->filmstrip.strip.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(app->filmstrip.strip[i].path, saved[i].path);
        EXPECT_EQ(app->filmstrip.strip[i].rotation, saved[i].rotation);
        EXPECT_EQ(app->filmstrip.strip[i].fineOverride, saved[i].fineOverride);
        EXPECT_TRUE(app->filmstrip.strip[i].fileSize);
    }
    // Nothing changed or went missing between the two launches, so the restore has nothing to
    // announce.
    EXPECT_TRUE(app->launchNotices.empty());

    // The next save keeps the one it replaces.
    app->filmstrip.strip.pop_back();
    app->filmstrip.saveSession();
    const auto backup = SessionFile::decode(slurp(Filmstrip::sessionFile().string() + ".bak"));
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->docs.size(), 3u);
    EXPECT_EQ(SessionFile::decode(slurp(Filmstrip::sessionFile()))->docs.size(), 2u);
}

TEST_F(Session, ADamagedSessionIsKeptAsideAndTheCopyBeforeItRestored) {
    const std::string a = scan("a.png");
    SessionFile previous;
    previous.docs = {SessionFile::record(StripEntry{.path = a}, 0.5f)};
    // Both files are written by hand: a readable copy, and a session that breaks off in the middle
    // of its first record.
    spit(Filmstrip::sessionFile().string() + ".bak", previous.encode());
    spit(Filmstrip::sessionFile(), "{\"docs\": [{\"path\": ");

    // The restore goes on with the copy and still reports the damage. The unreadable text is kept
    // byte for byte under a name of its own, so it can be looked at later.
    EXPECT_EQ(app->filmstrip.restoreSession(), a);
    ASSERT_EQ(app->filmstrip.strip.size(), 1u);
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(slurp(kept()[0]), "{\"docs\": [{\"path\": ");
    ASSERT_EQ(app->launchNotices.size(), 1u);
    EXPECT_NE(app->launchNotices[0].find("could not be read"), std::string::npos);
    EXPECT_EQ(app->launchNotices[0].find('\n'), std::string::npos);

    // Without a readable copy: a fresh session, the damaged file still kept, and a save made
    // later neither overwrites the kept file nor lets the damaged one become the copy.
    fs::remove(Filmstrip::sessionFile().string() + ".bak");
    spit(Filmstrip::sessionFile(), "\x01\x02 not json");
    make();
    EXPECT_FALSE(app->filmstrip.restoreSession());
    EXPECT_TRUE(app->filmstrip.strip.empty());
    // The file kept by the first restore is still there, so the second one needed a different
    // name.
    EXPECT_EQ(kept().size(), 2u);
    EXPECT_NE(app->launchNotices.at(0).find("fresh session"), std::string::npos);
    // This time a save meets the damage, with no restore before it. The save has to look at the
    // file it replaces: garbage goes to a third kept file, and no .bak appears, since a copy that
    // can't be read would be useless to the next restore.
    spit(Filmstrip::sessionFile(), "garbage again");
    app->filmstrip.strip = {StripEntry{.path = a}};
    app->filmstrip.saveSession();
    EXPECT_EQ(kept().size(), 3u);
    EXPECT_FALSE(fs::exists(Filmstrip::sessionFile().string() + ".bak"));
    EXPECT_TRUE(SessionFile::decode(slurp(Filmstrip::sessionFile())));
}

TEST_F(Session, AnInterruptedSaveLeavesTheOldSessionWhole) {
    const std::string a = scan("a.png");
    app->filmstrip.strip = {StripEntry{.path = a}};
    app->filmstrip.saveSession();
    const std::string before = slurp(Filmstrip::sessionFile());
    // A save that died before its rename leaves only its temporary beside the file.
    const fs::path temp = SafeFile::temporaryBeside(Filmstrip::sessionFile());
    spit(temp, "{\"docs\": [");
    make();
    // The half-written temporary is neither taken for the session nor reported as damage that
    // needs the copy; the complete file beside it is restored and stays as it was.
    EXPECT_EQ(app->filmstrip.restoreSession(), a);
    EXPECT_EQ(slurp(Filmstrip::sessionFile()), before);
    fs::remove(temp);
}

TEST_F(Session, SavingLeavesOutTheSampleAndWritesNothingWhileNotPersisting) {
    const std::string a = scan("a.png");
    app->filmstrip.strip = {StripEntry{.path = a}, StripEntry{.path = Support::samplePath().string()}};
    app->persistSession = false;
    // SetUp removed the session file, so its absence afterwards proves that this call wrote
    // nothing.
    app->filmstrip.saveSession();
    EXPECT_FALSE(fs::exists(Filmstrip::sessionFile()));
    app->persistSession = true;
    app->filmstrip.saveSession();
    const auto file = SessionFile::decode(slurp(Filmstrip::sessionFile()));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->docs.size(), 1u);
    EXPECT_EQ(file->docs[0].path, a);
    // The strip was filled by hand and no image was opened, so there is no current path to record.
    EXPECT_FALSE(file->currentPath);
}

TEST_F(Session, ChangedFilesLoseTheirWorkAtRestoreAndMissingOnesAreAnnounced) {
    const std::string a = scan("a.png"), b = scan("b.png"), gone = scan("gone.png");
    app->filmstrip.strip = {StripEntry{.path = a, .hasDetection = true}, StripEntry{.path = b, .hasDetection = true},
                  StripEntry{.path = gone}};
    app->filmstrip.saveSession();
    fs::remove(gone);
    std::ofstream(a, std::ios::app) << "x";  // one byte more
    const auto sameSize = fs::last_write_time(b);
    // The size of b stays and its date moves by one second, which lies within the tolerance of the
    // changed-on-disk rule. It therefore keeps its detection, while a, one byte longer, loses its
    // own.
    fs::last_write_time(b, sameSize + std::chrono::seconds(1));
    make();
    // Even with this preference off the missing file gets its line in the launch notices, and its
    // entry stays in the strip.
    app->prefs.warnMissingFiles = false;
    EXPECT_EQ(app->filmstrip.restoreSession(), a);
    ASSERT_EQ(app->filmstrip.strip.size(), 3u);
    EXPECT_FALSE(app->filmstrip.strip[0].hasDetection);
    EXPECT_TRUE(app->filmstrip.strip[1].hasDetection);
    // The whole list is compared, so a notice about b would fail the test too.
    EXPECT_EQ(app->launchNotices,
              (std::vector<std::string>{"1 file changed on disk—detection and edits cleared, re-detect to continue",
                                        "1 file could not be found—it is marked in the filmstrip"}));
}

// The work of a changed file goes aside under new names, a second time beside the first; what
// belongs to the image rather than to its pixels stays, and so do its tone and threshold.
TEST_F(Session, StaleWorkIsSetAsideUnderNewNamesAndTheImagesOwnChoicesStay) {
    TestSupport::LogCapture log;
    const std::string a = scan("a.png");
    StripEntry e{.path = a, .threshold = 0.3f, .hasDetection = true, .hasEdits = true, .rotation = 90};
    // The scan is longer than one byte, so its work counts as made from a different file.
    e.fileSize = 1;
    app->filmstrip.strip = {e};
    // Each payload holds the name of its kind as its text, so a later read shows which one was
    // moved and which one stayed.
    for (const char* kind : {"mask", "prob", "vetoed", "rawview", "rawpolarity", "renderview"})
        spit(SavedEdits::payloadURL(a, kind), kind);
    // The part after ".stale-" varies, so files are matched by their beginning. Their contents are
    // returned sorted, because a directory has no fixed order.
    const auto staleOf = [&](const std::string& kind) {
        std::vector<std::string> found;
        for (const auto& item : fs::directory_iterator(SavedEdits::editsDir()))
            if (item.path().filename().string().starts_with(SavedEdits::payloadKey(a) + "." + kind + ".stale-"))
                found.push_back(slurp(item.path()));
        std::sort(found.begin(), found.end());
        return found;
    };
    app->setAsideStaleWork(0);
    for (const char* kind : {"mask", "prob"}) {
        EXPECT_FALSE(fs::exists(SavedEdits::payloadURL(a, kind))) << kind;
        EXPECT_EQ(staleOf(kind), std::vector<std::string>{kind});
    }
    for (const char* kind : {"vetoed", "rawview", "rawpolarity", "renderview"}) {
        EXPECT_EQ(slurp(SavedEdits::payloadURL(a, kind)), kind) << "kept in place";
        EXPECT_TRUE(staleOf(kind).empty()) << kind;
    }
    const StripEntry& after = app->filmstrip.strip[0];
    EXPECT_FALSE(after.hasDetection || after.hasEdits);
    EXPECT_EQ(after.threshold, 0.3f);
    EXPECT_EQ(after.rotation, 90);
    // The size is brought up to date along with the set-aside; otherwise the same change would be
    // found again next time and newer work would go the same way.
    EXPECT_EQ(after.fileSize, App::fingerprint(a).size) << "the file as it is now";
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "filechanged: a.png changed on disk since its work was made; set aside: mask, prob"),
              lines.end());

    // Changed again within the same second: the second set-aside does not take the first's place.
    spit(SavedEdits::payloadURL(a, "mask"), "again");
    // The first call refreshed the size, so it has to be made wrong again before the file counts
    // as changed.
    app->filmstrip.strip[0].fileSize = 1;
    app->setAsideStaleWork(0);
    EXPECT_EQ(staleOf("mask"), (std::vector<std::string>{"again", "mask"}));
}

// A frame a hot folder repaired takes the record's size, date and threshold at its first
// opening, and shows at the sensitivity it was repaired at; once its size is known, the record
// is not read again.
TEST_F(Session, AHotFolderFrameOpensAtTheThresholdItWasRepairedAt) {
    TestSupport::LogCapture log;
    const std::string a = scan("a.png");
    const auto facts = App::fingerprint(a);
    HotFolder::AutoRecord record;
    record.path = a;
    record.fileSize = facts.size;
    // The record keeps its dates as seconds in a double, while the entry holds a time point. The
    // way there and back can lose a fraction, hence the comparison within a millisecond below.
    record.fileModified = SessionFile::referenceSeconds(*facts.modified);
    record.threshold = 0.35f;
    record.savedAt = SessionFile::referenceSeconds(Clock::now());
    spit(SavedEdits::payloadURL(a, "auto"), record.encode().dump());
    // That this file exists is what lets the frame take the threshold and count as detected; its
    // text is no real detection, and that does no harm here.
    spit(SavedEdits::payloadURL(a, "prob"), "not read here");
    app->filmstrip.strip = {StripEntry{.path = a}};
    app->adoptAutoRecord(0);
    EXPECT_EQ(app->filmstrip.strip[0].fileSize, facts.size);
    ASSERT_TRUE(app->filmstrip.strip[0].fileModified);
    EXPECT_LT(std::chrono::abs(*app->filmstrip.strip[0].fileModified - *facts.modified), std::chrono::milliseconds(1));
    EXPECT_EQ(app->filmstrip.strip[0].threshold, 0.35f);
    EXPECT_TRUE(app->filmstrip.strip[0].hasDetection);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "open: a.png is a Hot Folder frame, repaired at 0.35"), lines.end());

    // With 0.8 in the record and 0.5 in the entry, the result tells which of the two was used.
    record.threshold = 0.8f;
    spit(SavedEdits::payloadURL(a, "auto"), record.encode().dump());
    app->filmstrip.strip[0].threshold = 0.5f;
    app->adoptAutoRecord(0);
    EXPECT_EQ(app->filmstrip.strip[0].threshold, 0.5f) << "the size is known: the record is ignored";

    // Without the detection on disk only the file facts are taken; a damaged record is nothing.
    fs::remove(SavedEdits::payloadURL(a, "prob"));
    // A new entry has no size yet, which opens the way to the record again.
    app->filmstrip.strip = {StripEntry{.path = a}};
    app->adoptAutoRecord(0);
    EXPECT_EQ(app->filmstrip.strip[0].fileSize, facts.size);
    EXPECT_FALSE(app->filmstrip.strip[0].threshold);
    spit(SavedEdits::payloadURL(a, "auto"), "{not json");
    app->filmstrip.strip = {StripEntry{.path = a}};
    app->adoptAutoRecord(0);
    EXPECT_FALSE(app->filmstrip.strip[0].fileSize);
}

TEST_F(Session, ARenamedFileIsFollowedWithItsEdits) {
    const std::string a = scan("a.png");
    // A rename can be followed only by an identity that the file system keeps with the file, not
    // with its name.
    if (!App::fileIdentity(a)) GTEST_SKIP() << "no file identities on this file system";
    StripEntry e{.path = a, .hasEdits = true};
    e.fileID = App::fileIdentity(a);
    app->filmstrip.strip = {e};
    spit(SavedEdits::payloadURL(a, "mask"), "mask");
    app->filmstrip.saveSession();
    const std::string renamed = (dir / "a-renamed.png").string();
    fs::rename(a, renamed);
    make();
    // The old path is gone, but the stored identity leads to the new name. Payload files are named
    // after the path, so they have to move along, or the edits would no longer be found for the
    // image.
    EXPECT_EQ(app->filmstrip.restoreSession(), renamed);
    EXPECT_EQ(app->filmstrip.strip.at(0).path, renamed);
    EXPECT_EQ(slurp(SavedEdits::payloadURL(renamed, "mask")), "mask");
    EXPECT_FALSE(fs::exists(SavedEdits::payloadURL(a, "mask")));
    // A followed file is not a missing one, so nothing is announced.
    EXPECT_TRUE(app->launchNotices.empty());
}

TEST_F(Session, RepointMovesAllKindsOrNone) {
    const std::string a = scan("a.png"), b = scan("b.png");
    app->filmstrip.strip = {StripEntry{.path = a}};
    spit(SavedEdits::payloadURL(a, "mask"), "a-mask");
    spit(SavedEdits::payloadURL(a, "prob"), "a-prob");
    // The target already has one of the two kinds, so moving the work of a there would overwrite
    // it.
    spit(SavedEdits::payloadURL(b, "prob"), "b-prob");
    // The entry still takes the new path, but the clash over prob holds back the mask as well.
    // Moving the mask alone would put it beside a detection from another image.
    app->filmstrip.repoint(0, b, "located by name");
    EXPECT_EQ(app->filmstrip.strip[0].path, b);
    EXPECT_EQ(slurp(SavedEdits::payloadURL(a, "mask")), "a-mask");
    EXPECT_EQ(slurp(SavedEdits::payloadURL(b, "prob")), "b-prob");
    EXPECT_FALSE(fs::exists(SavedEdits::payloadURL(b, "mask")));
}

TEST_F(Session, TheRestoreMarkerAndShiftSkipTheRestore) {
    const std::string a = scan("a.png");
    app->filmstrip.strip = {StripEntry{.path = a}};
    app->filmstrip.saveSession();
    // Leaves the marker as a launch would that ended in the middle of its restore.
    Filmstrip::beginRestore();
    make();
    // Instead of trying again the launch asks, and it removes the marker, so the question comes
    // once and does not block later launches.
    EXPECT_FALSE(app->filmstrip.launchRestore());
    EXPECT_TRUE(app->filmstrip.restoreAsk);
    EXPECT_FALSE(fs::exists(Filmstrip::restoreMarker()));
    EXPECT_TRUE(app->filmstrip.strip.empty());

    make();
    // Only the Shift key is reported as held down.
    app->host.keyDown = [](int vk) { return vk == 0x10; };
    const std::string before = slurp(Filmstrip::sessionFile());
    EXPECT_FALSE(app->filmstrip.launchRestore());
    EXPECT_TRUE(app->filmstrip.launchSkipLine);
    // Skipping must not write the empty strip over the stored session, or the skipped images would
    // be lost for the next launch.
    EXPECT_EQ(slurp(Filmstrip::sessionFile()), before);

    make();
    // Neither marker nor key this time, and the session has outlived both skips.
    EXPECT_EQ(app->filmstrip.launchRestore(), a);
    // The load is a step of its own. It puts the marker up and takes it down when it is through,
    // so a launch that ends in between leaves it for the next one to find.
    app->filmstrip.startRestoredLoad(a);
    EXPECT_TRUE(fs::exists(Filmstrip::restoreMarker()));
    ASSERT_TRUE(drainUntil([&] { return !fs::exists(Filmstrip::restoreMarker()); }));
    EXPECT_EQ(app->statusSaid, "Restored session: 1 image");
}

TEST_F(Session, OpeningAStoredSessionArchivesTheCurrentOneAndAppliesTheRestoreRules) {
    // The fixture does not clear these folders, and the history counts below have to start at
    // zero.
    for (const char* folder : {"sessions", "saved"}) fs::remove_all(SavedEdits::editsDir() / folder);
    const std::string a = scan("a.png"), b = scan("b.png");
    app->openPaths({a}, true);
    ASSERT_TRUE(drainUntil([&] { return app->doc && !app->loadingPath; }));

    // A stored session whose second image grew since it was stored.
    SessionFile stored;
    StripEntry eb{.path = b, .hasDetection = true};
    // The records are made before b grows, so the stored size of b ends up one byte short of the
    // file.
    stored.docs = {SessionFile::record(StripEntry{.path = a}, 0.5f), SessionFile::record(eb, 0.5f)};
    stored.currentPath = b;
    const fs::path file = dir / "stored.json";
    spit(file, stored.encode());
    std::ofstream(b, std::ios::app) << "x";

    const auto before = app->filmstrip.strip;
    // Valid JSON, but without docs it is no session. The refusal has to come before anything is
    // archived or replaced, so the strip is compared as a whole.
    spit(dir / "bad.json", "{}");
    app->filmstrip.openSession((dir / "bad.json").string());
    EXPECT_EQ(app->statusSaid, "That session could not be read.");
    EXPECT_EQ(app->filmstrip.strip, before);

    app->filmstrip.openSession(file.string());
    ASSERT_EQ(app->filmstrip.strip.size(), 2u);
    EXPECT_FALSE(app->filmstrip.strip[1].hasDetection);
    ASSERT_TRUE(app->doc);
    // The stored current image is opened although its work was dropped, and it is there as soon as
    // openSession returns.
    EXPECT_EQ(app->doc->path, b);
    EXPECT_EQ(app->statusSaid, "Opened a session of 2 images.");
    // What was archived is the strip from before the opening, which held a alone; the failed
    // attempt left no entry.
    ASSERT_EQ(SessionStore::history().size(), 1u);
    EXPECT_EQ(SessionStore::history()[0].title, "a.png");

    app->filmstrip.newSession();
    EXPECT_TRUE(app->filmstrip.strip.empty());
    EXPECT_FALSE(app->doc);
    // The session of two images differs from the newest entry, so it is added beside it.
    EXPECT_EQ(SessionStore::history().size(), 2u);
    // An empty session is written at once, so the next launch does not bring the old images back.
    EXPECT_TRUE(SessionFile::decode(slurp(Filmstrip::sessionFile()))->docs.empty());
}
