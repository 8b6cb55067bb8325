#include <gtest/gtest.h>

#include "QuenbyEngine/DNGFile/DNGFile.h"
#include "support/DNGBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::Writer;

std::string refusal(Bytes data) {
    return DNGBuilder::refusal([&] { DNGFile file(std::move(data)); });
}

DNGBuilder::Spec plain() {
    DNGBuilder::Spec s;
    s.image = DNGBuilder::gradient(s.width, s.height, 1, 16);
    return s;
}

TEST(DNGContainer, RefusesWhatIsNotATIFF) {
    const std::string notTIFF = "not a TIFF/DNG file";
    EXPECT_EQ(refusal({'I', 'I', 42, 0, 8, 0, 0, 0}), notTIFF);              // header only: 9 bytes are the least
    EXPECT_EQ(refusal({'I', 'M', 42, 0, 8, 0, 0, 0, 0}), notTIFF);           // mixed byte order
    EXPECT_EQ(refusal({'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0}), notTIFF);  // BigTIFF
    EXPECT_EQ(refusal({'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0, 0, 0}), notTIFF);  // IFD 0 at offset 0
    // IFD 0 whose entries (or its trailing next offset) run past the end.
    Bytes file = DNGBuilder::build(plain());
    const uint32_t ifd0 = file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24;
    EXPECT_EQ(refusal(Bytes(file.begin(), file.begin() + ifd0 + 20)), notTIFF);
    Bytes noNext = file;
    noNext.resize(noNext.size() - 1);
    EXPECT_EQ(refusal(noNext), notTIFF);
}

TEST(DNGContainer, PicksTheRawDirectory) {
    // Raw in IFD 0, no SubIFDs.
    DNGBuilder::Spec s = plain();
    s.rawInIFD0 = true;
    const DNGFile inZero(DNGBuilder::build(s));
    EXPECT_EQ(inZero.raw.offset, inZero.ifd0.offset);
    EXPECT_EQ(inZero.ifds.size(), 1u);

    // IFD 0 a thumbnail, a CFA preview SubIFD first, then the raw: the preview is never raw.
    s = plain();
    const Writer w;
    const DNGFile sub(DNGBuilder::build(s));
    EXPECT_NE(sub.raw.offset, sub.ifd0.offset);
    EXPECT_EQ(sub.ifds.size(), 2u);
    EXPECT_EQ(sub.raw.offset, sub.ifds[1].offset);

    // LinearRaw is a raw image too; a picture that is neither CFA nor LinearRaw is not.
    s = plain();
    s.samples = 3;
    s.image = DNGBuilder::gradient(s.width, s.height, 3, 16);
    EXPECT_NO_THROW(DNGFile(DNGBuilder::build(s)));
    s.raw[262] = w.shorts({2});
    EXPECT_EQ(refusal(DNGBuilder::build(s)), "no raw image in this DNG");
    // A reduced-resolution CFA directory is not the raw image either.
    s = plain();
    s.raw[254] = w.longs({1});
    EXPECT_EQ(refusal(DNGBuilder::build(s)), "no raw image in this DNG");
}

TEST(DNGContainer, AnUnreadableSubIFDIsDroppedAlone) {
    DNGBuilder::Spec s = plain();
    const Bytes base = DNGBuilder::build(s);
    const int64_t rawAt = DNGFile(base).raw.offset;
    // IFD 0 is written last, so the raw directory keeps its place when IFD 0 grows.
    s.ifd0[330] = Writer{}.longs({int64_t(base.size()) + 100, rawAt});
    const DNGFile opened(DNGBuilder::build(s));
    ASSERT_EQ(opened.ifds.size(), 2u);
    EXPECT_EQ(opened.raw.offset, rawAt);
}

TEST(DNGContainer, ManySubIFDsNamingOneDirectoryStayBounded) {
    DNGBuilder::Spec s = plain();
    const int64_t rawAt = DNGFile(DNGBuilder::build(s)).raw.offset;
    s.ifd0[330] = Writer{}.longs(std::vector<int64_t>(60000, rawAt));
    const DNGFile file(DNGBuilder::build(s));
    int64_t entries = 0;
    for (const auto& ifd : file.ifds) entries += int64_t(ifd.entries.size());
    EXPECT_LE(entries, int64_t(1) << 18);
    EXPECT_GT(file.ifds.size(), 1000u);
    EXPECT_EQ(file.raw.offset, rawAt);
}

TEST(DNGContainer, ReadsValuesOfEveryType) {
    DNGBuilder::Spec s = plain();
    for (bool little : {true, false}) {
        const Writer w{little};
        s.little = little;
        s.ifd0[40000] = w.shorts({513});
        s.ifd0[40001] = w.rationals({{0, 0}, {3, 4}});
        s.ifd0[40002] = w.rationals({{uint32_t(-1), 2}}, true);
        s.ifd0[40003] = w.doubles({-2.5});
        s.ifd0[40004] = DNGBuilder::Writer::raw(2, {'a', 'b', 'c', 'd', 0, 0});
        s.ifd0[40005] = w.ints(8, {-3, 7});
        s.ifd0[40006] = w.floats({1.5f});
        s.ifd0[40007] = w.ints(9, {-70000});
        s.ifd0[40008] = w.ints(6, {200});
        const DNGFile file(DNGBuilder::build(s));
        const auto& e = *file.ifd0[40000];
        EXPECT_EQ(e.value, e.at + 8);  // one SHORT is stored inline
        EXPECT_EQ(file.ints(e), std::vector<int64_t>{513});
        EXPECT_EQ(file.doubles(*file.ifd0[40001]), (std::vector<double>{0.0, 0.75}));
        EXPECT_EQ(file.doubles(*file.ifd0[40002]), std::vector<double>{-0.5});
        EXPECT_EQ(file.doubles(*file.ifd0[40003]), std::vector<double>{-2.5});
        EXPECT_EQ(file.string(40004), "abcd");
        EXPECT_EQ(file.ints(*file.ifd0[40005]), (std::vector<int64_t>{-3, 7}));
        EXPECT_EQ(file.doubles(*file.ifd0[40006]), std::vector<double>{1.5});
        EXPECT_EQ(file.ints(*file.ifd0[40007]), std::vector<int64_t>{-70000});
        EXPECT_EQ(file.ints(*file.ifd0[40008]), std::vector<int64_t>{int8_t(200)});
        EXPECT_EQ(file.bytes(*file.ifd0[40003]).size(), 8u);
        EXPECT_EQ(file.string(49999), std::nullopt);
    }
}

TEST(DNGContainer, ValuesOutsideTheFileReadAsNothing) {
    DNGBuilder::Spec s = plain();
    Bytes file = DNGBuilder::build(s);
    DNGFile opened(file);
    // Find the ImageWidth entry of IFD 0 and make a copy whose value claims 1000 LONGs far away.
    DNGFile::Entry e = *opened.ifd0[256];
    e.count = 1000;
    e.value = int64_t(file.size()) - 8;
    EXPECT_TRUE(opened.ints(e).empty());
    EXPECT_TRUE(opened.doubles(e).empty());
    EXPECT_TRUE(opened.bytes(e).empty());
    e.count = 0;
    EXPECT_TRUE(opened.ints(e).empty());
    // Text that reaches past the end of the file gives none.
    DNGBuilder::Spec t = plain();
    t.ifd0[40004] = DNGBuilder::Writer::raw(2, {'a', 'b', 'c', 'd', 'e', 'f'});
    Bytes text = DNGBuilder::build(t);
    DNGFile withText(text);
    DNGFile::Entry te = *withText.ifd0[40004];
    // Patch the entry's count so its bytes run past the end.
    const int64_t countAt = te.at + 4;
    text[size_t(countAt)] = 0xFF, text[size_t(countAt + 1)] = 0xFF;
    EXPECT_EQ(DNGFile(text).string(40004), std::nullopt);
    // Short reads at the very end answer 0.
    EXPECT_EQ(opened.u32(int64_t(file.size()) - 2), 0u);
    EXPECT_EQ(opened.u16(-1), 0u);
}

TEST(DNGContainer, ChoosesTheWidestJPEGPreview) {
    const Bytes big = {0xFF, 0xD8, 1, 2, 3}, smallOne = {0xFF, 0xD8, 9, 9}, notJPEG = {0x00, 0xD8, 7, 7};
    DNGBuilder::Spec s = plain();
    s.previews = {{256, smallOne}, {1024, big}, {4096, notJPEG}};
    EXPECT_EQ(DNGFile(DNGBuilder::build(s)).previewJPEG(), big);
    s.previews = {{512, smallOne}, {512, big}};
    EXPECT_EQ(DNGFile(DNGBuilder::build(s)).previewJPEG(), smallOne);
    s.previews = {};
    EXPECT_EQ(DNGFile(DNGBuilder::build(s)).previewJPEG(), std::nullopt);
    // JPEGInterchangeFormat locates a preview when there are no single strips.
    s.previews = {{300, big}};
    Bytes file = DNGBuilder::build(s);
    DNGFile opened(file);
    const auto& preview = opened.ifds.back();
    // Same bytes, but rename the strip tags to the interchange-format ones (both keep their values).
    for (int64_t tag : {273, 279}) {
        const auto* e = preview[tag];
        const int64_t at = e->at;
        const uint16_t to = tag == 273 ? 513 : 514;
        file[size_t(at)] = uint8_t(to), file[size_t(at + 1)] = uint8_t(to >> 8);
    }
    EXPECT_EQ(DNGFile(file).previewJPEG(), big);
}

}  // namespace
