#pragma once

// A small HTTP/1.1 server on 127.0.0.1 that plays the maker's web services in tests: the model
// feed, uploads, pings, crash reports, feedback, the appcast. Routes answer by request target
// (path with query, any method); every request is recorded with its headers and body. Replies
// can go out whole, never, cut short, or not at all, so clients meet slow and broken servers.
// One connection per request (the reply closes it). The server listens on a free port from
// construction to destruction; the destructor ends every connection still held open.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

class HttpServer {
public:
    struct Request {
        std::string method;
        std::string target;                          // as sent: path and query
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        // The header's value, or "" when it was not sent.
        std::string header(const std::string& lowerName) const;
    };

    enum class Manner {
        whole,    // status line, headers and body; then the connection closes
        silent,   // the request is read and never answered; the connection stays open
        cut,      // the headers announce the whole body, `cutAfter` bytes of it go out, then it closes
        stall,    // the headers and `cutAfter` bytes of the body go out, then nothing more
        hangUp,   // the connection closes without a reply
        flood,    // the headers announce `cutAfter` bytes (no length when 0), then `body` goes out
                  // again and again until the client hangs up (or the announced length is sent)
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
        Manner manner = Manner::whole;
        size_t cutAfter = 0;
    };
    using Handler = std::function<Reply(const Request&)>;
    static Reply reply(int status, std::string body = {}, Manner manner = Manner::whole, size_t cutAfter = 0) {
        return Reply{status, std::move(body), {}, manner, cutAfter};
    }

    enum class Transport {
        plain,           // HTTP
        tlsSelfSigned,   // TLS with a fresh self-signed certificate for "localhost", trusted by nobody
    };

    explicit HttpServer(Transport transport = Transport::plain);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // The host argument for the program's HTTP client: "http://127.0.0.1:<port>", or
    // "127.0.0.1:<port>" (HTTPS) for the TLS server.
    std::string host() const;
    // An address on this server: host() without the scheme rules, e.g. "http://127.0.0.1:<port>/x".
    std::string url(const std::string& target) const;

    // Answers every request for `target` with `reply` (or what `handler` returns). Unknown
    // targets get 404 with an empty body.
    void on(const std::string& target, Reply reply);
    void on(const std::string& target, Handler handler);
    // Answers the requests of every target without a route of its own (names that hold a time).
    void otherwise(Handler handler);
    void clear();

    // Every request read so far, in arrival order.
    std::vector<Request> requests() const;
    // Requests read so far for `target`.
    size_t count(const std::string& target) const;
    // TLS handshakes that did not complete (the client refused the certificate, or gave up).
    size_t tlsFailures() const { return tlsFailures_.load(); }
    // Body bytes the flood replies sent so far.
    size_t flooded() const { return flooded_.load(); }

private:
    struct Tls;
    void acceptLoop();
    void serve(int fd);
    Reply answer(const Request& request);

    Transport transport_;
    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> tlsFailures_{0};
    std::atomic<size_t> flooded_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    Handler otherwise_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace TestSupport
