// Feedback against the test's server: the note's limits, a note held when the server does not
// take it and sent by itself later, and a note that could not even be kept.

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../Document/DocumentFixtures.h"
#include "App/App/App.h"
#include "support/HttpServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using DocumentFixtures::drainUntil;
using TestSupport::HttpServer;

namespace {

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 counts, A9 does not, which makes one character of two bytes.
size_t characters(const std::string& s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

class Feedback : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        // Clears a folder of held notes as well as a plain file standing in its place, which one
        // test below puts there.
        fs::remove_all(Support::pendingFeedbackFolder(), ec);
        // The status is read when a request arrives, so a test can change the server's answer
        // between two sends. It is atomic because the answer may be given on another thread.
        // Targets other than feedback notes get 404.
        server_.otherwise([this](const HttpServer::Request& r) {
            return HttpServer::reply(r.target.starts_with("/drop/quenby-feedback-") ? status_.load() : 404);
        });
    }
    // Runs what is still queued for the main thread while the fixture's members exist.
    void TearDown() override { Dispatch::drainMain(); }

    // Sorted, since a directory is listed in no fixed order; a missing folder counts as nothing
    // held.
    std::vector<std::string> held() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(Support::pendingFeedbackFolder(), ec))
            out.push_back(item.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Must be declared before host_, whose initialiser asks the server for its address; members
    // are built in the order of declaration.
    HttpServer server_;
    std::atomic<int> status_{200};
    DocumentFixtures::Recorder rec_;
    TestSupport::ScopedEnv host_{"QUENBY_DOWNLOAD_HOST", server_.host()};
    TestSupport::ScopedEnv timeout_{"QUENBY_HTTP_TIMEOUT_MS", "5000"};
};

}  // namespace

TEST_F(Feedback, TheNoteKeepsToItsLimits) {
    // A contact of white space alone counts as none and leaves no key, just like a log that was
    // not given. The number 77 goes out as the string "77".
    const nlohmann::json plain = nlohmann::json::parse(Support::feedbackBody(std::string(5000, 'x'), "\t", std::nullopt, 77));
    EXPECT_EQ(plain["text"].get<std::string>().size(), 4000u);
    EXPECT_FALSE(plain.contains("contact"));
    EXPECT_FALSE(plain.contains("log"));
    EXPECT_EQ(plain["sent"], "77");
    EXPECT_EQ(plain["machine"], Contribution::installID());
    EXPECT_TRUE(plain["app"].get<std::string>().starts_with("1.0.35 (Linux), built "));

    // Characters, not bytes: a message of accented letters keeps 4,000 of them whole.
    std::string accented;
    // 4,500 letters are 9,000 bytes. The 4,000 kept are 8,000 bytes; a limit in bytes would have
    // left only 2,000 letters.
    for (int i = 0; i < 4500; ++i) accented += "é";
    EXPECT_EQ(characters(nlohmann::json::parse(Support::feedbackBody(accented, "", std::nullopt, 1))["text"]), 4000u);

    // The literal is split after \x01 because the escape would otherwise take in the "e" of
    // "example" as another hex digit. The control character is dropped and the outer spaces are
    // trimmed before the cut to 200 characters.
    const nlohmann::json contact =
        nlohmann::json::parse(Support::feedbackBody("hi", "  me@\x01" "example.com  " + std::string(300, 'a'), std::nullopt, 1));
    EXPECT_TRUE(contact["contact"].get<std::string>().starts_with("me@example.com"));
    EXPECT_EQ(characters(contact["contact"]), 200u);

    std::string log;
    for (int i = 0; i < 400; ++i) log += "12:00:0" + std::to_string(i % 10) + " detect: ran line " + std::to_string(i) + "\n";
    // The log is about 11,900 characters by now, so it has to be shortened. The cut falls at the
    // front: the newest line, without a line feed, must still be the end.
    log += "12:00:09 last line";
    const nlohmann::json withLog = nlohmann::json::parse(Support::feedbackBody("hi", "", log, 1));
    const std::string shown = withLog["log"];
    EXPECT_TRUE(shown.starts_with("pc: "));
    EXPECT_TRUE(shown.ends_with("12:00:09 last line"));
    EXPECT_LE(characters(shown), 3999u);
}

TEST_F(Feedback, HeldWhenTheServerIsAwayAndSentWithTheNextOne) {
    auto app = App::make(rec_.host());
    status_ = 503;
    app->support.sendFeedback("first", "", false);
    // The file and the notice are waited for separately, so the test does not depend on which of
    // them comes first.
    ASSERT_TRUE(drainUntil([&] { return held().size() == 1; }));
    ASSERT_TRUE(drainUntil([&] { return !rec_.titles.empty(); }));
    EXPECT_EQ(rec_.titles.back(), "Saved for later");
    EXPECT_EQ(rec_.last(), "Feedback saved; it will send when the server is reachable.");
    // Read while the server is still refusing, because the file is deleted once the note has gone
    // out.
    const std::string body = TestSupport::readText(Support::pendingFeedbackFolder() / held()[0]);
    EXPECT_EQ(nlohmann::json::parse(body)["text"], "first");

    status_ = 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second: a new name
    app->support.sendFeedback("second", "", false);
    // Three requests in all: the refused first note, the second note, and then the held one. The
    // new note goes ahead of the old one, so the held body is at index 2.
    ASSERT_TRUE(drainUntil([&] { return held().empty() && server_.requests().size() == 3; }));
    EXPECT_EQ(rec_.titles.back(), "Thanks—feedback sent.");
    const auto requests = server_.requests();
    EXPECT_EQ(requests[2].body, body);  // the held note, exactly as it was
}

TEST_F(Feedback, ANoteThatCannotBeKeptIsNotCalledSaved) {
    auto app = App::make(rec_.host());
    fs::create_directories(Support::pendingFeedbackFolder().parent_path());
    // A plain file where the folder should be: the folder cannot be created, and no note can be
    // written into it.
    TestSupport::writeText(Support::pendingFeedbackFolder(), "not a folder");
    status_ = 503;
    app->support.sendFeedback("lost", "", false);
    ASSERT_TRUE(drainUntil([&] { return !rec_.titles.empty(); }));
    EXPECT_EQ(rec_.titles.back(), "Feedback not sent");
    EXPECT_EQ(rec_.last(), "Feedback not sent, and it could not be saved for later.");
    fs::remove(Support::pendingFeedbackFolder());
}

TEST_F(Feedback, HeldNotesFollowTheServersAnswer) {
    struct Case {
        int status;
        bool kept;
        // 200 and 404 both settle a note, which is then deleted. 429 and 401 keep it but let the
        // pass go on to the next one. 503 and a dropped connection, written here as 0, keep it and
        // end the pass, so the second note is not tried.
        bool nextTried;
    } cases[] = {{200, false, true}, {404, false, true}, {429, true, true}, {401, true, true}, {503, true, false}, {0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Called by hand, since the framework runs it once per test and not per row: notes kept in
        // one case must not be sent in the next.
        SetUp();
        server_.clear();
        // Taken just before the flush, so that only requests made by this pass are judged below.
        const size_t before = server_.requests().size();
        fs::create_directories(Support::pendingFeedbackFolder());
        TestSupport::writeText(Support::pendingFeedbackFolder() / "quenby-feedback-00000000-1.json", "{\"n\":1}");
        TestSupport::writeText(Support::pendingFeedbackFolder() / "quenby-feedback-00000000-2.json", "{\"n\":2}");
        // The space makes this name invalid for a note, and other.json lacks the prefix; neither
        // may reach the server.
        TestSupport::writeText(Support::pendingFeedbackFolder() / "quenby-feedback-x y.json", "{}");
        TestSupport::writeText(Support::pendingFeedbackFolder() / "other.json", "{}");
        server_.on("/drop/quenby-feedback-00000000-1.json", c.status == 0 ? HttpServer::reply(200, "", HttpServer::Manner::hangUp)
                                                                           : HttpServer::reply(c.status));
        // The second note would be accepted in every case, so whether it is requested depends on
        // the answer to the first alone.
        server_.on("/drop/quenby-feedback-00000000-2.json", HttpServer::reply(200));
        // Works through the notes before it returns, so the folder and the requests can be checked
        // without waiting.
        Support::flushPendingFeedback();
        const auto left = held();
        EXPECT_EQ(std::count(left.begin(), left.end(), "quenby-feedback-00000000-1.json"), c.kept ? 1 : 0);
        const auto requests = server_.requests();
        const std::vector<HttpServer::Request> pass(requests.begin() + long(before), requests.end());
        ASSERT_EQ(pass.size(), c.nextTried ? 2u : 1u);  // never other names
        EXPECT_EQ(pass[0].target, "/drop/quenby-feedback-00000000-1.json");
        if (c.nextTried) EXPECT_EQ(pass[1].target, "/drop/quenby-feedback-00000000-2.json");
    }
}
