/*
 * Pins down the bytes that the payload functions write and the input they refuse, for four kinds
 * of data: path keys, run-length masks, maps of half floats and repair patches. Small helpers
 * build the expected bytes by hand, so a change made alike to an encoder and its decoder still
 * shows up against a fixed layout. Round trips then cover sizes and values too many to write out.
 * The refusal tests run tables of damaged input and look at the start of the reported reason,
 * which names the kind of payload.
 */
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using Bytes = std::vector<uint8_t>;
using namespace EditsPayload;

namespace {

// Low byte first whatever the host's byte order, since the shifts work on the value: 0x1234 gives
// 34 12 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The parameter type lets a bare {1, 2, 3} in a call stand for a part of three bytes beside the
// results of the other helpers.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One mask record takes five bytes, the value and then its length: run(7, 3) is 07 03 00 00 00.
Bytes run(uint8_t value, uint32_t length) { return concat({{value}, le32(length)}); }

// Nine bytes that open a patch. The entries follow directly, with no count, so their number comes
// from the remaining length.
Bytes patchHeader(uint8_t depth, uint32_t width, uint32_t height) {
    return concat({{depth}, le32(width), le32(height)});
}

// Copies the bits instead of converting the number, which makes NaNs with a chosen payload
// reachable.
float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

TEST(EditsPayloadKey, IsTheFnv1aOfTheBytesAsGiven) {
    EXPECT_EQ(key(""), "cbf29ce484222325");
    EXPECT_EQ(key("abc"), "e71fa2190541574b");
    // No Unicode normalisation: composed and decomposed forms are different paths.
    EXPECT_NE(key("/scans/caf\xc3\xa9.tif"), key("/scans/cafe\xcc\x81.tif"));
    // Letter case counts too, so two spellings of one file on a case-insensitive disk have
    // separate keys.
    EXPECT_NE(key("/Scans/a.tif"), key("/scans/a.tif"));
    // 64 bits at four bits per hex digit make 16 characters.
    EXPECT_EQ(key("/scans/a.tif").size(), 16u);
}

TEST(EditsPayloadMask, EncodesRunsExactly) {
    EXPECT_EQ(rleEncode(Bytes{0, 0, 1}), (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}));
    // An empty mask is no bytes at all, not a run of length zero.
    EXPECT_TRUE(rleEncode(Bytes{}).empty());
    EXPECT_EQ(rleEncode(Bytes{7, 7, 7, 200}), concat({run(7, 3), run(200, 1)}));
}

TEST(EditsPayloadMask, RoundTripsAnyByteValues) {
    // A fixed seed gives the same masks on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (size_t size : {1u, 2u, 97u, 5000u}) {
        Bytes mask(size);
        for (auto& b : mask) b = random() % 3 == 0 ? uint8_t(random()) : 0;  // runs and stray values
        // The runs carry no total, so the caller has to hand the mask's size to the decoder.
        const auto back = rleDecode(rleEncode(mask), int64_t(size));
        // Must be an ASSERT: going on would dereference an empty optional.
        ASSERT_TRUE(back) << size;
        EXPECT_EQ(*back, mask);
    }
}

// A set of indices encodes as the 0/1 mask it stands for: runs at both ends, repeats and
// indices outside the mask passed over.
TEST(EditsPayloadMask, ASetEncodesAsItsMask) {
    std::mt19937 random(9);
    for (const int64_t size : {0, 1, 2, 97, 5000}) {
        // Percent of ones. The draw below lies in 0..99, so 0 sets nothing and 100 sets every
        // cell.
        for (const int density : {0, 3, 50, 100}) {
            Bytes mask(size_t(size), 0);
            std::vector<int64_t> ones;
            for (int64_t i = 0; i < size; ++i)
                if (int(random() % 100) < density) {
                    mask[size_t(i)] = 1;
                    // Indices are added in rising order, so the list is sorted and a repeat sits
                    // next to its twin.
                    ones.push_back(i);
                    if (random() % 4 == 0) ones.push_back(i);  // a repeat
                }
            // The first index past the end; for size 0 the list is just {0}, which is already
            // outside.
            ones.push_back(size);  // outside
            EXPECT_EQ(rleEncodeSet(ones, size), rleEncode(mask)) << size << " " << density;
        }
    }
    // With no ones the zeros are still written, as one run of three.
    EXPECT_EQ(rleEncodeSet(std::vector<int64_t>{}, 3), rleEncode(Bytes{0, 0, 0}));
    EXPECT_EQ(rleEncodeSet(std::vector<int64_t>{0, 1, 2}, 3), rleEncode(Bytes{1, 1, 1}));
}

// A mask's runs encode as the mask, also when a run is cut in touching pieces of one value
// (words of zeros and values that change without a gap on the way).
TEST(EditsPayloadMask, ItsRunsEncodeAsTheMask) {
    std::mt19937 random(11);
    for (const size_t size : {size_t(0), size_t(1), size_t(9), size_t(4096)}) {
        for (const int density : {0, 2, 40, 100}) {
            Bytes mask(size, 0);
            for (size_t i = 0; i < size;) {
                // Lengths of 1 to 20 give runs both shorter and longer than an eight-byte word, at
                // shifting offsets.
                const size_t length = 1 + random() % 20;
                const uint8_t value = int(random() % 100) < density ? uint8_t(1 + random() % 2) : 0;
                // The last stretch is cut at the end of the mask. Neighbouring stretches may draw
                // the same value and then form one longer run.
                for (size_t k = i; k < std::min(size, i + length); ++k) mask[k] = value;
                i += length;
            }
            const auto runs = maskRuns(mask);
            // The list holds no zero runs, so the encoder has to fill the gaps, including those
            // before the first run and after the last, which is why it needs the size.
            EXPECT_EQ(rleEncodeRuns(runs, int64_t(size)), rleEncode(mask)) << size << " " << density;
            std::vector<MaskRun> pieces;
            for (const MaskRun& r : runs) {
                EXPECT_NE(r.value, 0);
                // A run of 5 becomes pieces of 2 and 3; a run of 1 has a cut of 0 and stays whole,
                // so no empty piece is made.
                const int64_t cut = r.length / 2;
                if (cut > 0) pieces.push_back({r.start, cut, r.value});
                pieces.push_back({r.start + cut, r.length - cut, r.value});
            }
            // Touching pieces of one value have to be joined again, or the bytes would hold two
            // records where the mask gives one.
            EXPECT_EQ(rleEncodeRuns(pieces, int64_t(size)), rleEncode(mask)) << size << " " << density;
        }
    }
    const Bytes some{0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    // The second argument is added to each start: the 3s at index 2 are reported at 102 and the 5
    // at index 13 at 113.
    EXPECT_EQ(maskRuns(some, 100), (std::vector<MaskRun>{{102, 2, 3}, {113, 1, 5}}));
}

TEST(EditsPayloadMask, DecodingChecksTheRunsAgainstTheSize) {
    struct Case {
        const char* name;
        Bytes data;
        int64_t count;
        // nullopt means refused, which differs from an empty mask that decoded well.
        std::optional<Bytes> expected;
    };
    // Runs must add up to exactly the expected size: 4 + 5 falls short of 10 and 4 + 7 passes it.
    // Trailing bytes too few for a five-byte record do not count towards the sum.
    const Case cases[] = {
        {"empty data, empty mask", {}, 0, Bytes{}},
        {"empty data, mask of 5", {}, 5, std::nullopt},
        {"runs total 9 of 10", concat({run(0, 4), run(1, 5)}), 10, std::nullopt},
        {"runs pass 10", concat({run(0, 4), run(1, 7)}), 10, std::nullopt},
        {"three stray bytes ignored", concat({run(0, 2), run(1, 1), {9, 9, 9}}), 3, Bytes{0, 0, 1}},
        {"zero-length run accepted", concat({run(5, 0), run(1, 2)}), 2, Bytes{1, 1}},
        {"negative size", {}, -1, std::nullopt},
        // The size comes from the caller; a tiny file must not make the decoder allocate it.
        {"huge size, one short run", run(1, 3), int64_t(1) << 50, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto decoded = rleDecode(c.data, c.count, &why);
        EXPECT_EQ(decoded, c.expected) << c.name;
        if (!c.expected) {
            // rfind from position 0 can match only at the start, so 0 means that the reason begins
            // with the prefix.
            EXPECT_EQ(why.rfind("mask: ", 0), 0u) << c.name << ": " << why;
        }
    }
}

TEST(EditsPayloadHalf, ConvertsWithTiesToEven) {
    struct Case {
        float value;
        uint16_t half;
    };
    // Near the top of the range halves lie 32 apart, so 65504 + 16 = 65520 is the tie and 65519
    // still rounds down. Just above 1 the step is 2^-10, so 1 + 3 * 2^-11 lies between 0x3c01 and
    // 0x3c02 and goes to the even one.
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {0.5f, 0x3800},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},  // halfway past the largest half: ties to even, which is infinity
        {1e9f, 0x7c00},
        {-1e9f, 0xfc00},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {1.0f + 0x1p-11f, 0x3c00},         // tie between 1 and 1 + 2^-10: even mantissa
        {1.0f + 3 * 0x1p-11f, 0x3c02},     // tie between odd and even: rounds up to even
        {1.0f + 0x1p-11f + 0x1p-20f, 0x3c01},
        {0x1p-14f, 0x0400},                // smallest normal
        {0x1p-24f, 0x0001},                // smallest subnormal
        {0x1p-25f, 0x0000},                // halfway to it: even, zero
        {0x1.8p-25f, 0x0001},
        {3 * 0x1p-25f, 0x0002},            // 1.5 subnormal steps: even
        {1e-10f, 0x0000},
        {0x1.ffcp-15f, 0x0400},            // the largest float below 2^-14 that rounds up to the normal range
    };
    for (const Case& c : cases) EXPECT_EQ(halfFromFloat(c.value), c.half) << c.value;
    // A NaN has all exponent bits set and a mantissa other than 0. Sign and payload are left open,
    // so the two parts are tested apart.
    EXPECT_EQ(halfFromFloat(std::numeric_limits<float>::quiet_NaN()) & 0x7c00, 0x7c00);
    EXPECT_NE(halfFromFloat(std::numeric_limits<float>::quiet_NaN()) & 0x3ff, 0);
    // A NaN whose payload sits only in the low bits must not turn into infinity.
    EXPECT_TRUE(std::isnan(floatFromHalf(halfFromFloat(bitsToFloat(0x7f800001u)))));
}

TEST(EditsPayloadHalf, EveryHalfWidensExactlyAndNarrowsBack) {
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 and never reach the
    // bound.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = floatFromHalf(uint16_t(h));
        // NaNs need only stay NaNs. The infinities have mantissa 0, so they pass on to the exact
        // comparison.
        if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0) {
            EXPECT_TRUE(std::isnan(f)) << h;
            continue;
        }
        ASSERT_EQ(halfFromFloat(f), h) << h;
    }
    EXPECT_EQ(floatFromHalf(0x0001), 0x1p-24f);
    // Exponent field 13 and mantissa 341: (1 + 341/1024) * 2^(13 - 15) = 0.333251953125.
    EXPECT_EQ(floatFromHalf(0x3555), 0.333251953125f);
}

#if defined(__FLT16_MAX__)
TEST(EditsPayloadHalf, AgreesWithTheCompilersHalfType) {
    // A sweep across every exponent with many mantissas, ties included.
    for (uint64_t bits = 0; bits <= 0xffffffffull; bits += 65521) {
        const float f = bitsToFloat(uint32_t(bits));
        // NaN payloads may differ between two correct conversions, so comparing their bits would
        // prove nothing.
        if (std::isnan(f)) continue;
        const _Float16 reference = _Float16(f);
        uint16_t expected;
        std::memcpy(&expected, &reference, sizeof expected);
        ASSERT_EQ(halfFromFloat(f), expected) << std::hex << bits;
    }
}
#endif

TEST(EditsPayloadMap, EncodesTheHeaderAndHalves) {
    // Two 64-bit sides, low byte first, then one half per value: 0.5 is 0x3800, stored as 00 38.
    const Bytes expected = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x38};
    EXPECT_EQ(probEncode(std::vector<float>{0.5f}, 1, 1), expected);
}

TEST(EditsPayloadMap, RoundTripsToTheNearestHalf) {
    std::vector<float> prob(100 * 80);
    // Values climb from 0 to 1 in steps of 1/999 and start over after 1000 cells, so cell 999 is
    // exactly 1.
    for (size_t i = 0; i < prob.size(); ++i) prob[i] = float(i % 1000) / 999.0f;
    const Bytes data = probEncode(prob, 100, 80);
    ASSERT_EQ(data.size(), 16 + 2 * prob.size());
    const auto back = probDecode(data, 100, 80);
    ASSERT_TRUE(back);
    // The expected value is the rounded one, as most of these fractions have no exact half.
    for (size_t i = 0; i < prob.size(); ++i) ASSERT_EQ((*back)[i], floatFromHalf(halfFromFloat(prob[i]))) << i;
    EXPECT_NEAR((*back)[999], 1.0f, 0.0f);
}

TEST(EditsPayloadMap, DecodingRefusesAnythingButTheExpectedMap) {
    const std::vector<float> prob(100 * 80, 0.25f);
    const Bytes good = probEncode(prob, 100, 80);
    Bytes longer = good;
    longer.push_back(0);
    Bytes huge = good;
    huge[15] = 0x80;  // stored width of 2^63 and more never matches
    struct Case {
        const char* name;
        Bytes data;
        // The sides the caller expects. Swapped sides give the same 8000 values and length, so
        // only the header can tell them apart.
        int64_t width, height;
    };
    const Case cases[] = {
        {"sides swapped", good, 80, 100},
        {"one byte more", longer, 100, 80},
        {"one byte less", Bytes(good.begin(), good.end() - 1), 100, 80},
        {"shorter than the header", Bytes(good.begin(), good.begin() + 15), 100, 80},
        {"stored height of 2^63", huge, 100, 80},
        {"negative expectation", good, -100, 80},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(probDecode(c.data, c.width, c.height, &why)) << c.name;
        EXPECT_EQ(why.rfind("map: ", 0), 0u) << c.name;
    }
    // A header whose size overflows must fail on the length check, not wrap around.
    Bytes wrap = concat({le32(0), le32(1), le32(0), le32(0x80000000u)});
    EXPECT_FALSE(probDecode(wrap, int64_t(1) << 32, int64_t(1) << 31));
    // A map without cells is valid: the header alone decodes to an empty plane, not to a refusal.
    EXPECT_EQ(probDecode(concat({Bytes(16, 0)}), 0, 0), FloatPlane{});
}

TEST(EditsPayloadMap, EncodingRefusesAMapItCouldNotReadBack) {
    EXPECT_THROW(probEncode(std::vector<float>(5), 2, 2), Failure);
    // -1 * 0 is 0, which agrees with the empty vector, so a check of the count alone would let
    // this through.
    EXPECT_THROW(probEncode(std::vector<float>{}, -1, 0), Failure);
    EXPECT_EQ(probEncode(std::vector<float>{}, 0, 7).size(), 16u);
}

TEST(EditsPayloadPatch, EncodesTheBytesOfEachDepth) {
    RepairPixelPatch patch;
    patch.p8 = {{3, 10, 20, 30}, {0, 255, 0, 1}};
    patch.p16 = {{1, 0x1234, 0xffff, 0x0001}};
    // Each entry is a 32-bit index and three channels, 7 bytes here and 10 at depth 16, so this
    // patch takes 9 + 2 * 7 = 23 bytes.
    EXPECT_EQ(encodePatch(patch, false, 2, 3),
              concat({patchHeader(8, 2, 3), le32(3), {10, 20, 30}, le32(0), {255, 0, 1}}));
    EXPECT_EQ(encodePatch(patch, true, 2, 3),
              concat({patchHeader(16, 2, 3), le32(1), {0x34, 0x12, 0xff, 0xff, 0x01, 0x00}}));
    // Only the selected list is written, whatever the other holds.
    RepairPixelPatch only8;
    only8.p8 = patch.p8;
    EXPECT_EQ(encodePatch(only8, true, 2, 3), patchHeader(16, 2, 3));
}

TEST(EditsPayloadPatch, RoundTripsEntriesInOrderWithRepeats) {
    RepairPixelPatch patch;
    // Index 5 comes twice with different colours and out of order, so sorting or merging entries
    // would show.
    patch.p8 = {{5, 1, 2, 3}, {0, 4, 5, 6}, {5, 7, 8, 9}};
    patch.p16 = {{11, 1000, 2000, 65535}, {11, 0, 1, 2}};
    for (bool deep : {false, true}) {
        const auto decoded = decodePatch(encodePatch(patch, deep, 4, 3));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 4);
        EXPECT_EQ(decoded->height, 3);
        EXPECT_EQ(decoded->patch.p8, deep ? std::vector<RepairPixelPatch::Entry8>{} : patch.p8);
        EXPECT_EQ(decoded->patch.p16, deep ? patch.p16 : std::vector<RepairPixelPatch::Entry16>{});
    }
    // A header with no entries is a valid empty patch that still keeps its picture size.
    const auto empty = decodePatch(patchHeader(8, 640, 480));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->patch.isEmpty());
    EXPECT_EQ(empty->width, 640);
    EXPECT_EQ(empty->height, 480);
}

TEST(EditsPayloadPatch, DecodingRefusesMalformedPatches) {
    struct Case {
        const char* name;
        Bytes data;
    };
    // One bad entry refuses the whole patch, even after a good one: a 2 x 2 picture has indices 0
    // to 3, so 4 is out.
    const Case cases[] = {
        {"shorter than the header", Bytes{8, 2, 0, 0, 0, 2, 0, 0}},
        {"depth 12", patchHeader(12, 2, 2)},
        {"index outside the picture", concat({patchHeader(8, 2, 2), le32(1), {1, 2, 3}, le32(4), {1, 2, 3}})},
        {"stored width 0", concat({patchHeader(8, 0, 2), le32(1), {1, 2, 3}})},
        {"stored height 0, no entries", patchHeader(16, 5, 0)},
        {"partial entry after the last", concat({patchHeader(8, 2, 2), le32(1), {1, 2, 3}, {0, 0}})},
        {"deep entry cut short", concat({patchHeader(16, 2, 2), le32(1), {1, 2, 3, 4, 5}})},
        {"index equal to the pixel count",
         concat({patchHeader(8, 0xffffffffu, 1), le32(0xffffffffu), {1, 2, 3}})},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(decodePatch(c.data, &why)) << c.name;
        EXPECT_EQ(why.rfind("patch: ", 0), 0u) << c.name << ": " << why;
    }
    // With height 2 the picture has 8589934590 pixels, so the largest 32-bit index is inside it
    // and must come back as 4294967295, not as -1.
    const auto last = decodePatch(concat({patchHeader(8, 0xffffffffu, 2), le32(0xffffffffu), {1, 2, 3}}));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->patch.p8.at(0).index, 0xffffffffll);
}

TEST(EditsPayloadPatch, EncodingRefusesWhatCouldNotBeReadBack) {
    RepairPixelPatch patch;
    patch.p8 = {{4, 1, 2, 3}};
    EXPECT_THROW(encodePatch(patch, false, 2, 2), Failure);  // index 4 of a 2x2 picture
    patch.p8 = {{-1, 1, 2, 3}};
    EXPECT_THROW(encodePatch(patch, false, 2, 2), Failure);
    EXPECT_THROW(encodePatch(RepairPixelPatch(), false, 0, 2), Failure);
    // 2^32 does not fit the 32-bit width field, whose low bits would read back as 0.
    EXPECT_THROW(encodePatch(RepairPixelPatch(), true, int64_t(1) << 32, 1), Failure);
    EXPECT_NO_THROW(encodePatch(patch, true, 2, 2));  // the faulty list is not the one written
}
