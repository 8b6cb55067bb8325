// Whether a file has arrived whole: short files, JPEG end markers, PNG trailers and TIFF extents,
// built byte by byte so each case shows the one thing it is about.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "App/HotFolder/FileCompleteness.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using FileCompleteness::Verdict;

// One folder serves every call, so a case that reuses a name writes over the file of the case
// before. The name matters, since its extension can affect the verdict.
Verdict judge(const std::string& name, const Bytes& bytes) {
    static TestSupport::TempDir dir;
    const fs::path file = dir / name;
    TestSupport::writeFile(file, bytes);
    return FileCompleteness::check(file);
}

// Writes at a fixed offset and grows the buffer with zeros when needed, so fields can be set in
// any order or patched later. 0x0102 is stored as 02 01 when little and 01 02 otherwise; bits
// above the low 16 are dropped.
void put16(Bytes& b, size_t at, uint64_t v, bool little) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(little ? v : v >> 8);
    b[at + 1] = uint8_t(little ? v >> 8 : v);
}
void put32(Bytes& b, size_t at, uint64_t v, bool little) {
    if (b.size() < at + 4) b.resize(at + 4);
    // Byte i takes bits from 8 * i upwards in little-endian order. In big-endian order the shifts
    // run 24, 16, 8, 0, so the highest byte comes first.
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (little ? 8 * i : 8 * (3 - i)));
}

// One directory entry before it is encoded. In these tests 273 and 279 are the strip offsets and
// byte counts, 324 and 325 the same for tiles; type 3 is a 16-bit value and type 4 a 32-bit one.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// A TIFF with one directory at byte 8 holding `entries`, padded to `size` bytes.
Bytes tiff(const std::vector<Entry>& entries, size_t size, bool little = true, uint16_t version = 42) {
    Bytes b;
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    put16(b, 2, version, little);
    put32(b, 4, 8, little);
    put16(b, 8, entries.size(), little);
    for (size_t k = 0; k < entries.size(); ++k) {
        // The entry count fills bytes 8 and 9, so entries start at 10 and take 12 bytes each: the
        // second is at 22, and two entries end at 34.
        const size_t at = 10 + 12 * k;
        put16(b, at, entries[k].tag, little);
        put16(b, at + 2, entries[k].type, little);
        put32(b, at + 4, entries[k].count, little);
        // A single short sits at the front of the four-byte value field. In big-endian order 200
        // must be 00 C8 00 00; writing it as 32 bits would give 00 00 00 C8, and a reader of the
        // short would see 0.
        if (entries[k].type == 3 && entries[k].count == 1) put16(b, at + 8, entries[k].value, little), put16(b, at + 10, 0, little);
        else put32(b, at + 8, entries[k].value, little);
    }
    // Only pads: a size smaller than the header and entries leaves them whole.
    if (b.size() < size) b.resize(size, 0);
    return b;
}

Bytes jpegEndingWith(size_t before, const Bytes& tail) {
    Bytes b{0xFF, 0xD8};
    // `before` includes the two start bytes, so the file is before + tail bytes long. The 0x11
    // filler holds no 0xFF and cannot form an end marker by accident.
    b.resize(before, 0x11);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

}  // namespace

TEST(FileCompleteness, ShortFilesAndUnknownKinds) {
    // Up to 16 bytes a file is incomplete whatever its extension. From 17 on, a kind without a
    // check of its own is undetermined, which is also the answer for a file that does not exist.
    EXPECT_EQ(judge("a.tif", Bytes(16, 0)), Verdict::incomplete);
    EXPECT_EQ(judge("a.bmp", Bytes(16, 0)), Verdict::incomplete);
    EXPECT_EQ(judge("a.bmp", Bytes(17, 0)), Verdict::undetermined);
    EXPECT_EQ(judge("a.dng", Bytes(100, 0)), Verdict::undetermined);
    EXPECT_EQ(judge("noext", Bytes(100, 0)), Verdict::undetermined);
    EXPECT_EQ(FileCompleteness::check("/nonexistent/file.jpg"), Verdict::undetermined);
}

TEST(FileCompleteness, JpegEndMarkerInItsTail) {
    EXPECT_EQ(judge("a.jpg", jpegEndingWith(100, {0xFF, 0xD9})), Verdict::complete);
    EXPECT_EQ(judge("a.JPG", jpegEndingWith(100, {0xFF, 0xD9})), Verdict::complete);
    EXPECT_EQ(judge("a.jpeg", jpegEndingWith(100, {0xFF, 0xD9, 0, 0, 0})), Verdict::complete);  // trailing bytes
    EXPECT_EQ(judge("a.jpg", jpegEndingWith(100, {})), Verdict::incomplete);                   // cut off
    Bytes far = jpegEndingWith(100, {0xFF, 0xD9});
    // The marker fills bytes 100 and 101 of 16486, and the last 16384 bytes begin at 102, so it is
    // missed by the smallest possible distance.
    far.resize(far.size() + 16384, 0x22);  // the marker lies more than 16384 bytes before the end
    EXPECT_EQ(judge("a.jpg", far), Verdict::incomplete);
    Bytes edge = jpegEndingWith(20, {0xFF, 0xD9});
    edge.resize(16384, 0x22);  // scanned whole: the marker near its start still counts
    EXPECT_EQ(judge("a.jpg", edge), Verdict::complete);
}

// The reader goes by the first bytes, and so does the verdict: a name that lies about the kind
// neither holds a whole file back nor lets a cut one through.
TEST(FileCompleteness, TheFirstBytesSayTheKindWhateverTheName) {
    const Bytes jpeg = jpegEndingWith(100, {0xFF, 0xD9});
    Bytes real = jpeg;
    // The helper alone starts FF D8 11. With FF E0 next, the file opens as a real JPEG does and
    // can be recognised under a .png or .tif name.
    real[2] = 0xFF, real[3] = 0xE0;
    EXPECT_EQ(judge("a.png", real), Verdict::complete);
    EXPECT_EQ(judge("a.tif", real), Verdict::complete);
    Bytes cut = real;
    cut.resize(cut.size() - 2);
    EXPECT_EQ(judge("a.png", cut), Verdict::incomplete);
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(40, 0);
    const char iend[] = {'I', 'E', 'N', 'D'};
    // The chunk name goes to bytes 32 to 35 of 40, leaving four bytes after it for the checksum
    // that ends a PNG.
    std::copy(iend, iend + 4, png.end() - 8);
    EXPECT_EQ(judge("a.jpg", png), Verdict::complete);
    EXPECT_EQ(judge("a.jpeg", tiff({{273, 4, 1, 200}, {279, 4, 1, 100}}, 299)), Verdict::incomplete);
    // The same 299 bytes that are incomplete as .jpeg are undetermined as .dng, so this extension
    // is an exception to judging by the first bytes.
    EXPECT_EQ(judge("a.dng", tiff({{273, 4, 1, 200}, {279, 4, 1, 100}}, 299)), Verdict::undetermined);
}

TEST(FileCompleteness, PngEndsWithItsIendChunk) {
    Bytes png(40, 0);
    const char iend[] = {'I', 'E', 'N', 'D'};
    std::copy(iend, iend + 4, png.end() - 8);
    EXPECT_EQ(judge("a.png", png), Verdict::complete);
    // One extra byte puts the chunk name nine bytes from the end instead of eight. The place is
    // exact, unlike a JPEG, which may have bytes after its marker.
    png.push_back(0);
    EXPECT_EQ(judge("a.png", png), Verdict::incomplete);
}

TEST(FileCompleteness, TiffExtents) {
    const bool II = true, MM = false;
    // One strip of 100 bytes at 200: ends at 300.
    const std::vector<Entry> strip{{273, 4, 1, 200}, {279, 4, 1, 100}};
    struct Case {
        const char* what;
        Bytes bytes;
        Verdict verdict;
    };
    // A complete verdict needs offsets and byte counts that can be read and an end inside the
    // file. Strip entries that are present but unusable are incomplete even when good tiles stand
    // beside them; tiles count only when there are no strips. Differing numbers of offsets and
    // counts leave the end unknown, while an array placed at 5000 in a 300-byte file means that
    // data has yet to arrive.
    const std::vector<Case> cases{
        {"strip ends at the end", tiff(strip, 300), Verdict::complete},
        {"big-endian", tiff(strip, 300, MM), Verdict::complete},
        {"one byte short", tiff(strip, 299), Verdict::incomplete},
        {"short values", tiff({{273, 3, 1, 200}, {279, 3, 1, 100}}, 300, II), Verdict::complete},
        {"BigTIFF", tiff(strip, 300, II, 43), Verdict::undetermined},
        {"tiles serve when there are no strips", tiff({{324, 4, 1, 200}, {325, 4, 1, 100}}, 300), Verdict::complete},
        {"strip offsets with count 0", tiff({{273, 4, 0, 200}, {279, 4, 1, 100}, {324, 4, 1, 200}, {325, 4, 1, 100}}, 300),
         Verdict::incomplete},
        {"strip offsets of another type", tiff({{273, 5, 1, 200}, {279, 4, 1, 100}}, 300), Verdict::incomplete},
        {"three offsets, two counts", tiff({{273, 4, 3, 100}, {279, 4, 2, 120}}, 400), Verdict::undetermined},
        {"no entries", tiff({}, 40), Verdict::incomplete},
        {"entries without offsets", tiff({{256, 4, 1, 10}}, 40), Verdict::undetermined},
        {"offsets past the end", tiff({{273, 4, 3, 5000}, {279, 4, 3, 120}}, 300), Verdict::incomplete},
    };
    for (const Case& c : cases) EXPECT_EQ(judge("a.tif", c.bytes), c.verdict) << c.what;

    // Three strips whose arrays lie in the file: the largest end decides.
    Bytes three = tiff({{273, 4, 3, 100}, {279, 4, 3, 120}}, 400);
    // Three 32-bit values need 12 bytes and do not fit the entry's value field, so 100 and 120 are
    // the places of the arrays. The strips start at 200, 250 and 300 with 50 bytes each and end at
    // 250, 300 and 350, so the 50 bytes left over in the 400-byte file do no harm.
    for (int i = 0; i < 3; ++i) {
        put32(three, 100 + size_t(4 * i), uint64_t(200 + 50 * i), true);
        put32(three, 120 + size_t(4 * i), 50, true);
    }
    EXPECT_EQ(judge("a.tiff", three), Verdict::complete);  // ends at 350
    three.resize(349);
    EXPECT_EQ(judge("a.tiff", three), Verdict::incomplete);

    Bytes gif(100, 0);
    gif[0] = 'G', gif[1] = 'I', gif[2] = 'F', gif[3] = '8';
    // A start that belongs to another known kind outweighs the .tif name, so no TIFF verdict is
    // given.
    EXPECT_EQ(judge("a.tif", gif), Verdict::undetermined);
    Bytes farDirectory = tiff(strip, 300);
    // Moves the directory offset past the end of the file. That reads as a file still arriving,
    // not as an unknown one.
    put32(farDirectory, 4, 100000, true);
    EXPECT_EQ(judge("a.tif", farDirectory), Verdict::incomplete);
}

TEST(FileCompleteness, AGrowingFileIsIncompleteUntilItsEndArrives) {
    TestSupport::TempDir dir;
    const fs::path file = dir / "growing.tif";
    const Bytes whole = tiff({{273, 4, 1, 200}, {279, 4, 1, 4000}}, 4200);
    // The strip ends at 200 + 4000 = 4200. The sizes stop below the minimum length, after the 34
    // bytes of directory but before the strip, inside the strip, and one byte short of its end.
    for (size_t size : {size_t(10), size_t(100), size_t(1000), size_t(4199)}) {
        TestSupport::writeFile(file, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(size)));
        EXPECT_EQ(FileCompleteness::check(file), Verdict::incomplete) << size;
    }
    TestSupport::writeFile(file, whole);
    EXPECT_EQ(FileCompleteness::check(file), Verdict::complete);
}
