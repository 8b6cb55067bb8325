// Scratch levelling along a path: the stroke, the ridge and its continuation, the refusals, and
// the fitted profile written into the picture.

#include <gtest/gtest.h>

#include <cmath>

#include "QuenbyEngine/Inpainter/Stages.h"
#include "tests/QuenbyEngine/Inpainter/LineFixtures.h"

using namespace LineFixtures;
using Inpainter::LineRefusal;
using Inpainter::PathPoint;
using InpaintFixtures::LogCapture;
using TestSupport::ScopedEnv;

namespace {

std::vector<PathPoint> stroke(double ax, double ay, double bx, double by, double step = 2.0) {
    std::vector<PathPoint> out;
    const double length = std::hypot(bx - ax, by - ay);
    for (double t = 0; t <= length + 1e-9; t += step) out.push_back({ax + (bx - ax) * t / length, ay + (by - ay) * t / length});
    return out;
}

// The mean luma change (after - before) within `reach` px of the segment, over its middle.
double levelledResidual(const Picture& after, double film, double ax, double ay, double bx, double by, double reach) {
    return meanLuma(after.rgba, after.width, after.height, [&](int x, int y) {
               const double along = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
               return along > 0.1 && along < 0.9 && distanceToSegment(x, y, ax, ay, bx, by) <= reach;
           }) - film;
}

}  // namespace

TEST(LinePath, ABrightScratchIsLevelledAlongTheStrokeAndPastItsEnds) {
    LogCapture log;
    const Picture p = grainy(480, 360, 110, 3, 11, scratch(60, 40, 420, 300, 25, 1.0));
    Picture out = p;
    std::vector<uint16_t> out16 = deep(p);
    const auto result =
        Inpainter::levelAlongPath(out.rgba, out16, p.rgba, p.width, p.height, stroke(150, 105, 330, 235), 4, true, Inpainter::lineParams());
    ASSERT_FALSE(result.refused);
    ASSERT_FALSE(result.changed.empty());
    EXPECT_TRUE(std::is_sorted(result.changed.begin(), result.changed.end()));
    // The line stood 25 levels above the film at its centre; along its whole length, past the
    // stroke's ends too, its core is within 3 levels of the film now, and the band around it
    // within 1.5 (the profile is interpolated between strip columns a pixel apart).
    EXPECT_GT(levelledResidual(p, 110, 60, 40, 420, 300, 1.0), 18);
    EXPECT_LT(std::fabs(levelledResidual(out, 110, 60, 40, 420, 300, 1.0)), 3.0);
    EXPECT_LT(std::fabs(levelledResidual(out, 110, 60, 40, 150, 105, 1.0)), 3.0);
    EXPECT_LT(std::fabs(levelledResidual(out, 110, 330, 235, 420, 300, 1.0)), 3.0);
    EXPECT_LT(std::fabs(levelledResidual(out, 110, 60, 40, 420, 300, 3.0)), 1.5);
    EXPECT_TRUE(log.has("linepath: scratch followed "));
    EXPECT_TRUE(log.has(", sign bright, center offset "));
    // Only pixels near the line change, each listed; the 16-bit copy follows the 8-bit one.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = size_t(y * p.width + x);
            const bool listed = std::binary_search(result.changed.begin(), result.changed.end(), PixelIndex(i));
            if (!listed) {
                for (int c = 0; c < 4; ++c) ASSERT_EQ(out.rgba[4 * i + c], p.rgba[4 * i + c]) << x << "," << y;
                continue;
            }
            EXPECT_LT(distanceToSegment(x, y, 60, 40, 420, 300), 12) << x << "," << y;
            EXPECT_EQ(out.rgba[4 * i + 3], 255);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(out16[4 * i + c], 257.0 * out.rgba[4 * i + c], 129) << x << "," << y;
        }
}

TEST(LinePath, ADarkScratchIsRaised) {
    LogCapture log;
    const Picture p = grainy(400, 300, 140, 2.5, 5, scratch(30, 250, 370, 60, -22, 1.2));
    Picture out = p;
    const auto result = Inpainter::levelAlongPath(out.rgba, {}, p.rgba, p.width, p.height, stroke(100, 211, 300, 99), 3, false, Inpainter::lineParams());
    ASSERT_FALSE(result.refused);
    EXPECT_TRUE(log.has(", sign dark, center offset "));
    EXPECT_LT(levelledResidual(p, 140, 30, 250, 370, 60, 1.0), -14);
    EXPECT_LT(std::fabs(levelledResidual(out, 140, 30, 250, 370, 60, 1.0)), 3.0);
}

TEST(LinePath, NothingIsLevelledForUnusableStrokes) {
    const Picture p = grainy(300, 200, 110, 2, 3, scratch(20, 100, 280, 100, 25, 1.0));
    struct Case {
        const char* name;
        std::vector<PathPoint> path;
        int width;
        const char* logged;
    };
    std::vector<PathPoint> nineteen, twenty, click(10, {150.0, 100.0}), jumps;
    for (int i = 0; i < 19; ++i) nineteen.push_back({100.0 + i, 100.0});
    for (int i = 0; i < 20; ++i) twenty.push_back({100.0 + i, 100.0});
    // A point under a pixel from the last one taken is skipped; a jump of 3.7 px adds 3 points
    // and drops the 0.7 left over.
    jumps = {{100, 100}, {100.5, 100}, {103.7, 100}, {104.5, 100}, {106.0, 100}};
    const Case cases[] = {
        {"19 points", nineteen, 300, "linepath: stroke too short (19 px)"},
        {"a click", click, 300, "linepath: stroke too short (1 px)"},
        {"jumps", jumps, 300, "linepath: stroke too short (7 px)"},
        {"a picture one pixel wide", twenty, 1, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const int h = c.width == 1 ? 200 : p.height;
        std::vector<uint8_t> src = c.width == 1 ? std::vector<uint8_t>(size_t(h) * 4, 128) : p.rgba;
        std::vector<uint8_t> out = src;
        const auto result = Inpainter::levelAlongPath(out, {}, src, c.width, h, c.path, 3, true, Inpainter::lineParams());
        EXPECT_TRUE(result.changed.empty()) << c.name;
        EXPECT_FALSE(result.refused) << c.name;
        EXPECT_EQ(out, src) << c.name;
        if (c.logged) { EXPECT_TRUE(log.has(c.logged)) << c.name; }
    }
    LogCapture log;
    std::vector<uint8_t> out = p.rgba;
    Inpainter::levelAlongPath(out, {}, p.rgba, p.width, p.height, twenty, 3, true, Inpainter::lineParams());
    EXPECT_FALSE(log.has("stroke too short"));
    EXPECT_TRUE(log.has(" px along, strip +-15"));  // radius 3
}

TEST(LinePath, RadiusRoundsToTheSearchWidthAndAFlatPictureIsBrightAndTooWeak) {
    const Picture p = InpaintFixtures::flat(200, 120, 90);
    const std::pair<double, const char*> cases[] = {{0, "strip +-12"}, {2.5, "strip +-15"}, {2.4, "strip +-14"}};
    for (const auto& [radius, strip] : cases) {
        LogCapture log;
        std::vector<uint8_t> out = p.rgba;
        const auto result = Inpainter::levelAlongPath(out, {}, p.rgba, p.width, p.height, stroke(40, 60, 160, 60), radius, true, Inpainter::lineParams());
        EXPECT_TRUE(result.changed.empty());
        EXPECT_FALSE(result.refused);
        EXPECT_TRUE(log.has(strip)) << radius;
        // Equal track scores count as bright; a centre under 5 levels ends the run unrefused.
        EXPECT_TRUE(log.has("sign bright, center offset 0.0 (tracks +0.0 / -0.0)")) << radius;
        EXPECT_FALSE(log.has("linepath: strength"));
    }
}

TEST(LinePath, MarksItCannotRepairAreRefusedAndLeftUntouched) {
    // A bright rim along the boundary of a lighter area: 30 levels above one side, 2 above the other.
    const Picture edge = grainy(320, 240, 100, 1.5, 21, [](int x, int) { return x >= 160 ? 28.0 : 0.0; } );
    Picture rim = edge;
    for (int y = 0; y < rim.height; ++y)
        for (int x = 158; x <= 160; ++x)
            for (int c = 0; c < 3; ++c) rim.at(x, y, c) = uint8_t(130 + (x + y) % 2);
    // A bright line with a trough beside it: a gouge.
    const Picture gouge = grainy(320, 240, 100, 1.5, 22, [](int x, int) {
        const double d = x - 160.0;
        return 34 * std::exp(-d * d / 2) - 16 * std::exp(-(d - 4) * (d - 4) / 2) - 16 * std::exp(-(d + 4) * (d + 4) / 2);
    });
    // A line clipped white on film 190 beside it.
    const Picture blown = grainy(320, 240, 190, 1.5, 23, [](int x, int) { return std::abs(x - 160) <= 1 ? 90.0 : 0.0; });
    // An opaque pale line (a scratch through cloud, then trees): its own tone stays at 200 while
    // the film beside it goes from 170 to 60 along it, so no level profile along it repairs it.
    Picture opaque = grainy(320, 240, 60, 1.5, 24, [](int, int y) { return y < 120 ? 110.0 : 0.0; });
    for (int y = 0; y < opaque.height; ++y)
        for (int x = 159; x <= 161; ++x)
            for (int c = 0; c < 3; ++c) opaque.at(x, y, c) = uint8_t(200 + (x + y) % 3);
    struct Case {
        const char* name;
        const Picture* picture;
        LineRefusal refusal;
        const char* logged;
    };
    const Case cases[] = {
        {"edge", &rim, LineRefusal::edge, "linepath: REFUSED, edge: two-sided ridge "},
        {"gouge", &gouge, LineRefusal::gouge, "linepath: REFUSED, gouge at 159,4: profile inverts to -16 beside a 34-level"},
        {"blown out", &blown, LineRefusal::gouge, ": center clipped on 200 of 200 px, film 190; needs the brush"},
        {"opaque", &opaque, LineRefusal::gouge, "linepath: REFUSED, opaque: the film beside it spreads "},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const Picture& p = *c.picture;
        Picture out = p;
        std::vector<uint16_t> out16 = deep(p);
        const std::vector<uint16_t> before16 = out16;
        const auto result =
            Inpainter::levelAlongPath(out.rgba, out16, p.rgba, p.width, p.height, stroke(159.6, 60, 159.6, 180), 3, true, Inpainter::lineParams());
        ASSERT_TRUE(result.refused) << c.name;
        EXPECT_EQ(*result.refused, c.refusal) << c.name;
        EXPECT_TRUE(result.changed.empty()) << c.name;
        EXPECT_EQ(out.rgba, p.rgba) << c.name;
        EXPECT_EQ(out16, before16) << c.name;
        EXPECT_TRUE(log.has(c.logged)) << c.name;
        EXPECT_EQ(Inpainter::lineRefusalName(c.refusal), c.name == std::string("edge") ? "edge" : "gouge");
    }
}

TEST(LinePath, TheFaintTestFollowsTheMinimumSignalToNoise) {
    // A 9-level line in heavy grain: strong enough at the centre, weak against its own noise.
    const Picture p = grainy(240, 400, 120, 14, 31, [](int x, int) { return std::abs(x - 120) <= 1 ? 9.0 : 0.0; });
    auto run = [&](const Inpainter::LineParams& params) {
        std::vector<uint8_t> out = p.rgba;
        return Inpainter::levelAlongPath(out, {}, p.rgba, p.width, p.height, stroke(120, 30, 120, 370), 2, false, params);
    };
    auto withSnr = [&](double minSnr) {
        Inpainter::LineParams params = Inpainter::lineParams();
        params.minSnr = minSnr;
        return run(params);
    };
    LogCapture log;
    const auto strict = withSnr(1e9), none = withSnr(0), unset = run(Inpainter::lineParams());
    const auto word = [&] {
        ScopedEnv env("QUENBY_LINE_MINSNR", "lots");
        return run(Inpainter::lineParams());
    }();
    ASSERT_TRUE(strict.refused);
    EXPECT_EQ(*strict.refused, LineRefusal::faint);
    EXPECT_FALSE(none.refused && *none.refused == LineRefusal::faint);
    // An unreadable value counts as the default.
    EXPECT_EQ(unset.refused, word.refused);
    EXPECT_EQ(unset.changed, word.changed);
    EXPECT_TRUE(log.has("linepath: strength "));
    EXPECT_TRUE(log.has(" -> SNR "));
}

TEST(LinePath, TheConeKeepsTheContinuationNearTheStrokesOwnCurve) {
    // Straight under the stroke, then bending away on a 400 px radius past its end.
    auto bent = [](int x, int y) {
        double d;
        if (x <= 200) {
            d = std::fabs(y - 100.0);
        } else {
            const double cx = 200, cy = 500, r = 400;
            d = std::fabs(std::hypot(x - cx, y - cy) - r);
        }
        return 24 * std::exp(-d * d / 2);
    };
    const Picture p = grainy(640, 360, 100, 2, 41, bent);
    struct Run {
        int forward = -1;
        bool offCourse = false;
        std::string stop;
    };
    auto run = [&](bool cone, std::optional<double> angle, const char* text = nullptr) {
        LogCapture log;
        ScopedEnv env("QUENBY_LINE_CONE", text ? std::optional<std::string>(text) : std::nullopt);
        Inpainter::LineParams params = Inpainter::lineParams();
        if (angle) params.coneAngle = *angle;
        std::vector<uint8_t> out = p.rgba;
        Inpainter::levelAlongPath(out, {}, p.rgba, p.width, p.height, stroke(40, 100, 170, 100), 3, cone, params);
        Run r;
        for (const std::string& line : log.lines()) {
            if (const auto at = line.find(" px back and "); at != std::string::npos) r.forward = std::stoi(line.substr(at + 13));
            if (line.find(" px off the stroke's own curve at ") != std::string::npos) r.offCourse = true, r.stop = line;
        }
        return r;
    };
    const Run coned = run(true, std::nullopt), free = run(false, std::nullopt);
    EXPECT_TRUE(coned.offCourse);
    EXPECT_NE(coned.stop.find("(cone 6\u00b0)"), std::string::npos) << coned.stop;
    EXPECT_FALSE(free.offCourse);
    EXPECT_GT(free.forward, coned.forward + 40);
    // A negative angle removes the cone; with the flag off no angle is read.
    EXPECT_EQ(run(true, -4).forward, free.forward);
    EXPECT_FALSE(run(false, 30).offCourse);
    // An unreadable switch keeps the default angle.
    EXPECT_EQ(run(true, std::nullopt, "abc").forward, coned.forward);
}

TEST(LinePath, TheDumpListsTheTracedPointsAndNeverStopsTheRun) {
    TestSupport::TempDir dir;
    const Picture p = grainy(480, 360, 110, 3, 11, scratch(60, 40, 420, 300, 25, 1.0));
    const auto file = dir / "trace.txt";
    std::vector<uint8_t> out = p.rgba;
    Inpainter::PathLevelling withDump, inMissingFolder;
    {
        LogCapture log;
        Inpainter::LineParams params = Inpainter::lineParams();
        params.pathDump = file.string();
        withDump =
            Inpainter::levelAlongPath(out, {}, p.rgba, p.width, p.height, stroke(150, 105, 330, 235), 4, true, params);
        EXPECT_TRUE(log.has("linetrace: at "));
    }
    const std::string text = TestSupport::readText(file);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    size_t b = 0, s = 0, f = 0;
    std::istringstream in(text);
    char last = 'b';
    for (std::string line; std::getline(in, line);) {
        double x = 0, y = 0;
        char tag = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %c", &x, &y, &tag), 3) << line;
        EXPECT_GE(tag, last) << "tags in the order b, s, f";  // 'b' < 'f' < 's' is not the order
        (tag == 'b' ? b : tag == 's' ? s : f) += 1;
        if (tag != 's') last = tag == 'b' ? 'b' : 'f';
    }
    EXPECT_GT(b, 0u);
    EXPECT_GT(f, 0u);
    EXPECT_EQ(s, 282u);  // the stroke's 222 points and 60 of extension
    {
        std::vector<uint8_t> again = p.rgba;
        Inpainter::LineParams params = Inpainter::lineParams();
        params.pathDump = (dir / "missing" / "trace.txt").string();
        inMissingFolder = Inpainter::levelAlongPath(again, {}, p.rgba, p.width, p.height, stroke(150, 105, 330, 235), 4,
                                                    true, params);
        EXPECT_EQ(again, out);
    }
    EXPECT_EQ(inMissingFolder.changed, withDump.changed);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(LinePath, TheEntryChecksItsBuffers) {
    std::vector<uint8_t> rgba(100 * 50 * 4, 100), small(100 * 49 * 4, 100);
    std::vector<uint16_t> deep16(10);
    const auto path = stroke(10, 25, 90, 25);
    EXPECT_THROW(Inpainter::levelAlongPath(small, {}, rgba, 100, 50, path, 3, true, Inpainter::lineParams()), Failure);
    EXPECT_THROW(Inpainter::levelAlongPath(rgba, {}, small, 100, 50, path, 3, true, Inpainter::lineParams()), Failure);
    EXPECT_THROW(Inpainter::levelAlongPath(rgba, deep16, rgba, 100, 50, path, 3, true, Inpainter::lineParams()), Failure);
    EXPECT_THROW(Inpainter::levelAlongPath(rgba, {}, rgba, 100, 50, path, std::nan(""), true, Inpainter::lineParams()), Failure);
    // Points that are not numbers are no place on the stroke.
    std::vector<PathPoint> broken = path;
    broken.insert(broken.begin() + 3, {std::nan(""), 4.0});
    std::vector<uint8_t> out = rgba;
    EXPECT_NO_THROW(Inpainter::levelAlongPath(out, {}, rgba, 100, 50, broken, 3, true, Inpainter::lineParams()));
}
