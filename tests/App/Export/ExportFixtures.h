#pragma once

// Scans on disk, saved repairs and an application object for the export and overwrite tests,
// each test with its own data folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "App/App/App.h"
#include "App/Document/DocumentFixtures.h"
#include "App/PictureModel/PortableImage.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

namespace ExportFixtures {

namespace fs = std::filesystem;
using DocumentFixtures::entryFor;
using DocumentFixtures::picture;
using DocumentFixtures::Recorder;

// The names in a folder, temporaries of ours included, sorted.
inline std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dispatch::drainMain();
        fs::create_directories(out_.path());
        host_ = rec_.host();
        host_.recordHandExport = [this](const std::string& path) {
            std::lock_guard guard(lock_);
            recorded_.push_back(path);
        };
        host_.busyStart = [this](const std::string& row, const std::string& label) { rec_.calls.push_back("start:" + row + ":" + label); };
        host_.busyHide = [this](const std::string& row) { rec_.calls.push_back("hide:" + row); };
        host_.showExportDialog = [this] { rec_.calls.push_back("dialog"); };
        Prefs prefs;
        prefs.exportFolder = out_.path().string();
        app_ = App::make(host_, prefs);
    }
    void TearDown() override {
        Dispatch::drainMain();
        for (const auto& e : app_->filmstrip.strip) SavedEdits::settleEdits(e.path);
    }

    // A w x h scan file: TIFF (16-bit when deep), PNG or JPEG by its extension; listed in the strip.
    std::string scan(const std::string& name, int64_t w = 12, int64_t h = 10, bool deep = false) {
        const std::string path = (scans_ / name).string();
        fs::create_directories(fs::path(path).parent_path());
        DocumentFixtures::writeScanFile(path, w, h, deep);
        app_->filmstrip.strip.push_back(entryFor(path));
        return path;
    }
    // A saved repair setting pixel `index` to `v` (16-bit entries when deep).
    static void repair(const std::string& path, int64_t w, int64_t h, int64_t index, uint16_t v, bool deep = false) {
        DocumentFixtures::saveRepair(path, w, h, index, v, deep);
    }

    // Runs the export of `paths` to its end.
    void exportAll(const std::vector<std::string>& paths) {
        app_->exporter.runExport(paths);
        ASSERT_TRUE(DocumentFixtures::drainUntil([&] { return !app_->busy; }));
    }
    void overwriteAll(const std::vector<std::string>& paths) {
        app_->exporter.overwriteInPlace(paths, [this](const std::vector<std::string>& replaced) { replaced_ = replaced; });
        ASSERT_TRUE(DocumentFixtures::drainUntil([&] { return !app_->busy; }));
    }

    TestSupport::TempDir data_;
    TestSupport::ScopedEnv dataDir_{"QUENBY_DATA_DIR", data_.path().string()};
    TestSupport::TempDir scans_;
    TestSupport::TempDir outRoot_;
    TestSupport::TempDir& out_ = outRoot_;
    Recorder rec_;
    App::Host host_;
    std::shared_ptr<App> app_;
    std::mutex lock_;
    std::vector<std::string> recorded_;
    std::optional<std::vector<std::string>> replaced_;
};

}  // namespace ExportFixtures
