#pragma once

// A roll of small dusty scans opened into the filmstrip, the first one read.

#include <string>
#include <vector>

#include "../Runs/RunFixtures.h"

class StripTest : public RunFixtures::RunTest {
protected:
    std::vector<std::string> roll(int n, const std::string& stem = "f") {
        using namespace RunFixtures;
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(scan(stem + std::to_string(i) + ".png"));
        app->openPaths(out, true);
        EXPECT_TRUE(drainUntil([&] { return app->doc && !app->loadingPath; }));
        return out;
    }
};
