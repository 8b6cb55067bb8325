// The Storage tab's accounting of saved-edit files on a temporary data folder: which keys are
// cached detections, what counts as saved repairs, the pruning to a budget, and Forget All.

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "App/App/App.h"
#include "App/Settings/Settings.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A data folder of its own for each test.
class SavedEdits : public ::testing::Test {
protected:
    void put(const std::string& name, size_t bytes, double daysOld = 3, const std::string& text = {}) {
        TestSupport::writeText(dir_ / name, text.empty() ? std::string(bytes, 'x') : text);
        const auto when = std::chrono::file_clock::now() - std::chrono::seconds(int64_t(daysOld * 86400));
        fs::last_write_time(dir_ / name, when);
    }
    bool has(const std::string& name) const { return fs::exists(dir_ / name); }
    std::set<std::string> cachedKeys() const {
        std::set<std::string> keys;
        for (const auto& item : Settings::detectionOnlyKeys()) keys.insert(item.key);
        return keys;
    }

    TestSupport::TempDir dir_;
    TestSupport::ScopedEnv data_{"QUENBY_DATA_DIR", dir_.path().string()};
};

const std::string a = "aaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbb", c = "cccccccccccccccc", d = "dddddddddddddddd",
                  e = "eeeeeeeeeeeeeeee", f = "ffffffffffffffff";

TEST_F(SavedEdits, WhatIsACachedDetectionAndWhatASavedRepair) {
    put(a + ".prob", 100);
    put(a + ".model", 10);
    put(a + ".quiet", 5);
    put(b + ".prob", 100);  // with the user's marks: theirs, not the cache's
    put(b + ".seen", 7);
    put(c + ".prob", 100);  // a skipped mark answered by hand
    put(c + ".vetoed", 0, 3, R"({"w":4,"h":4,"marks":[{"box":[0,0,1,1],"px":[0],"sc":[9],"confirmed":true}]})");
    put(d + ".prob", 100);  // a verdict file that cannot be read keeps it in the cache
    fs::create_directory(dir_ / (d + ".vetoed"));
    put(e + ".repair", 1000);
    put(e + ".mask", 50);
    put(e + ".vetoed", 20);  // not a saved-edit kind
    // Names the accounting ignores.
    put("aaaaaaaaaaaaaaa.prob", 9000);
    put("aaaaaaaaaaaaaaaaa.prob", 9000);
    put(f + ".prob.old", 9000);
    put("prefs.json", 9000);

    EXPECT_EQ(cachedKeys(), (std::set<std::string>{a, d}));
    const Settings::Tally cached = Settings::cachedDetections();
    EXPECT_EQ(cached.count, 2);
    EXPECT_EQ(cached.bytes, 115 + 100);
    const Settings::Tally saved = Settings::savedRepairs();
    EXPECT_EQ(saved.count, 1);                 // b's "seen" and c's map add bytes, no image
    EXPECT_EQ(saved.bytes, 107 + 100 + 1050);  // b, c, e

    const auto categories = Settings::dataCategories(dir_.path());
    ASSERT_EQ(categories.size(), 5u);
    EXPECT_EQ(categories[0].label, "Saved repairs");
    EXPECT_EQ(categories[0].files, 12);  // every 16-character key with one kind, the folder too
    EXPECT_EQ(Settings::categorySize(categories[2].files, categories[2].bytes), "1 file \u00B7 9 kB");
    EXPECT_EQ(Settings::categorySize(categories[4].files, categories[4].bytes), "nothing yet");
}

TEST_F(SavedEdits, PruningDropsTheOldestUntilTheCacheFits) {
    put(a + ".prob", 400, 10);
    put(a + ".vetoed", 100, 10);
    put(b + ".prob", 500, 8);   // spared: in view
    put(c + ".prob", 500, 6);
    put(d + ".prob", 500, 4);
    put(e + ".prob", 500, 0.2);  // detected within the day
    put(f + ".mask", 100, 30);   // the user's work is never the cache's

    TestSupport::LogCapture log;
    Settings::capDetections(1600, {b});
    EXPECT_FALSE(has(a + ".prob"));
    EXPECT_FALSE(has(a + ".vetoed"));
    EXPECT_TRUE(has(b + ".prob"));
    EXPECT_FALSE(has(c + ".prob"));
    EXPECT_TRUE(has(d + ".prob"));
    EXPECT_TRUE(has(e + ".prob"));
    EXPECT_TRUE(has(f + ".mask"));
    EXPECT_EQ(log.lines().back(), "storage: detections over 0 GB\u2014dropped the oldest 2, 2 kB kept");

    // Over budget with nothing old enough to drop: a line saying so, nothing deleted.
    Settings::capDetections(100, {b});
    EXPECT_EQ(log.lines().back(), "storage: detections over 0 GB\u2014dropped the oldest 1, 1 kB kept");
    Settings::capDetections(100, {b});
    EXPECT_EQ(log.lines().back(), "storage: detections over 0 GB\u2014dropped the oldest 0, 1 kB kept");
    EXPECT_TRUE(has(e + ".prob"));
    // Within budget: nothing logged.
    const size_t lines = log.lines().size();
    Settings::capDetections(int64_t(12) * Settings::recordHalfBytes, {});
    EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(SavedEdits, ForgetAllAsksThenDeletesEverySavedEdit) {
    put(a + ".prob", 10);
    put(a + ".vetoed", 10);
    put(e + ".repair", 10);
    put(e + ".mask", 10);
    put(e + ".auto", 10);
    put("aaaaaaaaaaaaaaa.mask", 10);

    std::vector<App::Question> asked;
    std::function<void(int)> answer;
    App::Host host;
    host.ask = [&](const App::Question& q, std::function<void(int)> then) {
        asked.push_back(q);
        answer = std::move(then);
    };
    host.post = [](Dispatch::Block block) { block(); };
    auto app = App::make(host);
    StripEntry entry;
    entry.path = "/scans/one.tif";
    entry.hasDetection = entry.hasEdits = true;
    app->filmstrip.strip.push_back(entry);

    app->busy = true;
    app->settings.forgetAllSavedRepairs();
    EXPECT_EQ(app->statusSaid, "Finish or cancel the running operation first.");
    EXPECT_TRUE(asked.empty());
    app->busy = false;

    int done = 0;
    app->settings.forgetAllSavedRepairs([&] { ++done; });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Forget all saved repairs?");
    EXPECT_EQ(asked[0].message,
              "The repairs and marks kept for 1 image are deleted. The image files are not touched. This cannot be undone.");
    EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Forget Repairs", "Cancel"}));
    answer(1);
    EXPECT_TRUE(has(e + ".repair"));
    EXPECT_EQ(done, 0);

    app->settings.forgetAllSavedRepairs([&] { ++done; });
    answer(0);
    EXPECT_EQ(done, 1);
    for (const std::string& gone : {a + ".prob", e + ".repair", e + ".mask"}) EXPECT_FALSE(has(gone)) << gone;
    for (const std::string& kept : {a + ".vetoed", e + ".auto", std::string("aaaaaaaaaaaaaaa.mask")})
        EXPECT_TRUE(has(kept)) << kept;
    EXPECT_FALSE(app->filmstrip.strip[0].hasDetection);
    EXPECT_FALSE(app->filmstrip.strip[0].hasEdits);
    EXPECT_EQ(app->statusSaid, "Saved repairs forgotten. The image on screen keeps what it shows until you leave it.");
}

}  // namespace
