/*
 * Checks that a tuning line is logged when a family's text differs from the last one logged for
 * that family.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "QuenbyEngine/Base/Tuning.h"
#include "support/LogCapture.h"

namespace {

int64_t linesOf(const TestSupport::LogCapture& log, const std::string& line) {
    const auto lines = log.lines();
    return std::count(lines.begin(), lines.end(), line);
}

TEST(Tuning, AFamilysSetIsLoggedOnceAndAgainWhenItChanges) {
    TestSupport::LogCapture log;
    Tuning::logResolved("test family", "gate 4");
    Tuning::logResolved("test family", "gate 4");
    Tuning::logResolved("other test family", "gate 4");
    Tuning::logResolved("test family", "gate 5");
    // Going back to an earlier text counts as a change, hence two lines for gate 4; the other
    // family is tracked separately.
    Tuning::logResolved("test family", "gate 4");
    EXPECT_EQ(linesOf(log, "tuning: test family: gate 4"), 2);
    EXPECT_EQ(linesOf(log, "tuning: test family: gate 5"), 1);
    EXPECT_EQ(linesOf(log, "tuning: other test family: gate 4"), 1);
}

}  // namespace
