// A clone over a detected speck survives the Repair that follows it.

#include "RunFixtures.h"

using namespace RunFixtures;

TEST_F(RunTest, AClonedSpeckIsLeftAsClonedByRepair) {
    const std::string a = scan("a.png");
    app->openPaths({a}, false);
    ASSERT_TRUE(app->doc);
    app->runDetect(false);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(app->doc->prob);
    Document& d = *app->doc;
    const Speck& s = specks()[1];
    app->cloneSource = std::make_pair(double(s.x - 20), double(s.y));
    app->cloneSoftness = 0;
    app->cloneOpacity = 1;
    app->cloneMatchTone = false;
    app->cloneResolve({{double(s.x), double(s.y), 4}});
    ASSERT_EQ(d.undoStack.size(), 1u);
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
