// The signal records: their line, their file, and their upload racing new lines.

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "App/Contribution/ContributionFixtures.h"
#include "App/Document/DocumentFixtures.h"
#include "support/HttpServer.h"

using namespace ContributionFixtures;
using TestSupport::HttpServer;

namespace {

fs::path signals() { return App::editsDir() / "signals.jsonl"; }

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
    App::recordSignal(0.35f, true, nullptr);
    const auto first = lines(TestSupport::readText(signals()));
    ASSERT_EQ(first.size(), 1u) << "a first recording creates the file";
    EXPECT_TRUE(first[0].starts_with("{\"t\":"));
    EXPECT_EQ(body(first[0]), "\"sensitivity\":65,\"edited\":true,\"uncertain\":0.0000}");

    FloatPlane twenty(20, 0.0f);
    twenty[16] = 0.45f;  // sampled and near; index 5 is near but never sampled
    twenty[5] = 0.5f;
    App::recordSignal(0.5f, false, &twenty);
    App::recordSignal(0.0f, false, nullptr);
    const auto all = lines(TestSupport::readText(signals()));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(body(all[1]), "\"sensitivity\":50,\"edited\":false,\"uncertain\":0.5000}");
    EXPECT_EQ(body(all[2]), "\"sensitivity\":100,\"edited\":false,\"uncertain\":0.0000}");
    EXPECT_EQ(TestSupport::readText(signals()).back(), '\n');
}

TEST_F(Signals, AnAppendKeepsTheWaitingLines) {
    TestSupport::writeText(signals(), "{\"pending\":1}\n");
    App::recordSignal(0.5f, true, nullptr);
    const auto all = lines(TestSupport::readText(signals()));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "{\"pending\":1}");
}

TEST_F(Signals, UploadsRacingAppendsLoseAndDoubleNothing) {
    TestSupport::DropKey recipient;
    HttpServer server;
    TestSupport::ScopedEnv host("QUENBY_DOWNLOAD_HOST", server.host());
    TestSupport::ScopedEnv key("QUENBY_DROP_KEY", recipient.publicKeyBase64());
    // Every third answer is an error: those lines must go again with a later upload. The taken
    // uploads are kept here, not read back from the server's log: concurrent connections can log
    // in an order other than the one they were answered in.
    std::mutex answering;
    int answered = 0;
    std::vector<HttpServer::Request> taken;
    server.otherwise([&](const HttpServer::Request& r) {
        std::lock_guard lock(answering);
        const bool take = r.method == "PUT" && answered++ % 3 != 2;
        if (take) taken.push_back(r);
        return HttpServer::reply(take ? 200 : 500);
    });

    constexpr int writers = 4, each = 250;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < each; ++i) {
                App::recordSignal(float(w * each + i) / 10000.0f, i % 2 == 0, nullptr);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    std::atomic<bool> writing{true};
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s)
        senders.emplace_back([&] {
            while (writing) App::sendSignals();
        });
    for (auto& t : threads) t.join();
    writing = false;
    for (auto& t : senders) t.join();

    // What the server took, plus what waits in the file, is every line exactly once.
    std::multiset<std::string> seen;
    for (const auto& r : taken) {
        EXPECT_TRUE(r.target.starts_with("/drop/quenby-signals-" + App::installID() + "-")) << r.target;
        EXPECT_TRUE(r.target.ends_with(".jsonl.enc"));
        const auto plain = recipient.openText(r.body, App::bundleInfo());
        ASSERT_TRUE(plain);
        for (const auto& line : lines(*plain)) seen.insert(body(line));
    }
    for (const auto& line : lines(TestSupport::readText(signals()))) seen.insert(body(line));
    std::multiset<std::string> expected;
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < each; ++i) {
            char text[128];
            std::snprintf(text, sizeof text, "\"sensitivity\":%ld,\"edited\":%s,\"uncertain\":0.0000}",
                          std::lround((1.0 - double(float(w * each + i) / 10000.0f)) * 100.0), i % 2 == 0 ? "true" : "false");
            expected.insert(text);
        }
    EXPECT_EQ(seen, expected);
    EXPECT_GE(server.requests().size(), 5u) << "uploads ran while lines were added";
}
