// Routing switches, the section length, debug dumps, the repair log and the trace lines.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/InpaintFixtures.h"
#include "tests/QuenbyEngine/Inpainter/TuningFixture.h"

using namespace InpaintFixtures;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives each test a settings store kept in its own temporary folder and once-read switches that
// have read nothing yet. The environment is not touched here; tests set it through ScopedEnv,
// which limits a variable to its block.
class StoreTest : public ::testing::Test {
protected:
    // The store is redirected before the once-read values are forgotten, so the first reading
    // inside a test comes from the new file.
    void SetUp() override {
        Defaults::useStandardFileForTesting(dir_ / "defaults.json");
        Switches::resetOnceForTesting();
    }
    // Later tests in the same process see none of these keys.
    void TearDown() override {
        // A test that stores under a further key must add it to this list, or the value stays in
        // the store after the test.
        for (const char* key : {"QUENBY_STRADDLE", "quenbyTVFallback", "QUENBY_SMALL2X", "QUENBY_SEGMENT_LEN",
                                "quenbyProbeIdx"})
            Defaults::standard().remove(key);
        // Removing a key does not undo a value already read once, so those readings are dropped as
        // well.
        Switches::resetOnceForTesting();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it exists for as long
    // as the fixture uses the store.
    TempDir dir_;
};

// A file shorter than 20 bytes gives a shorter result, not an error, so callers assert the size
// before reading fields from it.
std::vector<uint8_t> rawHeader(const fs::path& file) {
    auto bytes = TestSupport::readFile(file);
    bytes.resize(std::min<size_t>(bytes.size(), 20));
    return bytes;
}

// Reads four bytes, lowest first: 80, 0, 0, 0 gives 80. Each byte is widened before its shift,
// since a byte of 128 or more shifted by 24 would not fit a signed int. The caller must make sure
// that at + 3 lies inside b.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// No reset is needed between the steps: these switches follow the store and the environment at
// every call.
TEST_F(StoreTest, StraddleSwitches) {
    EXPECT_TRUE(Inpainter::straddleRouting());
    Defaults::standard().setBoolean("QUENBY_STRADDLE", false);
    EXPECT_FALSE(Inpainter::straddleRouting());
    Defaults::standard().setString("QUENBY_STRADDLE", "0");
    EXPECT_TRUE(Inpainter::straddleRouting());  // only a stored number counts

    EXPECT_TRUE(Inpainter::straddleSkipSet().empty());  // empty while straddlers do not skip
    ScopedEnv post("QUENBY_STRADDLE_POST", "1");
    EXPECT_EQ(Inpainter::straddleSkipSet(), (std::set<std::string>{"tone", "tv", "level", "grain"}));
    {
        // Pieces are trimmed, and the empty one between the two commas is dropped.
        ScopedEnv list("QUENBY_STRADDLE_SKIP", " tv ,,grain");
        EXPECT_EQ(Inpainter::straddleSkipSet(), (std::set<std::string>{"tv", "grain"}));
    }
    {
        // The piece after the comma is two spaces, not empty, so it is kept and trimming then
        // turns it into an empty name. Empty pieces are thus dropped before trimming, not after.
        ScopedEnv list("QUENBY_STRADDLE_SKIP", "tv,  ");
        EXPECT_EQ(Inpainter::straddleSkipSet(), (std::set<std::string>{"tv", ""}));
    }
    ScopedEnv empty("QUENBY_STRADDLE_SKIP", "");
    EXPECT_TRUE(Inpainter::straddleSkipSet().empty());
}

TEST_F(StoreTest, TotalVariationAndPrepassSwitches) {
    EXPECT_TRUE(Inpainter::tvFallbackEnabled());
    Defaults::standard().setBoolean("quenbyTVFallback", false);
    EXPECT_FALSE(Inpainter::tvFallbackEnabled());
    {
        // The environment wins over the false still in the store.
        ScopedEnv on("QUENBY_TV", "yes");
        EXPECT_TRUE(Inpainter::tvFallbackEnabled());
    }
    // With nothing set or stored, the argument is the answer; a stored value then overrides it in
    // either direction.
    EXPECT_TRUE(Inpainter::small2xEnabled(true));
    EXPECT_FALSE(Inpainter::small2xEnabled(false));
    Defaults::standard().setBoolean("QUENBY_SMALL2X", true);
    EXPECT_TRUE(Inpainter::small2xEnabled(false));
    Defaults::standard().setString("QUENBY_SMALL2X", "1");
    EXPECT_FALSE(Inpainter::small2xEnabled(true));  // any other kind of stored object reads as "0"
    ScopedEnv other("QUENBY_SMALL2X", "yes");
    EXPECT_TRUE(Inpainter::small2xEnabled(true));
}

TEST_F(StoreTest, OnceReadSwitchesKeepTheirFirstValue) {
    {
        // This switch does not take "true" as on.
        ScopedEnv route("QUENBY_CORE_ROUTE", "true");
        EXPECT_FALSE(Inpainter::coreRouting());
    }
    ScopedEnv limit("QUENBY_LEVEL_MAXPX", "750");
    EXPECT_EQ(Inpainter::levelMatchMaxPx(), 750);
    {
        ScopedEnv changed("QUENBY_LEVEL_MAXPX", "0");
        EXPECT_EQ(Inpainter::levelMatchMaxPx(), 750);
        // The reset comes while "0" is still set, so the next reading sees it and gives no value
        // instead of the remembered 750.
        Switches::resetOnceForTesting();
        EXPECT_EQ(Inpainter::levelMatchMaxPx(), std::nullopt);
    }
    EXPECT_EQ(Inpainter::tvHandStrokeMaxPx(), 500);
}

TEST_F(StoreTest, SectionLength) {
    EXPECT_EQ(Inpainter::segmentLength(), std::nullopt);
    Defaults::standard().setInteger("QUENBY_SEGMENT_LEN", 80);
    Switches::resetOnceForTesting();
    EXPECT_EQ(Inpainter::segmentLength(), 80);
    // The stored 80 stays in place throughout. "0" and "-4" are valid numbers that give no length
    // and do not fall back to it; "12px" is not a number, so the stored 80 answers.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::optional<int64_t>>>{
             {"120", 120}, {"+90", 90}, {"0", std::nullopt}, {"-4", std::nullopt}, {"12px", 80}}) {
        ScopedEnv env("QUENBY_SEGMENT_LEN", text);
        Switches::resetOnceForTesting();
        EXPECT_EQ(Inpainter::segmentLength(), expected) << text;
    }
}

TEST_F(StoreTest, ProbeDescription) {
    const PixelList indices = {3, 7, 9}, small = {3}, large = {7};
    EXPECT_EQ(Inpainter::probeDescription(indices, small, large), "-");
    Defaults::standard().setString("quenbyProbeIdx", "7");
    EXPECT_EQ(Inpainter::probeDescription(indices, small, large), "idx7 inIndices=true small=false large=true");
    // An unreadable environment value hides the stored 7 instead of falling back to it.
    ScopedEnv bad("QUENBY_PROBEIDX", "abc");
    EXPECT_EQ(Inpainter::probeDescription(indices, small, large), "-");
}

TEST(DebugDumps, WriteOnlyIntoTheDumpFolderWithSafeNames) {
    const Picture p = flat(1000, 1000, 60);
    {
        ScopedEnv empty("QUENBY_DUMP_DIR", "");
        EXPECT_FALSE(Inpainter::dumpDir());
    }
    TempDir dir;
    // Neither folder exists yet; the first dump has to create both.
    const fs::path folder = dir / "dumps" / "deeper";
    ScopedEnv set("QUENBY_DUMP_DIR", folder.string());
    // Box corners are inclusive and the dump adds 64 px on each side, clipped to the picture.
    // Columns run from 10 - 64, clipped to 0, to 15 + 64 = 79, so 80 wide; rows end at 25 + 64 =
    // 89, so 90 high.
    Inpainter::dumpStage(p.rgba, 1000, 1000, std::vector<Inpainter::Box>{{10, 20, 15, 25, 36}}, "a");
    Inpainter::dumpStage(p.rgba, 1000, 1000, std::vector<Inpainter::Box>{{500, 500, 505, 505, 36}}, "b");
    const auto a = rawHeader(folder / "stage-a-0x0.raw");
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 8), "QBRAW001");
    EXPECT_EQ(u32(a, 8), 80u);
    EXPECT_EQ(u32(a, 12), 90u);
    EXPECT_EQ(u32(a, 16), 0u);
    // Away from the borders nothing is clipped: 500 - 64 = 436 to 505 + 64 = 569 is 134 px each
    // way, and the start goes into the file name.
    const auto b = rawHeader(folder / "stage-b-436x436.raw");
    ASSERT_EQ(b.size(), 20u);
    EXPECT_EQ(u32(b, 8), 134u);
    EXPECT_EQ(TestSupport::readFile(folder / "stage-b-436x436.raw").size(), 20u + 134 * 134 * 4);

    // A name cannot leave the folder.
    Inpainter::dumpRGBA(p.rgba, 1000, 1000, "../../escape");
    // Two levels up from the dump folder is the temporary folder itself, one level up is "dumps";
    // neither may receive the file.
    EXPECT_FALSE(fs::exists(dir / "escape.raw"));
    EXPECT_FALSE(fs::exists(dir / "dumps" / "escape.raw"));
    // The leading dot and both slashes become underscores, while the other dots stay.
    EXPECT_TRUE(fs::exists(folder / "_._.._escape.raw"));

    const BoolMask none(4, 0);
    Inpainter::dumpMask(none, 2, 2, "mask");
    const auto mask = TestSupport::readFile(folder / "mask.raw");
    ASSERT_EQ(mask.size(), 20u + 16);
    // Each unset mask cell is written as one opaque black pixel of four bytes, after the 20 byte
    // header.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<uint8_t>(mask.begin() + 20 + long(4 * i), mask.begin() + 24 + long(4 * i)),
                  (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST(DebugDumps, OversizedStagesAreSkipped) {
    TempDir dir;
    ScopedEnv set("QUENBY_DUMP_DIR", dir.path().string());
    LogCapture log;
    const std::vector<uint8_t> picture(size_t(5000) * 4000 * 4, 0);
    // The box already covers the whole picture, so the padding adds nothing and the logged size is
    // 5000x4000.
    Inpainter::dumpStage(picture, 5000, 4000, std::vector<Inpainter::Box>{{0, 0, 4999, 3999, 1}}, "big");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(log.has("dumpstage: big skipped, box 5000x4000"));
}

TEST(RepairLog, PhasesOfFiftyMillisecondsOrMore) {
    const fs::path file = Inpainter::repairLogPath();
    // The log path is shared with other tests and phaseLog adds to the file, so old lines would
    // spoil the checks below.
    fs::remove(file);
    const auto now = std::chrono::steady_clock::now();
    // Without QUENBY_TRACE even a phase of one second writes nothing.
    Inpainter::phaseLog("repair/off", now - std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(file));
    ScopedEnv trace("QUENBY_TRACE", "");
    // Start times are set in the past, so the test gets its durations without sleeping.
    Inpainter::phaseLog("repair/short", std::chrono::steady_clock::now() - std::chrono::milliseconds(20));
    Inpainter::phaseLog("repair/long", std::chrono::steady_clock::now() - std::chrono::milliseconds(1200));
    Inpainter::phaseLog("repair/second", std::chrono::steady_clock::now() - std::chrono::milliseconds(300));
    const std::string text = TestSupport::readText(file);
    EXPECT_EQ(text.find("repair/short"), std::string::npos);
    // Only the leading digits are compared, because a little time passes before phaseLog reads the
    // clock: 1200 to 1299 ms all match "12".
    EXPECT_NE(text.find("Z  repair/long  12"), std::string::npos) << text;
    EXPECT_NE(text.find("repair/second  3"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(RepairLog, TraceLineAndOriginPicture) {
    TempDir dir;
    ScopedEnv dumps("QUENBY_DUMP_DIR", dir.path().string());
    ScopedEnv trace("QUENBY_TRACE", "0");  // any value turns the traces on
    fs::remove(Inpainter::repairLogPath());
    Picture p = noisy(60, 40, 100, 5);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 30, 20, 4);
    int64_t marked = 0;
    // Mask cells are 0 or 1, so their sum is the number of marked pixels that the trace line must
    // report.
    for (uint8_t v : mask) marked += v;
    Inpainter::Options o;
    o.params = sharedParams([](auto& t) { t.routing.bleed = false; });
    ASSERT_TRUE(Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o)));
    const std::string text = TestSupport::readText(Inpainter::repairLogPath());
    // The skirt clone takes the disc (its donors fit in this small picture), so nothing is left
    // for the diffusion fill.
    EXPECT_NE(text.find("TRACE indices=" + std::to_string(marked) + " small=0 large=0 stripe=0 lama=nil probe=-\n"),
              std::string::npos)
        << text;
    const auto origin = TestSupport::readFile(dir / "origin.raw");
    ASSERT_EQ(origin.size(), 20u + 60 * 40 * 4);
    // The dump holds four bytes per pixel in mask order, so cell i starts at 20 + 4 * i.
    for (size_t i = 0; i < mask.size(); ++i) {
        const uint8_t* px = origin.data() + 20 + 4 * i;
        EXPECT_EQ(px[0], mask[i] ? 3 : 0);
        EXPECT_EQ(px[1], mask[i] ? 120 : 0);
    }
}

TEST(RepairLog, OriginMapToldWithoutDumps) {
    Picture p = noisy(60, 40, 100, 5);
    BoolMask mask = emptyMask(p);
    addDisc(mask, p.width, p.height, 30, 20, 4);
    std::vector<uint8_t> origin;
    Inpainter::Options o;
    o.params = sharedParams([](auto& t) { t.routing.bleed = false; });
    // The span does not own its cells, so the callback copies them for use after the call.
    o.originOut = [&](std::span<const uint8_t> map) { origin.assign(map.begin(), map.end()); };
    ASSERT_TRUE(Inpainter::inpaint(p.rgba, std::nullopt, p.width, p.height, mask, tuned(o)));
    // The map has one byte per pixel, unlike the dump. This also stops the test before the loop if
    // the callback was never called, as origin would still be empty.
    ASSERT_EQ(origin.size(), mask.size());
    for (size_t i = 0; i < mask.size(); ++i)
        EXPECT_EQ(origin[i], mask[i] ? Inpainter::kOriginSkirt : Inpainter::kOriginNone) << i;
}
