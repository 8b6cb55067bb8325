#pragma once

// The host's side of a round trip, played by the tests: the marker, the Photoshop sidecar and
// the files a host hands over, each test with its own data folder and scans folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "App/App/App.h"
#include "App/Document/DocumentFixtures.h"
#include "App/PictureModel/PortableImage.h"
#include "App/RoundTrip/Handoff.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "support/LogCapture.h"
#include "support/PictureHooks.h"
#include "support/TestSupport.h"

namespace RoundTripFixtures {

namespace fs = std::filesystem;
using DocumentFixtures::entryFor;
using DocumentFixtures::picture;

inline double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The marker as a host plug-in writes it: its time `age` seconds ago, the host line, then one
// line per frame (fields already joined by tabs).
inline void writeMarker(double age, const std::string& hostLine, const std::vector<std::string>& frames,
                        const std::string& eol = "\n") {
    std::string text = std::to_string(now() - age) + eol + hostLine + eol;
    for (const auto& f : frames) text += f + eol;
    TestSupport::writeText(SavedEdits::editsDir() / "handoff", text);
}

inline bool logHas(const TestSupport::LogCapture& log, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class RoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dispatch::drainMain();
        Handoff::resetForTests();
        Export::cancelRoundTripQuiet = false;
        host_ = rec_.host();
        host_.recordHandExport = [this](const std::string& path) {
            std::lock_guard guard(lock_);
            recorded_.push_back(path);
        };
        host_.askRemember = [this](const App::Question& q, const std::string&, std::function<void(int, bool)> reply) {
            rec_.titles.push_back(q.title);
            rec_.messages.push_back(q.message);
            if (rec_.answer) reply(*rec_.answer, remember_);
            else pendingRemember_.push_back(std::move(reply));
        };
        host_.busyStart = [this](const std::string& row, const std::string& label) {
            rec_.calls.push_back("start:" + row + ":" + label);
        };
        host_.busyUpdate = [this](const std::string&, double f, const std::optional<std::string>&) {
            std::lock_guard guard(lock_);
            bar_.push_back(f);
        };
        host_.busyHide = [this](const std::string& row) { rec_.calls.push_back("hide:" + row); };
        host_.exitProcess = [this](int code) { rec_.calls.push_back("exit:" + std::to_string(code)); };
        app_ = App::make(host_, Prefs());
    }
    void TearDown() override {
        EXPECT_TRUE(DocumentFixtures::drainUntil([&] { return !app_->busy; })) << "a job never ended";
        for (const auto& e : app_->filmstrip.strip) SavedEdits::settleEdits(e.path);
        Handoff::resetForTests();
    }

    // A w x h scan: TIFF (16-bit when deep), PNG or JPEG by its extension, in the scans folder.
    std::string scan(const std::string& name, int64_t w = 12, int64_t h = 10, bool deep = false, bool listed = true) {
        const std::string path = (scans_ / name).string();
        fs::create_directories(fs::path(path).parent_path());
        DocumentFixtures::writeScanFile(path, w, h, deep);
        const std::string canon = SavedEdits::canonicalPath(path);
        if (listed) app_->filmstrip.strip.push_back(entryFor(canon));
        return canon;
    }
    // A saved repair setting pixel `index` to `v`.
    static void repair(const std::string& path, int64_t w, int64_t h, int64_t index, uint16_t v, bool deep = false) {
        DocumentFixtures::saveRepair(path, w, h, index, v, deep);
    }
    // Claims the paths as a marker from `host` would.
    std::set<std::string> handOver(const std::vector<std::string>& paths, const std::string& host = "lightroom") {
        std::vector<std::string> lines;
        for (const auto& p : paths) lines.push_back(p);
        writeMarker(1, host, lines);
        return app_->exporter.takeHandOff(paths, std::nullopt);
    }
    bool waitIdle() {
        return DocumentFixtures::drainUntil([&] { return !app_->busy; });
    }

    TestSupport::TempDir data_;
    TestSupport::ScopedEnv dataEnv_{"QUENBY_DATA_DIR", data_.path().string()};
    TestSupport::TempDir scansDir_;
    fs::path scans_ = scansDir_.path();
    TestSupport::LogCapture log_;
    TestSupport::PictureHooksCleared hooks_;
    DocumentFixtures::Recorder rec_;
    App::Host host_;
    std::shared_ptr<App> app_;
    std::mutex lock_;
    std::vector<std::string> recorded_;
    std::vector<double> bar_;
    bool remember_ = false;
    std::vector<std::function<void(int, bool)>> pendingRemember_;
};

}  // namespace RoundTripFixtures
