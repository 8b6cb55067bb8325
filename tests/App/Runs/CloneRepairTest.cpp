// A clone over a detected speck survives the Repair that follows it, whichever thread made
// the Repair's landing.

#include "Platform/Files/SafeFile.h"
#include "RunFixtures.h"

using namespace RunFixtures;

namespace {

// A detected scan, with the second speck cloned over from 20 px to its left.
class CloneRepair : public RunTest {
protected:
    void cloneOverSpeck() {
        ASSERT_TRUE(open({scan("a.png")}));
        ASSERT_TRUE(app->doc);
        app->runDetect(false);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(app->doc->prob);
        const Speck& s = specks()[1];
        app->cloneSource = std::make_pair(double(s.x - 20), double(s.y));
        app->cloneSoftness = 0;
        app->cloneOpacity = 1;
        app->cloneMatchTone = false;
        app->cloneResolve({{double(s.x), double(s.y), 4}});
        ASSERT_EQ(app->doc->undoStack.size(), 1u);
    }
};

}  // namespace

TEST_F(CloneRepair, AClonedSpeckIsLeftAsClonedByRepair) {
    ASSERT_NO_FATAL_FAILURE(cloneOverSpeck());
    Document& d = *app->doc;
    const Speck& s = specks()[1];
    const std::vector<uint8_t> cloned = *d.rgba;
    app->runRepair();
    ASSERT_TRUE(settle());
    ASSERT_EQ(d.undoStack.size(), 2u);
    for (int64_t y = s.y - 3; y <= s.y + 3; ++y)
        for (int64_t x = s.x - 3; x <= s.x + 3; ++x) {
            if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) > 16) continue;
            const size_t o = size_t(4 * (y * d.w + x));
            EXPECT_TRUE(std::equal(cloned.begin() + ptrdiff_t(o), cloned.begin() + ptrdiff_t(o + 3), d.rgba->begin() + ptrdiff_t(o)))
                << x << "," << y;
        }
}

// The worker makes the landing's record, hand work and saved patch; a landing that finds the
// document changed since the start makes them itself. Both give the same picture, record and
// saved repair.
TEST_F(CloneRepair, ARepairLandsTheSameWhicheverThreadMadeItsRecord) {
    ASSERT_NO_FATAL_FAILURE(cloneOverSpeck());
    Document& d = *app->doc;
    const auto saved = [&] {
        SavedEdits::settleEdits(d.path);
        return SafeFile::readAll(SavedEdits::payloadURL(d.path, "repair"), uint64_t(1) << 30);
    };
    struct Landed {
        std::vector<uint8_t> rgba;
        Change record;
        std::optional<std::vector<uint8_t>> file;
    };
    std::vector<Landed> landed;
    for (const bool touchedMeanwhile : {false, true}) {
        app->runRepair();
        if (touchedMeanwhile) (void)d.touch8.edit();  // the same hand work, but written to
        ASSERT_TRUE(settle());
        ASSERT_FALSE(d.undoStack.empty());
        landed.push_back({*d.rgba, d.undoStack.back(), saved()});
        app->undo();
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(landed[0].rgba, landed[1].rgba);
    EXPECT_EQ(landed[0].record, landed[1].record);
    ASSERT_TRUE(landed[0].file);
    EXPECT_EQ(landed[0].file, landed[1].file);
}
