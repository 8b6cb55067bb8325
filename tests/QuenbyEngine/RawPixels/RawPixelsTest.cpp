/*
 * Pins the file form RawPixels writes and reads by comparing it with bytes assembled by hand: a
 * 20-byte header, four bytes per pixel, then the optional 16-bit copy at eight bytes per pixel.
 * The helpers build headers and turn a thrown RawPixels::Failure into its kind, so that a test can
 * tell a foreign file from a truncated one. Each test works in its own TempDir.
 */
#include "QuenbyEngine/RawPixels/RawPixels.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using Bytes = std::vector<uint8_t>;
using TestSupport::TempDir;

namespace {

// The first eight characters of `magic` are copied without looking for a terminator, so a
// replacement must have at least eight. Each number follows low byte first.
Bytes header(uint32_t width, uint32_t height, uint32_t flag, const char* magic = "QBRAW001") {
    Bytes out(magic, magic + 8);
    for (uint32_t v : {width, height, flag})
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// Without a throw the test is already marked failed, so the zero-valued kind returned at the end
// cannot let it pass.
RawPixels::Failure::Kind failureOf(const std::filesystem::path& file) {
    try {
        RawPixels::read(file);
    } catch (const RawPixels::Failure& failure) {
        return failure.kind;
    }
    ADD_FAILURE() << "no failure for " << file;
    return {};
}

}  // namespace

TEST(RawPixels, WritesTheHeaderAndBothCopiesLittleEndian) {
    TempDir dir;
    const RawPixels record{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<uint16_t>{0x0102, 0xfffe, 0, 1, 2, 3, 4, 0x8000}};
    record.write(dir / "dump.raw");
    Bytes expected = header(1, 2, 1);
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    expected.insert(expected.end(), {0x02, 0x01, 0xfe, 0xff, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0x00, 0x80});
    EXPECT_EQ(TestSupport::readFile(dir / "dump.raw"), expected);
    EXPECT_EQ(RawPixels::read(dir / "dump.raw"), record);
}

TEST(RawPixels, AnEmptyRecordIsItsHeaderAlone) {
    TempDir dir;
    RawPixels{0, 0, {}, std::nullopt}.write(dir / "empty.raw");
    EXPECT_EQ(TestSupport::readFile(dir / "empty.raw"), header(0, 0, 0));
    const RawPixels back = RawPixels::read(dir / "empty.raw");
    EXPECT_TRUE(back.rgba.empty());
    EXPECT_FALSE(back.rgba16);
}

TEST(RawPixels, ReadingChecksTheMagicAndTheSizes) {
    TempDir dir;
    Bytes nineteen = header(0, 0, 0);
    nineteen.pop_back();
    TestSupport::writeFile(dir / "short", nineteen);
    TestSupport::writeFile(dir / "other", header(0, 0, 0, "QBRAW002"));
    EXPECT_EQ(failureOf(dir / "short"), RawPixels::Failure::Kind::notRaw);
    EXPECT_EQ(failureOf(dir / "other"), RawPixels::Failure::Kind::notRaw);

    // 2 x 2 with the 16-bit copy needs 20 + 16 + 32 = 68 bytes.
    Bytes deep = header(2, 2, 1);
    // One byte fewer than the 48 that the two copies need, so the file ends inside the last 16-bit
    // sample.
    for (int i = 0; i < 47; ++i) deep.push_back(uint8_t(i));
    TestSupport::writeFile(dir / "deep", deep);
    EXPECT_EQ(failureOf(dir / "deep"), RawPixels::Failure::Kind::truncated);

    // The same bytes without the flag read, the 31 after the pixels ignored.
    for (uint32_t flag : {0u, 2u}) {
        // Flag 2 behaves like 0 here: 1 announces the 16-bit copy and 2 does not.
        Bytes shallow = header(2, 2, flag);
        shallow.insert(shallow.end(), deep.begin() + 20, deep.end());
        TestSupport::writeFile(dir / "shallow", shallow);
        const RawPixels back = RawPixels::read(dir / "shallow");
        EXPECT_EQ(back.rgba, Bytes(deep.begin() + 20, deep.begin() + 36)) << flag;
        EXPECT_FALSE(back.rgba16) << flag;
    }

    // A header claiming more than any file holds fails before anything is allocated.
    TestSupport::writeFile(dir / "huge", header(0xffffffffu, 0xffffffffu, 1));
    // Four bytes for each of (2^32 - 1)^2 pixels is close to 2^66, past 64 bits, so a size that
    // wrapped round could look small enough to fit.
    EXPECT_EQ(failureOf(dir / "huge"), RawPixels::Failure::Kind::truncated);
}

TEST(RawPixels, FileSystemErrorsReachTheCaller) {
    TempDir dir;
    try {
        RawPixels::read(dir / "missing.raw");
        FAIL() << "no failure";
    } catch (const RawPixels::Failure&) {
        FAIL() << "a missing file is not a format failure";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.description()).find("missing.raw"), std::string::npos);
    }
    // The outer parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_THROW((RawPixels{1, 1, Bytes(4), std::nullopt}.write(dir / "no-folder" / "x.raw")), Failure);
    EXPECT_THROW((RawPixels{int64_t(1) << 32, 1, {}, std::nullopt}.write(dir / "wide.raw")), Failure);
    EXPECT_THROW((RawPixels{-1, 1, {}, std::nullopt}.write(dir / "negative.raw")), Failure);
}
