// Crash reports against the test's server: a real crash of the program in a child process is
// reported by the next launch, sealed, and never sent twice; dumps, exit notes and a sending
// pass that never ended follow their rules.

#include <sys/resource.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../Document/DocumentFixtures.h"
#include "App/App/App.h"
#include "Platform/Base/Paths.h"
#include "support/DropKey.h"
#include "support/HttpServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using DocumentFixtures::drainUntil;
using TestSupport::HttpServer;

namespace {

// Plays launches and sending passes against a local server that remembers its requests. The log
// folder is the input: crash notes and dumps, written by the tests or left by a real crash, and a
// marker file that stands while a pass runs. A test launches an app, lets one pass run to its end,
// picks the uploads by name and opens the sealed ones with the recipient's key. Reports that are
// dealt with are listed in the app's preferences, and that list keeps them from being sent twice.
class CrashReports : public ::testing::Test {
protected:
    // Has to work more than once per test, as one test calls it again for each of its cases.
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(Support::logFolder(), ec);
        fs::create_directories(Support::logFolder(), ec);
        // Only uploads under /drop/ succeed; a request to any other address gets a 404.
        server_.otherwise([](const HttpServer::Request& r) {
            return HttpServer::reply(r.target.starts_with("/drop/") ? 200 : 404);
        });
    }
    // Runs what is still queued for the main thread while the server and the environment settings,
    // members of the fixture, still exist.
    void TearDown() override { Dispatch::drainMain(); }

    std::shared_ptr<App> launch(bool send = true) {
        Prefs prefs;
        prefs.sendCrashReports = send;
        // The blanks and the line break are meant: the address has to arrive without them.
        prefs.crashContactEmail = "  me@example.com \n";
        auto app = App::make({}, prefs);
        app->support.startDiagnostics();
        return app;
    }
    // Runs one sending pass and waits for its marker to go.
    void report(App& app) {
        const size_t before = server_.requests().size();
        app.support.uploadCrashReports();
        drainUntil([&] { return !fs::exists(Support::logFolder() / "reporting-crash") && server_.requests().size() >= before; });
        // Runs what the pass has queued for the main thread. Tests that read the preferences
        // afterwards still wait for them.
        Dispatch::drainMain();
    }
    // The uploads since `seen_` whose object names begin with `prefix`.
    std::vector<HttpServer::Request> puts(const std::string& prefix) const {
        std::vector<HttpServer::Request> out;
        const auto all = server_.requests();
        for (size_t i = seen_; i < all.size(); ++i)
            if (all[i].target.starts_with("/drop/" + prefix)) out.push_back(all[i]);
        return out;
    }
    // EXPECT is used because an ASSERT can't leave a method that returns a value. A body that does
    // not open gives null JSON, and the caller's own checks fail after it.
    nlohmann::json info(const HttpServer::Request& r) const {
        const auto plain = recipient_.openText(r.body, Contribution::bundleInfo());
        EXPECT_TRUE(plain) << "the crash information does not open";
        return plain ? nlohmann::json::parse(*plain) : nlohmann::json();
    }
    static void write(const std::string& name, const std::string& text) {
        TestSupport::writeText(Support::logFolder() / name, text);
    }

    // The order matters: the settings below read the server's address and the recipient's key
    // while they are built, so both have to come first.
    HttpServer server_;
    // The server keeps its old requests, so this index marks where the current case begins.
    size_t seen_ = 0;
    TestSupport::DropKey recipient_;
    TestSupport::ScopedEnv host_{"QUENBY_DOWNLOAD_HOST", server_.host()};
    TestSupport::ScopedEnv key_{"QUENBY_DROP_KEY", recipient_.publicKeyBase64()};
    TestSupport::ScopedEnv timeout_{"QUENBY_HTTP_TIMEOUT_MS", "5000"};
};

}  // namespace

TEST_F(CrashReports, AChildThatCrashedIsReportedAtTheNextLaunch) {
    TestSupport::TempDir runtime;
    // Gives the child a runtime folder of its own, apart from a copy of the program that may
    // already be running.
    TestSupport::ScopedEnv ownInstance("XDG_RUNTIME_DIR", runtime.path().string());
    // The child crashes on purpose: it leaves no core for the test run to take for a real crash.
    rlimit cores{};
    getrlimit(RLIMIT_CORE, &cores);
    // Only the soft limit goes to 0. The hard one stays, because a process without privileges
    // could not raise it again and the reset below would fail. The child inherits the limit.
    const rlimit none{0, cores.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
    const int code = Support::runHidden((Paths::executableDir() / "quenby").string(), {"--crash-test"}, 60000);
    setrlimit(RLIMIT_CORE, &cores);
    ASSERT_EQ(code, -3) << "the program did not die of its crash test";
    ASSERT_TRUE(fs::exists(Support::logFolder() / "last-crash.txt"));

    auto app = launch();
    EXPECT_TRUE(app->crashNoticePending);
    report(*app);
    const auto sent = puts("quenby-crashinfo-" + Contribution::installID() + "-");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].target.ends_with(".json.enc"));
    const nlohmann::json body = info(sent[0]);
    ASSERT_EQ(body["crash_markers"].size(), 1u);
    EXPECT_NE(body["crash_markers"][0].get<std::string>().find("abort"), std::string::npos);
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["app"], "1.0.35 (Linux)");
    EXPECT_EQ(body["machine"], Contribution::installID());
    EXPECT_EQ(body["email"], "me@example.com");
    EXPECT_EQ(body["frame"], "none");
    EXPECT_EQ(body["tool"], "hand");
    for (const char* key : {"log_tail_redacted", "os"}) EXPECT_TRUE(body.contains(key)) << key;
    ASSERT_TRUE(drainUntil([&] { return app->prefs.uploadedCrashReports.size() == 1; }));
    EXPECT_TRUE(app->prefs.uploadedCrashReports[0].starts_with("crash-"));

    // Sent once: the next launch has nothing to send.
    auto next = App::make({}, app->prefs);
    next->support.startDiagnostics();
    report(*next);
    EXPECT_EQ(puts("quenby-crashinfo-").size(), 1u);
}

TEST_F(CrashReports, DumpsNotesAndMarkers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool marker;
        size_t infoSent, dumpsSent;
        std::vector<std::string> setAside;  // what ends in the preferences
    } cases[] = {
        {"a note and a dump", {{"crash-AAAA0001.txt", "12:00 signal 11 in /home/me/x.tif"}, {"core 1.dmp", "D"}}, false, 1, 1,
         {"core 1.dmp", "crash-AAAA0001.txt"}},
        {"an exit note leaves its dump unsent",
         {{"crash-AAAA0001.txt", "12:00 signal 11\nat exit (after the session was saved)"}, {"a.dmp", "D"}}, false, 1, 0,
         {"a.dmp", "crash-AAAA0001.txt"}},
        {"a dump alone still sends the information", {{"only.dmp", "D"}}, false, 1, 1, {"only.dmp"}},
        {"a pass that never ended sets everything aside", {{"crash-AAAA0001.txt", "x"}, {"b.dmp", "D"}}, true, 0, 0,
         {"b.dmp", "crash-AAAA0001.txt"}},
        {"the context file is no note", {{"crash-context.txt", "none\nhand\n"}}, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log folder for this case. The requests of earlier cases stay with the
        // server, so the starting index moves past them.
        SetUp();
        seen_ = server_.requests().size();
        for (const auto& [name, text] : c.files) write(name, text);
        // A marker found at launch tells of a pass that never ended. Its files are then listed as
        // dealt with and not sent, so a report that stops the program while sending is not tried
        // again at each launch.
        if (c.marker) write("reporting-crash", "reporting");
        auto app = launch();
        report(*app);
        ASSERT_TRUE(drainUntil([&] { return app->prefs.uploadedCrashReports.size() == c.setAside.size(); }));
        EXPECT_EQ(puts("quenby-crashinfo-").size(), c.infoSent);
        EXPECT_EQ(puts("quenby-crash-" + Contribution::installID()).size(), c.dumpsSent);
        EXPECT_EQ(app->prefs.uploadedCrashReports, c.setAside);
        EXPECT_FALSE(fs::exists(Support::logFolder() / "reporting-crash"));
        if (c.infoSent) {
            const nlohmann::json body = info(puts("quenby-crashinfo-")[0]);
            // The note of the first case names /home/me/x.tif; neither the folder nor the file
            // name may leave the machine.
            for (const auto& marker : body["crash_markers"]) {
                EXPECT_EQ(marker.get<std::string>().find("/home"), std::string::npos) << marker;
                EXPECT_EQ(marker.get<std::string>().find("x.tif"), std::string::npos) << marker;
            }
        }
    }
}

TEST_F(CrashReports, TheTenNewestDumpsGoAndNamesStayPlain) {
    // Twelve dumps, a to l, written in that order: two more than one pass takes.
    for (int i = 0; i < 12; ++i) write("dump " + std::string(1, char('a' + i)) + "$.dmp", "D");
    auto app = launch();
    report(*app);
    const auto dumps = puts("quenby-crash-" + Contribution::installID() + "-");
    ASSERT_EQ(dumps.size(), 10u);
    for (const auto& d : dumps) {
        EXPECT_EQ(d.target.find(' '), std::string::npos) << d.target;
        EXPECT_EQ(d.target.find('$'), std::string::npos) << d.target;
    }
    // The newest ten are c to l, sent with the oldest of them first. The space and the $ each
    // become an underscore, so "dump c$.dmp" goes out as "dump_c_.dmp".
    EXPECT_EQ(dumps.front().target, "/drop/quenby-crash-" + Contribution::installID() + "-dump_c_.dmp.enc");
    ASSERT_TRUE(drainUntil([&] { return app->prefs.uploadedCrashReports.size() == 10; }));
    // The second pass takes the two left over, 10 + 2 = 12, so older dumps are put off and not
    // dropped.
    report(*app);
    ASSERT_TRUE(drainUntil([&] { return app->prefs.uploadedCrashReports.size() == 12; }));
}

TEST_F(CrashReports, NothingWhenTurnedOff) {
    write("crash-AAAA0001.txt", "x");
    auto app = launch(false);
    app->support.uploadCrashReports();
    Dispatch::drainMain();
    EXPECT_TRUE(server_.requests().empty());
    // A marker left here would make a later launch set the note aside unsent, even with sending
    // turned on again.
    EXPECT_FALSE(fs::exists(Support::logFolder() / "reporting-crash"));
}
