// Thumbnail sizes, quarter turns, the cache file as outside input, and loading through it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "App/PictureModel/PortableImage.h"
#include "App/Viewer/Thumbs.h"
#include "Platform/Files/SafeFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Gives the thumbnail functions small buffers of known bytes, then writes a real PNG to a
// temporary folder and loads it through the cache. Loading ties the parts together: it scales the
// picture, stores the encoded result and later decides from file times and contents whether that
// result may be used again. Byte values serve as markers, so a changed first byte tells whether a
// thumbnail came from the cache or from the picture.
TEST(Thumbs, Sizes) {
    struct Case {
        int64_t w, h, side, tw, th;
    };
    // The longer side is brought to the wanted length, enlarging small pictures too. Fractions are
    // cut: 2000 * 256 / 3000 = 170.67 gives 170. The last case pins 479 x 119, one short of the
    // exact 480 x 120 on each side.
    for (const Case& c : {Case{100, 50, 256, 256, 128}, Case{3000, 2000, 256, 256, 170}, Case{4000, 1000, 480, 479, 119}}) {
        const std::vector<uint8_t> rgba(size_t(c.w * c.h * 4), 90);
        const Thumb t = Thumbs::thumb(rgba, c.w, c.h, c.side);
        EXPECT_EQ(t.w, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(t.h, c.th) << c.w << "x" << c.h;
        EXPECT_EQ(t.bgra.size(), size_t(t.w * t.h * 4));
        // The source alpha is 90, so this shows that thumbnails are made opaque.
        EXPECT_EQ(t.bgra[3], 255);
    }
    // A short buffer never reads past its end.
    const Thumb tiny = Thumbs::thumb(std::vector<uint8_t>(8), 100, 100, 256);
    // The buffer holds two pixels where 100 x 100 would need 40000 bytes.
    EXPECT_EQ(tiny.bgra.size(), size_t(tiny.w * tiny.h * 4));
}

TEST(Thumbs, QuarterTurns) {
    // 2 x 1: pixels A (1) and B (2).
    const std::vector<uint8_t> ab = {1, 1, 1, 1, 2, 2, 2, 2};
    const auto right = Thumbs::turn(ab, 2, 1, 90);
    EXPECT_EQ(right.w, 1);
    EXPECT_EQ(right.h, 2);
    EXPECT_EQ(right.buf, ab);  // A on top, B below
    EXPECT_EQ(Thumbs::turn(ab, 2, 1, -90).buf, Thumbs::turn(ab, 2, 1, 270).buf);
    EXPECT_EQ(Thumbs::turn(ab, 2, 1, -90).buf, (std::vector<uint8_t>{2, 2, 2, 2, 1, 1, 1, 1}));
    const auto half = Thumbs::turn(ab, 2, 1, 180);
    EXPECT_EQ(half.w, 2);
    EXPECT_EQ(half.buf, (std::vector<uint8_t>{2, 2, 2, 2, 1, 1, 1, 1}));
    // An angle that is not a multiple of 90 leaves the picture as it was.
    EXPECT_EQ(Thumbs::turn(ab, 2, 1, 45).buf, ab);
    const std::vector<uint16_t> deep = {1, 1, 1, 1, 2, 2, 2, 2};
    // 450 is a full circle plus 90, so it turns like 90. This call also covers 16-bit samples.
    EXPECT_EQ(Thumbs::turn(deep, 2, 1, 450).h, 2);

    // EXIF orientations run from 1 to 8. The mirrored 5 and the out-of-range 9 both give no turn.
    for (auto [orientation, turn] : std::vector<std::pair<int, int>>{{1, 0}, {3, 180}, {5, 0}, {6, 90}, {8, 270}, {9, 0}})
        EXPECT_EQ(Thumbs::exifTurn(orientation), turn) << orientation;
}

TEST(Thumbs, CacheFilesAreCheckedBeforeUse) {
    Thumb t;
    t.w = 3;
    t.h = 2;
    t.bgra.assign(24, 7);
    t.exifTurn = 90;
    const auto bytes = Thumbs::encodeCache(t);
    // Two four-byte sides, 3 * 2 * 4 = 24 pixel bytes and one byte for the turn make 33. The last
    // byte counts quarter turns, so 90 degrees is stored as 1 and 4 is already out of range.
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(bytes.back(), 1);
    const auto back = Thumbs::decodeCache(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bgra, t.bgra);
    EXPECT_EQ(back->exifTurn, 90);

    auto shorter = bytes;
    shorter.pop_back();
    auto longer = bytes;
    longer.push_back(0);
    auto badTurn = bytes;
    badTurn.back() = 4;
    // Two large sides whose 32-bit product would wrap round to the file's length.
    std::vector<uint8_t> wrapping = {0, 0, 0, 0x40, 4, 0, 0, 0, 0};
    auto huge = bytes;
    huge[0] = 0xff, huge[1] = 0xff, huge[2] = 0xff, huge[3] = 0xff;
    // The wrapping file claims 0x40000000 by 4 pixels, a product of 2^32 that is 0 in 32 bits.
    // With no pixel bytes expected, its nine bytes would seem to fit. The last entry is shorter
    // than even those nine fixed bytes.
    for (const auto& bad : {shorter, longer, badTurn, wrapping, huge, std::vector<uint8_t>(8)})
        EXPECT_FALSE(Thumbs::decodeCache(bad)) << bad.size();
}

TEST(Thumbs, LoadingGoesThroughTheCacheUntilTheRepairIsNewer) {
    TestSupport::TempDir temp;
    const fs::path dir = temp.path();
    const std::string path = (dir / "frame.png").string();
    PortableImage::writePNG(path, 40, 20, std::vector<uint8_t>(40 * 20 * 4, 100), std::nullopt, std::nullopt);
    const fs::path repair = dir / "frame.repair";
    Thumbs::Sources sources;
    sources.dataDir = dir;
    // Must yield the same path as repair above when asked for the "repair" kind, or the staleness
    // step below would test nothing.
    sources.editFile = [&](const std::string&, const std::string& kind) { return dir / ("frame." + kind); };

    const auto first = Thumbs::loadThumb(path, sources);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->w, 256);
    EXPECT_EQ(first->h, 128);
    const fs::path cache = Thumbs::cacheFile(dir, path);
    ASSERT_TRUE(fs::exists(cache));

    // A cache file that is newer is used as it is, even when its pixels differ.
    Thumb marked = *first;
    marked.bgra[0] = 1;
    SafeFile::replace(cache, Thumbs::encodeCache(marked));
    // The time is set by hand because files written moments apart can carry the same time.
    fs::last_write_time(cache, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(Thumbs::loadThumb(path, sources)->bgra[0], 1);

    // A damaged cache is rebuilt from the picture.
    SafeFile::replace(cache, std::vector<uint8_t>(20, 0));
    // Stamped newer than the picture, so it can be turned down for its contents alone.
    fs::last_write_time(cache, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(Thumbs::loadThumb(path, sources)->bgra[0], 100);

    // A saved repair as new as the cache makes it stale.
    SafeFile::replace(repair, std::vector<uint8_t>{1, 2, 3});
    fs::last_write_time(repair, fs::last_write_time(cache));
    // Reading the cache back also proves that the rebuild above wrote a good file over the damaged
    // one.
    marked = *Thumbs::readCache(cache);
    marked.bgra[0] = 1;
    SafeFile::replace(cache, Thumbs::encodeCache(marked));
    // With equal times the cache loses: it has to be strictly newer than the repair to be used.
    // The marker 1 giving way to 100 shows the rebuild.
    fs::last_write_time(cache, fs::last_write_time(repair));
    EXPECT_EQ(Thumbs::loadThumb(path, sources)->bgra[0], 100);

    EXPECT_FALSE(Thumbs::loadThumb((dir / "missing.png").string(), sources));
}

}  // namespace
