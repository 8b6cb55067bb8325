// The line continuation hold-back: the ridge a hand stroke's line continues in beyond its ends,
// for the network fill to be kept from seeing.

#include <gtest/gtest.h>

#include "Platform/Defaults/Defaults.h"
#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/LineFixtures.h"

using namespace LineFixtures;
using InpaintFixtures::LogCapture;
using TestSupport::ScopedEnv;

namespace {

// Every mask in this file has this size, and `rect` and the tests turn (x, y) into y * kWidth + x
// and back with it, so a picture of another width would not match them.
constexpr int kWidth = 260, kHeight = 110;

// Uniform film of 120 with a dark hair (2 px wide, 20 levels darker) on rows 50..51 from x = 50
// to x = 179, turning away by `turn` degrees at x = 150 when asked.
Picture hair(double turn = 0) {
    Picture p = InpaintFixtures::flat(kWidth, kHeight, 120);
    const double c = std::cos(turn * M_PI / 180), s = std::sin(turn * M_PI / 180);
    for (int t = 0; t < 130; ++t) {
        // The first 100 steps run straight; later ones rotate about (150, 50), towards higher rows
        // for a positive turn. At 60 degrees step 120 gives along = 110 and across = 17.3, so it
        // paints x = 160, rows 67 and 68.
        const double along = t < 100 ? t : 100 + (t - 100) * c, across = t < 100 ? 0 : (t - 100) * s;
        for (int k = 0; k < 2; ++k) {
            const int x = 50 + int(std::lround(along)), y = 50 + k + int(std::lround(across));
            for (int ch = 0; ch < 3; ++ch) p.at(x, y, ch) = 100;
        }
    }
    return p;
}

// One set of pixels in two forms, which must agree: a flag per picture pixel, and the indices of
// the flagged ones.
struct Stroke {
    BoolMask mask;
    PixelList indices;
};

// Nothing is clipped, so the rectangle must lie inside the picture. Going row by row leaves
// `indices` ascending.
Stroke rect(int x0, int y0, int w, int h) {
    Stroke s{BoolMask(size_t(kWidth) * kHeight, 0), {}};
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            s.mask[size_t(y * kWidth + x)] = 1;
            s.indices.push_back(y * kWidth + x);
        }
    return s;
}

PixelList extras(const Picture& p, const Stroke& s) {
    return Inpainter::lineContinuationExtras(p.rgba, p.width, p.height, s.mask, s.indices, Inpainter::lineParams());
}

}  // namespace

TEST(LineHoldback, TheHairBeyondTheStrokesEndIsHeldBackGrownByTheSkirt) {
    LogCapture log;
    const Picture p = hair();
    // Covers x = 50..149 on rows 49..51, which leaves the hair's last 30 columns, 150..179, to be
    // found.
    const Stroke stroke = rect(50, 49, 100, 3);
    const PixelList answer = extras(p, stroke);
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(std::is_sorted(answer.begin(), answer.end()));
    int minX = kWidth, maxX = -1, minY = kHeight, maxY = -1;
    for (PixelIndex q : answer) {
        // The answer holds only pixels outside the stroke, even where the skirt reaches back
        // beside it.
        EXPECT_FALSE(stroke.mask[size_t(q)]);
        minX = std::min(minX, q % kWidth);
        maxX = std::max(maxX, q % kWidth);
        minY = std::min(minY, q / kWidth);
        maxY = std::max(maxY, q / kWidth);
    }
    // The hair's rows 50..51 grown by 3; from the stroke's end to past the hair's.
    EXPECT_EQ(minY, 47);
    EXPECT_EQ(maxY, 54);
    EXPECT_LE(minX, 150);
    EXPECT_GE(maxX, 179);
    // The hair's last column grown by 3 is 182; the bound leaves 3 px more.
    EXPECT_LE(maxX, 185);
    // Nothing beyond the stroke's other end, where the hair stops too.
    EXPECT_GE(minX, 140);
}

TEST(LineHoldback, StrokesItCannotReadAreAnsweredWithNothing) {
    const Picture p = hair();
    struct Case {
        const char* name;
        Picture picture;
        Stroke stroke;
        const char* logged;  // nullptr: no line at all
    };
    Stroke blob{BoolMask(size_t(kWidth) * kHeight, 0), {}};
    InpaintFixtures::addDisc(blob.mask, kWidth, kHeight, 100, 50, 11.3);
    for (size_t i = 0; i < blob.mask.size(); ++i)
        if (blob.mask[i]) blob.indices.push_back(PixelIndex(i));
    // The 39 px stroke is turned away silently, while the 20 x 2 one, at 40 px, gets far enough to
    // log its reason. The turned hair is straight under the stroke, so only the part beyond it is
    // off the axis.
    const Case cases[] = {
        {"39 px", p, rect(50, 50, 39, 1), nullptr},
        {"a blob", p, blob, "lineholdback: none (no clear axis, "},
        {"a short stroke on a long hair", p, rect(130, 50, 20, 2), " px is absurd), stroke 40 px"},
        {"a uniform picture", InpaintFixtures::flat(kWidth, kHeight, 120), rect(50, 49, 100, 3),
         "lineholdback: none (no ridge of polarity 0 kept: 0 candidate px in 0 piece(s), threshold 6.0, dropped 0 not "
         "touching, 0 by shape, 0 off axis), stroke 300 px"},
        {"a hair turning away by 60 degrees", hair(60), rect(50, 49, 100, 3), " off axis), stroke 300 px"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that a line logged by an earlier one cannot satisfy
        // this check.
        LogCapture log;
        EXPECT_TRUE(extras(c.picture, c.stroke).empty()) << c.name;
        if (c.logged) EXPECT_TRUE(log.has(c.logged)) << c.name;
        else EXPECT_TRUE(log.lines().empty()) << c.name;
    }
}

TEST(LineHoldback, TheSkirtSwitch) {
    const Picture p = hair();
    const Stroke stroke = rect(50, 49, 100, 3);
    // An unset or unreadable value gives 3, and numbers below 1 are raised to 1.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 3}, {"word", 3}, {"0", 1}, {"1", 1}, {"-4", 1}, {"2", 2}, {"5", 5}};
    for (const auto& [value, skirt] : cases) {
        ScopedEnv env("QUENBY_HOLDBACK_SKIRT", value);
        const PixelList answer = extras(p, stroke);
        ASSERT_FALSE(answer.empty()) << value.value_or("unset");
        // The answer is sorted by index, so its first pixel is on the topmost row and its last on
        // the lowest: a skirt of 5 gives rows 45 and 56.
        EXPECT_EQ(answer.front() / kWidth, 50 - skirt) << value.value_or("unset");
        EXPECT_EQ(answer.back() / kWidth, 51 + skirt) << value.value_or("unset");
    }
}

TEST(LineHoldback, TheEnvironmentDecidesBeforeTheStore) {
    TestSupport::TempDir dir;
    Defaults::useStandardFileForTesting(dir.path() / "defaults.json");
    // With nothing stored the hold-back is on; this needs the variable to be unset where the tests
    // run.
    EXPECT_TRUE(Inpainter::lineHoldbackEnabled());
    Defaults::standard().setBoolean("QUENBY_LINE_HOLDBACK", false);
    EXPECT_FALSE(Inpainter::lineHoldbackEnabled());
    {
        // Set against a stored false, and then "0" against a stored true, so that each result can
        // only come from the environment.
        ScopedEnv on("QUENBY_LINE_HOLDBACK", "yes");
        EXPECT_TRUE(Inpainter::lineHoldbackEnabled());
    }
    Defaults::standard().setBoolean("QUENBY_LINE_HOLDBACK", true);
    ScopedEnv off("QUENBY_LINE_HOLDBACK", "0");
    EXPECT_FALSE(Inpainter::lineHoldbackEnabled());
    Defaults::standard().remove("QUENBY_LINE_HOLDBACK");
}
