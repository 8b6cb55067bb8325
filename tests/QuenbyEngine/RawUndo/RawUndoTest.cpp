/*
 * Follows an undo record for changed raw samples through its life: record compares two sample
 * arrays, encode and decode move the result to and from bytes, and apply puts the old values back.
 * The bytes are then stored in a DNG, in a tag of their own and as a section of the Adobe private
 * data, and find reads them back from either place. Expected bytes are built here by hand, so a
 * change of the stored form shows up as a failing comparison.
 */
#include <gtest/gtest.h>

#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "QuenbyEngine/RawUndo/RawUndo.h"
#include "support/DNGBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::Writer;

// A section is its key, the data size as four bytes high byte first, and the data. The size leaves
// out the zero that pads odd data: three bytes under a four-letter key take 4 + 4 + 3 + 1 = 12
// bytes and store the size 3.
Bytes sectionBytes(const std::string& key, const Bytes& data) {
    Bytes out(key.begin(), key.end());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(data.size() >> shift));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
    return out;
}

Bytes adobe(const std::vector<Bytes>& sections) {
    Bytes out = {'A', 'd', 'o', 'b', 'e', 0};
    for (const auto& s : sections) out.insert(out.end(), s.begin(), s.end());
    return out;
}

TEST(RawUndo, RecordsOnlyTheChangedSamples) {
    std::vector<uint16_t> original(400, 7), changed = original;
    const Bytes id(16, 9), digest = {1, 2, 3};
    const auto same = RawUndo::record(original, changed, id, digest);
    EXPECT_TRUE(same.indices.empty());
    // Maker 7 and format 8, then the identifier and the digest, each after a length byte, then two
    // four-byte counts: samples in the image and samples listed. With nothing changed the record
    // ends there.
    EXPECT_EQ(RawUndo::encode(same).size(), size_t(7 + 8 + 1 + 16 + 1 + 3 + 8));

    changed[5] = 1, changed[6] = 2, changed[300] = 3;
    original[300] = 4000;
    const auto r = RawUndo::record(original, changed, id, digest);
    EXPECT_EQ(r.indices, (std::vector<int64_t>{5, 6, 300}));
    EXPECT_EQ(r.values, (std::vector<uint16_t>{7, 7, 4000}));
    EXPECT_EQ(r.sampleCount, 400);
    const Bytes encoded = RawUndo::encode(r);
    // Gaps 5, 0 and 293 (two bytes: A5 02), then the values.
    const Bytes tail = {5, 0, 0xA5, 0x02, 7, 0, 7, 0, 0xA0, 0x0F};
    // A gap counts the unchanged samples in between, so 6 to 300 gives 300 - 6 - 1 = 293. Its low
    // seven bits, 0x25, go first with the high bit set for "more", giving A5, and 293 >> 7 = 2
    // follows.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), encoded.end() - std::ptrdiff_t(tail.size())));
    EXPECT_EQ(RawUndo::decode(encoded), r);

    // Identifiers longer than 255 bytes are cut.
    const Bytes longID(300, 1);
    EXPECT_EQ(RawUndo::record(original, changed, longID, {}).rawID.size(), 255u);
}

TEST(RawUndo, DecodeRefusesAnythingButAWholeRecord) {
    std::vector<uint16_t> original(1000, 0), changed = original;
    for (int i : {0, 1, 2, 999}) changed[size_t(i)] = 1;
    const Bytes encoded = RawUndo::encode(RawUndo::record(original, changed, {}, {}));
    Bytes longer = encoded;
    longer.push_back(0);
    Bytes shorter(encoded.begin(), encoded.end() - 1);
    EXPECT_EQ(RawUndo::decode(longer), std::nullopt);
    EXPECT_EQ(RawUndo::decode(shorter), std::nullopt);
    Bytes wrongMaker = encoded;
    wrongMaker[0] = 'q';
    EXPECT_EQ(RawUndo::decode(wrongMaker), std::nullopt);
    for (size_t cut = 0; cut < encoded.size(); ++cut)
        EXPECT_EQ(RawUndo::decode(std::span(encoded).first(cut)), std::nullopt) << cut;

    // A gap whose fifth byte still says "more".
    Bytes head(encoded.begin(), encoded.begin() + 17);  // maker, format, no ID, no digest
    auto u32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes fiveBytes = head;
    u32(fiveBytes, 0xFFFFFFFF), u32(fiveBytes, 1);
    // Taken as six bytes the gap would be 1 << 28, which is below the sample count, and two bytes
    // remain for the value. The length of the gap is the one thing wrong here.
    fiveBytes.insert(fiveBytes.end(), {0x80, 0x80, 0x80, 0x80, 0x81, 0x00, 0, 0});
    EXPECT_EQ(RawUndo::decode(fiveBytes), std::nullopt);
    // An index past the sample count, and more samples listed than the image has.
    Bytes past = head;
    u32(past, 10), u32(past, 1);
    past.insert(past.end(), {10, 0, 0});
    EXPECT_EQ(RawUndo::decode(past), std::nullopt);
    Bytes tooMany = head;
    u32(tooMany, 1), u32(tooMany, 2);
    tooMany.insert(tooMany.end(), {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(RawUndo::decode(tooMany), std::nullopt);
    // A count of four billion in a few bytes is refused without allocating.
    Bytes huge = head;
    // The listed count stays below the sample count, so comparing the two does not catch it; the
    // few bytes left must.
    u32(huge, 0xFFFFFFFF), u32(huge, 0xFFFFFFF0);
    huge.insert(huge.end(), {0, 0, 0});
    EXPECT_EQ(RawUndo::decode(huge), std::nullopt);
}

TEST(RawUndo, ChainedRecordsLeadBackToTheFirstOriginal) {
    const std::vector<uint16_t> first = {10, 20, 30, 40, 50};
    std::vector<uint16_t> once = first;
    once[1] = 21, once[3] = 41;
    const Bytes firstID(16, 1), firstDigest(16, 2);
    const auto r1 = RawUndo::record(first, once, firstID, firstDigest);
    std::vector<uint16_t> twice = once;
    twice[3] = 42, twice[4] = 52;
    const auto r2 = RawUndo::record(once, r1, twice, Bytes(16, 7), Bytes(16, 8));
    // Index 3 changed both times and keeps 40 from the first record, not the 41 that the second
    // edit replaced. Index 1 is carried over although the second edit left it alone, and index 4
    // takes its value from `once`.
    EXPECT_EQ(r2.indices, (std::vector<int64_t>{1, 3, 4}));
    EXPECT_EQ(r2.values, (std::vector<uint16_t>{20, 40, 50}));
    EXPECT_EQ(r2.rawID, firstID);
    EXPECT_EQ(r2.digest, firstDigest);
    // A record for another image size is not chained.
    const auto fresh = RawUndo::record(std::vector<uint16_t>{1, 2}, r1, std::vector<uint16_t>{1, 3}, Bytes{5}, Bytes{});
    EXPECT_EQ(fresh.rawID, Bytes{5});
    EXPECT_EQ(fresh.indices, std::vector<int64_t>{1});

    std::vector<uint16_t> restore = twice;
    EXPECT_EQ(RawUndo::apply(r2, restore), (std::vector<int64_t>{1, 3, 4}));
    EXPECT_EQ(restore, first);
    std::vector<uint16_t> wrongSize(4, 0);
    EXPECT_TRUE(RawUndo::apply(r2, wrongSize).empty());
    EXPECT_EQ(wrongSize, std::vector<uint16_t>(4, 0));
}

TEST(RawUndo, PrivateDataKeepsOtherSectionsByteForByte) {
    const Bytes undo = {1, 2, 3};
    EXPECT_EQ(RawUndo::privateData(std::nullopt, undo), adobe({sectionBytes("QnBy", undo)}));
    EXPECT_EQ(RawUndo::privateData(Bytes{}, undo), adobe({sectionBytes("QnBy", undo)}));

    const Bytes other = sectionBytes("MkNt", {9, 9, 9, 9, 9});
    const Bytes existing = adobe({other, sectionBytes("QnBy", {4, 4})});
    EXPECT_EQ(RawUndo::privateData(existing, undo), adobe({other, sectionBytes("QnBy", undo)}));
    EXPECT_EQ(RawUndo::privateData(existing, std::nullopt), adobe({other}));
    // Once the last section is gone the result is empty, not a bare six-byte prefix.
    EXPECT_EQ(RawUndo::privateData(adobe({sectionBytes("QnBy", {4, 4})}), std::nullopt), Bytes{});

    // Data with another prefix gives nullopt, which a caller can tell from the empty result that
    // removal gives.
    EXPECT_EQ(RawUndo::privateData(Bytes{'A', 'p', 'p', 'l', 'e', 0, 1}, undo), std::nullopt);
    Bytes damaged = existing;
    damaged[6 + 7] = 0x7F;  // the first section's length runs past the end
    EXPECT_EQ(RawUndo::sections(damaged), std::nullopt);
    // Fewer than eight trailing bytes simply end the list.
    Bytes trailing = adobe({other});
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(RawUndo::sections(trailing)->size(), 1u);
}

TEST(RawUndo, FindPrefersThePrivateTagAndFallsBackToPrivateData) {
    std::vector<uint16_t> a(48, 0), b = a;
    b[3] = 1;
    const auto record = RawUndo::record(a, b, {}, {});
    const Bytes encoded = RawUndo::encode(record);
    auto other = record;
    // A different value lets the comparisons below show which of the two places find has read.
    other.values = {77};
    const Bytes otherEncoded = RawUndo::encode(other);

    DNGBuilder::Spec s;
    s.image = std::vector<uint16_t>(48, 0);
    s.ifd0[65117] = Writer::raw(7, encoded);
    s.ifd0[50740] = Writer::raw(1, adobe({sectionBytes("QnBy", otherEncoded)}));
    DNGFile both(DNGBuilder::build(s));
    EXPECT_EQ(RawUndo::find(both), record);
    EXPECT_TRUE(RawUndo::survivesLightroom(both));

    Bytes damaged = encoded;
    // Byte 8 lies in the format field after the seven-byte maker, so decode refuses the tag's
    // bytes and find goes on to the section.
    damaged[8] = 'X';
    s.ifd0[65117] = Writer::raw(7, damaged);
    EXPECT_EQ(RawUndo::find(DNGFile(DNGBuilder::build(s))), other);

    s.ifd0[65117] = Writer::raw(7, encoded);
    s.ifd0[50740] = Writer::raw(1, {'M', 'a', 'k', 'e', 'r', 0, 1, 2});
    DNGFile tagOnly(DNGBuilder::build(s));
    EXPECT_EQ(RawUndo::find(tagOnly), record);
    EXPECT_FALSE(RawUndo::survivesLightroom(tagOnly));

    s.ifd0.erase(65117);
    s.ifd0.erase(50740);
    EXPECT_EQ(RawUndo::find(DNGFile(DNGBuilder::build(s))), std::nullopt);
}

}  // namespace
