// The signal records: their line, their file, and their upload racing new lines.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "App/Contribution/ContributionFixtures.h"
#include "App/Document/DocumentFixtures.h"
#include "support/HttpServer.h"

using namespace ContributionFixtures;
using TestSupport::HttpServer;

namespace {

fs::path signals() { return SavedEdits::editsDir() / "signals.jsonl"; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The line without its time.
std::string body(const std::string& line) { return line.substr(line.find(',') + 1); }

class Signals : public ::testing::Test {
protected:
    void SetUp() override { fs::remove(signals()); }
};

}  // namespace

TEST_F(Signals, OneLinePerCaptureInItsFixedForm) {
    Contribution::recordSignal(0.35f, true, nullptr);
    const auto first = lines(TestSupport::readText(signals()));
    ASSERT_EQ(first.size(), 1u) << "a first recording creates the file";
    EXPECT_TRUE(first[0].starts_with("{\"t\":"));
    EXPECT_EQ(body(first[0]), "\"sensitivity\":65,\"edited\":true,\"uncertain\":0.0000}");

    FloatPlane twenty(20, 0.0f);
    twenty[16] = 0.45f;  // sampled and near; index 5 is near but never sampled
    twenty[5] = 0.5f;
    Contribution::recordSignal(0.5f, false, &twenty);
    Contribution::recordSignal(0.0f, false, nullptr);
    const auto all = lines(TestSupport::readText(signals()));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(body(all[1]), "\"sensitivity\":50,\"edited\":false,\"uncertain\":0.5000}");
    EXPECT_EQ(body(all[2]), "\"sensitivity\":100,\"edited\":false,\"uncertain\":0.0000}");
    EXPECT_EQ(TestSupport::readText(signals()).back(), '\n');
}

TEST_F(Signals, AnAppendKeepsTheWaitingLines) {
    TestSupport::writeText(signals(), "{\"pending\":1}\n");
    Contribution::recordSignal(0.5f, true, nullptr);
    const auto all = lines(TestSupport::readText(signals()));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "{\"pending\":1}");
}

TEST_F(Signals, UploadsRacingAppendsLoseAndDoubleNothing) {
    TestSupport::DropKey recipient;
    HttpServer server;
    TestSupport::ScopedEnv host("QUENBY_DOWNLOAD_HOST", server.host());
    TestSupport::ScopedEnv key("QUENBY_DROP_KEY", recipient.publicKeyBase64());

    // The race is made, not hoped for: every upload is answered only after one more line has been
    // appended since it arrived (the file has outgrown what was sent), and the writers go on
    // until enough uploads have been answered, however slowly the machine runs them.
    std::mutex progress;
    std::condition_variable moved;
    int appended = 0;
    bool writersDone = false;
    auto awaitAnAppend = [&] {
        std::unique_lock lock(progress);
        const int before = appended;
        moved.wait(lock, [&] { return appended > before || writersDone; });
    };

    // Every third answer is an error: those lines must go again with a later upload. The taken
    // uploads are kept here, not read back from the server's log: concurrent connections can log
    // in an order other than the one they were answered in.
    constexpr int enoughAnswers = 9;
    std::mutex answering;
    std::atomic<int> answered{0};
    std::vector<HttpServer::Request> taken;
    server.otherwise([&](const HttpServer::Request& r) {
        if (r.method != "PUT") return HttpServer::reply(405);
        awaitAnAppend();
        std::lock_guard lock(answering);
        const bool take = answered++ % 3 != 2;
        if (take) taken.push_back(r);
        return HttpServer::reply(take ? 200 : 500);
    });

    // Each line's sensitivity is its own number, so a lost line cannot hide behind a doubled twin.
    // A loaded machine can take seconds an upload: the writers go on up to a minute for them.
    constexpr int writers = 4, each = 250, atMost = 400 * each;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto threshold = [](int line) { return 1.0f - float(line) / 100.0f; };
    std::vector<int> written(writers, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < atMost && (i < each || (answered < enoughAnswers && std::chrono::steady_clock::now() < giveUp));
                 ++i) {
                Contribution::recordSignal(threshold(w * atMost + i), i % 2 == 0, nullptr);
                written[size_t(w)] = i + 1;
                {
                    std::lock_guard lock(progress);
                    ++appended;
                }
                moved.notify_all();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    std::atomic<bool> writing{true};
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s)
        senders.emplace_back([&] {
            while (writing) Contribution::sendSignals();
        });
    for (auto& t : threads) t.join();
    {
        std::lock_guard lock(progress);
        writersDone = true;
    }
    moved.notify_all();
    writing = false;
    for (auto& t : senders) t.join();
    ASSERT_GE(answered, enoughAnswers) << "uploads ran while lines were added";

    // What the server took, plus what waits in the file, is every line exactly once.
    std::multiset<std::string> seen;
    for (const auto& r : taken) {
        EXPECT_TRUE(r.target.starts_with("/drop/quenby-signals-" + Contribution::installID() + "-")) << r.target;
        EXPECT_TRUE(r.target.ends_with(".jsonl.enc"));
        const auto plain = recipient.openText(r.body, Contribution::bundleInfo());
        ASSERT_TRUE(plain);
        for (const auto& line : lines(*plain)) seen.insert(body(line));
    }
    for (const auto& line : lines(TestSupport::readText(signals()))) seen.insert(body(line));
    std::multiset<std::string> expected;
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < written[size_t(w)]; ++i) {
            char text[128];
            std::snprintf(text, sizeof text, "\"sensitivity\":%ld,\"edited\":%s,\"uncertain\":0.0000}",
                          std::lround((1.0 - double(threshold(w * atMost + i))) * 100.0), i % 2 == 0 ? "true" : "false");
            expected.insert(text);
        }
    std::vector<std::string> lost, doubled;
    std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(), std::back_inserter(lost));
    std::set_difference(seen.begin(), seen.end(), expected.begin(), expected.end(), std::back_inserter(doubled));
    EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first " << lost.front();
    EXPECT_TRUE(doubled.empty()) << doubled.size() << " doubled or unknown, the first " << doubled.front();
}
