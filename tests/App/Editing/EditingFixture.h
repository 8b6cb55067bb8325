#pragma once

// The headless application with a document open, driven by pointer events as the canvas sends
// them, with the keys the test holds.

#include "../App/ShellFixture.h"

namespace EditingFixture {

using namespace ShellFixture;

class EditingTest : public ShellTest {
protected:
    // One press, moves through `points` and a release, all picture points at view scale 1.
    void drag(std::vector<std::pair<double, double>> points, bool pen = false, double pressure = 0) {
        ASSERT_FALSE(points.empty());
        App::CanvasPointer e{points[0].first, points[0].second, points[0].first, points[0].second, true, pen, pressure};
        app->pointer(&e, true);
        for (size_t k = 1; k < points.size(); ++k) {
            e.x = e.viewX = points[k].first;
            e.y = e.viewY = points[k].second;
            app->pointer(&e, false);
        }
        app->release(&e);
    }
    void hold(int vk) { shell.held.insert(vk); }
    void letGo(int vk) { shell.held.erase(vk); }
    // Waits for the heal queue to wind down.
    bool healsLand() {
        return drainUntil([&] { return !app->healing; });
    }
    int64_t count(const Document& d, uint8_t userValue) const {
        return std::count(d.user->begin(), d.user->end(), userValue);
    }
};

}  // namespace EditingFixture
