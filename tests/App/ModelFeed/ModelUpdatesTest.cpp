// The model-update checks as the application drives them, headless: the silent check at launch,
// the check on request with its question and progress, and the notices of the model list.

#include <algorithm>
#include <chrono>
#include <thread>

#include "App/ModelFeed/ModelUpdates.h"
#include "FeedFixture.h"
#include "Platform/Defaults/Defaults.h"
#include "support/LogCapture.h"

using namespace FeedFixture;
using namespace std::chrono_literals;

namespace {

// Runs the main queue until `done` holds; false after 20 seconds.
template <typename Done>
bool drainUntil(Done done) {
    // The steady clock keeps the limit at 20 seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Work posted to the main queue runs only while this loop drains it, on the test's own thread.
    // The condition is tested first, so one that already holds returns without running anything.
    while (!done()) {
        Dispatch::drainMain();
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Compares whole lines; a line that merely contains the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The window as the checks see it.
struct Window {
    struct Question {
        std::string title, text;
        std::vector<std::string> buttons;
        std::function<void(int)> then;
    };
    std::vector<std::string> said;
    std::vector<Question> questions;
    std::vector<std::string> reports;
    int dropped = 0;
    bool sheetOpen = false;

    // The callbacks hold a pointer to this object, so it must stay in place for as long as the
    // checks may call them. `sheetOpen` is read at each call, so a test can flip it between
    // checks. The tour and busy answers are fixed at false, which leaves the sheet as the only one
    // of the three that can hold a notice back.
    ModelUpdates::Host host() {
        ModelUpdates::Host h;
        h.dropModels = [this] { ++dropped; };
        h.say = [this](const std::string& text) { said.push_back(text); };
        h.ask = [this](const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                       std::function<void(int)> then) { questions.push_back({title, text, buttons, std::move(then)}); };
        h.sheetOpen = [this] { return sheetOpen; };
        h.tourRunning = [] { return false; };
        h.busy = [] { return false; };
        return h;
    }
    std::function<void(const std::string&)> report() {
        return [this](const std::string& line) { reports.push_back(line); };
    }
};

class ModelUpdateChecks : public FeedTest {
protected:
    // The base set-up comes first because the controller is built from the feed that `maker`
    // supplies.
    void SetUp() override {
        FeedTest::SetUp();
        controller = ModelUpdates::Controller::make(window.host(), {maker.feed(), "1.0.35", &store});
    }
    // Returns the published entry so that a test can alter a copy and publish another list over
    // this one.
    json publishUpdate() {
        json entry = maker.publishModel("2.0", updateBytes());
        maker.publishList(list(entry));
        return entry;
    }
    static json list(const json& entry) { return json{{"current", entry["version"]}, {"history", {entry}}}; }

    // The order of these members matters. The store's file lies in `config`, and the controller is
    // given the store's address and callbacks into `window`. Members are destroyed in reverse
    // order, so the controller's reference is released while everything it uses still exists.
    TestSupport::TempDir config;
    Defaults store{config / "defaults.json"};
    Window window;
    std::shared_ptr<ModelUpdates::Controller> controller;
};

}  // namespace

TEST_F(ModelUpdateChecks, TheSilentCheckInstallsANewModel) {
    publishUpdate();
    TestSupport::LogCapture log;
    controller->checkModelUpdatesSilently();
    // The check returns before its work is done, and the outcome arrives through the main queue.
    ASSERT_TRUE(drainUntil([&] { return !window.said.empty(); }));
    EXPECT_EQ(window.said, std::vector<std::string>{"Installed new detection model 2.0."});
    EXPECT_EQ(window.dropped, 1);
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(ModelFeed::installed()->version, "2.0");
    EXPECT_TRUE(contains(log.lines(), "model update: 2.0 available, installing"));
    EXPECT_TRUE(contains(log.lines(), "model update: installed 2.0"));
}

TEST_F(ModelUpdateChecks, TheSilentCheckOnlyLogsWhatItDidNotDo) {
    json entry = publishUpdate();
    // This entry carries the hash of the shipped detector, and the check answers "up to date" for
    // it.
    json shipped = {{"version", "1.0"}, {"onnx_file", "DustDetector.onnx"}, {"onnx_sha256", shippedHash()}};
    // The list itself stays readable and offers version 2.0; only the downloaded file fails,
    // because its hash is not the one listed.
    json badHash = entry;
    badHash["onnx_sha256"] = std::string(64, '0');
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    } cases[] = {
        {"failed here before", [] { ModelFeed::reject("2.0"); },
         "model update: 2.0 failed to load here before; not installed silently"},
        {"check failed", [&] { maker.server.on("/model/manifest.json", reply(500)); },
         "model update: check failed\u2014the server returned 500"},
        {"up to date", [&] { maker.publishList(json{{"current", "1.0"}, {"history", {shipped}}}); },
         "model update: up to date (1.0)"},
        {"install failed", [&] { maker.publishList(list(badHash)); },
         "model update: install failed\u2014the downloaded model did not match its signed hash\u2014not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This also clears the rejection left by the first case. Without it the last case would
        // stop at "failed to load here before" and never reach the download.
        fs::remove_all(Paths::dataDir());
        // Publishing comes before `arrange`, which then changes one thing. It also puts a readable
        // list back after the case that made the server answer 500.
        publishUpdate();
        c.arrange();
        // A new capture for each round, so a line logged by an earlier case cannot satisfy the
        // wait.
        TestSupport::LogCapture log;
        controller->checkModelUpdatesSilently();
        EXPECT_TRUE(drainUntil([&] { return contains(log.lines(), c.line); }));
        EXPECT_FALSE(ModelFeed::installed());
    }
    // These are not cleared between the cases, so they show that none of the four spoke to the
    // user or dropped the models.
    EXPECT_TRUE(window.said.empty());
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(window.dropped, 0);
}

TEST_F(ModelUpdateChecks, TheCheckOnRequestAsksThenInstallsWithProgress) {
    publishUpdate();
    // A version that failed here before is offered again on request.
    ModelFeed::reject("2.0");
    controller->checkModelUpdatesNow(window.report());
    // The first report comes from within the call itself, before the main queue has run.
    EXPECT_EQ(window.reports, std::vector<std::string>{"Checking for updates\u2026"});
    ASSERT_TRUE(drainUntil([&] { return !window.questions.empty(); }));
    // The exact list shows that no download starts before the question is answered.
    EXPECT_EQ(window.reports, (std::vector<std::string>{"Checking for updates\u2026", ""}));
    const auto& question = window.questions[0];
    EXPECT_EQ(question.title, "A new detection model is available.");
    // The test network is far smaller than a megabyte, so its size is shown as 0 MB.
    EXPECT_EQ(question.text, "Version 2.0 \u00b7 0 MB. Currently using: as shipped with this build.");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Download & Install", "Not Now"}));

    // The argument is an index into the buttons: 0 is "Download & Install", 1 is "Not Now".
    question.then(0);
    ASSERT_TRUE(drainUntil([&] { return !window.said.empty(); }));
    EXPECT_EQ(window.said, std::vector<std::string>{"Installed detection model 2.0."});
    EXPECT_EQ(window.dropped, 1);
    // Two reports from the check, one at the start of the download, at least one of progress and
    // the closing one make five. Stopping here also keeps the fixed index below within range.
    ASSERT_GE(window.reports.size(), 5u);
    EXPECT_EQ(window.reports[2], "Downloading model\u2026");
    // Covers the reports between the start of the download and the closing one. With exactly five
    // reports that is index 3 alone.
    for (size_t i = 3; i + 1 < window.reports.size(); ++i)
        EXPECT_EQ(window.reports[i].rfind("Downloading model\u2026 ", 0), 0u) << window.reports[i];
    EXPECT_EQ(window.reports.back(), "Installed detection model 2.0");
    EXPECT_EQ(ModelFeed::installed()->version, "2.0");
}

TEST_F(ModelUpdateChecks, TheCheckOnRequestReportsEveryOutcome) {
    json entry = publishUpdate();
    json unsized = entry;
    unsized.erase("onnx_size");
    // Built from the entry without a size, because the number of progress reports is not fixed and
    // this test compares the whole list.
    json badHash = unsized;
    badHash["onnx_sha256"] = std::string(64, '0');
    json shipped = {{"version", "1.0"}, {"onnx_file", "DustDetector.onnx"}, {"onnx_sha256", shippedHash()}};
    const std::string mismatch = "the downloaded model did not match its signed hash\u2014not installed";
    const struct {
        const char* name;
        std::function<void()> arrange;
        int button;  // -1: no question
        std::vector<std::string> reports;
    } cases[] = {
        {"up to date", [&] { maker.publishList(json{{"current", "1.0"}, {"history", {shipped}}}); }, -1,
         {"Checking for updates\u2026", "Up to date (1.0)."}},
        {"check failed", [&] { maker.server.on("/model/manifest.json", reply(500)); }, -1,
         {"Checking for updates\u2026", "Could not check: the server returned 500."}},
        {"not now", [] {}, 1, {"Checking for updates\u2026", ""}},
        // Without a size: no progress reports.
        {"install failed", [&] { maker.publishList(list(badHash)); }, 0,
         {"Checking for updates\u2026", "", "Downloading model\u2026", "Not installed: " + mismatch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Paths::dataDir());
        publishUpdate();
        c.arrange();
        window.reports.clear();
        window.questions.clear();
        controller->checkModelUpdatesNow(window.report());
        // Each case gives at least two reports, so this wait suits them all. The question is
        // waited for separately, as it may come after the second report.
        ASSERT_TRUE(drainUntil([&] { return window.reports.size() >= 2; }));
        if (c.button >= 0) {
            ASSERT_TRUE(drainUntil([&] { return !window.questions.empty(); }));
            window.questions[0].then(c.button);
            // After "Not Now" no further report is due, so only the install case has something
            // more to wait for.
            if (c.button == 0) {
                ASSERT_TRUE(drainUntil([&] { return window.reports.size() >= c.reports.size(); }));
            }
        }
        // The waits above end as soon as enough reports are in, so one too many would go unseen.
        // These 20 rounds of 5 ms give it at least 100 ms to arrive before the lists are compared.
        for (int i = 0; i < 20; ++i) {
            Dispatch::drainMain();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(window.reports, c.reports);
        EXPECT_FALSE(ModelFeed::installed());
    }
    // An entry without a size is offered without one.
    fs::remove_all(Paths::dataDir());
    // The question quotes the version in use, so the bundled version is cleared for the text to
    // read "as shipped with this build".
    ModelFeed::setBundledVersion(std::nullopt);
    maker.publishList(list(unsized));
    window.questions.clear();
    controller->checkModelUpdatesNow(window.report());
    ASSERT_TRUE(drainUntil([&] { return !window.questions.empty(); }));
    EXPECT_EQ(window.questions[0].text, "Version 2.0. Currently using: as shipped with this build.");
    // Over all the cases, failures went to the report callback and not to `say`. The last question
    // is left unanswered, so nothing is installed by it either.
    EXPECT_TRUE(window.said.empty());
    EXPECT_EQ(window.dropped, 0);
}

TEST_F(ModelUpdateChecks, ANoticeShowsOncePerUserWhenNothingElseIsUp) {
    json entry = maker.publishModel("2.0", updateBytes());
    json manifest = list(entry);
    manifest["current"] = "none";  // the list fails to read; its notice still counts
    manifest["notice"] = {{"id", "spring"}, {"text", "New models every month."}};
    maker.publishList(manifest);

    // A sheet is up: not shown, not recorded, so a later launch shows it.
    window.sheetOpen = true;
    TestSupport::LogCapture log;
    controller->checkModelUpdatesSilently();
    ASSERT_TRUE(drainUntil([&] { return contains(log.lines(), "model update: check failed\u2014the model list could not be read"); }));
    // The log line only shows that the check has failed; a notice could still be waiting in the
    // queue, so it is drained further before its absence is tested.
    for (int i = 0; i < 20; ++i) Dispatch::drainMain();
    EXPECT_TRUE(window.questions.empty());
    EXPECT_FALSE(store.holds("feedNoticesShown"));

    window.sheetOpen = false;
    controller->checkModelUpdatesSilently();
    ASSERT_TRUE(drainUntil([&] { return !window.questions.empty(); }));
    EXPECT_EQ(window.questions[0].title, "A note from Quenby");
    EXPECT_EQ(window.questions[0].text, "New models every month.");
    EXPECT_EQ(window.questions[0].buttons, std::vector<std::string>{"OK"});
    // What is recorded is the notice's id, not its text.
    EXPECT_EQ(store.stringArray("feedNoticesShown"), std::vector<std::string>{"spring"});
    EXPECT_TRUE(contains(log.lines(), "notice: showing spring"));

    // Shown once: neither the next check nor a direct call shows it again.
    controller->checkModelUpdatesSilently();
    FeedNotice notice{"spring", "New models every month.", {}, {}, {}};
    controller->showFeedNotice(notice);
    // Absence can only be shown by waiting, here for at least 200 ms. The questions are not
    // cleared first, so the count must still be the one from before.
    for (int i = 0; i < 40; ++i) {
        Dispatch::drainMain();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(window.questions.size(), 1u);
}

TEST(FeedNotices, WhenANoticeApplies) {
    using std::chrono::sys_days;
    const auto day = sys_days(std::chrono::year(2025) / 3 / 14);
    // The base case is version 1.0.9 at 23:59 on a fixed day, with the notice "old" already shown.
    // The fixed day keeps the results independent of when the test runs.
    const FeedNotice::Context base{"1.0.9", {"old"}, day + 23h + 59min};
    // Starts from a notice that applies and changes one field, so each refusal has a single cause.
    auto notice = [](auto change) {
        FeedNotice n{"n", "text", {}, {}, {}};
        change(n);
        return n;
    };
    // The last day counts in full: with "2025-03-14", 23:59 that day still applies, while 24 h and
    // 1 s after its start, 00:00:01 on the 15th, does not. A date that cannot be read sets no
    // limit, even 1000 hours on. `below` is strict and compares by number: 1.0.9 is below 1.0.10,
    // though as text it would sort after it.
    const struct {
        const char* name;
        FeedNotice notice;
        FeedNotice::Context context;
        bool applies;
    } cases[] = {
        {"plain", notice([](FeedNotice&) {}), base, true},
        {"this platform in any case", notice([](FeedNotice& n) { n.platform = "Linux"; }), base, true},
        {"another platform", notice([](FeedNotice& n) { n.platform = "windows"; }), base, false},
        {"shown before", notice([](FeedNotice& n) { n.id = "old"; }), base, false},
        {"last day, late", notice([](FeedNotice& n) { n.until = "2025-03-14"; }), base, true},
        {"the day after", notice([](FeedNotice& n) { n.until = "2025-03-14"; }),
         FeedNotice::Context{"1.0.9", {}, day + 24h + 1s}, false},
        {"a last day that is no date", notice([](FeedNotice& n) { n.until = "14 March"; }),
         FeedNotice::Context{"1.0.9", {}, day + 1000h}, true},
        {"older than below, by number", notice([](FeedNotice& n) { n.below = "1.0.10"; }), base, true},
        {"below is this version", notice([](FeedNotice& n) { n.below = "1.0.9"; }), base, false},
        {"empty text", notice([](FeedNotice& n) { n.text = ""; }), base, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.notice.applies(c.context), c.applies) << c.name;

    EXPECT_FALSE(FeedNotice::decode(json{{"id", "x"}}));
    // An optional field of the wrong type refuses the whole notice, whereas null, as below, counts
    // as absent.
    EXPECT_FALSE(FeedNotice::decode(json{{"id", "x"}, {"text", "t"}, {"until", 5}}));
    auto decoded = FeedNotice::decode(json{{"id", "x"}, {"text", "t"}, {"below", nullptr}, {"platform", "linux"}});
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->below);
    EXPECT_EQ(decoded->platform, "linux");
}

TEST(FeedNotices, VersionOrder) {
    // Parts compare as numbers, so 9 comes before 10. A missing part counts as zero: "1.0" is not
    // older than "1.0.0" but is older than "1.0.1". The "-beta" suffix does not make a version
    // older. Text without a number ranks below "1", and so does the row of twenty nines, which is
    // too large for a 64-bit integer.
    const struct {
        const char* a;
        const char* b;
        bool older;
    } cases[] = {
        {"1.0.9", "1.0.10", true}, {"1.0.10", "1.0.9", false}, {"1.0", "1.0.0", false}, {"1.0", "1.0.1", true},
        {"v1.2", "1.3", true},     {"1.2-beta", "1.2", false}, {"2", "10", true},       {"1..2", "1.3", true},
        {"abc", "1", true},        {"99999999999999999999", "1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(FeedNotice::older(c.a, c.b), c.older) << c.a << " < " << c.b;
}
