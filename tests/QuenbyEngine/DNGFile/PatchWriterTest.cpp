/*
 * Checks that DNGFile::patched turns edited samples back into a valid file while disturbing as
 * little of it as possible. Most tests follow one path: a Spec describes a small DNG,
 * DNGBuilder::build makes its bytes, samples() returns the samples with their layout and frames,
 * and patched() takes those back with the set of tiles to rewrite. The result is opened as a new
 * DNGFile and compared. The layout and frames handed to patched() must come from the same file as
 * the tiles, because they tell where each tile lies and how it was coded.
 */
#include <gtest/gtest.h>

#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "support/DNGBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::refusal;
using DNGBuilder::Writer;

// Sixteen bytes that serve both as the ID stored by lossless() and as the ID passed to patched().
// Since old and new ID are equal, a patch that passes kID leaves those bytes alone and files can
// be compared whole.
const Bytes kID = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Gives the common starting point: compression 7 in 16 x 16 tiles. Tag 50781 is put in IFD 0 so
// that a patch finds room for its ID there; without that entry IFD 0 has to be rebuilt elsewhere,
// which RebuildsIFDZeroWhenTagsChange provokes by erasing it.
DNGBuilder::Spec lossless(int64_t width, int64_t height, int64_t samples, bool little = true) {
    DNGBuilder::Spec s;
    s.little = little;
    s.width = width, s.height = height, s.samples = samples;
    s.image = DNGBuilder::gradient(width, height, samples, 16);
    s.compression = 7;
    s.tiled = true, s.tileW = s.tileH = 16;
    s.ifd0[50781] = Writer::raw(1, kID);
    return s;
}

// The file after one patch that changes nothing (tiles re-encoded by the engine's own encoder).
Bytes settled(const Bytes& original, const std::set<int64_t>& tiles) {
    // Samples, layout and frames go back exactly as read, with no tags to set or remove, so a byte
    // can differ only because a listed tile was encoded anew.
    const DNGFile file(original);
    const auto read = file.samples();
    return file.patched(read.samples, read.layout, read.frames, tiles, kID, {}, {});
}

// The builder and the engine code the same samples differently, so the first patch of a lossless
// file may change bytes. Only the second patch, which starts from the engine's own code, has to be
// an identity. The 40 x 20 image has 3 x 2 tiles, numbered 0 to 5.
TEST(PatchWriter, UnchangedSamplesRoundTripByteForByte) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        const Bytes once = settled(DNGBuilder::build(lossless(40, 20, 1, little)), {0, 1, 2, 3, 4, 5});
        EXPECT_EQ(settled(once, {0, 1, 2, 3, 4, 5}), once);
        // Uncompressed strips come out byte for byte at the first patch.
        DNGBuilder::Spec plain = lossless(9, 7, 3, little);
        // Seven rows at three per strip make strips of 3, 3 and 1 rows, so the list 0, 1, 2 covers
        // a short last strip too.
        plain.compression = 1, plain.tiled = false, plain.rowsPerStrip = 3;
        const Bytes file = DNGBuilder::build(plain);
        EXPECT_EQ(settled(file, {0, 1, 2}), file);
    }
}

TEST(PatchWriter, ChangedTilesReadBackInEveryForm) {
    struct Case {
        bool little;
        int64_t samples, compression;
        int predictor;
    };
    // Together the cases cover both byte orders, one and three samples, and both compressions.
    // Predictor 0 marks the uncompressed cases, where no JPEG frame uses it.
    for (const Case c :
         {Case{true, 1, 7, 1}, Case{false, 1, 7, 6}, Case{true, 3, 7, 4}, Case{false, 3, 1, 0}, Case{true, 1, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.little << " " << c.samples << " " << c.compression);
        DNGBuilder::Spec s = lossless(37, 21, c.samples, c.little);
        s.compression = c.compression;
        s.jpeg.predictor = c.predictor;
        const DNGFile file(DNGBuilder::build(s));
        auto read = file.samples();
        std::vector<uint16_t> changed = read.samples;
        // Pixel (20, 17) lies in tile 1 x 3 + 1 = 4; (36, 0) in tile 2.
        changed[size_t((17 * 37 + 20) * c.samples)] ^= 0x5A5A;
        // Tile 2 starts at column 32, so only 5 of its 16 columns lie inside the image, and column
        // 36 is the last of them. The edit thus has to survive in a tile that is mostly padding.
        changed[size_t((0 * 37 + 36) * c.samples)] = 7;
        const Bytes out = file.patched(changed, read.layout, read.frames, {2, 4}, std::nullopt, {}, {});
        // The whole image is compared, so the four tiles that were not listed must also read back
        // as before.
        EXPECT_EQ(DNGFile(out).samples().samples, changed);
    }
}

TEST(PatchWriter, TilesThatShrinkStayAndTilesThatGrowAreAppended) {
    // The independent writer's five-bit codes are longer than the encoder's optimal ones.
    const Bytes original = DNGBuilder::build(lossless(32, 16, 1));
    // The image is exactly two tiles, 0 and 1. Only tile 1 is rewritten first, which leaves tile 0
    // as a control.
    const DNGFile file(original);
    const auto read = file.samples();
    const auto oldOffsets = file.ints(read.layout.offsets), oldCounts = file.ints(read.layout.counts);
    const Bytes shrunk = file.patched(read.samples, read.layout, read.frames, {1}, kID, {}, {});
    // A shorter code goes into the tile's old place: offsets and file size stay, and only the byte
    // count of tile 1 drops.
    EXPECT_EQ(shrunk.size(), original.size());
    const DNGFile s(shrunk);
    EXPECT_EQ(s.ints(read.layout.offsets), oldOffsets);
    EXPECT_LT(s.ints(read.layout.counts)[1], oldCounts[1]);
    EXPECT_EQ(s.ints(read.layout.counts)[0], oldCounts[0]);

    // A flat tile, then noise in it: the new code does not fit and goes to the end, at an even
    // offset after a pad byte when the file had an odd length.
    DNGBuilder::Spec flat = lossless(32, 16, 1);
    // Equal samples code to very few bytes, and settling the file cuts the byte counts down to
    // that size. The noise that follows therefore cannot fit in the old places.
    std::fill(flat.image.begin(), flat.image.end(), 1000);
    Bytes settledFlat = settled(DNGBuilder::build(flat), {0, 1});
    settledFlat.push_back(0xAB);  // odd length
    const DNGFile f(settledFlat);
    auto fr = f.samples();
    auto noisy = DNGBuilder::gradient(32, 16, 1, 16, 9);
    const Bytes grown = f.patched(noisy, fr.layout, fr.frames, {0, 1}, kID, {}, {});
    const DNGFile g(grown);
    const auto offsets = g.ints(fr.layout.offsets);
    // The odd length plus one pad byte gives the first even offset. Tile 0 is placed there, the
    // pad byte is zero, and tile 1 follows at a higher even offset.
    EXPECT_EQ(offsets[0], int64_t(settledFlat.size()) + 1);
    EXPECT_EQ(offsets[1] % 2, 0);
    EXPECT_GT(offsets[1], offsets[0]);
    EXPECT_EQ(grown[settledFlat.size()], 0);
    EXPECT_EQ(g.samples().samples, noisy);
}

TEST(PatchWriter, OnlyTilesTablesAndTheIDChange) {
    const Bytes original = DNGBuilder::build(lossless(32, 16, 1));
    const DNGFile file(original);
    auto read = file.samples();
    // Sample 5 lies in row 0, column 5, hence in tile 0, the only tile listed.
    read.samples[5] ^= 0xFFFF;
    const Bytes out = file.patched(read.samples, read.layout, read.frames, {0}, std::nullopt, {}, {});
    ASSERT_EQ(out.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 8, out.begin()));  // header still at the old IFD 0
    const auto offsets = file.ints(read.layout.offsets), counts = file.ints(read.layout.counts);
    const DNGFile::Entry* id = file.ifd0[50781];
    // Each differing byte must fall in one of three ranges: the old bytes of tile 0, the two
    // 4-byte counts, or the 16-byte ID. The offsets table is not among them, so a moved tile would
    // fail here.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == original[i]) continue;
        const int64_t at = int64_t(i);
        const bool inTile = at >= offsets[0] && at < offsets[0] + counts[0];
        const bool inTable = at >= read.layout.counts.value && at < read.layout.counts.value + 8;
        const bool inID = at >= id->value && at < id->value + 16;
        ASSERT_TRUE(inTile || inTable || inID) << "byte " << i;
    }
    // With std::nullopt for the ID, patched() must store one that differs from the old. The entry
    // of the old file can be used on the new bytes because IFD 0 has not moved.
    EXPECT_NE(DNGFile(out).bytes(*file.ifd0[50781]), kID);
}

TEST(PatchWriter, RebuildsIFDZeroWhenTagsChange) {
    DNGBuilder::Spec s = lossless(16, 16, 1);
    // Without 50781 the ID needs a new entry, which the existing directory has no room for.
    s.ifd0.erase(50781);
    s.ifd0[50858] = Writer::raw(1, Bytes(16, 1));  // RawImageDigest
    s.ifd0[51111] = Writer::raw(1, Bytes(16, 2));  // NewRawImageDigest
    s.ifd0[305] = Writer::ascii("scanner");
    Bytes original = DNGBuilder::build(s);
    // A TIFF directory is a 2-byte entry count, 12 bytes per entry, then the 4-byte offset of the
    // next directory. The two bytes written are 0x1234 in little-endian order.
    DNGFile before(original);
    // A next-directory offset to carry over.
    const int64_t nextAt = before.ifd0.offset + 2 + 12 * int64_t(before.ifd0.entries.size());
    original[size_t(nextAt)] = 0x34, original[size_t(nextAt + 1)] = 0x12;
    const DNGFile file(original);
    const auto read = file.samples();
    std::map<int64_t, DNGFile::TagValue> set;
    set[65000] = DNGFile::TagValue::undefined({1, 2, 3, 4});
    set[65001] = DNGFile::TagValue::byte({1, 2, 3, 4, 5});
    // No tile is listed, so only the directory is at stake. Tag 305 goes because it is named for
    // removal; the two digests must go without being named, as the expected list shows.
    const Bytes out = file.patched(read.samples, read.layout, read.frames, {}, kID, set, {305});
    const DNGFile patched(out);
    EXPECT_NE(patched.ifd0.offset, file.ifd0.offset);
    EXPECT_EQ(patched.ifd0.offset % 2, 0);
    EXPECT_EQ(patched.ifd0.next, 0x1234);
    std::vector<int64_t> tags;
    for (const auto& e : patched.ifd0.entries) tags.push_back(e.tag);
    // TIFF wants directory entries in ascending tag order, so added tags have to be merged in, not
    // put at the end.
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    std::vector<int64_t> expected;
    for (const auto& e : file.ifd0.entries)
        if (e.tag != 50858 && e.tag != 51111 && e.tag != 305) expected.push_back(e.tag);
    for (int64_t t : {50781, 65000, 65001}) expected.push_back(t);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(patched.bytes(*patched.ifd0[50781]), kID);
    EXPECT_EQ(patched.ifd0[50781]->type, 1);
    const auto* inline4 = patched.ifd0[65000];
    // Four bytes just fit in the value field, 8 bytes into the entry. The five bytes of 65001 do
    // not, so they are stored at an even offset beyond the original data.
    EXPECT_EQ(inline4->value, inline4->at + 8);
    EXPECT_EQ(patched.bytes(*inline4), (Bytes{1, 2, 3, 4}));
    const auto* outOfLine = patched.ifd0[65001];
    EXPECT_EQ(outOfLine->value % 2, 0);
    EXPECT_GT(outOfLine->value, int64_t(original.size()) - 1);
    EXPECT_EQ(patched.bytes(*outOfLine), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(patched.samples().samples, read.samples);
}

TEST(PatchWriter, JPEGXLRawsComeOutLossless) {
    DNGBuilder::Spec s = lossless(20, 12, 3);
    s.compression = 52546;
    s.tiled = true, s.tileW = s.tileH = 8;
    const auto image = s.image;
    s.jxlTile = [](int64_t tile, const std::vector<uint16_t>&) { return Bytes{uint8_t(tile), 0, 0}; };
    const Bytes original = DNGBuilder::build(s);
    // The decoder is a static hook shared by the whole program, and this one captures the local
    // image by reference. It is reset once the samples are read, so it cannot outlive the image,
    // and patched() has to work without it.
    DNGFile::decodeJXL = [&](std::span<const uint8_t> b) -> std::optional<DNGFile::JXLPicture> {
        // The tile's samples from the image, as a real decoder would give them.
        const int64_t tile = b[0], tx = tile % 3, ty = tile / 3;
        DNGFile::JXLPicture p{8, 8, 3, {}};
        for (int64_t y = 0; y < 8; ++y)
            for (int64_t x = 0; x < 8; ++x)
                for (int64_t c = 0; c < 3; ++c) {
                    // Tiles at the right and bottom reach past the 20 x 12 image, so the last
                    // column and row are repeated: tile 2 starts at column 16, and its x = 5 reads
                    // column 19 instead of 21.
                    const int64_t ix = std::min<int64_t>(tx * 8 + x, 19), iy = std::min<int64_t>(ty * 8 + y, 11);
                    p.values.push_back(image[size_t((iy * 20 + ix) * 3 + c)]);
                }
        return p;
    };
    const DNGFile file(original);
    const auto read = file.samples();
    DNGFile::decodeJXL = nullptr;
    ASSERT_EQ(read.samples, image);
    // Only tile 4 is listed, yet compression is one value for the whole directory. Turning it into
    // 7 forces all six tiles to be coded again, and each must leave its old 3-byte place.
    const Bytes out = file.patched(read.samples, read.layout, read.frames, {4}, kID, {}, {});
    const DNGFile converted(out);
    const auto back = converted.samples();
    EXPECT_EQ(back.layout.compression, 7);
    EXPECT_EQ(back.samples, image);
    const auto oldOffsets = file.ints(read.layout.offsets);
    const auto newOffsets = converted.ints(back.layout.offsets);
    for (size_t i = 0; i < newOffsets.size(); ++i) EXPECT_NE(newOffsets[i], oldOffsets[i]) << "tile " << i;
    for (const auto& frame : back.frames) EXPECT_EQ(frame->components, 3);
}

TEST(PatchWriter, OneSampleFramesOfEvenWidthAreHalved) {
    for (int64_t width : {256, 255}) {
        DNGBuilder::Spec s = lossless(width, 3, 1);
        s.tiled = false;
        const DNGFile file(DNGBuilder::build(s));
        const auto read = file.samples();
        const auto back = DNGFile(file.patched(read.samples, read.layout, read.frames, {0}, kID, {}, {})).samples();
        EXPECT_EQ(back.samples, read.samples);
        // An even width is coded as half as many columns of two components: 128 x 2 gives the same
        // 256 samples a line. 255 cannot be halved and keeps one component.
        EXPECT_EQ(*back.frames[0], width == 256 ? (LJ92::Frame{128, 3, 2, 16}) : (LJ92::Frame{255, 3, 1, 16}));
    }
}

TEST(PatchWriter, AStoredFrameOfAnotherShapeIsWrittenInTheTilesShape) {
    DNGBuilder::Spec s = lossless(20, 8, 1);
    s.tiled = false, s.rowsPerStrip = 4;
    Bytes original = DNGBuilder::build(s);
    // The first strip's frame claims 6 lines where the strip has 4: the reader keeps 4.
    for (size_t i = 0; i + 1 < original.size(); ++i)
        if (original[i] == 0xFF && original[i + 1] == 0xC3) {
            // After the marker FF C3 come two length bytes, one precision byte and the two-byte
            // height, so offset 6 is the low byte of the height.
            original[i + 6] = 6;
            break;
        }
    const DNGFile file(original);
    auto read = file.samples();
    EXPECT_EQ(read.frames[0]->height, 6);
    read.samples[3] = 99;
    const auto back = DNGFile(file.patched(read.samples, read.layout, read.frames, {0}, kID, {}, {})).samples();
    EXPECT_EQ(back.samples, read.samples);
    // The stored height of 6 is not copied: the new frame has the strip's 4 lines, and its 20
    // columns become 10 of two components.
    EXPECT_EQ(*back.frames[0], (LJ92::Frame{10, 4, 2, 16}));
}

TEST(PatchWriter, RefusesWhatItCannotWrite) {
    // SHORT tile offsets in a file already past 65535 bytes: a tile that grows cannot be named.
    DNGBuilder::Spec s = lossless(32, 16, 1);
    std::fill(s.image.begin(), s.image.end(), 5);
    // Type 3 is SHORT, which holds offsets up to 65535. The 70000-byte tag pushes the end of the
    // file past that, while settling the flat tiles still works because they shrink in place.
    s.offsetType = 3;
    s.ifd0[60000] = Writer::raw(7, Bytes(70000, 0));
    const Bytes flat = settled(DNGBuilder::build(s), {0, 1});
    const DNGFile file(flat);
    auto read = file.samples();
    const auto noisy = DNGBuilder::gradient(32, 16, 1, 16, 3);
    EXPECT_EQ(refusal([&] { file.patched(noisy, read.layout, read.frames, {0}, kID, {}, {}); }),
              "unsupported DNG: 16-bit tile offsets");
    // A lossless tile without its frame.
    std::vector<std::optional<LJ92::Frame>> none(read.frames.size());
    // The vector has the right length but empty slots. Tile 1 must be refused even though its
    // samples are unchanged, because a listed lossless tile is always coded again.
    EXPECT_EQ(refusal([&] { file.patched(read.samples, read.layout, none, {1}, kID, {}, {}); }),
              "unsupported DNG: tile 1 has no frame");
    // A sample array of the wrong size.
    EXPECT_NE(refusal([&] { file.patched(std::vector<uint16_t>(3), read.layout, read.frames, {}, kID, {}, {}); }),
              "accepted");
}

TEST(PatchWriter, BytesATileSharesWithOtherDataAreNeverOverwritten) {
    // A damaged table claims that tile 0 runs on to the end of the file, over the directories.
    for (int64_t compression : {7, 1}) {
        SCOPED_TRACE(compression);
        DNGBuilder::Spec s = lossless(16, 16, 1);
        s.compression = compression;
        Bytes bytes = DNGBuilder::build(s);
        const DNGFile before(bytes);
        const auto& counts = before.layout().counts;
        const int64_t offset = before.ints(before.layout().offsets)[0];
        const uint32_t rest = uint32_t(bytes.size() - size_t(offset));
        // The count is overwritten as four little-endian bytes, so tile 0 now claims everything
        // from its offset to the end of the file.
        for (int i = 0; i < 4; ++i) bytes[size_t(counts.value + i)] = uint8_t(rest >> (8 * i));
        const DNGFile file(bytes);
        auto read = file.samples();
        read.samples[0] ^= 0x00FF;
        // An uncompressed tile in this state is refused. A lossless one is written past the old
        // end instead, at an even offset, so the directories inside its claimed range survive.
        if (compression == 1) {
            EXPECT_EQ(refusal([&] { file.patched(read.samples, read.layout, read.frames, {0}, kID, {}, {}); }),
                      "unsupported DNG: tile 0 shares its bytes with other data");
            continue;
        }
        const Bytes out = file.patched(read.samples, read.layout, read.frames, {0}, kID, {}, {});
        EXPECT_EQ(DNGFile(out).samples().samples, read.samples);
        EXPECT_EQ(DNGFile(out).ints(read.layout.offsets)[0] % 2, 0);
        EXPECT_GE(DNGFile(out).ints(read.layout.offsets)[0], int64_t(bytes.size()));
    }
}

TEST(PatchWriter, EightBitSamplesSaturate) {
    DNGBuilder::Spec s = lossless(6, 4, 1);
    s.compression = 1, s.bits = 8, s.tiled = false;
    // The image was generated for 16 bits, so it is masked to values an 8-bit file can store.
    for (auto& v : s.image) v &= 0xFF;
    const DNGFile file(DNGBuilder::build(s));
    auto read = file.samples();
    // Keeping only the low byte would turn 300 into 44; the writer must clamp it to 255.
    read.samples[7] = 300;
    const auto back = DNGFile(file.patched(read.samples, read.layout, read.frames, {0}, kID, {}, {})).samples();
    EXPECT_EQ(back.samples[7], 255);
}

}  // namespace
