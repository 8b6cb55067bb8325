/*
 * Tests the lossless JPEG decoder and encoder, first apart and then against each other. Decoder
 * tests take streams from the separate writer in DNGBuilder, damage chosen header bytes or vary
 * the coding options, and compare the samples or the failure reported. Encoder tests feed its
 * output back to the decoder and, where a round trip alone would not show a mistake, look at the
 * bytes themselves. The damage is placed by offsets from a marker, so it depends on the segment
 * layouts of the JPEG standard.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "QuenbyEngine/LJ92/LJ92.h"
#include "support/DNGBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream that decodes marks the test as failed here, so the kind returned afterwards only
// satisfies the signature. Exceptions of other types pass through to the test.
LJ92::Failure::Kind failureOf(const Bytes& stream) {
    try {
        LJ92::decode(stream);
    } catch (const LJ92::Failure& f) {
        return f.kind;
    }
    ADD_FAILURE() << "decoded";
    return LJ92::Failure::Kind::unsupported;
}

// Success adds no failure of its own; the text "decoded" then fails the caller's comparison.
std::string messageOf(const Bytes& stream) {
    try {
        LJ92::decode(stream);
    } catch (const LJ92::Failure& f) {
        return f.description();
    }
    return "decoded";
}

// A well-formed one-component 2x2 stream from the independent writer, to damage.
Bytes small(int components = 1) {
    DNGBuilder::JPEGSpec s;
    s.width = 2, s.height = 2, s.components = components, s.precision = 12;
    return DNGBuilder::losslessJPEG(std::vector<uint16_t>(size_t(4 * components), 100), s);
}

// Gives the index of the FF byte, so the marker code is at +1, the segment length at +2 and +3,
// and the contents start at +4. An absent marker gives the stream's size, so callers that index
// from the result need the marker to be there.
size_t find(const Bytes& b, uint8_t marker) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker) return i;
    return b.size();
}

TEST(LJ92Decode, RefusesWhatIsNotALosslessStream) {
    using K = LJ92::Failure::Kind;
    // Four bytes are refused as no JPEG at all despite the right start; with a fifth byte the same
    // start is read on and found truncated.
    EXPECT_EQ(failureOf({0xFF, 0xD8, 0, 0}), K::notLosslessJPEG);
    EXPECT_EQ(failureOf({0xFF, 0xD9, 0, 0, 0, 0, 0}), K::notLosslessJPEG);
    EXPECT_EQ(failureOf({0xFF, 0xD8, 0, 0, 0}), K::truncated);

    Bytes noScan = small();
    noScan.resize(find(noScan, 0xDA));
    EXPECT_EQ(failureOf(noScan), K::truncated);

    Bytes baseline = small();
    baseline[find(baseline, 0xC3) + 1] = 0xC0;
    EXPECT_EQ(messageOf(baseline), "lossless JPEG: not process 14 (marker c0)");

    Bytes oneOfTwo = small(2);
    const size_t sos = find(oneOfTwo, 0xDA);
    // In the scan header +4 is the component count, +5 the first component's id and +6 its table
    // choice, with the DC table in the high four bits: 0x10 below selects table 1.
    oneOfTwo[sos + 4] = 1;
    EXPECT_EQ(messageOf(oneOfTwo), "lossless JPEG: 1 of 2 components in scan");

    Bytes tableOne = small();
    tableOne[find(tableOne, 0xDA) + 6] = 0x10;
    EXPECT_EQ(messageOf(tableOne), "lossless JPEG Huffman code is invalid");

    Bytes unknownSelector = small();
    unknownSelector[find(unknownSelector, 0xDA) + 5] = 9;
    EXPECT_EQ(failureOf(unknownSelector), K::notLosslessJPEG);

    Bytes noFrame = small();
    const size_t sof = find(noFrame, 0xC3);
    noFrame[sof + 1] = 0xE1;  // an APP1 segment now: skipped, so SOS comes without a frame
    EXPECT_EQ(failureOf(noFrame), K::notLosslessJPEG);
}

TEST(LJ92Decode, HeaderFieldsPastTheirSegmentAreRefused) {
    // A frame header that claims more components than its segment holds.
    Bytes frame = small();
    // Offset 9 follows the marker (2 bytes), length (2), precision (1), height (2) and width (2).
    frame[find(frame, 0xC3) + 9] = 200;
    EXPECT_EQ(failureOf(frame), LJ92::Failure::Kind::notLosslessJPEG);
    // A table whose counts claim more symbols than follow.
    Bytes table = small();
    // The 16 counts start at +5, after the table's class and id byte, so this one is for codes of
    // length 6.
    table[find(table, 0xC4) + 5 + 5] = 40;
    EXPECT_THROW(LJ92::decode(table), LJ92::Failure);
    // A segment length past the end of the stream.
    Bytes length = small();
    // This is the high byte of the length, which now claims at least 0x7F00 = 32512 bytes.
    length[find(length, 0xC4) + 2] = 0x7F;
    EXPECT_EQ(failureOf(length), LJ92::Failure::Kind::truncated);
}

TEST(LJ92Huffman, RefusesInconsistentCounts) {
    const Bytes vals = {0, 1, 2};
    std::array<uint8_t, 16> bits{};
    // bits[i] counts the codes of length i + 1: three codes of 2 bits, out of four possible, for
    // three values. A missing count, or counts that add up to 2 for three values, must be refused.
    bits[1] = 3;
    EXPECT_NO_THROW(LJ92::Huffman(bits, vals));
    EXPECT_THROW(LJ92::Huffman(std::span(bits).first(15), vals), LJ92::Failure);
    bits[1] = 2;
    EXPECT_THROW(LJ92::Huffman(bits, vals), LJ92::Failure);
    // Three codes of length 1 do not exist: the table would run past its code space.
    std::array<uint8_t, 16> overfull{};
    overfull[0] = 3;
    EXPECT_THROW(LJ92::Huffman(overfull, vals), LJ92::Failure);
}

TEST(LJ92Decode, ReadsEveryPredictorAndTableShape) {
    struct Case {
        int predictor;
        int64_t components, precision;
        bool longCodes, twoTables;
        int pointTransform;
    };
    const Case cases[] = {{1, 1, 16, false, false, 0}, {2, 1, 14, false, false, 0}, {3, 3, 12, false, true, 0},
                          {4, 1, 16, true, false, 0},  {5, 2, 16, false, true, 0},  {6, 1, 14, false, false, 2},
                          {7, 3, 16, true, true, 0},   {6, 4, 12, true, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "predictor " << c.predictor << " components " << c.components);
        DNGBuilder::JPEGSpec s;
        s.width = 13, s.height = 7, s.components = c.components, s.precision = c.precision;
        s.predictor = c.predictor, s.longCodes = c.longCodes, s.twoTables = c.twoTables;
        s.pointTransform = c.pointTransform;
        for (bool noisy : {false, true}) {
            // Coding drops the low pointTransform bits, so samples are made that much narrower and
            // shifted up to survive exactly. With precision 14 and transform 2 they have 12 bits,
            // and the largest possible, 4095, becomes 16380.
            const int64_t bits = c.precision - c.pointTransform;
            auto samples = noisy ? DNGBuilder::noise(13, 7, c.components, bits, uint32_t(c.predictor))
                                 : DNGBuilder::gradient(13, 7, c.components, bits, uint32_t(c.predictor));
            for (auto& v : samples) v = uint16_t(v << c.pointTransform);
            const auto decoded = LJ92::decode(DNGBuilder::losslessJPEG(samples, s));
            EXPECT_EQ(decoded.frame, (LJ92::Frame{13, 7, c.components, c.precision}));
            EXPECT_EQ(decoded.samples, samples) << (noisy ? "noise" : "gradient");
            if (c.pointTransform == 2) {
                for (uint16_t v : decoded.samples) ASSERT_EQ(v % 4, 0);
            }
        }
    }
}

TEST(LJ92Decode, RestartsEveryLineDecodeAsFirstLines) {
    DNGBuilder::JPEGSpec s;
    // The restart interval counts pixels, not single samples: 9 is one line of this frame although
    // it has two components.
    s.width = 9, s.height = 5, s.components = 2, s.precision = 15, s.predictor = 4, s.restart = 9;
    const auto samples = DNGBuilder::gradient(9, 5, 2, 15);
    const Bytes stream = DNGBuilder::losslessJPEG(samples, s);
    EXPECT_EQ(LJ92::decode(stream).samples, samples);
    // Restarts that fall inside lines are followed as well.
    s.restart = 4;
    EXPECT_EQ(LJ92::decode(DNGBuilder::losslessJPEG(samples, s)).samples, samples);
}

TEST(LJ92Decode, ShortEntropyDataReadsAsZeroBitsAndHugeFramesAreRefused) {
    DNGBuilder::JPEGSpec s;
    s.width = 64, s.height = 64, s.precision = 16;
    Bytes stream = DNGBuilder::losslessJPEG(DNGBuilder::gradient(64, 64, 1, 16), s);
    // The cut takes the end marker and the later part of the coded data. Only the number of
    // samples is checked, since the lost ones cannot be recovered.
    stream.resize(stream.size() / 2);
    const auto decoded = LJ92::decode(stream);
    EXPECT_EQ(decoded.samples.size(), 64u * 64u);

    // A frame of 65535 x 65535 from a few dozen bytes must not allocate 8 GB.
    Bytes huge = small();
    const size_t sof = find(huge, 0xC3);
    // Height is at +5 and +6, width at +7 and +8.
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = 0xFF;
    EXPECT_EQ(failureOf(huge), LJ92::Failure::Kind::truncated);
    // Asking for only the first samples decodes that far.
    const auto first = LJ92::decode(huge, 3);
    EXPECT_EQ(first.frame.width, 65535);
    EXPECT_EQ(first.samples.size(), 3u);
}

TEST(LJ92Encode, RoundTripsAndWritesTheFixedHeader) {
    const std::vector<uint16_t> samples = {1, 16383, 8192, 0, 77, 12000, 5, 6, 7, 8, 9, 10};
    const LJ92::Frame frame{3, 2, 2, 14};
    const Bytes stream = LJ92::encode(samples, frame);
    // Height precedes width. The two 0x0E bytes are different fields: the segment length, 8 + 3 *
    // 2 components = 14, and the precision, 14.
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0E, 0x0E, 0x00, 0x02, 0x00, 0x03, 0x02};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), stream.begin()));
    const auto decoded = LJ92::decode(stream);
    EXPECT_EQ(decoded.frame, frame);
    EXPECT_EQ(decoded.samples, samples);
}

TEST(LJ92Encode, RoundTripsNoiseOfEveryDepth) {
    for (int64_t precision : {2, 8, 12, 14, 16})
        for (int64_t components : {1, 2, 3}) {
            const auto samples = DNGBuilder::noise(11, 5, components, precision, uint32_t(precision * components));
            const LJ92::Frame frame{11, 5, components, precision};
            ASSERT_EQ(LJ92::decode(LJ92::encode(samples, frame)).samples, samples) << precision << " " << components;
        }
}

TEST(LJ92Encode, ClampsToThePrecision) {
    const std::vector<uint16_t> samples = {10, 5000, 20, 4095, 30};
    const auto decoded = LJ92::decode(LJ92::encode(samples, {5, 1, 1, 12}));
    // 5000 becomes the 12-bit maximum, 4095; keeping just the low 12 bits would have given 904.
    EXPECT_EQ(decoded.samples, (std::vector<uint16_t>{10, 4095, 20, 4095, 30}));
}

TEST(LJ92Encode, AFlatFrameIsOneZeroBitPerSample) {
    // 2048 is 2^(12 - 1), the prediction for the first sample, so even that one has difference 0.
    const std::vector<uint16_t> samples(20, 2048);
    const Bytes stream = LJ92::encode(samples, {5, 4, 1, 12});
    const size_t dht = find(stream, 0xC4);
    EXPECT_EQ(stream[dht + 5], 1);  // one code of length 1
    for (int i = 1; i < 16; ++i) EXPECT_EQ(stream[dht + 5 + size_t(i)], 0);
    EXPECT_EQ(stream[dht + 21], 0);  // the symbol: category 0
    // 20 zero bits padded with ones: 00 00 0F, then EOI.
    const Bytes tail = {0x00, 0x00, 0x0F, 0xFF, 0xD9};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), stream.end() - 5));
    EXPECT_EQ(LJ92::decode(stream).samples, samples);
}

TEST(LJ92Encode, HalfRangeDifferencesUseCategorySixteen) {
    // Differences are taken modulo 65536, so +32768 and -32768 are the same value, which category
    // 16 codes without extra bits. The first sample already needs it: 0 against the initial
    // prediction of 32768.
    const std::vector<uint16_t> samples = {0, 32768, 0, 65535, 32767, 0};
    EXPECT_EQ(LJ92::decode(LJ92::encode(samples, {6, 1, 1, 16})).samples, samples);
}

TEST(LJ92Encode, StuffsEveryFFInTheEntropyData) {
    for (uint32_t seed = 1; seed < 40; ++seed) {
        const auto samples = DNGBuilder::gradient(17, 9, 1, 16, seed);
        const Bytes stream = LJ92::encode(samples, {17, 9, 1, 16});
        // The scan header is 2 marker bytes and a segment of 6 + 2 * 1 component = 8 bytes; coded
        // data follows.
        const size_t start = find(stream, 0xDA) + 2 + 8;
        // The bound leaves out the end marker, whose FF has no zero after it. The increment inside
        // the assertion steps over the stuffed byte.
        for (size_t i = start; i + 2 < stream.size(); ++i)
            if (stream[i] == 0xFF) {
                ASSERT_EQ(stream[++i], 0x00) << "seed " << seed;
            }
        ASSERT_EQ(LJ92::decode(stream).samples, samples);
    }
    // Codes that end in ones make a padded last byte of FF, which is stuffed too.
    bool sawLastFF = false;
    for (uint16_t last = 0; last < 256; ++last) {
        // The first four samples equal the initial prediction, so only the last one has a
        // difference, running from 0 to 255 to vary the final bits.
        const std::vector<uint16_t> samples = {32768, 32768, 32768, 32768, uint16_t(32768 + last)};
        const Bytes stream = LJ92::encode(samples, {5, 1, 1, 16});
        // The last two bytes are the end marker, so this is the last byte of coded data. A padded
        // FF must appear one place earlier, with 00 here.
        ASSERT_NE(stream[stream.size() - 3], 0xFF) << "unstuffed FF before EOI";
        sawLastFF = sawLastFF || (stream[stream.size() - 4] == 0xFF && stream[stream.size() - 3] == 0x00);
        ASSERT_EQ(LJ92::decode(stream).samples, samples);
    }
    // Without this the loop could pass while no stream ever ended in a stuffed FF.
    EXPECT_TRUE(sawLastFF);
}

TEST(LJ92Encode, RefusesFramesItCannotWrite) {
    EXPECT_THROW(LJ92::encode(std::vector<uint16_t>(5), {2, 2, 1, 16}), LJ92::Failure);
    EXPECT_THROW(LJ92::encode({}, {0, 0, 1, 16}), LJ92::Failure);
    EXPECT_THROW(LJ92::encode(std::vector<uint16_t>(4), {2, 2, 1, 0}), LJ92::Failure);
    EXPECT_THROW(LJ92::encode(std::vector<uint16_t>(4), {2, 2, 1, 17}), LJ92::Failure);
}

TEST(LJ92Table, LimitsCodesToSixteenBits) {
    // Fibonacci counts would make codes of 17 bits and more without the length limit.
    std::vector<int64_t> freq(17);
    int64_t a = 1, b = 1;
    // Gives 1, 1, 2, 3, 5 and so on, which makes the code tree a chain, one level deeper for
    // nearly every symbol.
    for (auto& f : freq) f = a, a = b, b += f;
    const LJ92::Table table = LJ92::huffmanTable(freq);
    EXPECT_EQ(std::accumulate(table.bits.begin(), table.bits.end(), 0), 17);
    EXPECT_EQ(table.vals.size(), 17u);
    double kraft = 0;
    // A code of length l takes 1 / 2^l of the code space. All terms are multiples of 1 / 65536,
    // which a double holds exactly, so the comparison with 1 suffers no rounding.
    for (int l = 1; l <= 16; ++l) kraft += table.bits[size_t(l - 1)] / double(1 << l);
    EXPECT_LT(kraft, 1.0);  // room left for the reserved code: no code is all ones
    EXPECT_NO_THROW(LJ92::Huffman(table.bits, table.vals));
}

}  // namespace
