// The updater bridge against an appcast served by the test: the signature check, the version
// comparison, what is reported when, and the addresses and keys it refuses.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "App/Updater/Appcast.h"
#include "App/Updater/Updater.h"
#include "support/HttpServer.h"
#include "support/SigningKey.h"
#include "support/TestSupport.h"

using TestSupport::HttpServer;
using namespace std::chrono_literals;

namespace {

// Drives the updater's C interface with an HTTP server inside the test process that serves a feed
// and, beside it, the feed's signature. Outcomes come back through a plain function pointer, so
// they are gathered in one process-wide list guarded by a mutex, and the tests wait on its
// condition variable for a given number of entries. The fixture empties that list and installs the
// callback before a test, then stops the updater before taking the callback away. A test publishes
// a feed before the check that is to read it. The parsing test needs neither server nor fixture.
struct Reports {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<int, std::string>> seen;
};
// A local static because collect is handed over as a bare function pointer and can capture
// nothing. Its first use constructs it, and the language makes that safe between threads.
Reports& reports() {
    static Reports shared;
    return shared;
}
// May run on a thread other than the test's, hence the lock. The text is copied into a string, so
// the caller's pointer need not outlive the call.
void collect(int outcome, const char* text) {
    std::lock_guard guard(reports().lock);
    reports().seen.emplace_back(outcome, text);
    reports().arrived.notify_all();
}
// Returns a copy of everything seen so far, not just the new entries. After a timeout the list is
// shorter than asked for, so callers assert the size before they read from it. A count of 0
// returns at once.
std::vector<std::pair<int, std::string>> waitForReports(size_t count) {
    std::unique_lock guard(reports().lock);
    // The predicate covers a report that came before the wait began as well as a spurious wake.
    reports().arrived.wait_for(guard, 20s, [&] { return reports().seen.size() >= count; });
    return reports().seen;
}

// Counts both quit callbacks together and is never set back. TearDown expects 0, so a single call
// fails this test and the later ones in the same process.
int quitAsked = 0;
int canQuit() {
    ++quitAsked;
    return 1;
}
void quitNow() { ++quitAsked; }

// The items go in unescaped, so they must be well-formed XML. The same items give the same bytes,
// which lets a test sign a feed it builds a second time.
std::string appcast(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>Quenby</title>\n" +
           items + "</channel></rss>\n";
}

// Here version is the build number that decides which item is newer, while shortVersion is what
// the user reads. An empty os leaves the attribute out, and such an item counts for this system
// too.
std::string item(const std::string& version, const std::string& shortVersion, const std::string& os = "") {
    return "<item><title>Quenby " + shortVersion + "</title><sparkle:version>" + version +
           "</sparkle:version><sparkle:shortVersionString>" + shortVersion +
           "</sparkle:shortVersionString><enclosure url=\"https://example.invalid/q.pkg\" length=\"10\"" +
           (os.empty() ? "" : " sparkle:os=\"" + os + "\"") + "/></item>\n";
}

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard guard(reports().lock);
        reports().seen.clear();
        qb_update_set_report(collect);
    }
    // The updater is stopped first, so no check is meant to be running when the callback is
    // removed and the server and key are destroyed.
    void TearDown() override {
        qb_update_stop();
        qb_update_set_report(nullptr);
        EXPECT_EQ(quitAsked, 0);
    }
    // Despite its name, signer is finished signature text, served as it stands. When empty, the
    // feed is signed with the fixture's key over exactly the bytes being served.
    void publish(const std::string& feed, const std::string& signer = "") {
        server.on("/linux/appcast.xml", HttpServer::reply(200, feed));
        server.on("/linux/appcast.xml.sig", HttpServer::reply(200, signer.empty() ? key.sign(feed) : signer));
    }
    // Poses as version 1.0.35, build 44, so item 45 is newer and 44 is the same. The address and
    // key strings are temporaries that die when this returns, so the updater cannot rely on their
    // pointers afterwards.
    int start(int automatic) {
        return qb_update_start(server.url("/linux/appcast.xml").c_str(), key.publicKeyBase64().c_str(), "1.0.35", "44",
                               automatic, canQuit, quitNow);
    }

    HttpServer server;
    TestSupport::SigningKey key;
};

}  // namespace

TEST(Appcast, ItemsAndTheNewestForThisSystem) {
    // Five items go in and four come out, because the one without a version is dropped. The last
    // gives its version and system as enclosure attributes, and its "Linux" must come back in
    // lower case.
    const std::string feed = appcast(item("43", "1.0.34") + item("46", "1.0.37", "windows-x64") + item("45", "1.0.36") +
                                     "<item><title>no version</title></item>" +
                                     "<item><enclosure sparkle:version=\"44\" sparkle:os=\"Linux\"/></item>");
    auto items = Appcast::items(feed);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ((*items)[1].os, "windows-x64");
    EXPECT_EQ((*items)[3].version, "44");
    EXPECT_EQ((*items)[3].os, "linux");
    // Build 46 is the highest but is meant for Windows, so 45, which names no system, wins over 43
    // and 44.
    auto newest = Appcast::newestForThisSystem(*items);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, "45");
    EXPECT_EQ(newest->shortVersion, "1.0.36");

    // Broken XML, a foreign root and empty text give no list at all. That differs from a valid
    // feed without items, which gives an empty list.
    EXPECT_FALSE(Appcast::items("<rss><channel><item></channel></rss>"));
    EXPECT_FALSE(Appcast::items("<feed/>"));
    EXPECT_FALSE(Appcast::items(""));
    EXPECT_EQ(Appcast::items(appcast(""))->size(), 0u);
}

TEST_F(Updater, ACheckOnRequestReportsEveryOutcome) {
    // Automatic checks are off, so nothing is requested before the first publish and each report
    // belongs to one explicit check.
    ASSERT_EQ(start(0), 1);
    // Each failing row breaks one thing. The feed with the foreign signature is otherwise valid,
    // and the HTML page is properly signed, so it passes the signature check and fails in parsing.
    const struct {
        const char* name;
        std::string feed;
        std::string signature;  // empty: a good one
        int outcome;
        std::string text;
    } cases[] = {
        {"newer", appcast(item("44", "1.0.35") + item("45", "1.0.36")), "", QB_UPDATE_NEWER,
         "Quenby 1.0.36 is available (this is 1.0.35). Install it with your system's package manager."},
        {"same build", appcast(item("44", "1.0.35")), "", QB_UPDATE_CURRENT, "Quenby 1.0.35 is up to date."},
        {"newer for another system only", appcast(item("50", "2.0", "windows")), "", QB_UPDATE_CURRENT,
         "Quenby 1.0.35 is up to date."},
        {"signed by another key", appcast(item("45", "1.0.36")),
         TestSupport::SigningKey().sign(appcast(item("45", "1.0.36"))), QB_UPDATE_FAILED,
         "Could not check for app updates: the update list's signature did not verify\u2014ignored."},
        {"not an appcast", "<html>maintenance</html>", "", QB_UPDATE_FAILED,
         "Could not check for app updates: the update list could not be read."},
    };
    // Grows with each check because the shared list is not emptied between cases. Comparing the
    // exact size also catches a check that has reported twice by then.
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.feed, c.signature);
        qb_update_check();
        auto seen = waitForReports(++expected);
        ASSERT_EQ(seen.size(), expected);
        EXPECT_EQ(seen.back(), std::make_pair(c.outcome, c.text));
    }
    server.on("/linux/appcast.xml", HttpServer::reply(500, "down"));
    qb_update_check();
    auto seen = waitForReports(++expected);
    ASSERT_EQ(seen.size(), expected);
    EXPECT_EQ(seen.back().second, "Could not check for app updates: the server returned 500.");
}

TEST_F(Updater, AutomaticChecksTellOnlyOfANewerVersion) {
    publish(appcast(item("44", "1.0.35")));
    ASSERT_EQ(start(1), 1);
    // Polls for up to 20 s. An up-to-date result gives no report to wait for, so the request for
    // the signature is the sign that the check got that far.
    for (int i = 0; i < 2000 && server.count("/linux/appcast.xml.sig") == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.count("/linux/appcast.xml.sig"), 1u);
    // Stopping comes before the look at the list, so that a report still on its way is not missed.
    // The updater must also start again after this.
    qb_update_stop();
    EXPECT_TRUE(waitForReports(0).empty());

    publish(appcast(item("45", "1.0.36")));
    ASSERT_EQ(start(1), 1);
    auto seen = waitForReports(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, QB_UPDATE_NEWER);
    // The next automatic check waits a day; switching them off and on again is no check.
    qb_update_set_auto(0);
    qb_update_set_auto(1);
    // A short wait proves no request comes: the woken worker decides at once, and a loopback
    // check takes milliseconds.
    std::this_thread::sleep_for(200ms);
    // One feed request from each of the two starts. A third would mean that switching automatic
    // checks back on had set off a check.
    EXPECT_EQ(server.count("/linux/appcast.xml"), 2u);
}

TEST_F(Updater, RefusesKeysAndAddressesItMayNotUse) {
    const std::string port = std::to_string(server.port());
    const std::string good = server.url("/linux/appcast.xml");
    const std::string pub = key.publicKeyBase64();
    // Plain http to another host is refused, and so are another scheme or none, even for the
    // loopback address. Cutting the key to 40 characters, a multiple of four, leaves its length as
    // the fault rather than its base64 form.
    const struct {
        std::string url;
        std::string key;
    } refused[] = {
        {good, "not base64"},
        {good, pub.substr(0, 40)},
        {good, ""},
        {"http://example.com/appcast.xml", pub},
        {"ftp://127.0.0.1:" + port + "/linux/appcast.xml", pub},
        {"127.0.0.1:" + port + "/linux/appcast.xml", pub},
        {"", pub},
    };
    for (const auto& r : refused)
        EXPECT_EQ(qb_update_start(r.url.c_str(), r.key.c_str(), "1", "1", 1, nullptr, nullptr), 0) << r.url << " " << r.key;
    // Tested apart from the table because a std::string cannot hold a null pointer.
    EXPECT_EQ(qb_update_start(nullptr, pub.c_str(), "1", "1", 1, nullptr, nullptr), 0);
    // Not started: asking changes nothing.
    qb_update_check();
    qb_update_set_auto(1);
    qb_update_stop();
    // No worker runs to make a request; a short wait proves none comes.
    std::this_thread::sleep_for(100ms);
    // The refused starts all asked for automatic checks, so one that had wrongly started would
    // show up here as a request.
    EXPECT_TRUE(server.requests().empty());

    // The signature of an address with a query is the path's, with the same query.
    publish(appcast(item("44", "1.0.35")));
    server.on("/linux/appcast.xml?channel=beta", HttpServer::reply(200, appcast(item("44", "1.0.35"))));
    server.on("/linux/appcast.xml.sig?channel=beta", HttpServer::reply(200, key.sign(appcast(item("44", "1.0.35")))));
    // This also shows that the refused starts leave nothing behind that blocks a good one.
    ASSERT_EQ(qb_update_start((good + "?channel=beta").c_str(), pub.c_str(), "1.0.35", "44", 0, nullptr, nullptr), 1);
    qb_update_check();
    auto seen = waitForReports(1);
    ASSERT_EQ(seen.size(), 1u);
    // An up-to-date result means both addresses with the query were fetched and the signature
    // matched.
    EXPECT_EQ(seen[0].first, QB_UPDATE_CURRENT);
}
