#pragma once

// Small dusty scans on disk and an application object that opens them, detects and repairs
// with the test networks (tests/fixtures/models: the detector reads 0.5 R + 0.375 G + 0.125 B,
// so white specks on dark film are dust and the film itself is not).

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "../Document/DocumentFixtures.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

namespace RunFixtures {

using namespace DocumentFixtures;

struct Speck {
    int x, y, r;
};

inline const std::vector<Speck>& specks() {
    static const std::vector<Speck> s{{20, 16, 2}, {60, 40, 2}, {80, 12, 1}};
    return s;
}

// Dark grainy film of w x h with the white specks of `specks()` (8-bit RGB PNG).
inline void writeDustyScan(const std::filesystem::path& path, uint32_t w = 96, uint32_t h = 64) {
    ImageFixtures::PngSpec spec;
    spec.width = w;
    spec.height = h;
    ImageFixtures::Bytes rows(size_t(w) * h * 3);
    uint32_t seed = 11;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = int((seed >> 16) & 7) - 4;
            int v = 60 + int(x * 40 / w) + grain;
            for (const Speck& s : specks())
                if ((int(x) - s.x) * (int(x) - s.x) + (int(y) - s.y) * (int(y) - s.y) <= s.r * s.r) v = 250;
            for (int c = 0; c < 3; ++c) rows[(size_t(y) * w + x) * 3 + size_t(c)] = uint8_t(std::clamp(v, 0, 255));
        }
    ImageFixtures::writePng(path, spec, rows);
}

// The distance from pixel i of a w-wide picture to the nearest speck's centre.
inline double speckDistance(int64_t i, int64_t w) {
    double best = 1e9;
    for (const Speck& s : specks()) best = std::min(best, std::hypot(double(i % w - s.x), double(i / w - s.y)));
    return best;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        Document::overlayShownByDefault = true;
        dir = TestSupport::suiteHome() / ("runs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        make();
    }
    // A worker that posted its landing may still hold the application: it goes with its test,
    // not during the process's exit.
    void TearDown() override {
        std::weak_ptr<App> gone = app;
        app.reset();
        EXPECT_TRUE(drainUntil([&] { return gone.expired(); })) << "a worker still holds the application";
    }
    // The second look is left out: it lands on its own time and would race the status line.
    std::shared_ptr<App> make(Prefs prefs = {}) {
        prefs.secondPass = false;
        recorder = Recorder{};
        recorder.answer.reset();
        App::Host h = recorder.host();
        h.askRemember = [this](const App::Question& q, const std::string&, std::function<void(int, bool)> reply) {
            recorder.titles.push_back(q.title);
            recorder.messages.push_back(q.message);
            remembered.push_back(std::move(reply));
        };
        h.busyStart = [this](const std::string& row, const std::string& label) { rows.push_back(row + ":" + label); };
        h.busyHide = [this](const std::string& row) { rows.push_back(row + ":hide"); };
        app = App::make(std::move(h), std::move(prefs));
        app->runs.modelFolder = TestSupport::fixture("models");
        return app;
    }
    std::string scan(const std::string& name) {
        const auto path = dir / name;
        writeDustyScan(path);
        return SavedEdits::canonicalPath(path.string());
    }
    // Opens the scans as every command does and runs the window's queue until the read landed.
    bool open(const std::vector<std::string>& paths) {
        app->openPaths(paths, false);
        return drainUntil([this] { return !app->loadingPath; });
    }
    // Runs the window's queue until no job holds the application.
    bool settle() { return drainUntil([this] { return !app->busy && app->detectsBehind == 0; }); }
    // The last question's answer, `button` pressed.
    void answer(int button) {
        ASSERT_FALSE(recorder.pending.empty());
        auto reply = std::move(recorder.pending.back());
        recorder.pending.pop_back();
        reply(button);
    }

    std::filesystem::path dir;
    Recorder recorder;
    std::vector<std::function<void(int, bool)>> remembered;
    std::vector<std::string> rows;
    std::shared_ptr<App> app;
};

}  // namespace RunFixtures
