/*
 * Answers HTTP/1.1 requests on the loopback address, plain or over TLS, and can also break off,
 * stall or flood a reply on demand. One thread accepts connections and gives each its own thread,
 * which parses a single request, has it recorded and matched to a handler, writes the reply in the
 * manner it names and closes. The routes, the request log and the list of threads are shared under
 * one mutex. Stopping writes one byte to a pipe that is polled beside the sockets; nobody reads
 * that byte, so it wakes every poll.
 */
#include "support/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace TestSupport {

namespace {

// Checked before each read, so the buffer can pass this by up to one 16384-byte chunk.
constexpr size_t maxHeaderBytes = 64 * 1024;
// 256 MiB, compared with the declared Content-Length before the rest of the body is read.
constexpr size_t maxBodyBytes = size_t(256) << 20;

const char* reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

std::string lower(std::string text) {
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // For " a b " the first kept index is 1 and the last is 3, so 3 characters from 1 give "a b";
    // inner blanks stay.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// A self-signed certificate for "localhost" on a fresh P-256 key.
struct HttpServer::Tls {
    SSL_CTX* context = nullptr;

    Tls() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (!key || !cert) throw std::runtime_error("HttpServer: no TLS key");
        // The field is zero-based, so 2 means an X.509 v3 certificate.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago until a day from now, in seconds relative to the current time.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Issuer equal to subject, signed with the certificate's own key, is what makes it
        // self-signed. Signing comes last because the signature covers the fields set above.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)
            throw std::runtime_error("HttpServer: TLS set-up failed");
        // The context holds its own references to both objects, so these calls only drop the local
        // ones.
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~Tls() { SSL_CTX_free(context); }
};

namespace {

// One accepted connection, plain or TLS, whose waits end when the server stops.
class Connection {
public:
    Connection(int fd, int wake, SSL* ssl) : fd_(fd), wake_(wake), ssl_(ssl) {}
    ~Connection() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }

    // Waits for input; false when the server stops first.
    bool waitReadable() {
        // Bytes already decrypted inside OpenSSL no longer show on the socket, so poll could wait
        // for input that is already here.
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return false;
        }
        // A stop wins even when the socket has input too.
        return !(fds[1].revents & POLLIN);
    }

    // Bytes read, 0 at the end of input or on a stop, -1 on an error.
    ssize_t read(char* into, size_t size) {
        if (!waitReadable()) return 0;
        if (ssl_) {
            const int got = SSL_read(ssl_, into, int(std::min<size_t>(size, INT32_MAX)));
            // Only a proper TLS close counts as the end of input; every other failure is -1.
            return got > 0 ? got : (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        ssize_t got;
        do got = ::recv(fd_, into, size, 0);
        while (got < 0 && errno == EINTR);
        return got;
    }

    bool write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t wrote;
            // The OpenSSL call takes its length as an int, so larger buffers go out over several
            // turns of the loop.
            if (ssl_) wrote = SSL_write(ssl_, bytes.data() + done, int(std::min<size_t>(bytes.size() - done, INT32_MAX)));
            else wrote = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (wrote < 0 && !ssl_ && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += size_t(wrote);
        }
        return true;
    }

    // Holds the connection until the client closes it or the server stops.
    void hold() {
        char sink[4096];
        while (read(sink, sizeof sink) > 0) {
        }
    }

private:
    int fd_;
    int wake_;
    SSL* ssl_;
};

}  // namespace

std::string HttpServer::Request::header(const std::string& lowerName) const {
    auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

HttpServer::HttpServer(Transport transport) : transport_(transport) {
    // A client that hangs up mid-reply must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    // The context must exist before the accept thread starts, since serve tests tls_ to choose
    // between TLS and plain.
    if (transport_ == Transport::tlsSelfSigned) tls_ = std::make_unique<Tls>();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("HttpServer: no pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname then reads back which, so servers can
    // run side by side.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("HttpServer: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    // The order matters. The flag and the byte end the accept loop, and joining it first means no
    // connection thread can be added afterwards. The threads are then swapped out and joined
    // without the lock, because one still in answer needs mutex_ to finish. The pipe closes last,
    // as connections poll it until they end.
    stopping_ = true;
    const char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string HttpServer::host() const {
    const std::string authority = "127.0.0.1:" + std::to_string(port_);
    return transport_ == Transport::plain ? "http://" + authority : authority;
}

std::string HttpServer::url(const std::string& target) const {
    return (transport_ == Transport::plain ? "http://" : "https://") + std::string("127.0.0.1:") +
           std::to_string(port_) + target;
}

void HttpServer::on(const std::string& target, Reply reply) {
    on(target, [reply](const Request&) { return reply; });
}

void HttpServer::on(const std::string& target, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(handler);
}

void HttpServer::otherwise(Handler handler) {
    std::lock_guard lock(mutex_);
    otherwise_ = std::move(handler);
}

void HttpServer::clear() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    // With no fallback handler, answer replies 404 to everything; the request log is kept.
    otherwise_ = nullptr;
}

std::vector<HttpServer::Request> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpServer::count(const std::string& target) const {
    std::lock_guard lock(mutex_);
    // Compares the whole target, so "/a" and "/a?x=1" count separately.
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [&](const Request& request) { return request.target == target; }));
}

void HttpServer::acceptLoop() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    while (!stopping_) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Logs the request before the handler runs, so it counts even when the reply is to hang up. The
// handler is copied and called outside the lock, which lets it call on or requests itself, and
// also means handlers may run at the same time on several threads.
HttpServer::Reply HttpServer::answer(const Request& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto found = routes_.find(request.target);
        if (found != routes_.end()) handler = found->second;
        else handler = otherwise_;
    }
    if (!handler) return Reply{404, "", {}, Manner::whole, 0};
    return handler(request);
}

void HttpServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(tls_->context);
        SSL_set_fd(ssl, fd);
        // No Connection owns the socket yet, so a failed handshake frees both by hand; after the
        // next block every return leaves that to its destructor.
        if (SSL_accept(ssl) != 1) {
            ++tlsFailures_;
            ERR_clear_error();
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    Connection connection(fd, wakeRead_, ssl);

    std::string input;
    char chunk[16384];
    size_t headerEnd;
    while ((headerEnd = input.find("\r\n\r\n")) == std::string::npos) {
        if (input.size() > maxHeaderBytes) return;
        const ssize_t got = connection.read(chunk, sizeof chunk);
        if (got <= 0) return;
        input.append(chunk, size_t(got));
    }
    Request request;
    {
        const std::string head = input.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t space1 = first.find(' ');
        const size_t space2 = first.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos) return;
        request.method = first.substr(0, space1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4, "/a".
        request.target = first.substr(space1 + 1, space2 - space1 - 1);
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = line.find(':');
            // Names are stored in lower case, as header expects; a repeated name keeps its last
            // value.
            if (colon != std::string::npos) request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        }
    }
    size_t length = 0;
    if (auto value = request.header("content-length"); !value.empty()) {
        try {
            length = std::stoull(value);
        } catch (const std::exception&) {
            return;
        }
        if (length > maxBodyBytes) return;
    }
    // A client that sends this header may hold its body back until it gets the interim reply, so
    // it goes out before the body is read.
    if (lower(request.header("expect")) == "100-continue" && !connection.write("HTTP/1.1 100 Continue\r\n\r\n")) return;
    // The last header read may already have brought in part of the body; anything past the
    // declared length is dropped below.
    request.body = input.substr(headerEnd + 4);
    while (request.body.size() < length) {
        const ssize_t got = connection.read(chunk, std::min(sizeof chunk, length - request.body.size()));
        if (got <= 0) return;
        request.body.append(chunk, size_t(got));
    }
    request.body.resize(std::min(request.body.size(), length));

    const Reply reply = answer(request);
    switch (reply.manner) {
        case Manner::hangUp:
            return;
        case Manner::silent:
            connection.hold();
            return;
        case Manner::whole:
        case Manner::cut:
        case Manner::stall: {
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
            // Announces the full body even when less is sent: a 10-byte body cut after 4 promises
            // 10 and delivers 4. Cut then closes, while stall keeps the client waiting.
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
            for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
            out += "\r\n";
            out += reply.manner == Manner::whole ? reply.body : reply.body.substr(0, reply.cutAfter);
            if (!connection.write(out)) return;
            if (reply.manner == Manner::stall) connection.hold();
            return;
        }
        case Manner::flood: {
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
            if (reply.cutAfter > 0) out += "Content-Length: " + std::to_string(reply.cutAfter) + "\r\n";
            out += "Connection: close\r\n";
            for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
            out += "\r\n";
            // An empty body would never advance the loop below.
            if (!connection.write(out) || reply.body.empty()) return;
            // Without cutAfter no length is announced and the flood runs up to 64 GiB, or until
            // the client leaves or the server stops.
            const size_t end = reply.cutAfter > 0 ? reply.cutAfter : size_t(64) << 30;
            for (size_t sent = 0; sent < end && !stopping_;) {
                // The last piece is shortened to fit: a 1000-byte body with cutAfter 2500 goes out
                // as 1000, 1000 and 500.
                const std::string piece = reply.body.substr(0, end - sent);
                if (!connection.write(piece)) return;
                sent += piece.size();
                // Counts body bytes only, and only after their write succeeded.
                flooded_ += piece.size();
            }
            return;
        }
    }
}

}  // namespace TestSupport
