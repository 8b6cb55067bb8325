// Crop, straighten and quarter turns of the pixels export and overwrite write.

#include <gtest/gtest.h>

#include "App/App/App.h"

namespace {

// A w x h picture whose red sample is `values[i]`, other samples 0, alpha 1.
std::vector<uint8_t> pixels(const std::vector<uint8_t>& values) {
    // Four samples go out for each value and no width or height is kept, so callers pass a w and h
    // whose product is the number of values.
    std::vector<uint8_t> out;
    for (uint8_t v : values) out.insert(out.end(), {v, 0, 0, 1});
    return out;
}
// Undoes pixels() by reading every fourth sample from index 0, so the expected pictures can be
// written as plain lists of reds.
std::vector<uint8_t> reds(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.push_back(rgba[i]);
    return out;
}

}  // namespace

TEST(Geometry, QuarterTurnsMoveWholePixels) {
    // 3 x 2:  1 2 3 / 4 5 6
    const auto src = pixels({1, 2, 3, 4, 5, 6});
    struct Case {
        int64_t degrees, w, h;
        std::vector<uint8_t> reds;
    };
    // Positive degrees turn clockwise: 1 2 3 / 4 5 6 at 90 becomes the rows 4 1 / 5 2 / 6 3, with
    // width and height swapped. The angle counts modulo a full turn, so 450 must match 90, and -90
    // must match 270.
    for (const auto& c : std::vector<Case>{{90, 2, 3, {4, 1, 5, 2, 6, 3}},
                                           {450, 2, 3, {4, 1, 5, 2, 6, 3}},
                                           {180, 3, 2, {6, 5, 4, 3, 2, 1}},
                                           {270, 2, 3, {3, 6, 2, 5, 1, 4}},
                                           {-90, 2, 3, {3, 6, 2, 5, 1, 4}},
                                           {0, 3, 2, {1, 2, 3, 4, 5, 6}}}) {
        const auto t = App::turn(src, 3, 2, c.degrees);
        EXPECT_EQ(t.w, c.w) << c.degrees;
        EXPECT_EQ(t.h, c.h) << c.degrees;
        EXPECT_EQ(reds(t.buf), c.reds) << c.degrees;
        EXPECT_EQ(t.buf[3], 1) << "alpha moves with its pixel";
    }
    // Two 16-bit pixels, one above the other, end up side by side with the lower one first. All
    // eight samples differ, so a mix-up of channels inside a pixel would show too.
    const std::vector<uint16_t> deep{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(App::turn(deep, 1, 2, 90).buf, (std::vector<uint16_t>{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(Geometry, PlainCropsClampToThePicture) {
    // 4 x 3: 0..11
    const auto src = pixels({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    struct Case {
        std::optional<CropRect> crop;
        int64_t w, h;
        std::vector<uint8_t> reds;
    };
    // Position and size are rounded separately: x 0.6, y 0.4, w 1.5, h 1.4 become 1, 0, 2, 1 and
    // give the reds 1 2. Rounding the right edge 2.1 instead would leave one column. A start left
    // of the picture moves to column 0 and keeps its width, while a start past the right edge, or
    // a width of 0.4 that rounds to 0, gives the whole picture back.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, 4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
             {CropRect{1, 1, 2, 2, {}}, 2, 2, {5, 6, 9, 10}},
             {CropRect{0.6, 0.4, 1.5, 1.4, {}}, 2, 1, {1, 2}},
             {CropRect{-10, 0, 2, 1, {}}, 2, 1, {0, 1}},
             {CropRect{3, 2, 5, 5, {}}, 1, 1, {11}},
             {CropRect{5, 0, 2, 2, {}}, 4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
             {CropRect{1, 1, 0.4, 2, {}}, 4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
         }) {
        const auto cut = App::cropped(src, 4, 3, c.crop);
        EXPECT_EQ(cut.w, c.w);
        EXPECT_EQ(cut.h, c.h);
        EXPECT_EQ(reds(cut.buf), c.reds);
        // Whole buffers are compared, so without an angle the alpha stays at the source's 1 and
        // the 255 passed in is not applied.
        if (c.crop) EXPECT_EQ(App::straightenCropped(src, 4, 3, *c.crop, 255).buf, cut.buf) << "no angle is a plain cut";
    }
}

TEST(Geometry, StraighteningTurnsAboutTheCentre) {
    const auto src = pixels({10, 20, 30, 40});
    // A quarter turn lands on pixel centres, so interpolation returns exact values: 10 20 / 30 40
    // becomes 30 10 / 40 20, clockwise like App::turn at 90.
    const auto cw = App::straightenCropped(src, 2, 2, CropRect{0, 0, 2, 2, 90.0}, 255);
    EXPECT_EQ(reds(cw.buf), (std::vector<uint8_t>{30, 10, 40, 20}));
    const auto ccw = App::straightenCropped(src, 2, 2, CropRect{0, 0, 2, 2, -90.0}, 255);
    EXPECT_EQ(reds(ccw.buf), (std::vector<uint8_t>{20, 40, 10, 30}));
    for (size_t i = 3; i < cw.buf.size(); i += 4) EXPECT_EQ(cw.buf[i], 255) << "alpha is the top value";

    // The output size comes from the crop and does not grow with the tilt.
    const auto tiny = App::straightenCropped(src, 2, 2, CropRect{0, 0, 2, 2, 0.001}, 255);
    EXPECT_EQ(tiny.w, 2);
    EXPECT_EQ(tiny.h, 2);

    // Past the edge the edge pixels repeat; a one-pixel-high picture reads no row below it.
    const std::vector<uint16_t> row{100, 0, 0, 7, 200, 0, 0, 7, 300, 0, 0, 7};
    // With an angle the crop is not clamped as a plain cut would be: columns -2 to 4 of a
    // three-pixel row still give seven pixels. The first repeats the red 100, the last the red
    // 300, and the source alpha 7 becomes 65535.
    const auto wide = App::straightenCropped(row, 3, 1, CropRect{-2, 0, 7, 1, 1.0}, 65535);
    ASSERT_EQ(wide.w, 7);
    EXPECT_EQ(wide.buf[0], 100);
    EXPECT_EQ(wide.buf[4 * 6], 300);
    EXPECT_EQ(wide.buf[3], 65535);
}

TEST(Geometry, ADamagedCropIsRefusedRatherThanAllocated) {
    const auto src = pixels({1, 2, 3, 4});
    EXPECT_THROW(App::straightenCropped(src, 2, 2, CropRect{0, 0, 1e12, 1e12, 3.0}, 255), Failure);
    // Without an angle the same kind of damage is harmless: a start of 1e300 lies past the
    // picture, so the whole width of 2 comes back. Such a value does not fit an int64_t, so it has
    // to be limited before any conversion to an integer.
    EXPECT_EQ(App::cropped(src, 2, 2, CropRect{1e300, 0, 1e300, 2, {}}).w, 2);
}

TEST(Geometry, ThumbnailsAreCutByTheirStoredCrop) {
    // 100 x 80, blue sample = column, green = row.
    Thumb t;
    t.w = 100;
    t.h = 80;
    t.exifTurn = 90;
    t.preTurned = true;
    for (int64_t y = 0; y < t.h; ++y)
        for (int64_t x = 0; x < t.w; ++x) t.bgra.insert(t.bgra.end(), {uint8_t(x), uint8_t(y), 0, 200});
    struct Case {
        std::optional<std::vector<double>> crop;
        int64_t w, h, firstColumn, firstRow;
        bool uncut;
    };
    // A stored crop is x, y, width and height as fractions of the thumbnail: 0.25, 0.25, 0.5, 0.5
    // of 100 x 80 starts at column 25, row 20 and is 50 x 40. A list of three values or a zero
    // width leaves it uncut. A start of 0.999 still keeps the last column, 99, and a fifth value
    // of 0 counts as no angle.
    for (const auto& c : std::vector<Case>{{std::nullopt, 100, 80, 0, 0, true},
                                           {std::vector<double>{0.1, 0.1, 0.5}, 100, 80, 0, 0, true},
                                           {std::vector<double>{0.1, 0.1, 0, 0.5}, 100, 80, 0, 0, true},
                                           {std::vector<double>{0.25, 0.25, 0.5, 0.5}, 50, 40, 25, 20, false},
                                           {std::vector<double>{0.999, 0, 0.5, 1}, 1, 80, 99, 0, false},
                                           {std::vector<double>{0.25, 0.25, 0.5, 0.5, 0}, 50, 40, 25, 20, false}}) {
        const Thumb cut = App::croppedThumb(t, c.crop);
        EXPECT_EQ(cut.w, c.w);
        EXPECT_EQ(cut.h, c.h);
        // The size is asserted because the next checks index into the buffer.
        ASSERT_EQ(cut.bgra.size(), size_t(4 * c.w * c.h));
        EXPECT_EQ(cut.bgra[0], c.firstColumn);
        EXPECT_EQ(cut.bgra[1], c.firstRow);
        EXPECT_EQ(cut.preTurned, c.uncut) << "a cut thumbnail is never shown as pre-turned";
    }
    // Any other fifth value interpolates, even a tiny angle: the alpha becomes 255.
    const Thumb tilted = App::croppedThumb(t, std::vector<double>{0.25, 0.25, 0.5, 0.5, 0.001});
    EXPECT_EQ(tilted.w, 50);
    EXPECT_EQ(tilted.h, 40);
    EXPECT_EQ(tilted.bgra[3], 255);
    EXPECT_FALSE(tilted.preTurned);
    // A damaged stored crop shows the thumbnail whole.
    EXPECT_EQ(App::croppedThumb(t, std::vector<double>{0, 0, 1, 1, NAN}).w, 100);
}
