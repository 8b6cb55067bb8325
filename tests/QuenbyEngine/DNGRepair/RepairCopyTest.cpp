/*
 * Checks how a repaired scan is saved as a copy and how that copy is turned back. scan() builds a
 * small tiled DNG in memory, put() writes it to a temporary folder, and repair() opens it again
 * and changes three samples in two tiles. The tests hand these to DNGRepair::write, reopen the
 * copy and compare its samples, its tags and the RawUndo record of the old values. Later tests
 * follow that record through DNGRepair::revert. A LogCapture is created just before the calls
 * whose log lines are compared, so moving it changes what a test sees.
 */
#include <gtest/gtest.h>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/RawUndo/RawUndo.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::refusal;
using DNGBuilder::Writer;
namespace fs = std::filesystem;

// These two values go into tags 50781 and 51111 of every scan() file. The tests look for them
// again in the undo record and, after a revert, in the same two tags.
const Bytes kID = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const Bytes kDigest = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0};

// Tiles of 16 over 40 x 24 samples make 3 columns and 2 rows, the last column and row only partly
// covered by the image. Tiles count row by row from 0 to 5. `little` picks the byte order of the
// file.
DNGBuilder::Spec scan(bool little = true) {
    DNGBuilder::Spec s;
    s.little = little;
    s.width = 40, s.height = 24;
    s.image = DNGBuilder::gradient(40, 24, 1, 14);
    s.compression = 7, s.jpeg.precision = 14;
    s.tiled = true, s.tileW = s.tileH = 16;
    s.ifd0[50781] = Writer::raw(1, kID);
    s.ifd0[51111] = Writer::raw(1, kDigest);
    return s;
}

fs::path put(const TestSupport::TempDir& dir, const std::string& name, const Bytes& bytes) {
    TestSupport::writeFile(dir / name, bytes);
    return dir / name;
}

// A scan written to a file and read back, and its samples with a few changed.
struct Repair {
    fs::path original;
    DNGRepair::Decoded decoded;
    // Flat and row by row, so the sample at (x, y) has index y * 40 + x.
    std::vector<uint16_t> samples;
    // The tiles that hold the changed samples. It has to be kept in step with the edits made in
    // repair().
    std::set<int64_t> tiles;
};

// The fields are filled in declaration order, and the tests unpack them by position with
// structured bindings, so reordering Repair's fields means changing every such line.
Repair repair(const TestSupport::TempDir& dir, const std::string& name, const DNGBuilder::Spec& spec) {
    const fs::path original = put(dir, name, DNGBuilder::build(spec));
    Repair r{original, DNGRepair::open(original), {}, {0, 5}};
    r.samples = r.decoded.samples;
    // Index 125 is column 5 of row 3. The new values 1, 2 and 3 must differ from what the gradient
    // holds at these places, because the tests count three changed samples.
    r.samples[size_t(3 * 40 + 5)] = 1;    // tile 0
    r.samples[size_t(20 * 40 + 33)] = 2;  // tile 1 * 3 + 2 = 5
    r.samples[size_t(20 * 40 + 34)] = 3;
    return r;
}

// Only the extension of the last path component counts, in either case. A file called "dng" has no
// extension, and ".dng" on a folder says nothing about the file inside it.
TEST(RepairCopy, RawPathsAndCopyNames) {
    EXPECT_TRUE(DNGRepair::isRaw("/a/roll4.DNG"));
    EXPECT_TRUE(DNGRepair::isRaw("b.dng"));
    EXPECT_FALSE(DNGRepair::isRaw("b.tif"));
    EXPECT_FALSE(DNGRepair::isRaw("/a/dng"));
    EXPECT_FALSE(DNGRepair::isRaw("/a.dng/frame"));

    TestSupport::TempDir dir;
    EXPECT_EQ(DNGRepair::copyURL(dir / "roll4.DNG"), dir / "roll4-Quenby.dng");
    EXPECT_EQ(DNGRepair::copyURL(dir / "frame"), dir / "frame-Quenby.dng");
    // Empty files take a name as well as full ones do. With the plain name and "-1" both held, the
    // next free name is "-2".
    TestSupport::writeText(dir / "a-Quenby.dng", "");
    TestSupport::writeText(dir / "a-Quenby-1.dng", "");
    EXPECT_EQ(DNGRepair::copyURL(dir / "a.dng"), dir / "a-Quenby-2.dng");
    // A dangling link also holds its name.
    fs::create_symlink(dir / "nowhere", dir / "b-Quenby.dng");
    // fs::exists follows links and would report this name as free, so the search has to notice the
    // link itself.
    EXPECT_EQ(DNGRepair::copyURL(dir / "b.dng"), dir / "b-Quenby-1.dng");
}

// Runs in both byte orders, since the copy's tags, tiles and undo record all have to be readable
// in the order of the source.
TEST(RepairCopy, WritesACopyThatCarriesTheWayBack) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        TestSupport::TempDir dir;
        const auto [original, decoded, samples, tiles] = repair(dir, "roll.dng", scan(little));
        const Bytes originalBytes = TestSupport::readFile(original);
        const fs::path to = DNGRepair::copyURL(original);
        TestSupport::LogCapture log;
        const int64_t written = DNGRepair::write(decoded, samples, tiles, to);
        // The return value is the size of the finished file, not the number of samples or of undo
        // bytes.
        EXPECT_EQ(written, int64_t(fs::file_size(to)));
        EXPECT_EQ(TestSupport::readFile(original), originalBytes);  // the original is never written

        const auto copy = DNGRepair::open(to);
        EXPECT_EQ(copy.samples, samples);
        const auto record = RawUndo::find(copy.file);
        ASSERT_TRUE(record);
        // Indices are flat sample positions in rising order: 125, 833 and 834. The values beside
        // them are the old samples, the ones a revert needs, and not the new 1, 2 and 3.
        EXPECT_EQ(record->indices, (std::vector<int64_t>{3 * 40 + 5, 20 * 40 + 33, 20 * 40 + 34}));
        EXPECT_EQ(record->values, (std::vector<uint16_t>{decoded.samples[3 * 40 + 5], decoded.samples[20 * 40 + 33],
                                                         decoded.samples[20 * 40 + 34]}));
        // The old ID and digest travel in the record because the copy itself no longer has them in
        // its own tags.
        EXPECT_EQ(record->rawID, kID);
        EXPECT_EQ(record->digest, kDigest);
        EXPECT_TRUE(RawUndo::survivesLightroom(copy.file));
        EXPECT_TRUE(DNGRepair::undoSurvivesLightroom(to));
        EXPECT_TRUE(DNGRepair::readsBack(to, original));
        EXPECT_NE(copy.file.bytes(*copy.file.ifd0[50781]), kID);  // a new RawDataUniqueID
        EXPECT_EQ(copy.file.ifd0[51111], nullptr);                // digests of the old raw data go
        const size_t undoBytes = RawUndo::encode(*record).size();
        // A single line is expected for the whole block, so opening the copy, readsBack and
        // undoSurvivesLightroom must log nothing when all goes well.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"dng: roll-Quenby.dng carries the way back for 3 samples (" +
                                                        std::to_string(undoBytes) + " bytes)"});
    }
}

TEST(RepairCopy, NeverWritesOverTheFileItRead) {
    TestSupport::TempDir dir;
    const auto [original, decoded, samples, tiles] = repair(dir, "Roll.dng", scan());
    const Bytes bytes = TestSupport::readFile(original);
    // The dash has to stay in a literal of its own. A hex escape runs on through any hex digits
    // after it, so joined to "a raw" it would be read as \x94a.
    for (const fs::path& to : {original, dir / "ROLL.DNG", dir / "." / "Roll.dng"})
        EXPECT_EQ(refusal([&] { DNGRepair::write(decoded, samples, tiles, to); }),
                  "Couldn't save " + to.filename().string() +
                      "\xE2\x80\x94"
                      "a raw original is never written over");
    fs::create_symlink(original, dir / "link.dng");
    // Through a link only the refusal itself is checked, not its wording.
    EXPECT_NE(refusal([&] { DNGRepair::write(decoded, samples, tiles, dir / "link.dng"); }), "accepted");
    EXPECT_EQ(TestSupport::readFile(original), bytes);
}

TEST(RepairCopy, ACopyWithoutChangesHasNoRecord) {
    TestSupport::TempDir dir;
    const fs::path original = put(dir, "roll.dng", DNGBuilder::build(scan()));
    const auto decoded = DNGRepair::open(original);
    // The samples are passed back unchanged with an empty tile set. The copy is still written, but
    // it gets neither the undo tag nor DNGPrivateData.
    DNGRepair::write(decoded, decoded.samples, {}, dir / "copy.dng");
    const auto copy = DNGRepair::open(dir / "copy.dng");
    EXPECT_EQ(copy.file.ifd0[RawUndo::tag], nullptr);
    EXPECT_EQ(copy.file.ifd0[50740], nullptr);
    EXPECT_FALSE(RawUndo::find(copy.file));
}

TEST(RepairCopy, AnotherMakersPrivateDataIsLeftAlone) {
    TestSupport::TempDir dir;
    DNGBuilder::Spec s = scan();
    // This block does not start with "Adobe" and a zero byte as the sectioned one in the next test
    // does, so there is no list of sections to add ours to. The record then lives in its own tag
    // alone, which find() still reads.
    const Bytes foreign = {'M', 'a', 'k', 'e', 'r', 0, 1, 2, 3};
    s.ifd0[50740] = Writer::raw(1, foreign);
    const auto [original, decoded, samples, tiles] = repair(dir, "roll.dng", s);
    TestSupport::LogCapture log;
    DNGRepair::write(decoded, samples, tiles, dir / "copy.dng");
    const auto copy = DNGRepair::open(dir / "copy.dng");
    EXPECT_EQ(copy.file.bytes(*copy.file.ifd0[50740]), foreign);
    EXPECT_TRUE(RawUndo::find(copy.file));
    EXPECT_FALSE(DNGRepair::undoSurvivesLightroom(dir / "copy.dng"));
    const auto lines = log.lines();
    // An assertion that stops the test, because lines[2] is read below. The middle line is counted
    // but not compared.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "dng: copy.dng\xE2\x80\x94"
              "another maker's private data; the way back is kept in tag 65117 only");
    EXPECT_EQ(lines[2],
              "dng: copy.dng keeps its undo record only in tag 65117 (another maker owns DNGPrivateData); "
              "original kept");
    // A file that cannot be read says nothing.
    TestSupport::LogCapture quiet;
    EXPECT_FALSE(DNGRepair::undoSurvivesLightroom(dir / "missing.dng"));
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(RepairCopy, AnEarlierSectionOfOursIsReplacedAndOthersKept) {
    TestSupport::TempDir dir;
    DNGBuilder::Spec s = scan();
    // A section is a four-byte key, a big-endian length and the data. The length here is 3, so a
    // zero byte pads the data to an even size and the next section starts at offset 12 from this
    // one.
    const Bytes other = {'M', 'k', 'N', 't', 0, 0, 0, 3, 7, 7, 7, 0};
    Bytes pd = {'A', 'd', 'o', 'b', 'e', 0};
    pd.insert(pd.end(), other.begin(), other.end());
    pd.insert(pd.end(), {'Q', 'n', 'B', 'y', 0, 0, 0, 2, 1, 1});
    s.ifd0[50740] = Writer::raw(1, pd);
    const auto [original, decoded, samples, tiles] = repair(dir, "roll.dng", s);
    DNGRepair::write(decoded, samples, tiles, dir / "copy.dng");
    const auto copy = DNGRepair::open(dir / "copy.dng");
    const auto sections = RawUndo::sections(copy.file.bytes(*copy.file.ifd0[50740]));
    ASSERT_TRUE(sections && sections->size() == 2);
    // The data comes back by its stated length, without the padding byte.
    EXPECT_EQ((*sections)[0].second, (Bytes{7, 7, 7}));
    EXPECT_EQ((*sections)[1].first, RawUndo::sectionKey);
    // The old two-byte payload is gone: our section now decodes to the same record that find()
    // returns.
    EXPECT_EQ(RawUndo::decode((*sections)[1].second), RawUndo::find(copy.file));

    // Our section alone, and nothing to record: the copy has no DNGPrivateData.
    DNGBuilder::Spec only = scan();
    only.ifd0[50740] = Writer::raw(1, {'A', 'd', 'o', 'b', 'e', 0, 'Q', 'n', 'B', 'y', 0, 0, 0, 2, 1, 1});
    const fs::path second = put(dir, "only.dng", DNGBuilder::build(only));
    const auto d2 = DNGRepair::open(second);
    DNGRepair::write(d2, d2.samples, {}, dir / "only-copy.dng");
    EXPECT_EQ(DNGRepair::open(dir / "only-copy.dng").file.ifd0[50740], nullptr);
}

TEST(RepairCopy, ReadsBackChecksTheCopy) {
    TestSupport::TempDir dir;
    const fs::path original = put(dir, "roll.dng", DNGBuilder::build(scan()));
    DNGBuilder::Spec narrower = scan();
    narrower.width = 32;
    narrower.image = DNGBuilder::gradient(32, 24, 1, 14);
    const fs::path other = put(dir, "narrow.dng", DNGBuilder::build(narrower));
    TestSupport::LogCapture log;
    // The narrower file is a sound DNG, but 32 samples wide against 40. That is a plain false with
    // no log line, unlike a copy that cannot be read.
    EXPECT_FALSE(DNGRepair::readsBack(other, original));
    EXPECT_TRUE(log.lines().empty());

    // The second tile's byte count runs past the end of the file.
    Bytes cut = TestSupport::readFile(original);
    const DNGFile file(cut);
    // The byte counts are four bytes each, so the second tile's entry starts 4 bytes into the
    // array.
    const int64_t count1 = file.layout().counts.value + 4;
    // scan() is little-endian by default, so offset 3 is the highest byte of the count. Setting it
    // to 0x7F makes the count at least 2,130,706,432, far more than the file holds.
    cut[size_t(count1 + 3)] = 0x7F;
    const fs::path broken = put(dir, "broken.dng", cut);
    EXPECT_FALSE(DNGRepair::readsBack(broken, original));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "dng: broken.dng did not read back: unsupported DNG: tile 1 lies past the end of the file"});
}

TEST(RepairCopy, RevertPutsTheFirstOriginalBack) {
    TestSupport::TempDir dir;
    const auto [original, first, samples, tiles] = repair(dir, "roll.dng", scan());
    DNGRepair::write(first, samples, tiles, dir / "once.dng");
    // A second repair of the copy: its record still leads to the first original.
    const auto once = DNGRepair::open(dir / "once.dng");
    auto again = once.samples;
    // Sample 833 is changed a second time, from 2 to 9. The record must keep the value from before
    // the first repair; keeping 2 would bring back only the first copy.
    again[size_t(20 * 40 + 33)] = 9;
    // Column 39 of row 23 also lies in tile 5, so that one tile covers both new edits. Tile 0
    // keeps its earlier repair and is not listed.
    again[size_t(23 * 40 + 39)] = 10;
    DNGRepair::write(once, again, {5}, dir / "twice.dng");

    TestSupport::LogCapture log;
    const int64_t back = DNGRepair::revert(dir / "twice.dng", dir / "reverted.dng");
    // The two repairs touched 125, 833 and 834, then 833 and 959. The union has 4 samples, as 833
    // counts once.
    EXPECT_EQ(back, 4);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"dng: reverted twice.dng: 4 samples back"});
    const auto reverted = DNGRepair::open(dir / "reverted.dng");
    EXPECT_EQ(reverted.samples, first.samples);
    EXPECT_EQ(reverted.file.ifd0[RawUndo::tag], nullptr);
    EXPECT_EQ(reverted.file.ifd0[50740], nullptr);
    EXPECT_FALSE(RawUndo::find(reverted.file));
    EXPECT_EQ(reverted.file.bytes(*reverted.file.ifd0[50781]), kID);
    EXPECT_EQ(reverted.file.bytes(*reverted.file.ifd0[51111]), kDigest);

    // In place: the destination may be the source.
    EXPECT_EQ(DNGRepair::revert(dir / "once.dng", dir / "once.dng"), 3);
    // Unlike write, revert accepts its own source as the destination, so the samples have to be
    // read before the file is replaced.
    EXPECT_EQ(DNGRepair::open(dir / "once.dng").samples, first.samples);
}

TEST(RepairCopy, RevertRefusesFilesWithoutAFittingRecord) {
    TestSupport::TempDir dir;
    const fs::path never = put(dir, "never.dng", DNGBuilder::build(scan()));
    EXPECT_EQ(refusal([&] { DNGRepair::revert(never, dir / "out.dng"); }),
              "Couldn't open never.dng\xE2\x80\x94"
              "it carries no Quenby repair to undo");

    RawUndo::Record other;
    // The record speaks of 5 samples while the image has 40 x 24 = 960. Its index 1 would lie
    // inside the image, so it is the count that does not fit.
    other.sampleCount = 5;
    other.indices = {1};
    other.values = {4};
    DNGBuilder::Spec s = scan();
    s.ifd0[RawUndo::tag] = Writer::raw(7, RawUndo::encode(other));
    const fs::path misfit = put(dir, "misfit.dng", DNGBuilder::build(s));
    EXPECT_EQ(refusal([&] { DNGRepair::revert(misfit, dir / "out.dng"); }),
              "Couldn't open misfit.dng\xE2\x80\x94"
              "its repair record does not fit this raw image");
    EXPECT_FALSE(fs::exists(dir / "out.dng"));

    // A record of no samples fits any image: nothing comes back, and the tag goes.
    other.indices.clear(), other.values.clear();
    s.ifd0[RawUndo::tag] = Writer::raw(7, RawUndo::encode(other));
    const fs::path empty = put(dir, "empty.dng", DNGBuilder::build(s));
    // sampleCount is still 5 here, yet with no indices the record is accepted and 0 samples come
    // back.
    EXPECT_EQ(DNGRepair::revert(empty, dir / "out.dng"), 0);
    EXPECT_EQ(DNGRepair::open(dir / "out.dng").file.ifd0[RawUndo::tag], nullptr);

    // What cannot be viewed is not reverted.
    DNGBuilder::Spec two;
    two.samples = 2, two.image = DNGBuilder::gradient(8, 6, 2, 16);
    two.raw[262] = Writer{}.shorts({34892});
    const fs::path twoSamples = put(dir, "two.dng", DNGBuilder::build(two));
    // This file has no undo record either, but the refusal names the sample count: the image is
    // checked before the record is looked for.
    EXPECT_EQ(refusal([&] { DNGRepair::revert(twoSamples, dir / "x.dng"); }), "unsupported DNG: 2 samples per pixel");
    EXPECT_EQ(refusal([&] { DNGRepair::revert(dir / "absent.dng", dir / "x.dng"); }), "Couldn't read absent.dng: No such file or directory");
}

}  // namespace
