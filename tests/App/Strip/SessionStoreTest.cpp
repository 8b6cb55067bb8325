// The stored sessions: slugs, listing order, archiving into the history and trimming it.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "App/App/App.h"
#include "App/Strip/SessionFile.h"
#include "App/Strip/SessionStore.h"

namespace fs = std::filesystem;

namespace {

// Drives the session store through real files under the edits folder. Helpers write session
// documents with chosen paths and save times, and the tests read them back through the store's
// listings or let the store archive the current session file. The fixture clears the stored
// folders and the current session before each test and puts the history limit back to 12, since
// that limit is static and a value set by one test would otherwise reach the next.
void spit(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// savedAt is counted in reference seconds. With nullopt the document has no date at all, so the
// listings have to find another one.
std::string session(const std::vector<std::string>& paths, std::optional<double> savedAt) {
    SessionFile f;
    for (const auto& p : paths) f.docs.push_back(SessionFile::DocRecord{.path = p, .threshold = 0.5});
    if (savedAt) f.savedAt = SessionFile::fromReferenceSeconds(*savedAt);
    return f.encode();
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"sessions", "saved"}) fs::remove_all(SavedEdits::editsDir() / folder);
        fs::remove(Filmstrip::sessionFile());
        SessionStore::historyLimit = 12;
    }
    static std::vector<std::string> titles(const std::vector<SessionEntry>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.title);
        return out;
    }
};

}  // namespace

TEST(SessionSlug, MakesNamesFileSafe) {
    // A run of control characters becomes one dash, as "\r\n" shows, while forbidden characters
    // get one each: the six after "roll" give six dashes. Trimming comes before the cut to 80, so
    // 77 letters, three spaces and "yz" keep their spaces at the end.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  a/b  ", "a-b"},
        {"   ", "Untitled"},
        {"", "Untitled"},
        {"a\r\nb", "a-b"},
        {std::string("a\0b", 3), "a-b"},
        {"a\x1b[2Jb", "a-[2Jb"},
        {"..", "Untitled"},
        {"../../etc", "..-..-etc"},
        {"C:\\roll*?\"<>|", "C--roll------"},
        {"Roll\t2.v1", "Roll-2.v1"},
        {"Ro\u202Ell\u200B é", "Ro-ll- é"},
        {std::string(100, 'x'), std::string(80, 'x')},
        {std::string(77, 'x') + "   yz", std::string(77, 'x') + "   "},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(SessionStore::slug(name), slug) << name;
    EXPECT_EQ(SessionStore::savedURL("../x").parent_path(), SessionStore::savedFolder());
}

TEST_F(Store, ListsReadableSessionsInTheirOrder) {
    const fs::path saved = SessionStore::savedFolder(), history = SessionStore::historyFolder();
    for (const char* name : {"Roll 10", "Roll 2", "Banana", "apple"})
        spit(saved / (std::string(name) + ".json"), session({"/r/a.tif"}, std::nullopt));
    // Four files the listing has to pass over: another extension, the extension in capitals, a
    // session without documents, and broken JSON.
    spit(saved / "notes.txt", "x");
    spit(saved / "x.JSON", session({"/r/a.tif"}, 1));
    spit(saved / "y.json", session({}, 1));
    spit(saved / "z.json", "{");
    EXPECT_EQ(titles(SessionStore::saved()), (std::vector<std::string>{"apple", "Banana", "Roll 2", "Roll 10"}));
    EXPECT_EQ(SessionStore::saved()[0].savedAt, std::chrono::system_clock::time_point());

    // With no date in the document the history takes it from the file name, in milliseconds:
    // 1000.json is one second after the epoch, and 2000.json is listed first as the newer.
    spit(history / "1000.json", session({"/r/one/a.tif", "/r/one/b.tif", "/r/one/c.tif"}, std::nullopt));
    spit(history / "2000.json", session({"/r/two/x.tif"}, std::nullopt));
    const auto listed = SessionStore::history();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].title, "x.tif");
    EXPECT_EQ(listed[1].title, "a.tif + 2 more");
    EXPECT_EQ(listed[1].folder, "one");
    EXPECT_EQ(listed[1].savedAt, std::chrono::system_clock::time_point(std::chrono::seconds(1)));
}

TEST_F(Store, ArchivingReplacesTheNewestWithTheSameImagesAndTrims) {
    spit(Filmstrip::sessionFile(), session({"/r/a.tif", "/r/b.tif"}, 100));
    SessionStore::archiveCurrent(std::nullopt);
    // Same paths in the same order as the newest entry, so this one replaces it instead of adding
    // a second.
    spit(Filmstrip::sessionFile(), session({"/r/a.tif", "/r/b.tif"}, 200));
    SessionStore::archiveCurrent(std::nullopt);
    ASSERT_EQ(SessionStore::history().size(), 1u);
    EXPECT_EQ(SessionStore::history()[0].savedAt, SessionFile::fromReferenceSeconds(200));
    // The same images in another order count as a different session.
    spit(Filmstrip::sessionFile(), session({"/r/b.tif", "/r/a.tif"}, 300));
    Thumb t{.w = 2, .h = 1, .bgra = std::vector<uint8_t>(8, 128)};
    SessionStore::archiveCurrent(t);
    const auto two = SessionStore::history();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(fs::exists(fs::path(two[0].url).replace_extension("jpg")));

    SessionStore::historyLimit = 1;
    SessionStore::trim();
    EXPECT_EQ(SessionStore::history().size(), 1u);
    // An unreadable file is not an entry, so even a limit of 0, which empties the history, leaves
    // it where it is.
    spit(SessionStore::historyFolder() / "junk.json", "{");
    SessionStore::historyLimit = 0;
    SessionStore::archiveCurrent(std::nullopt);
    EXPECT_TRUE(SessionStore::history().empty());
    EXPECT_TRUE(fs::exists(SessionStore::historyFolder() / "junk.json"));
}
