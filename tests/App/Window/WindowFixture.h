#pragma once

// The real main window, launched in this process on the offscreen platform: a temporary data
// folder (the suite's), its own single-instance folder, no network, and a quit that ends
// nothing. Scans are made in code.

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "../SettleSaves.h"

#include <QApplication>
#include <QImage>

#include "App/Canvas/PictureCanvas.h"
#include "App/Window/MainWindow.h"
#include "support/ImageFixtures.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"

namespace WindowFixture {

using namespace ImageFixtures;

inline const std::filesystem::path& pictures() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::path(QUENBY_BIN_DIR).parent_path() / "shell";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// A scan that looks like film: a soft sky over darker ground, grain, and a few dust specks.
inline void writeScan(const std::filesystem::path& path, uint32_t w, uint32_t h, bool reddish = false) {
    PngSpec spec;
    spec.width = w;
    spec.height = h;
    Bytes rows(size_t(w) * h * 3);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double grain = double((seed >> 16) & 0xFF) / 255.0 * 10 - 5;
            const double fy = double(y) / h, fx = double(x) / w;
            const double horizon = 0.62 + 0.05 * std::sin(fx * 6.0);
            double r, g, b;
            if (fy < horizon) {
                r = 150 + 70 * fy;
                g = 175 + 50 * fy;
                b = 215 - 20 * fy;
            } else {
                const double t = (fy - horizon) / (1 - horizon);
                r = 96 - 40 * t + 18 * std::sin(fx * 40);
                g = 104 - 42 * t;
                b = 70 - 30 * t;
            }
            if (reddish) {
                r = 200;
                g = 40;
                b = 40;
            }
            const size_t i = (size_t(y) * w + x) * 3;
            rows[i] = uint8_t(std::clamp(r + grain, 0.0, 255.0));
            rows[i + 1] = uint8_t(std::clamp(g + grain, 0.0, 255.0));
            rows[i + 2] = uint8_t(std::clamp(b + grain, 0.0, 255.0));
        }
    }
    for (int k = 0; k < 12; ++k) {
        const uint32_t cx = (w * uint32_t(3 + 7 * k)) / 90 % w, cy = (h * uint32_t(5 + 11 * k)) / 130 % h;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int64_t x = int64_t(cx) + dx, y = int64_t(cy) + dy;
                if (x < 0 || y < 0 || x >= int64_t(w) || y >= int64_t(h) || dx * dx + dy * dy > 5) continue;
                const size_t i = (size_t(y) * w + size_t(x)) * 3;
                rows[i] = rows[i + 1] = rows[i + 2] = 20;
            }
    }
    writePng(path, spec, rows);
}

class Launched : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::qtApp();
        dataDir_ = TestSupport::suiteHome() / "data" / "Quenby";
        std::filesystem::create_directories(dataDir_);
        // The tests of one process share the data folder: an earlier test's session (or the
        // stored ones the session browser offers) would come back at this test's launch, which a
        // test run alone never sees.
        std::error_code ec;
        for (const char* name : {"session.json", "session.json.bak", "sessions", "saved"})
            std::filesystem::remove_all(dataDir_ / name, ec);
    }
    void TearDown() override {
        // The models warm on a worker from the launch on; the process must not end under it.
        if (window && window->app) {
            EXPECT_TRUE(TestSupport::pumpUntil([&] { return !window->app->runs.modelsWarming; }, std::chrono::seconds(60)))
                << "the models were still warming";
        }
        window.reset();
        TestSupport::pump();
    }

    // Launches with `arguments` (the program is added first); with `accepted` the terms were
    // accepted before. `before` sees the window before its launch sequence runs.
    MainWindow& launch(std::vector<std::string> arguments = {}, bool accepted = true, Prefs prefs = {},
                       const std::function<void(MainWindow&)>& before = {}) {
        if (accepted) prefs.acceptedTermsVersion = App::acceptanceKey();
        // The first-run tour would open the sample over every test's window.
        if (!firstRun) prefs.hasSeenWelcome = true;
        prefs.save();
        arguments.insert(arguments.begin(), "quenby");
        window = std::make_unique<MainWindow>(arguments);
        window->app->host.exitProcess = [this](int) { ++exits; };
        if (before) before(*window);
        EXPECT_FALSE(window->onLaunched().has_value());
        window->window->setWindowState(Qt::WindowNoState);
        window->window->resize(1440, 900);
        TestSupport::pump();
        return *window;
    }

    // Waits for the open document and its tiles.
    bool waitForScan(const std::string& name) {
        const bool ok = TestSupport::pumpUntil([&] {
            auto& a = *window->app;
            return a.doc && std::filesystem::path(a.doc->path).filename() == name && !a.loadingPath &&
                   window->canvas && window->canvas->tilesShown() > 0;
        });
        if (!ok) {  // what stood in the way, for the failure's reader
            auto& a = *window->app;
            ADD_FAILURE() << name << " not shown in time: open " << (a.doc ? a.doc->path : "nothing") << ", "
                          << (a.loadingPath ? "still reading" : "no read") << ", "
                          << (window->canvas ? window->canvas->tilesShown() : 0) << " tile(s), status \"" << a.statusSaid
                          << "\"";
        }
        return ok;
    }

    // The shown button of the sheet that is up, by its label; null when there is none.
    UI::Button* sheetButton(const std::string& name) const {
        UI::Grid* layer = window->sheets->sheetOpen() ? window->sheets->sheetLayer() : nullptr;
        if (!layer) return nullptr;
        for (QWidget* child : layer->asWidget()->findChildren<QWidget*>())
            if (auto* b = dynamic_cast<UI::Button*>(UI::Element::of(child));
                b && child->isVisible() && child->accessibleName().toStdString() == name)
                return b;
        return nullptr;
    }

    std::filesystem::path grab(const std::string& name) {
        TestSupport::pump();
        const QImage image = window->window->grab().toImage();
        const auto file = pictures() / (name + ".png");
        image.save(QString::fromStdString(file.string()));
        return file;
    }

    std::filesystem::path dataDir_;
    bool firstRun = false;  // launch as on a first run, when the tour starts by itself
    std::unique_ptr<MainWindow> window;
    int exits = 0;
    TestSupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", std::nullopt};
    TestSupport::ScopedEnv host_{"QUENBY_DOWNLOAD_HOST", "http://127.0.0.1:1"};
};

}  // namespace WindowFixture
