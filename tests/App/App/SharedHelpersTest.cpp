// What the application's parts share: the filmstrip's de-duplication and the heal's luma blur.

#include <gtest/gtest.h>

#include "ShellFixture.h"

using namespace ShellFixture;

TEST(SharedHelpers, UniqueEntriesKeepTheFirstOfEachPath) {
    StripEntry a1 = entryFor("a"), b = entryFor("b"), a2 = entryFor("a"), c = entryFor("c");
    a1.hasEdits = true;
    const auto kept = Filmstrip::uniqueEntries({a1, b, a2, c});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], a1);
    EXPECT_EQ(kept[1].path, "b");
    EXPECT_EQ(kept[2].path, "c");
}

TEST(SharedHelpers, LumaBlurRepeatsTheEdges) {
    // One row of three: luma 0, 255 (white), 0; alpha is ignored.
    const std::vector<uint8_t> rgba{0, 0, 0, 9, 255, 255, 255, 0, 0, 0, 0, 255};
    const FloatPlane blurred = boxBlurLuma(rgba, 3, 1, 1);
    ASSERT_EQ(blurred.size(), 3u);
    // Rows: (0 + 0 + 255) / 3 at the left edge (the edge pixel counts twice); the columns of one
    // row then repeat the value three times over.
    EXPECT_NEAR(blurred[0], 85.0f, 1e-3);
    EXPECT_NEAR(blurred[1], 85.0f, 1e-3);
    EXPECT_NEAR(blurred[2], 85.0f, 1e-3);
    const std::vector<uint8_t> red{100, 0, 0, 255};
    EXPECT_NEAR(boxBlurLuma(red, 1, 1, 3)[0], 29.9f, 1e-3);
    EXPECT_TRUE(boxBlurLuma(red, 2, 1, 1).empty());  // fewer pixels than the size says
}
