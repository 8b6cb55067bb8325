// The Tone panel's rules: automatic levels, the clipping map, channel bounds, sections and the
// summary texts, on small pictures made here.

#include <gtest/gtest.h>

#include "App/Viewer/Tone.h"

namespace {

// n pixels spread evenly over [lo, hi] in every channel (or only in `channel` when given, the
// others held at `other`).
std::vector<uint8_t> ramp(int lo, int hi, int n = 1000, int channel = -1, int other = 128) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) {
        // Whole-number steps that reach hi exactly at the last pixel; n must be at least 2, or
        // this divides by zero. For ramp(40, 200) pixel 500 is 40 + 80000 / 999 = 120.
        const auto v = uint8_t(lo + (hi - lo) * i / (n - 1));
        for (int c = 0; c < 3; ++c) out.push_back(channel < 0 || channel == c ? v : uint8_t(other));
        out.push_back(255);
    }
    return out;
}

TEST(AutoLevels, CombinedStretch) {
    const auto dull = ramp(40, 200);
    // The bounds must come from the first picture. The second one spans 0 to 255 and would leave
    // nothing to stretch.
    const auto out = Tone::autoLevels({}, dull, ramp(0, 255), 1000, 1, 0, false);
    ASSERT_TRUE(out.ran && out.changed);
    EXPECT_EQ(out.state.blackPoint, 40);
    EXPECT_EQ(out.state.whitePoint, 200);
    EXPECT_EQ(out.message, "Auto Levels: black 40, white 200 (nothing clipped).");

    const auto full = Tone::autoLevels({}, ramp(0, 255), ramp(0, 255), 1000, 1, 0, false);
    EXPECT_EQ(full.state, AdjustmentState());
    // A search limited to position 0 is a test for the beginning of the message.
    EXPECT_EQ(full.message.rfind("Auto Levels did nothing:", 0), 0u);
    auto ends = ramp(0, 255);
    // The plain ramp has just one pixel at 255, and 0.1 % of 1020 pixels is about one. Ten more at
    // each end keep the bounds at 0 and 255 despite the clipping allowance.
    for (int i = 0; i < 10; ++i) ends.insert(ends.end(), {0, 0, 0, 255, 255, 255, 255, 255});
    EXPECT_EQ(Tone::autoLevels({}, ends, ends, 1020, 1, 0.1, false).message, "Auto Levels: already using the full range.");
    // 0.004 would show as 0.00 with two decimals, so the message treats it as no clipping.
    EXPECT_NE(Tone::autoLevels({}, dull, dull, 1000, 1, 0.004, false).message.find("(nothing clipped)"), std::string::npos);

    const auto flat = Tone::autoLevels({}, ramp(100, 104), ramp(100, 104), 1000, 1, 0, false);
    EXPECT_FALSE(flat.changed);
    EXPECT_EQ(flat.message, "Auto Levels: this image has too little range to stretch safely.");
    // ran tells whether there was a picture to look at, changed whether the state was altered. The
    // flat picture above ran without a change, while this empty one does not run at all.
    EXPECT_FALSE(Tone::autoLevels({}, {}, {}, 0, 0, 0, false).ran);
}

TEST(AutoLevels, PerChannelStretch) {
    // Red spans 10..250, green 0..255, blue 130..140 (very dark top, floor 135, low cap 120).
    std::vector<uint8_t> rgba;
    // Blue runs from 125 to 130 here, yet the message gives 120 to 135. A very narrow channel gets
    // a wider window than its own values, so it is not stretched to full contrast.
    for (int i = 0; i < 1000; ++i) {
        rgba.push_back(uint8_t(10 + 240 * i / 999));
        rgba.push_back(uint8_t(255 * i / 999));
        rgba.push_back(uint8_t(125 + 5 * i / 999));
        rgba.push_back(255);
    }
    AdjustmentState before;
    // An earlier combined stretch has to be cleared, or it would apply on top of the channel
    // curves.
    before.blackPoint = 20;
    // Curves 1, 2 and 3 belong to red, green and blue. A curve with three points counts as drawn
    // by hand, while automatic levels write two.
    before.curves = {{}, {}, {}, {{0, 0}, {0.3f, 0.5f}, {1, 1}}};
    const auto out = Tone::autoLevels(before, rgba, rgba, 1000, 1, 0, true);
    EXPECT_EQ(out.state.blackPoint, 0);
    EXPECT_EQ(out.state.whitePoint, 255);
    ASSERT_EQ(out.state.curves.size(), 4u);
    EXPECT_EQ(out.state.curves[1].size(), 2u);
    EXPECT_FLOAT_EQ(out.state.curves[1][0].x, 10.0f / 255);
    EXPECT_TRUE(out.state.curves[2].empty());  // already full range
    EXPECT_EQ(out.state.curves[3].size(), 3u);  // drawn by hand: kept
    EXPECT_EQ(out.message, "Auto Levels per channel: R 10\u2013250, G 0\u2013255, B 120\u2013135.");

    // A gray scan is stretched in combined mode.
    const auto gray = ramp(40, 200);
    const auto combined = Tone::autoLevels({}, gray, gray, 1000, 1, 0, true);
    EXPECT_EQ(combined.state.blackPoint, 40);
    // Either no curves were made or red's is empty; both mean no per-channel stretch.
    EXPECT_TRUE(combined.state.curves.empty() || combined.state.curves[1].empty());
    EXPECT_TRUE(Tone::isNeutral(gray));
    EXPECT_FALSE(Tone::isNeutral(rgba));
}

TEST(Clipping, MapAndLabels) {
    AdjustmentState s;
    s.blackPoint = 10;
    s.whitePoint = 240;
    std::vector<uint8_t> px = {5, 5, 5, 9, 250, 250, 250, 9, 100, 120, 90, 9, 5, 100, 100, 9, 100, 250, 5, 9};
    // A pixel below black in every channel turns black, one above white in every channel turns
    // white, and one with nothing clipped turns mid-grey. Otherwise each clipped channel is lit,
    // whichever end it passed: 100, 250, 5 is too high in green and too low in blue, so it shows
    // as cyan. Alpha stays at 9.
    Tone::renderClipping(px, s);
    EXPECT_EQ(px, (std::vector<uint8_t>{0, 0, 0, 9, 255, 255, 255, 9, 128, 128, 128, 9, 255, 0, 0, 9, 0, 255, 255, 9}));
    s.blackPoint = -20;
    s.whitePoint = 300;
    std::vector<uint8_t> ends = {0, 0, 0, 1, 255, 255, 255, 1};
    // Bounds beyond the byte range act as 0 and 255. Taken literally, -20 and 300 would clip
    // nothing and both pixels would turn grey.
    Tone::renderClipping(ends, s);
    EXPECT_EQ(ends, (std::vector<uint8_t>{0, 0, 0, 1, 255, 255, 255, 1}));

    EXPECT_EQ(Tone::clipButtonLabel(0.004), "no clip  \u2304");
    EXPECT_EQ(Tone::clipButtonLabel(0.1), "0.10%  \u2304");
    EXPECT_EQ(Tone::clipButtonLabel(0.25), "0.25%  \u2304");
    EXPECT_EQ(Tone::clipAmounts().size(), 6u);
}

TEST(ToneSections, BoundsActiveAndResets) {
    AdjustmentState s;
    Tone::setChannelBound(s, 2, true, 0);
    // Setting a bound to its neutral value makes room for the channel but leaves its curve empty,
    // so it does not count as an adjustment.
    EXPECT_TRUE(s.curves.size() > 2 && s.curves[2].empty());
    Tone::setChannelBound(s, 2, true, 12.75f);
    ASSERT_EQ(s.curves[2].size(), 2u);
    // 12.75 / 255 = 0.05. The end that was not set stays at 1.
    EXPECT_FLOAT_EQ(s.curves[2][0].x, 0.05f);
    EXPECT_FLOAT_EQ(s.curves[2][1].x, 1);
    s.curves[1] = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
    Tone::setChannelBound(s, 1, false, 200);
    // Moving a bound must not destroy a curve drawn by hand, so the call leaves all three points
    // alone.
    EXPECT_EQ(s.curves[1].size(), 3u);

    AdjustmentState split;
    split.splitShadowHue = 10;
    split.splitHighlightHue = 300;
    // Hues alone colour nothing, so the section is not active, yet a reset still puts them back to
    // 220 and 40.
    EXPECT_FALSE(Tone::sectionActive("split", split));
    Tone::sectionReset("split", split);
    EXPECT_EQ(split.splitShadowHue, 220);
    EXPECT_EQ(split.splitHighlightHue, 40);

    // A copy, because s is compared with it below and its two kinds of curve are needed again for
    // the button.
    AdjustmentState levels = s;
    levels.blackPoint = 9;
    levels.outputWhite = 250;
    EXPECT_TRUE(Tone::sectionActive("levels", levels));
    Tone::sectionReset("levels", levels);
    EXPECT_FALSE(Tone::sectionActive("levels", levels));
    EXPECT_EQ(levels.curves, s.curves);  // the channel curves stay
    EXPECT_FALSE(Tone::sectionActive("histogram", levels));

    // The levels Reset button clears a per-channel stretch but not a hand-drawn curve.
    const auto& buttons = Tone::resetButtons();
    const auto levelsButton = std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return b.section == "levels"; });
    ASSERT_NE(levelsButton, buttons.end());
    // The levels of s are untouched here, so it is blue's or green's two-point stretch in slot 2
    // that makes the button active.
    EXPECT_TRUE(levelsButton->active(s));
    Tone::resetRows(*levelsButton, s);
    EXPECT_TRUE(s.curves[2].empty());
    EXPECT_EQ(s.curves[1].size(), 3u);
}

TEST(ToneSummary, Texts) {
    AdjustmentState s;
    EXPECT_EQ(Tone::summary(s), "no adjustments");
    s.outputWhite = 250;
    // The output white counts as an adjustment but adds no group name, so the text stops after the
    // first word.
    EXPECT_EQ(Tone::summary(s), "adjusted");
    EXPECT_EQ(Tone::headerNote(s, false), "\u00b7 adjusted");
    EXPECT_EQ(Tone::headerNote(s, true), "");
    s.exposure = 0.5f;
    s.curves = {{{0, 0}, {0.5f, 0.7f}}, {}, {}, {}};
    EXPECT_EQ(Tone::summary(s), "adjusted \u00b7 light, curves");
    // The answer follows the fixed order of the sections, not the order of the hidden list, and
    // leaves out color because nothing is set there.
    EXPECT_EQ(Tone::hiddenApplied(s, {"curves", "light", "color"}), (std::vector<std::string>{"light", "curves"}));
    EXPECT_EQ(Tone::hiddenLine({"light", "curves"}), "Light and Curves are hidden but still applied.");
    EXPECT_EQ(Tone::hiddenLine({"light"}), "Light is hidden but still applied.");
    EXPECT_EQ(Tone::hiddenLine({"light", "curves", "levels"}), "Light, Curves and Levels are hidden but still applied.");
}

TEST(ToneRows, SliderMappingAndTyping) {
    const auto& levels = Tone::levelRows();
    const auto midtone = std::find_if(levels.begin(), levels.end(), [](const auto& r) { return r.name == "Midtone"; });
    ASSERT_NE(midtone, levels.end());
    // The slider works in powers of two: position 1 is the value 2 and the upper end 2 is 4. That
    // is why a typed 9,5, read with a decimal comma and spaces around it, is held at 4.
    EXPECT_EQ(midtone->sliderMin(), -2);
    EXPECT_EQ(midtone->sliderMax(), 2);
    EXPECT_FLOAT_EQ(midtone->fromSlider(1), 2);
    EXPECT_EQ(midtone->format(2), "2.00");
    EXPECT_EQ(midtone->parse(" 9,5 "), 4);
    EXPECT_FALSE(midtone->parse("abc"));
    const auto& black = levels.front();
    // A half is rounded up here; printf-style rounding to even would give 2.
    EXPECT_EQ(black.format(2.5), "3");
    EXPECT_EQ(black.stepped(10, true, true), 20);
    // 5 less a step of ten would be -5, and the row's lower limit holds it at 0.
    EXPECT_EQ(black.stepped(5, false, true), 0);
    EXPECT_EQ(black.scrubbed(0, 110), 60);
    const auto hue = Tone::hueColor(0), red = Tone::hueColor(1);
    // Hue is a circle, so 0 and 1 must give the same colour.
    EXPECT_EQ(hue, red);
    // 0.72 + 0.18 is just under 0.9
    EXPECT_EQ(hue, (std::array<uint8_t, 3>{229, 46, 46}));
    EXPECT_EQ(Tone::channelLevelRows().size(), 6u);
    EXPECT_EQ(Tone::channelLevelRows()[1].name, "R White");
}

}  // namespace
