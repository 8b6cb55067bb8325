/*
 * Checks how a crop from the host is read from text and from Camera Raw XMP, how it lands on the
 * sensor as boxes, corners and regions, and how repairs outside it are undone. A crop holds left,
 * top, right and bottom as fractions, then an angle in degrees. The calibrations used here make
 * the default crop the whole active area, so a fraction times the side gives the expected sensor
 * position.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/LogCapture.h"

namespace {

using DNGRepair::Crop;

// The span points into the string without copying it, so the string has to outlive the call that
// reads the span.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

DNGFile::Calibration calibration(int64_t w, int64_t h) {
    DNGFile::Calibration cal;
    cal.activeW = w, cal.activeH = h;
    cal.defaultCrop = {0, 0, double(w), double(h)};
    return cal;
}

TEST(HostCrop, FromText) {
    EXPECT_EQ(Crop::fromText(" 0.1 ,\t0.2,0.9 , 0.8"), (Crop{0.1, 0.2, 0.9, 0.8, 0}));
    EXPECT_EQ(Crop::fromText("0.1,0.2,0.9,0.8,1.5"), (Crop{0.1, 0.2, 0.9, 0.8, 1.5}));
    EXPECT_EQ(Crop::fromText("0.1,0.2,0.9,0.8,1.5,7"), (Crop{0.1, 0.2, 0.9, 0.8, 1.5}));
    // Fields that hold no number are skipped, so 0.2 is still the second edge and the last 2 is
    // the angle.
    EXPECT_EQ(Crop::fromText("0.1, word, 0.2,, 0.9, 0.8, 2"), (Crop{0.1, 0.2, 0.9, 0.8, 2}));
    EXPECT_EQ(Crop::fromText("+0.1,0.2,0.9,0.8"), (Crop{0.1, 0.2, 0.9, 0.8, 0}));
    // No crop comes from an empty width, three numbers, empty text, a top below the bottom, or an
    // edge that isn't finite.
    for (const char* none :
         {"0.5,0.2,0.5,0.8", "0.1,0.2,0.9", "", "0.1,0.8,0.9,0.2", "nan,0.2,0.9,0.8", "0.1,0.2,inf,0.8"})
        EXPECT_EQ(Crop::fromText(none), std::nullopt) << none;
    const auto whole = Crop::fromText("0, 0, 1, 1");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->isWholeFrame());
}

TEST(HostCrop, FromCameraRawXMP) {
    const std::string attributes =
        "<x:xmpmeta><rdf:Description crs:HasCrop=\"True\" crs:CropLeft=\" 0.1\" crs:CropTop=\"0.2\" "
        "crs:CropRight=\"0.9\" crs:CropBottom=\"0.8\" crs:CropAngle=\"-1.25\"/></x:xmpmeta>";
    EXPECT_EQ(Crop::fromXMP(bytes(attributes)), (Crop{0.1, 0.2, 0.9, 0.8, -1.25}));
    const std::string elements =
        "<crs:HasCrop>TRUE</crs:HasCrop><crs:CropLeft>0.1</crs:CropLeft><crs:CropTop>0.2</crs:CropTop>"
        "<crs:CropRight>0.9</crs:CropRight><crs:CropBottom>0.8</crs:CropBottom>";
    EXPECT_EQ(Crop::fromXMP(bytes(elements)), (Crop{0.1, 0.2, 0.9, 0.8, 0}));

    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = attributes;
        // replace throws out_of_range when find returns npos, so from has to match attributes to
        // the letter, including the blank in " 0.1".
        s.replace(s.find(from), from.size(), to);
        return Crop::fromXMP(bytes(s));
    };
    EXPECT_EQ(with("HasCrop=\"True\"", "HasCrop=\"False\""), std::nullopt);
    EXPECT_EQ(with("crs:HasCrop=\"True\"", ""), std::nullopt);
    EXPECT_EQ(with("CropLeft=\" 0.1\"", "CropLeft=\"x\""), std::nullopt);
    EXPECT_EQ(with("CropRight=\"0.9\"", "CropRight=\"0.05\""), std::nullopt);
    // A bad angle only falls back to 0, while a bad edge loses the whole crop.
    EXPECT_EQ(with("CropAngle=\"-1.25\"", "CropAngle=\"bent\"")->angle, 0);
    EXPECT_EQ(with("CropLeft=\" 0.1\"", "CropLeft=\"nan\""), std::nullopt);
    // The whole frame is no crop in XMP.
    std::string whole = elements;
    whole.replace(whole.find("0.1"), 3, "0");
    whole.replace(whole.find("0.2"), 3, "0");
    whole.replace(whole.find("0.9"), 3, "1");
    whole.replace(whole.find("0.8"), 3, "1");
    EXPECT_EQ(Crop::fromXMP(bytes(whole)), std::nullopt);
    EXPECT_EQ(Crop::fromXMP({}), std::nullopt);
}

TEST(HostCrop, BoxesOnTheSensor) {
    const auto cal = calibration(1000, 500);
    const Crop crop{10.7 / 1000, 0.1, 100.2 / 1000, 0.9, 0};
    // Edges round outward: 10.7 goes down to 10 and 100.2 up to 101.
    EXPECT_EQ(crop.box(cal, false), (Crop::Box{10, 50, 101, 450}));
    // Growing an unturned crop adds one percent of the default crop's longer side.
    EXPECT_EQ(crop.box(cal, true), (Crop::Box{0, 40, 111, 460}));
    // 1.2 x 1000 = 1200 is clamped to the active width of 1000.
    EXPECT_EQ((Crop{0.5, 0, 1.2, 1, 0}).box(cal, false), (Crop::Box{500, 0, 1000, 500}));
    // A turned crop grows by half its longer side times |sin|.
    const Crop turned{0.4, 0.4, 0.6, 0.6, 30};
    // The sides are 200 and 100, so the growth is 100 x sin 30 = 50 plus the 10 from the default
    // crop: 400 - 60 = 340 and 200 - 60 = 140.
    EXPECT_EQ(turned.box(cal, true), (Crop::Box{340, 140, 660, 360}));
    // Not-a-number edges fall back to the active area.
    EXPECT_EQ((Crop{NAN, 0, NAN, 1, 0}).box(cal, false), (Crop::Box{0, 0, 1000, 500}));

    // The left half turned half a circle lands on the right half.
    EXPECT_EQ((Crop{0, 0, 0.5, 1, 180}).turnedBox(cal), (Crop::Box{500, 0, 1000, 500}));
    const auto corners = (Crop{0.1, 0.2, 0.3, 0.4, 0}).quad(cal);
    EXPECT_EQ(corners[0], std::make_pair(100.0, 100.0));
    EXPECT_EQ(corners[2], std::make_pair(300.0, 200.0));
    const auto turnedCorner = (Crop{0, 0, 1, 1, 90}).quad(cal)[0];
    // Corner 0 is (-500, -250) from the centre (500, 250). A turn of 90 degrees takes (x, y) to
    // (-y, x), here (250, -500), so the corner lands outside the sensor.
    EXPECT_NEAR(turnedCorner.first, 750, 1e-9);
    EXPECT_NEAR(turnedCorner.second, -250, 1e-9);
    EXPECT_EQ((Crop{0, 0, 1, 1, 2.5}).straighten(), -2.5);
}

TEST(HostCrop, RegionHoldsLeftAndTopEdges) {
    // 1024 is a power of two, so edges such as 10.5 / 1024 scale back exactly and fall right on
    // pixel centres: the one at 10.5 is held, the one at 20.5 isn't.
    const auto cal = calibration(1024, 1024);
    const auto region = (Crop{10.5 / 1024, 10.5 / 1024, 20.5 / 1024, 20.5 / 1024, 0}).region(cal);
    EXPECT_TRUE(region.contains(10, 10));
    EXPECT_FALSE(region.contains(20, 15));
    EXPECT_FALSE(region.contains(9, 15));
    // A quarter turn about the centre maps the crop onto itself when it is centred and square.
    const auto centred = (Crop{0.25, 0.25, 0.75, 0.75, 90}).region(cal);
    EXPECT_TRUE(centred.turned);
    EXPECT_TRUE(centred.contains(300, 700));
    EXPECT_FALSE(centred.contains(200, 512));
    EXPECT_TRUE((Crop{0.25, 0.25, 0.75, 0.75, NAN}).region(cal).turned);
}

TEST(HostCrop, RepairsOutsideTheCropAreDropped) {
    const auto cal = calibration(8, 8);
    std::vector<uint16_t> shown(8 * 8 * 4, 100);
    std::vector<uint16_t> repaired(8 * 8 * 4, 200);
    for (size_t i = 3; i < repaired.size(); i += 4) repaired[i] = 7;  // alpha is left alone
    TestSupport::LogCapture log;
    // The crop covers 2 to 5 on both axes, 16 of the 64 pixels, so the other 48 go back to shown.
    EXPECT_EQ(DNGRepair::dropOutsideCrop(repaired, shown, 8, 8, Crop{0.25, 0.25, 0.75, 0.75, 0}, cal), 48);
    for (int64_t y = 0; y < 8; ++y)
        for (int64_t x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            ASSERT_EQ(repaired[size_t((y * 8 + x) * 4)], inside ? 200 : 100) << x << "," << y;
            ASSERT_EQ(repaired[size_t((y * 8 + x) * 4 + 3)], 7);
        }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"dng: 48 repaired px outside the crop left as they were"});

    // The whole frame drops nothing and says nothing.
    std::vector<uint16_t> again(8 * 8 * 4, 200);
    EXPECT_EQ(DNGRepair::dropOutsideCrop(again, shown, 8, 8, Crop{0, 0, 1, 1, 0}, cal), 0);
    EXPECT_EQ(again, std::vector<uint16_t>(8 * 8 * 4, 200));
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
