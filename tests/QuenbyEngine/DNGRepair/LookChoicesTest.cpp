#include <gtest/gtest.h>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/TestSupport.h"

namespace {

using Orientations = std::vector<int64_t>;

TEST(LookChoices, CameraRawSettingsAndUpright) {
    EXPECT_TRUE(DNGRepair::hasCameraRawSettings("<rdf crs:HasSettings=\"True\"/>"));
    EXPECT_TRUE(DNGRepair::hasCameraRawSettings("<crs:HasSettings>True</crs:HasSettings>"));
    EXPECT_FALSE(DNGRepair::hasCameraRawSettings("crs:HasSettings=\"true\""));
    EXPECT_TRUE(DNGRepair::usesUpright("crs:PerspectiveUpright=\"2\""));
    EXPECT_FALSE(DNGRepair::usesUpright("crs:PerspectiveUpright=\"0\""));
    EXPECT_FALSE(DNGRepair::usesUpright(""));
}

TEST(LookChoices, RenderOrientationsFollowTheRendersAspect) {
    // A landscape box and a portrait render: the quarter turns are tried after the file's own.
    EXPECT_EQ(DNGRepair::mapOrientations(1, 6000, 4000, 2000, 3000), (Orientations{1, 6, 8}));
    EXPECT_EQ(DNGRepair::mapOrientations(1, 6000, 4000, 3000, 2000), (Orientations{1}));
    // A file turned a quarter already expects a portrait render; a landscape one tries 1 and 3.
    EXPECT_EQ(DNGRepair::mapOrientations(6, 6000, 4000, 2000, 3000), (Orientations{6}));
    EXPECT_EQ(DNGRepair::mapOrientations(6, 6000, 4000, 3000, 2000), (Orientations{6, 1, 3}));
}

TEST(LookChoices, BoxOrientationsAndTheSwitch) {
    // Orientation 6 with a preview of the box's own (unturned) aspect reads it unrotated first.
    EXPECT_EQ(DNGRepair::boxOrientations(6, 1500, 1000, 6000, 4000, DNGRepair::lookParams()), (Orientations{1, 6}));
    EXPECT_EQ(DNGRepair::boxOrientations(6, 1000, 1500, 6000, 4000, DNGRepair::lookParams()), (Orientations{6, 1}));
    EXPECT_EQ(DNGRepair::boxOrientations(3, 1000, 1500, 6000, 4000, DNGRepair::lookParams()), (Orientations{3}));
    {
        TestSupport::ScopedEnv forced("QUENBY_LOOK_ORIENT", "3");
        EXPECT_EQ(DNGRepair::boxOrientations(6, 1500, 1000, 6000, 4000, DNGRepair::lookParams()), (Orientations{3}));
    }
    TestSupport::ScopedEnv word("QUENBY_LOOK_ORIENT", "three");
    EXPECT_EQ(DNGRepair::boxOrientations(6, 1500, 1000, 6000, 4000, DNGRepair::lookParams()), (Orientations{1, 6}));
}

}  // namespace
