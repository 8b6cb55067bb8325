// Scoring of the evaluation tool: label files and the figures counted from a map.

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "EvalMetrics.h"
#include "support/TestSupport.h"

namespace {

using Eval::Kind;

// A frame of w x h with no damage.
Eval::Labels blank(int64_t w, int64_t h) {
    Eval::Labels l;
    l.width = w;
    l.height = h;
    l.marks.assign(size_t(w * h), 0);
    l.flags.assign(size_t(w * h), 0);
    return l;
}

// A rectangle of one mark (code id * 8 + class), with the damage and near flags.
void putMark(Eval::Labels& l, int x0, int y0, int x1, int y1, int32_t code) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const size_t i = size_t(y * l.width + x);
            l.marks[i] = code;
            l.flags[i] = code == -1 ? Eval::flagDamage | Eval::flagIgnored | Eval::flagNear
                                    : Eval::flagDamage | Eval::flagNear;
        }
    }
}

void mark(std::vector<float>& prob, int64_t w, int x0, int y0, int x1, int y1, float value = 0.9f) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) prob[size_t(y * w + x)] = value;
}

std::vector<uint8_t> labelFile(const Eval::Labels& l) {
    std::vector<uint8_t> bytes = {'Q', 'B', 'E', 'V', 'L', 'A', 'B', '1'};
    auto u32 = [&](uint32_t v) {
        for (int s = 0; s < 32; s += 8) bytes.push_back(uint8_t(v >> s));
    };
    u32(uint32_t(l.width));
    u32(uint32_t(l.height));
    for (int32_t m : l.marks) u32(uint32_t(m));
    bytes.insert(bytes.end(), l.flags.begin(), l.flags.end());
    return bytes;
}

}  // namespace

TEST(EvalLabels, ReadsWhatTheFrameMakerWritesAndRefusesAnythingElse) {
    TestSupport::TempDir dir;
    Eval::Labels l = blank(5, 3);
    putMark(l, 1, 1, 3, 2, 2 * 8 + 2);
    putMark(l, 4, 0, 5, 1, -1);
    auto good = labelFile(l);
    TestSupport::writeFile(dir / "good.labels", good);
    const auto read = Eval::readLabels(dir / "good.labels");
    EXPECT_EQ(read.width, 5);
    EXPECT_EQ(read.height, 3);
    EXPECT_EQ(read.marks, l.marks);
    EXPECT_EQ(read.flags, l.flags);

    auto badMagic = good;
    badMagic[0] = 'X';
    const std::vector<uint8_t> shortBody(good.begin(), good.end() - 1);
    auto zeroWidth = good;
    std::memset(zeroWidth.data() + 8, 0, 4);
    auto badClass = good;
    badClass[16] = 8 + 5;  // class 5 does not exist
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"magic", badMagic, "not a label file"},
        {"short", shortBody, "bytes, not the"},
        {"header", {'Q', 'B'}, "not a label file"},
        {"size", zeroWidth, "out of range"},
        {"class", badClass, "mark code 13"},
    };
    for (const auto& c : cases) {
        TestSupport::writeFile(dir / c.name, c.bytes);
        try {
            Eval::readLabels(dir / c.name);
            ADD_FAILURE() << c.name << " was read";
        } catch (const Eval::Failure& f) {
            EXPECT_NE(std::string(f.description()).find(c.says), std::string::npos) << c.name << ": " << f.description();
        }
    }
    EXPECT_THROW(Eval::readLabels(dir / "missing"), Eval::Failure);
}

TEST(EvalTally, AMarkIsFoundWhenHalfItsPixelsAreMarked) {
    const int64_t w = 40, h = 20;
    Eval::Labels l = blank(w, h);
    putMark(l, 10, 10, 12, 11, 1 * 8 + 1);  // 2 px, under 3 px
    putMark(l, 15, 10, 19, 11, 2 * 8 + 2);  // 4 px, 3-20 px
    putMark(l, 22, 10, 26, 11, 3 * 8 + 3);  // 4 px, over 20 px
    putMark(l, 28, 10, 32, 12, 4 * 8 + 4);  // 8 px, long hair
    std::vector<float> prob(size_t(w * h), 0.0f);
    mark(prob, w, 10, 10, 11, 11);            // 1 of 2: found
    mark(prob, w, 15, 10, 17, 11, 0.5f);      // 2 of 4 at exactly the level: found
    mark(prob, w, 22, 10, 23, 11);            // 1 of 4: missed
    mark(prob, w, 23, 10, 24, 11, 0.4999f);   // below the level
    mark(prob, w, 28, 10, 32, 11);            // 4 of 8: found
    // by category, marks of 3 px and more only; a code the manifest does not name is "?"
    const Eval::MarkCategories categories = {{1 * 8 + 1, "dots"}, {2 * 8 + 2, "dots"}, {4 * 8 + 4, "hair"}};
    Eval::Tally t;
    t.add(Kind::damaged, l, prob, 0.5f, Eval::borderFrame, &categories);
    EXPECT_EQ(t.marks, (std::array<int64_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(t.found, (std::array<int64_t, 4>{1, 1, 0, 1}));
    EXPECT_DOUBLE_EQ(t.markRecallFrom(1), 2.0 / 3.0);
    using Counts = std::map<std::string, std::array<int64_t, 2>>;
    EXPECT_EQ(t.byCategory, (Counts{{"dots", {1, 1}}, {"hair", {1, 1}}, {"?", {1, 0}}}));
    EXPECT_DOUBLE_EQ(t.categoryRecall("?"), 0.0);
    EXPECT_TRUE(std::isnan(t.categoryRecall("lint")));
    EXPECT_EQ(t.truePositive, 1 + 2 + 1 + 4);
    EXPECT_EQ(t.falseNegative, 1 + 2 + 3 + 4);
    EXPECT_EQ(t.falsePositive, 0);
    EXPECT_EQ(t.falseMarks[0], 0);
}

TEST(EvalTally, IgnoredPixelsAndTheClearedFrameAreNotScored) {
    const int64_t w = 30, h = 30;
    Eval::Labels l = blank(w, h);
    putMark(l, 10, 10, 13, 13, -1);       // a particle too faint to find
    putMark(l, 0, 12, 5, 14, 1 * 8 + 2);  // wholly inside the 6-pixel frame
    putMark(l, 3, 20, 9, 21, 2 * 8 + 2);  // half in the frame: scored by its 3 inner pixels
    std::vector<float> prob(size_t(w * h), 0.0f);
    mark(prob, w, 10, 10, 13, 13);  // marking the faint particle costs nothing
    mark(prob, w, 0, 0, 6, 6);      // nor does anything in the frame
    mark(prob, w, 6, 20, 8, 21);    // 2 of the 3 inner pixels
    Eval::Tally t;
    t.add(Kind::damaged, l, prob);
    EXPECT_EQ(t.marks, (std::array<int64_t, 4>{0, 1, 0, 0}));
    EXPECT_EQ(t.found[1], 1);
    EXPECT_EQ(t.truePositive, 2);
    EXPECT_EQ(t.falseNegative, 1);
    EXPECT_EQ(t.falsePositive, 0);
    EXPECT_EQ(t.falseMarks[0], 0);
    EXPECT_DOUBLE_EQ(t.megapixels[0], 18.0 * 18.0 / 1e6);
}

TEST(EvalTally, FalseMarksAreFourConnectedGroups) {
    const int64_t w = 40, h = 40;
    Eval::Labels damaged = blank(w, h);
    putMark(damaged, 20, 20, 22, 22, 1 * 8 + 1);
    damaged.flags[size_t(20 * w + 22)] = Eval::flagNear;  // beside the damage
    std::vector<float> prob(size_t(w * h), 0.0f);
    mark(prob, w, 10, 10, 11, 11);
    mark(prob, w, 11, 11, 12, 12);  // touches the first only at a corner: a second group
    mark(prob, w, 15, 10, 18, 11);  // a third group
    mark(prob, w, 22, 20, 23, 21);  // next to the damage: not false
    Eval::Tally t;
    t.add(Kind::damaged, damaged, prob);
    EXPECT_EQ(t.falseMarks[0], 3);
    EXPECT_EQ(t.falsePositive, 6);

    t.add(Kind::clean, blank(w, h), prob);  // every group counts on a frame without damage
    t.add(Kind::clean, blank(w, h), std::vector<float>(size_t(w * h), 0.2f));
    EXPECT_EQ(t.frames[1], 2);
    EXPECT_EQ(t.falseMarks[1], 4);
    EXPECT_DOUBLE_EQ(t.falsePerMegapixel(Kind::clean), 4 / (2 * 28.0 * 28.0 / 1e6));
    EXPECT_TRUE(std::isnan(t.falsePerMegapixel(Kind::thin)));

    EXPECT_THROW(t.add(Kind::clean, blank(w, h), std::vector<float>(10)), Eval::Failure);
}
