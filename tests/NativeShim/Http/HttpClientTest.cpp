// The HTTPS client against a server of the test's own on 127.0.0.1: statuses, bodies, headers,
// downloads that finish or break off, servers that never answer, and what it refuses to send.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NativeShim/Http.h"
#include "support/HttpServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using TestSupport::HttpServer;

namespace {

// The i / 977 term shifts the sequence by one at each multiple of 977. Without it the bytes would
// repeat every 256, and a block written at the wrong offset could still compare equal.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 977) & 0xff);
    return bytes;
}

}  // namespace

TEST(HttpClient, GetAnswersTheStatusAndTheBodyWhateverTheStatus) {
    HttpServer server;
    // The route is matched with its query string, so an answer of 200 also shows that "?x=1"
    // reached the server unchanged.
    server.on("/ok?x=1", HttpServer::reply(200, "hello"));
    server.on("/missing", HttpServer::reply(404, "<h1>not here</h1>"));
    server.on("/long", HttpServer::reply(200, std::string(5000, 'a')));
    char buffer[64];
    // The return value is the HTTP status itself, and the body lands in the buffer with a
    // terminator. A 404 therefore fills the buffer just as a 200 does.
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/ok?x=1", buffer, sizeof buffer), 200);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/missing", buffer, sizeof buffer), 404);
    EXPECT_STREQ(buffer, "<h1>not here</h1>");
    // A body longer than the buffer is cut at capacity - 1; the status still comes back.
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/long", buffer, sizeof buffer), 200);
    EXPECT_EQ(std::string(buffer), std::string(63, 'a'));
    // A capacity of one has room for nothing but the terminator; the 'z' put there first shows
    // that the call really writes it.
    char one[1] = {'z'};
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/ok?x=1", one, 1), 200);
    EXPECT_EQ(one[0], '\0');
    // A null buffer with capacity 0 asks for the status alone.
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/ok?x=1", nullptr, 0), 200);

    auto requests = server.requests();
    // Must hold before requests[0] is read: five calls, five requests, the 404 included.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("user-agent"), "Quenby-Linux");
    // A plain GET sends no cache-control value, unlike the downloads further down, which ask for
    // no-cache.
    EXPECT_EQ(requests[0].header("cache-control"), "");
}

TEST(HttpClient, PutAndPostSendJson) {
    HttpServer server;
    server.on("/drop/a.json", HttpServer::reply(201, "ignored"));
    server.on("/drop/no", HttpServer::reply(403, ""));
    server.on("/api", [](const HttpServer::Request& request) { return HttpServer::reply(200, "got " + request.body); });
    // Seven bytes of JSON and 3,000 blanks, 3,007 in all. Some HTTP clients announce a larger body
    // with an Expect header and wait for leave to send it; the check on "expect" below rules that
    // out.
    const std::string body = "{\"a\":1}" + std::string(3000, ' ');
    EXPECT_EQ(qb_http_put(server.host().c_str(), "/drop/a.json", body.data(), int(body.size())), 201);
    // A refusal by the server comes back as its own status, 403, and is not folded into the 0 that
    // stands for a failed exchange.
    EXPECT_EQ(qb_http_put_timeout(server.host().c_str(), "/drop/no", "{}", 2, 5000), 403);
    char buffer[32];
    EXPECT_EQ(qb_http_post_json(server.host().c_str(), "/api", "{\"b\":2}", buffer, sizeof buffer), 200);
    // The handler echoes the request body, so this one comparison covers what was sent and what
    // was received.
    EXPECT_STREQ(buffer, "got {\"b\":2}");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("expect"), "");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].header("content-type"), "application/json");
}

// Three outcomes are kept apart: 200 with the whole body on disk, another status with no file
// created, and 0 when the exchange or the writing failed.
TEST(HttpClient, DownloadsWriteOnlyWholeAnswersOfStatus200) {
    HttpServer server;
    TestSupport::TempDir dir;
    // 307,217 bytes; the odd 17 at the end leave a last piece that fills no round buffer size.
    const std::string model = pattern(300 * 1024 + 17);
    server.on("/model/m.onnx", HttpServer::reply(200, model));
    server.on("/empty", HttpServer::reply(200, ""));
    server.on("/cached", HttpServer::reply(304, ""));
    server.on("/gone", HttpServer::reply(404, "no such file"));
    server.on("/cut", HttpServer::reply(200, model, HttpServer::Manner::cut, 100 * 1024));
    server.on("/hangup", HttpServer::reply(200, "", HttpServer::Manner::hangUp));

    const fs::path out = dir / "m.onnx";
    EXPECT_EQ(qb_http_download(server.host().c_str(), "/model/m.onnx", out.c_str()), 200);
    EXPECT_EQ(TestSupport::readText(out), model);
    // An empty body is still a whole answer, so the file has to exist with length zero.
    EXPECT_EQ(qb_http_download(server.host().c_str(), "/empty", (dir / "empty").c_str()), 200);
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);

    struct Case {
        const char* target;
        int status;
    };
    // The three cases share one destination. It must be absent after each, so a file left by one
    // would also fail those after it.
    for (const Case& c : {Case{"/cached", 304}, Case{"/gone", 404}, Case{"/hangup", 0}}) {
        SCOPED_TRACE(c.target);
        const fs::path file = dir / "other";
        EXPECT_EQ(qb_http_download(server.host().c_str(), c.target, file.c_str()), c.status);
        EXPECT_FALSE(fs::exists(file));
    }
    // A body that breaks off is no success; what arrived stays for the caller to remove.
    EXPECT_EQ(qb_http_download(server.host().c_str(), "/cut", (dir / "cut").c_str()), 0);
    // How much reached the disk before the break is not fixed; any size below 307,217 passes.
    EXPECT_LT(fs::file_size(dir / "cut"), model.size());
    // A symbolic link at the destination is not followed.
    fs::create_symlink(dir / "elsewhere", dir / "link");
    // The link points at a name that does not exist yet. Following it would create "elsewhere" and
    // return 200.
    EXPECT_EQ(qb_http_download(server.host().c_str(), "/model/m.onnx", (dir / "link").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
}

TEST(HttpClient, TheExtraHeaderIsSentOnlyWhenItIsOneShortLine) {
    HttpServer server;
    TestSupport::TempDir dir;
    server.on("/f", HttpServer::reply(200, "x"));
    // A header that is refused is dropped on its own: the download goes ahead and still returns
    // 200. The last case is 8,008 characters long, the two before it carry line ends that could
    // start a second header.
    const struct {
        std::string header;
        bool sent;
    } cases[] = {
        {"X-Range-Check: 7", true},
        {"X-Bad: 1\nX-Injected: 2", false},
        {"X-Bad: 1\r", false},
        {"X-Long: " + std::string(8000, 'v'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qb_http_download_h(server.host().c_str(), "/f", (dir / "f").c_str(), c.header.c_str()), 200);
    }
    EXPECT_EQ(qb_http_download_h(server.host().c_str(), "/f", (dir / "f").c_str(), nullptr), 200);
    auto requests = server.requests();
    // Four cases and the call with a null header.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].header("x-range-check"), "7");
    // Starts at 1 because request 0 carries the one header that was accepted. The client's own
    // no-cache must survive a dropped extra header.
    for (size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].header("x-bad"), "");
        EXPECT_EQ(requests[i].header("x-injected"), "");
        EXPECT_EQ(requests[i].header("x-long"), "");
        EXPECT_EQ(requests[i].header("cache-control"), "no-cache");
    }
}

TEST(HttpClient, AServerThatNeverAnswersEndsInTheTimeOut) {
    // Has to be in place before the first call, since it shortens the idle time-out for the calls
    // below to 1,000 ms.
    TestSupport::ScopedEnv shortTimeouts("QUENBY_HTTP_TIMEOUT_MS", "1000");
    HttpServer server;
    TestSupport::TempDir dir;
    server.on("/silent", HttpServer::reply(200, "", HttpServer::Manner::silent));
    server.on("/stall", HttpServer::reply(200, pattern(4096), HttpServer::Manner::stall, 1000));
    char buffer[16];
    // A steady clock, so that a change of the system time during the waits cannot upset the
    // measurement.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/silent", buffer, sizeof buffer), 0);
    EXPECT_EQ(qb_http_put(server.host().c_str(), "/silent", "{}", 2), 0);
    EXPECT_EQ(qb_http_download(server.host().c_str(), "/stall", (dir / "stall").c_str()), 0);
    // Three idle time-outs of one second, far below the built-in ones.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(HttpClient, RefusesWhatMayNotBeSent) {
    HttpServer server;
    server.on("/x", HttpServer::reply(200, "x"));
    const std::string port = std::to_string(server.port());
    // A status of 200 or 404 proves that the server was reached; 0 means that no answer came. An
    // empty or null path is still sent and meets no route, hence 404. The host
    // 127.0.0.1.example.com begins like the loopback address but is another name, which a
    // comparison of prefixes would let through. Port 99999 lies above the limit of 65535.
    const struct {
        std::string host;
        const char* path;
        int status;
    } cases[] = {
        {"http://localhost:" + port, "/x", 200},
        {"http://127.0.0.1:" + port, "", 404},
        // Plain HTTP goes to loopback hosts only.
        {"http://example.com", "/x", 0},
        {"http://127.0.0.1.example.com:" + port, "/x", 0},
        // Hosts that are no plain names, and paths that are no request targets.
        {"http://127.0.0.1:" + port + "/x", "/x", 0},
        {"http://user@127.0.0.1:" + port, "/x", 0},
        {"http://127.0.0.1:99999", "/x", 0},
        {"", "/x", 0},
        {"http://127.0.0.1:" + port, "x", 0},
        {"http://127.0.0.1:" + port, nullptr, 404},
        {"ftp://127.0.0.1:" + port, "/x", 0},
        {std::string(256, 'a'), "/x", 0},
    };
    char buffer[8];
    for (const auto& c : cases) {
        // Adding a null char pointer to a std::string is undefined, so the null path gets a text
        // of its own.
        SCOPED_TRACE(c.host + " " + (c.path ? c.path : "(null)"));
        EXPECT_EQ(qb_http_get(c.host.c_str(), c.path, buffer, sizeof buffer), c.status);
    }
    // Stands outside the table because its host field is a std::string and cannot hold null.
    EXPECT_EQ(qb_http_get(nullptr, "/x", buffer, sizeof buffer), 0);
    // Line ends and blanks in a path travel percent-encoded, never as request lines.
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/x\r\nX-Injected: 1", buffer, sizeof buffer), 404);
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // CR and LF became %0D%0A and the blank %20, while the colon stayed; the would-be header is
    // thus part of the target.
    EXPECT_EQ(requests.back().target, "/x%0D%0AX-Injected:%201");
    EXPECT_EQ(requests.back().header("x-injected"), "");
}

TEST(HttpClient, TlsRefusesACertificateNobodyTrusts) {
    HttpServer server(HttpServer::Transport::tlsSelfSigned);
    server.on("/x", HttpServer::reply(200, "secret"));
    // Filled beforehand to show that a failed call empties the buffer instead of leaving old text
    // in it.
    char buffer[16] = "untouched";
    EXPECT_EQ(qb_http_get(server.host().c_str(), "/x", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(qb_http_get(("https://localhost:" + std::to_string(server.port())).c_str(), "/x", buffer, sizeof buffer), 0);
    // The handshake fails before any HTTP is sent, so the server has no request to record.
    EXPECT_TRUE(server.requests().empty());
    // The server sees the refusal on its own thread, a moment after the client gave up.
    for (int i = 0; i < 200 && server.tlsFailures() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One failure for each of the two calls; the wait above allows up to 200 pauses of 10 ms, two
    // seconds in all.
    EXPECT_EQ(server.tlsFailures(), 2u);
}

TEST(HttpClient, CallsRunOnSeveralThreadsAtOnce) {
    HttpServer server;
    for (int i = 0; i < 8; ++i) server.on("/n" + std::to_string(i), HttpServer::reply(200, "body " + std::to_string(i)));
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread assigns its own element and the vector never
    // grows, so no lock is needed.
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            char buffer[32];
            if (qb_http_get(server.host().c_str(), ("/n" + std::to_string(i)).c_str(), buffer, sizeof buffer) == 200)
                answers[size_t(i)] = buffer;
        });
    }
    // Joining comes before the answers are read, and a std::thread destroyed while still joinable
    // would end the process.
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[size_t(i)], "body " + std::to_string(i));
}
