// The checks before an export: header sizes, saved-repair problems, and the questions and
// answers that lead to the dialog, the overwrite or nothing.

#include "ExportFixtures.h"

#include "support/LogCapture.h"

using namespace ExportFixtures;
using ImageFixtures::Bytes;

namespace {

// Builds the smallest TIFF that states a size: the byte order mark, 42, the directory's offset 8,
// two entries of 12 bytes, and a zero for "no further directory". There is no pixel data, so a
// reader that wants more than the header fails on it.
Bytes tiffHeader(bool big, uint16_t widthType, uint32_t width, uint16_t heightType, uint32_t height) {
    Bytes b;
    const auto put16 = [&](uint16_t v) {
        if (big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    const auto put32 = [&](uint32_t v) {
        if (big) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    const uint8_t order = big ? 'M' : 'I';
    b.insert(b.end(), {order, order});
    put16(42);
    put32(8);
    put16(2);
    // 256 and 257 are the TIFF tags for width and height. Each entry holds one value, of a type
    // chosen by the case.
    for (auto [tag, type, value] : {std::tuple{uint16_t(256), widthType, width}, std::tuple{uint16_t(257), heightType, height}}) {
        put16(tag);
        put16(type);
        put32(1);
        // A 16-bit value sits in the first two bytes of the four-byte value field in either byte
        // order, so the padding follows it. Written as 32 bits, a big-endian width of 12 would be
        // read as 0.
        if (type == 3) put16(uint16_t(value)), put16(0);
        else put32(value);
    }
    put32(0);
    return b;
}

// The APP0 segment in front makes the reader step over a segment by its length before it meets the
// frame. A JPEG length counts its own two bytes, so 4 means two bytes of content.
Bytes jpegWithFrame(uint8_t marker, uint16_t w, uint16_t h) {
    Bytes b{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00};  // a short APP0
    // A frame header stores the height before the width. The data ends before the component
    // entries that the length of 11 allows for, as only the size is wanted.
    b.insert(b.end(), {0xFF, marker, 0x00, 0x0B, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 0x01});
    return b;
}

}  // namespace

TEST_F(ExportTest, HeaderSizesComeFromTheHeaderAlone) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<std::pair<int64_t, int64_t>> size;
    };
    // The sizes are big-endian: 0x0FA0 is 4000 and 0x0BB8 is 3000. The array ends right after the
    // height, at 24 bytes, so the 20-byte cut in the cases below loses just the height.
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x0F, 0xA0, 0, 0, 0x0B, 0xB8};
    // The extension picks the reader, without regard to case: the same PNG bytes named .bmp give
    // no size. 70000 does not fit in 16 bits and so needs type 4, while type 5, a fraction, is
    // refused. In g.jpg the scan data begins before any frame header, so no size can follow.
    const std::vector<Case> cases{
        {"a.png", png, std::pair<int64_t, int64_t>{4000, 3000}},
        {"b.jpg", jpegWithFrame(0xC0, 640, 480), std::pair<int64_t, int64_t>{640, 480}},
        {"c.JPEG", jpegWithFrame(0xC2, 7, 9), std::pair<int64_t, int64_t>{7, 9}},
        {"d.tif", tiffHeader(false, 3, 4000, 4, 3000), std::pair<int64_t, int64_t>{4000, 3000}},
        {"e.tiff", tiffHeader(true, 3, 12, 4, 70000), std::pair<int64_t, int64_t>{12, 70000}},
        {"f.tif", tiffHeader(false, 5, 4000, 4, 3000), std::nullopt},
        {"g.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x04}, std::nullopt},
        {"h.png", Bytes(png.begin(), png.begin() + 20), std::nullopt},
        {"i.bmp", png, std::nullopt},
    };
    for (const auto& c : cases) {
        TestSupport::writeFile(scans_ / c.name, c.bytes);
        EXPECT_EQ(Export::headerSize((scans_ / c.name).string()), c.size) << c.name;
    }
    EXPECT_EQ(Export::headerSize((scans_ / "missing.png").string()), std::nullopt);
}

TEST_F(ExportTest, SavedRepairProblemsByTheirBytes) {
    const auto a = scan("a.png", 12, 10);
    // Writes the raw payload past the encoder, so that broken ones can be made. After the first
    // byte come width and height as 32-bit little-endian numbers: 12, 0, 0, 0, 10, 0, 0, 0 is 12
    // by 10.
    const auto write = [&](Bytes bytes) { SavedEdits::writePayload(a, "repair", bytes); };
    EXPECT_EQ(Export::savedRepairProblem(a), std::nullopt) << "no saved repair";
    write({8, 12, 0, 0, 0, 10, 0, 0, 0});
    EXPECT_EQ(Export::savedRepairProblem(a), std::nullopt);
    write({16, 12, 0, 0, 0, 10, 0, 0, 0, 1});
    EXPECT_EQ(Export::savedRepairProblem(a), "the saved repair is truncated");
    write({12, 12, 0, 0, 0, 10, 0, 0, 0});
    EXPECT_EQ(Export::savedRepairProblem(a), "the saved repair is damaged");
    write({8, 12});
    EXPECT_EQ(Export::savedRepairProblem(a), "the saved repair is damaged");
    // 10 by 12 has the same 120 pixels as the image, so comparing pixel counts would not notice;
    // each side has to match.
    write({8, 10, 0, 0, 0, 12, 0, 0, 0});
    EXPECT_EQ(Export::savedRepairProblem(a), "its saved repair was a different size than the image, so it could not be reused");
    const auto b = scan("b.bmp.tif");
    TestSupport::writeText(b, "no header");
    SavedEdits::writePayload(b, "repair", Bytes{8, 10, 0, 0, 0, 12, 0, 0, 0});
    EXPECT_EQ(Export::savedRepairProblem(b), std::nullopt) << "a header that cannot be read is no problem";
}

TEST_F(ExportTest, PreflightRefusesWhileBusyAndOnNothing) {
    app_->busy = true;
    // "x" is no real file. The busy check comes first, so the path is never looked at.
    app_->exporter.beginExport({"x"}, false);
    EXPECT_EQ(rec_.last(), "Export not started\u2014a job is running. Export again when it finishes.");
    app_->busy = false;
    app_->exporter.beginExport({}, false);
    EXPECT_EQ(rec_.last(), "Nothing to export.");
    app_->exporter.exportRepairedFrames();
    EXPECT_EQ(rec_.last(), "Nothing to export: no image in the list has a repair yet.");
}

TEST_F(ExportTest, UnusableRepairsAreAskedAboutByReason) {
    std::vector<std::string> paths;
    // Fourteen is more than the ten names the question lists for one reason, which brings out the
    // "and 4 more" line.
    for (int i = 0; i < 14; ++i) {
        paths.push_back(scan("d" + std::to_string(i) + ".png"));
        SavedEdits::writePayload(paths.back(), "repair", Bytes{12});
    }
    for (int i = 0; i < 2; ++i) {
        paths.push_back(scan("s" + std::to_string(i) + ".png"));
        // A well-formed payload for a 1 by 1 image, which puts these two scans under a second
        // reason.
        SavedEdits::writePayload(paths.back(), "repair", Bytes{8, 1, 0, 0, 0, 1, 0, 0, 0});
    }
    const auto good = scan("good.png");
    repair(good, 12, 10, 0, 1);
    paths.push_back(good);
    // Without a preset answer the question stays pending, so the test can read it first and then
    // answer by button index.
    rec_.answer.reset();
    TestSupport::LogCapture log;
    app_->exporter.beginExport(paths, false);
    ASSERT_EQ(rec_.titles.size(), 1u);
    EXPECT_EQ(rec_.titles[0], "16 images need to be repaired again.");
    // The scans are grouped by reason in the order the reasons are first met, and names keep the
    // order of the export list.
    EXPECT_EQ(rec_.messages[0],
              "Their saved repairs can't be used:\n\nThe saved repair is damaged:\n\u2022 d0.png\n\u2022 d1.png\n\u2022 "
              "d2.png\n\u2022 d3.png\n\u2022 d4.png\n\u2022 d5.png\n\u2022 d6.png\n\u2022 d7.png\n\u2022 d8.png\n\u2022 "
              "d9.png\n\u2026and 4 more\n\nIts saved repair was a different size than the image, so it could not be "
              "reused:\n\u2022 s0.png\n\u2022 s1.png\n\nStop and Show Them cancels this export\u2014nothing is "
              "written\u2014and selects these images, so you can repair them and export again.");
    EXPECT_EQ(rec_.calls.back(), "ask:Stop and Show Them");
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "exportcheck: d0.png\u2014the saved repair is damaged"), lines.end());

    // Export Originals: the problem scans go without their repairs, and the question is not asked again.
    rec_.pending.back()(1);
    EXPECT_EQ(rec_.titles.size(), 1u);
    // 14 damaged and 2 of the wrong size. The good scan must stay out of this set, or its repair
    // would be left behind.
    EXPECT_EQ(app_->exporter.exportAsOriginals.size(), 16u);
    EXPECT_FALSE(app_->exporter.exportAsOriginals.contains(good));
    EXPECT_TRUE(rec_.called("dialog"));
    EXPECT_EQ(app_->exporter.exportPending, paths);
    // The mark that the question has been settled holds only for this pass; it is down again once
    // the dialog is up, so a later export asks anew.
    EXPECT_FALSE(app_->exporter.exportLostSettled);
}

TEST_F(ExportTest, SkippingEveryProblemScanExportsNothingAndStoppingSelectsThem) {
    const auto a = scan("a.png"), b = scan("b.png");
    for (const auto& p : {a, b}) SavedEdits::writePayload(p, "repair", Bytes{12});
    rec_.answer.reset();
    // The mode changes what the second button does: here it drops the problem scans from the list,
    // whereas outside overwrite mode it exports their originals.
    app_->prefs.overwriteMode = true;
    app_->exporter.beginExport({a, b}, false);
    ASSERT_EQ(rec_.pending.size(), 1u);
    EXPECT_EQ(rec_.calls.back(), "ask:Stop and Show Them");
    rec_.pending.back()(1);  // "Skip Them" is the second button in overwrite mode
    EXPECT_EQ(rec_.last(), "Nothing exported: every image asked for needs to be repaired again.");

    app_->prefs.overwriteMode = false;
    // The same two scans again, this time answered with the first button, which stops the export.
    app_->exporter.beginExport({a, b}, false);
    rec_.pending.back()(0);
    EXPECT_EQ(app_->filmstrip.selection, (std::set<std::string>{a, b}));
    EXPECT_EQ(app_->filmstrip.reRepair, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(app_->filmstrip.reRepairFilterOn);
    EXPECT_EQ(rec_.last(), "Export canceled\u2014nothing was written. Repair the 2 selected images, then export again.");
    EXPECT_TRUE(app_->doc && app_->doc->path == a) << "the first is opened";
    // The calls were not cleared in between, so this covers both passes.
    EXPECT_FALSE(rec_.called("dialog"));
}

TEST_F(ExportTest, TheOpenScansRepairInMemoryRaisesNoQuestion) {
    const auto a = scan("a.png");
    app_->reopen(a);
    // Written after the scan was opened, so the document has not read the damaged payload. The
    // edit below gives it a repair in memory, and that one counts instead of the saved bytes.
    SavedEdits::writePayload(a, "repair", Bytes{12});
    app_->doc->touch8.edit()[0] = RGB8{1, 2, 3};
    app_->exporter.beginExport({a}, false);
    EXPECT_TRUE(rec_.titles.empty());
    EXPECT_TRUE(rec_.called("dialog"));
}

TEST_F(ExportTest, ScansWithoutARepairAreAskedAbout) {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) paths.push_back(scan("f" + std::to_string(i) + ".png"));
    // Six of the ten get a repair. They come first in the list, so the narrowed export can be
    // compared with its first six entries.
    for (int i = 0; i < 6; ++i) repair(paths[size_t(i)], 12, 10, 0, 1);
    rec_.answer.reset();
    app_->exporter.beginExport(paths, false);
    EXPECT_EQ(rec_.titles.back(), "4 of 10 images have no repair.");
    // The second button exports just the repaired scans and keeps their order.
    rec_.pending.back()(1);
    EXPECT_EQ(app_->exporter.exportPending, std::vector<std::string>(paths.begin(), paths.begin() + 6));

    const std::vector<std::string> bare(paths.begin() + 6, paths.end());
    // The first pass already reached the dialog; unless the calls are cleared, the check below
    // would find that entry.
    rec_.calls.clear();
    app_->exporter.beginExport(bare, false);
    EXPECT_EQ(rec_.calls.back(), "ask:Export All 4");
    rec_.pending.back()(1);  // "Cancel", there being no repaired scan to offer
    EXPECT_FALSE(rec_.called("dialog"));

    app_->exporter.beginExport({paths.back()}, false);
    EXPECT_EQ(rec_.titles.back(), "This image has no repair.");
    // The first button goes ahead with the scan as it is, without a repair.
    rec_.pending.back()(0);
    EXPECT_EQ(app_->exporter.exportPending, std::vector<std::string>{paths.back()});
}

TEST_F(ExportTest, InOverwriteModeTheListGoesToTheOverwrite) {
    const auto a = scan("a.tif");
    repair(a, 12, 10, 0, 1);
    app_->prefs.overwriteMode = true;
    app_->exporter.beginExport({a}, false);
    EXPECT_FALSE(rec_.called("dialog"));
    // The overwrite runs in the background and reports at its end, so the test waits for busy to
    // drop before it reads the line.
    ASSERT_TRUE(DocumentFixtures::drainUntil([&] { return !app_->busy; }));
    EXPECT_EQ(rec_.last(), "Replaced 1 file in place.");
}
