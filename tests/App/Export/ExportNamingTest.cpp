// Export file names: templates from slots, stems, extensions, free names and the common folder.

#include <gtest/gtest.h>

#include <ctime>

#include "App/App/App.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Noon keeps the instant well inside the wanted day, and tm_isdst = -1 lets mktime settle daylight
// saving by itself. tm counts years from 1900 and months from 0, so 2026, 3, 5 goes in as 126, 2,
// 5.
std::chrono::system_clock::time_point localDay(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = 12, t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// The date is pinned to 2026-03-05, so that {date} gives the same text whatever day the tests run.
std::string stem(const std::string& tmpl, const std::string& source = "/Scans/Roll 12/F12.tif", int64_t index = 0,
                 int64_t count = 1, std::map<std::string, std::string> fields = {}) {
    return Export::exportStem(tmpl, source, index, count, fields, localDay(2026, 3, 5));
}

}  // namespace

TEST(ExportNaming, SlotsMakeTheTemplate) {
    struct Case {
        std::vector<NameSlot> slots;
        std::string tmpl;
    };
    // A "none" slot adds nothing, and when all four are "none" the template falls back to {name}.
    // A number slot carries its start value only when one is typed: "7" gives {n=7}, an empty
    // value gives {n}. A text slot goes in literally.
    const std::vector<Case> cases{
        {NameSlot::defaults(), "{name}_cleaned"},
        {{{"none", ""}, {"none", ""}, {"none", ""}, {"none", ""}}, "{name}"},
        {{{"n", "7"}, {"none", ""}, {"none", ""}, {"none", ""}}, "{n=7}"},
        {{{"n", ""}, {"text", "-"}, {"date", ""}, {"folder", ""}}, "{n}-{date}{folder}"},
        {{{"order", ""}, {"client", ""}, {"clientid", ""}, {"twin", ""}}, "{order}{client}{clientid}{twin}"},
    };
    for (const auto& c : cases) {
        Prefs prefs;
        prefs.nameSlots = c.slots;
        EXPECT_EQ(App::make({}, prefs)->exporter.exportTemplate(), c.tmpl);
    }
}

TEST(ExportNaming, StemsFollowTheTemplate) {
    struct Case {
        std::string tmpl, source;
        int64_t index, count;
        std::map<std::string, std::string> fields;
        std::string expected;
    };
    // Numbers are padded to the widest of two digits, the start value as typed, and the last
    // number of the run: {n=100} over 1000 files ends at 1099, so the first is 0100. A start too
    // large to hold counts from 1 but keeps its typed width. Separators left at the ends by an
    // empty field are dropped and repeated ones collapse, yet those inside the source's own name
    // stay, as in __x__. A template that leaves nothing usable, such as ---, gives the source
    // stem.
    const std::vector<Case> cases{
        {"{name}_cleaned", "/Scans/F12.tif", 0, 1, {}, "F12_cleaned"},
        {"{name}-{n}", "/s/a.tif", 0, 5, {}, "a-01"},
        {"{name}-{n}", "/s/a.tif", 4, 5, {}, "a-05"},
        {"{n}", "/s/a.tif", 0, 150, {}, "001"},
        {"{n}", "/s/a.tif", 149, 150, {}, "150"},
        {"{n}", "/s/a.tif", 0, 1, {}, "01"},
        {"{n=9}", "/s/a.tif", 0, 5, {}, "09"},
        {"{n=9}", "/s/a.tif", 4, 5, {}, "13"},
        {"{n=001}", "/s/a.tif", 4, 5, {}, "005"},
        {"{n=100}", "/s/a.tif", 0, 1000, {}, "0100"},
        {"{n=100}", "/s/a.tif", 999, 1000, {}, "1099"},
        {"{n=99999999999999999999}", "/s/a.tif", 1, 3, {}, "00000000000000000002"},
        {"x{n=}{n=x}", "/s/a.tif", 0, 1, {}, "x{n=}{n=x}"},
        {"{order}_{name}", "/s/a.tif", 0, 1, {{"order", ""}}, "a"},
        {"{order}_{name}", "/s/a.tif", 0, 1, {{"order", " 42/7 "}}, "427_a"},
        {"abc", "/s/a.tif", 0, 1, {}, "abc"},
        {"a:b/c", "/s/a.tif", 0, 1, {}, "abc"},
        {"{name}", "/s/__x__.tif", 0, 1, {}, "__x__"},
        {"__{name}--x  y", "/s/a.tif", 0, 1, {}, "a-x y"},
        {"{name}_-_x", "/s/a.tif", 0, 1, {}, "a_-_x"},
        {"{date}", "/s/a.tif", 0, 1, {}, "2026-03-05"},
        {"{folder}_{name}", "/Scans/Roll 12/E004.tif", 0, 1, {}, "Roll 12_E004"},
        {".{name}", "/s/a.tif", 0, 1, {}, "a"},
        {"---", "/s/a.tif", 0, 1, {}, "a"},
        {"{name}\u200b\x07", "/s/a.tif", 0, 1, {}, "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stem(c.tmpl, c.source, c.index, c.count, c.fields), c.expected) << c.tmpl << " #" << c.index;
}

TEST(ExportNaming, ExtensionsByFormatAndSource) {
    struct Case {
        std::string format, raw, source, ext;
    };
    // For raw sources the second setting decides and the first is ignored: "jpeg" with "dng" still
    // gives dng. For other sources "auto" keeps the source's extension in lower case, so TIFF
    // stays tiff, and a type that is not written, such as bmp, becomes tif.
    const std::vector<Case> cases{
        {"auto", "dng", "/s/A.JPG", "jpg"}, {"auto", "dng", "/s/b.png", "png"},   {"auto", "dng", "/s/c.bmp", "tif"},
        {"auto", "dng", "/s/d.TIFF", "tiff"}, {"jpeg", "dng", "/s/d.tif", "jpg"}, {"tiff", "dng", "/s/d.jpg", "tif"},
        {"jpeg", "dng", "/s/r.dng", "dng"},  {"auto", "jpeg", "/s/r.DNG", "jpg"}, {"auto", "tiff", "/s/r.dng", "tif"},
    };
    for (const auto& c : cases) EXPECT_EQ(Export::exportExt(c.format, c.raw, c.source), c.ext) << c.source;
}

TEST(ExportNaming, FreeNamesIgnoreCaseAndCountClaims) {
    // The order of the calls matters, because each name handed out is added to the claims. a-1.tif
    // from the first call is what pushes A.TIF on to A-2.TIF, though no such file is on disk.
    TestSupport::TempDir dir;
    TestSupport::writeText(dir / "a.tif", "taken");
    std::set<std::string> claimed;
    EXPECT_EQ(Export::uniqueURL((dir / "a.tif").string(), claimed), (dir / "a-1.tif").string());
    EXPECT_EQ(Export::uniqueURL((dir / "A.TIF").string(), claimed), (dir / "A-2.TIF").string());
    EXPECT_EQ(Export::uniqueURL((dir / "b.tif").string(), claimed), (dir / "b.tif").string());
    EXPECT_EQ(Export::uniqueURL((dir / "B.tif").string(), claimed), (dir / "B-1.tif").string());

    const auto lower = [](std::string s) {
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Claims are whole paths in lower case, so the test has to fill them in that form. With the
    // plain name and suffixes 1 to 999 gone, the search gives up and returns no name.
    for (int i = 1; i <= 999; ++i) claimed.insert(lower((dir / ("c-" + std::to_string(i) + ".tif")).string()));
    claimed.insert(lower((dir / "c.tif").string()));
    EXPECT_FALSE(Export::uniqueURL((dir / "c.tif").string(), claimed));
}

TEST(ExportNaming, CommonDirectoryOfScans) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(Export::commonDirectory({}), Parts{});
    // Folders are matched without regard to case and spelled as in the first path; the file name
    // itself is never part of the result.
    EXPECT_EQ(Export::commonDirectory({"/Scans/Roll1/a.tif", "/scans/Roll2/b.tif"}), (Parts{"/", "Scans"}));
    // The ".." is resolved before comparing; taken literally, the paths would still part only
    // after Roll1, but with a stray folder in one of them.
    EXPECT_EQ(Export::commonDirectory({"/Scans/Roll1/a.tif", "/Scans/Roll1/../Roll1/b.tif"}), (Parts{"/", "Scans", "Roll1"}));
    EXPECT_EQ(Export::commonDirectory({"/a/x.tif", "/b/y.tif"}), (Parts{"/"}));
}

TEST(ExportNaming, SanitizedNamesLoseOnlyRefusedCharacters) {
    EXPECT_EQ(Export::sanitizeName("a/b\\c:d*e?f\"g<h>i|j"), "abcdefghij");
    // The tab, the soft hyphen and the zero-width space are invisible in a file name, so they go
    // too. Spaces at the ends stay here; trimming them is left to the stem.
    EXPECT_EQ(Export::sanitizeName("tab\there\u00adsoft\u200bzero"), "tabheresoftzero");
    EXPECT_EQ(Export::sanitizeName(" Café — №5 "), " Café — №5 ");
}
