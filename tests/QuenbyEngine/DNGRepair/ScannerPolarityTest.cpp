/*
 * Checks how a linear three-sample scan is judged to be a negative or a positive. linear() paints
 * a synthetic scan from a function of the pixel position, tests may add tags to its spec, and
 * judge() builds the file, reads it and calls DNGRepair::scannerPolarity. The cases follow the
 * order of the decision: the kind of image first, then the PageName tag, then statistics of edge,
 * middle, colour ratio and density range. An empty result means undecided.
 */
#include <gtest/gtest.h>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using DNGBuilder::Writer;
using DNGRepair::Polarity;

// A linear scan of w x h whose pixels `at(x, y)` gives as red, green, blue fractions of 65535.
struct Scan {
    DNGBuilder::Spec spec;
    // Builds the file anew on each call, so tags set on `spec` after linear() has returned are
    // included.
    DNGFile file() const { return DNGFile(DNGBuilder::build(spec)); }
};

// Samples are interleaved red, green, blue, row by row. `at` must stay within 0 to 1, or the value
// no longer fits 16 bits; 0.5 becomes 32768.
Scan linear(int64_t w, int64_t h, const std::function<std::array<double, 3>(int64_t, int64_t)>& at) {
    Scan s;
    s.spec.width = w, s.spec.height = h, s.spec.samples = 3;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (double v : at(x, y)) s.spec.image.push_back(uint16_t(std::lround(v * 65535)));
    return s;
}

// Layout and samples come from the same read, so they describe each other. "scan.dng" serves only
// as the name in the log lines.
std::optional<Polarity> judge(const Scan& scan, const std::optional<DNGFile::Calibration>& cal = std::nullopt) {
    const DNGFile file = scan.file();
    const auto read = file.samples();
    return DNGRepair::scannerPolarity(file, read.layout, read.samples, cal, "scan.dng");
}

TEST(ScannerPolarity, OnlyLinearScansOfThreeSamplesAreJudged) {
    TestSupport::LogCapture log;
    DNGBuilder::Spec cfa;
    cfa.image = std::vector<uint16_t>(48, 100);
    cfa.ifd0[285] = Writer::ascii("Negative");
    const DNGFile mosaic(DNGBuilder::build(cfa));
    // The page name says "Negative", yet a one-sample mosaic gets no verdict and no log line, so
    // the kind of image is checked before the tag.
    EXPECT_EQ(DNGRepair::scannerPolarity(mosaic, mosaic.layout(), cfa.image, std::nullopt, "m.dng"), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ScannerPolarity, PageNameDecidesFirst) {
    struct Case {
        const char* page;
        std::optional<Polarity> expected;
        const char* line;
    };
    // Matching ignores case and the log shows the name in lower case. When both words occur,
    // negative wins.
    const Case cases[] = {
        {"Color NEGATIVE film", Polarity::negative,
         "dng: scan.dng is a scanner's negative (PageName 'color negative film')"},
        {"Slide", Polarity::positive,
         "dng: scan.dng is a scanner's positive (PageName 'slide'): shown as it is, not inverted"},
        {"positive or negative", Polarity::negative,
         "dng: scan.dng is a scanner's negative (PageName 'positive or negative')"},
        {"Reflective print", Polarity::positive,
         "dng: scan.dng is a scanner's positive (PageName 'reflective print'): shown as it is, not inverted"},
    };
    for (const Case& c : cases) {
        TestSupport::LogCapture log;
        // The statistics leave a flat grey undecided, as the next test shows on a larger one, so
        // the verdict here has to come from the page name.
        Scan s = linear(40, 40, [](int64_t, int64_t) { return std::array<double, 3>{0.5, 0.5, 0.5}; });
        s.spec.ifd0[285] = Writer::ascii(c.page);
        EXPECT_EQ(judge(s), c.expected) << c.page;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST(ScannerPolarity, StatisticsWhenThePageNameSaysNothing) {
    // The inner lambda captures by value because it outlives the r, g and b of the call that made
    // it.
    const auto flat = [](double r, double g, double b) {
        return [=](int64_t, int64_t) { return std::array<double, 3>{r, g, b}; };
    };
    struct Case {
        const char* name;
        Scan scan;
        std::optional<Polarity> expected;
    };
    // Each picture is built to show one sign. The mask has a red to blue ratio of 0.4 / 0.2 = 2,
    // while the other pictures are neutral with a ratio of 1.
    const Case cases[] = {
        {"orange mask", linear(100, 100, flat(0.4, 0.3, 0.2)), Polarity::negative},
        {"wide density range",
         linear(
             100, 100,
             [](int64_t x, int64_t) {
                 // Half the picture is 600 times brighter than the other half, a density range of
                 // about 2.78 in base-ten logarithms.
                 return x < 50 ? std::array<double, 3>{0.0015, 0.0015, 0.0015} : std::array<double, 3>{0.9, 0.9, 0.9};
             }),
         Polarity::positive},
        {"bright rebate",
         linear(100, 100,
                [](int64_t x, int64_t y) {
                    // A frame 3 pixels wide on each side. Brighter than the middle it points to a
                    // negative; in the next case, nearly black, it points to a positive.
                    const bool edge = x < 3 || x >= 97 || y < 3 || y >= 97;
                    return edge ? std::array<double, 3>{0.9, 0.9, 0.9} : std::array<double, 3>{0.4, 0.4, 0.4};
                }),
         Polarity::negative},
        {"black border",
         linear(100, 100,
                [](int64_t x, int64_t y) {
                    const bool edge = x < 3 || x >= 97 || y < 3 || y >= 97;
                    return edge ? std::array<double, 3>{0.03, 0.03, 0.03} : std::array<double, 3>{0.5, 0.5, 0.5};
                }),
         Polarity::positive},
        {"flat grey", linear(100, 100, flat(0.5, 0.5, 0.5)), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(c.scan), c.expected) << c.name;

    // Created after the loop, so it holds only the line of the one call below, whose result is not
    // needed.
    TestSupport::LogCapture log;
    Scan grey = linear(100, 100, flat(0.5, 0.5, 0.5));
    grey.spec.ifd0[305] = Writer::ascii("ScanWare 2");
    judge(grey);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"dng: scan.dng linear DNG (scanware 2, PageName ''), edge 0.500, "
                                                    "middle 0.500, R/B 1.00, density range 0.00: unclear, left a "
                                                    "negative"});
}

TEST(ScannerPolarity, CalibrationLevelsApplyToAllThreeChannels) {
    // Red 6000 and blue 3500 over a black of 1000 and a white of 11000: 0.5 and 0.25, R/B 2.
    Scan s = linear(60, 60, [](int64_t, int64_t) {
        return std::array<double, 3>{6000 / 65535.0, 4000 / 65535.0, 3500 / 65535.0};
    });
    DNGFile::Calibration cal;
    // One black and one white level serve all three channels. If they reached red alone, blue
    // would be scaled differently and the ratio of 2 would be lost.
    cal.black = {1000};
    cal.white = {11000};
    EXPECT_EQ(judge(s, cal), Polarity::negative);
    // The two calls differ only in the calibration.
    EXPECT_NE(judge(s), Polarity::negative);  // raw 6000 / 3500 is only 1.71
}

TEST(ScannerPolarity, UndecidedWithoutStatisticsForOddSamples) {
    TestSupport::LogCapture log;
    // The same colours were judged a negative at 100 x 100 in the "orange mask" case.
    const auto grey = [](int64_t, int64_t) { return std::array<double, 3>{0.4, 0.3, 0.2}; };
    // With only 32 columns the scan gets no verdict, however many rows it has.
    EXPECT_EQ(judge(linear(32, 500, grey)), std::nullopt);
    Scan floating = linear(40, 40, grey);
    // One entry for each sample of a pixel. Only the declared sample format changes; the stored
    // words are the same integers as before.
    floating.spec.raw[339] = Writer{}.shorts({3, 3, 3});
    EXPECT_EQ(judge(floating), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
