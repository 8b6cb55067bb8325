#pragma once

// Saves still queued when a test program's last test ends (the session is written behind an
// open, a scan's edits behind a landing) run before the program leaves main: a save running while
// the process exits finds the statics it uses gone.

#include <chrono>

#include <gtest/gtest.h>

#include "App/App/App.h"

namespace AppTests {

class SettleSaves : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_TRUE(SavedEdits::settleAllEdits(std::chrono::seconds(10))); }
};

inline ::testing::Environment* const settleSaves = ::testing::AddGlobalTestEnvironment(new SettleSaves);

}  // namespace AppTests
