// The HTTPS client over libcurl: one easy handle per call, TLS checks on, plain HTTP only to
// loopback hosts.

#include "NativeShim/Http.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "Platform/Base/Hosts.h"
#include "Platform/Switches/Switches.h"

namespace {

constexpr size_t maxHost = 255;
// Applies to the path as given; percent-encoding may make the finished URL up to three times as
// long.
constexpr size_t maxPath = 1023;
constexpr size_t maxHeader = 8000;
constexpr long downloadBlock = 64 * 1024;

// All in milliseconds. The first two are added into one connect limit, the last two become the
// idle limits that checkIdle applies.
struct Timeouts {
    long resolve, connect, send, receive;
};

enum class Method { put, get, post, download };

// A request address that has passed targetOf's checks; `loopback` later makes perform bypass the
// proxies.
struct Target {
    std::string url;
    bool loopback = false;
};

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts letters, digits, "-" and ".", or hexadecimal digits, ":" and "." within square brackets.
// Anything else is refused, so characters such as "/", "@" or "?" cannot bring a path, a user name
// or a query in through the host.
bool isHostName(std::string_view name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        return name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// The URL of a request, or nullopt when the host or path may not be used.
std::optional<Target> targetOf(const char* hostText, const char* pathText) {
    // Null becomes empty text: an empty host is refused further down by isHostName, while an empty
    // path asks for "/".
    std::string_view host = hostText ? hostText : "";
    std::string_view path = pathText ? pathText : "";
    if (host.size() > maxHost || path.size() > maxPath) return std::nullopt;
    bool plain = false;
    if (host.substr(0, 8) == "https://") host.remove_prefix(8);
    else if (host.substr(0, 7) == "http://") {
        host.remove_prefix(7);
        plain = true;
    }
    std::string_view name = host;
    // A colon starts a port unless a "]" follows it. In "[::1]" the last colon lies inside the
    // brackets, so there is no port; in "[::1]:8080" the last one comes after them and the port is
    // 8080.
    if (size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        std::string_view port = host.substr(colon + 1);
        // The limit of five digits comes before std::stoi, so the conversion can neither overflow
        // nor throw; "70000" passes it and is then refused by the range.
        if (!isDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535) return std::nullopt;
        name = host.substr(0, colon);
    }
    if (!isHostName(name)) return std::nullopt;
    Target target;
    target.loopback = Hosts::isLoopback(name);
    if (plain && !target.loopback) return std::nullopt;
    if (!path.empty() && path.front() != '/') return std::nullopt;
    target.url = std::string(plain ? "http://" : "https://") + std::string(host);
    static const char digits[] = "0123456789ABCDEF";
    // The byte must be unsigned: with a signed char, values from 0x80 up would be negative and c
    // >> 4 would index outside `digits`. A blank (0x20) becomes "%20", and "#" becomes "%23",
    // since it would otherwise begin a fragment that is not sent. "%" passes unchanged, so
    // sequences the caller has already encoded survive.
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f || c == '#') {
            target.url += '%';
            target.url += digits[c >> 4];
            target.url += digits[c & 15];
        } else {
            target.url += char(c);
        }
    }
    if (path.empty()) target.url += '/';
    return target;
}

// `callerMs` matters for PUT alone; the other methods have fixed values.
Timeouts timeoutsOf(Method method, long callerMs) {
    Timeouts t{};
    switch (method) {
        case Method::put: t = {15000, 15000, callerMs, callerMs}; break;
        case Method::get: t = {8000, 8000, 8000, 8000}; break;
        case Method::post: t = {15000, 15000, 15000, 15000}; break;
        case Method::download: t = {15000, 15000, 30000, 120000}; break;
    }
    // A caller's time-out of 0 or less sets no limit.
    if (callerMs <= 0 && method == Method::put) t.send = t.receive = INT32_MAX;
    // The cap comes after the "no limit" case above, so it also bounds a PUT without a time-out.
    // With a cap of 500, a GET gets 500 in all four fields and a connect limit of 500 + 500 = 1000
    // ms.
    if (auto cap = Switches::resolveInt("QUENBY_HTTP_TIMEOUT_MS", std::nullopt)) {
        const long limit = long(std::min<int64_t>(*cap, INT32_MAX));
        for (long* value : {&t.resolve, &t.connect, &t.send, &t.receive}) *value = std::min(*value, limit);
    }
    // At least 1 ms keeps the connect sum above 0, which libcurl would take as a request for its
    // own default time-out.
    for (long* value : {&t.resolve, &t.connect, &t.send, &t.receive}) *value = std::max(*value, 1L);
    return t;
}

// call_once makes threads that arrive together wait until libcurl's global set-up is finished, so
// no handle is created before it.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the reply body goes.
struct Sink {
    // GET and POST: the caller's buffer.
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    // Set when intoBuffer cuts the body, so that perform can tell this deliberate stop from a
    // broken transfer.
    bool full = false;
    // Downloads: the destination, opened at the first byte of a 200 reply.
    CURL* curl = nullptr;
    const char* destination = nullptr;
    int fd = -1;
    bool fileFailed = false;
    int64_t limit = 0;       // more body bytes than this (when above 0) end the download
    int64_t written = 0;
    bool overLimit = false;
};

// The idle time-outs: a transfer ends when no byte moved for the send time-out while the body
// goes out, or for the receive time-out while the answer is awaited or comes in.
struct Idle {
    using Clock = std::chrono::steady_clock;
    long sendMs = 0, receiveMs = 0;
    Clock::time_point last = Clock::now();
    curl_off_t received = 0, sent = 0;
};

// libcurl calls this repeatedly during a transfer; a non-zero answer aborts it and perform then
// reports failure. Any change in either counter restarts the clock, so a slow transfer that keeps
// moving is not ended.
int checkIdle(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto& idle = *static_cast<Idle*>(user);
    const auto now = Idle::Clock::now();
    if (dlnow != idle.received || ulnow != idle.sent) {
        idle.received = dlnow;
        idle.sent = ulnow;
        idle.last = now;
        return 0;
    }
    // The send limit holds while part of the body is still to go out. Without a body both upload
    // figures are 0, so the receive limit applies from the start.
    const long limit = ulnow < ultotal ? idle.sendMs : idle.receiveMs;
    return now - idle.last > std::chrono::milliseconds(limit) ? 1 : 0;
}

// Claims every byte as taken, since a smaller count would make libcurl fail the transfer. Without
// a write function libcurl would print the body to standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Installed only when the buffer holds at least one byte, which the terminator needs. With
// capacity 10 and 4 bytes used, the room is 10 - 1 - 4 = 5: a block of 8 gives 5 bytes, puts the
// zero at index 9 and stops the transfer.
size_t intoBuffer(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    const size_t room = sink.capacity > 0 ? sink.capacity - 1 - sink.used : 0;
    const size_t taken = std::min(bytes, room);
    std::memcpy(sink.buffer + sink.used, data, taken);
    sink.used += taken;
    sink.buffer[sink.used] = '\0';
    if (taken < bytes) {
        // The body does not fit: stop reading, keep the status.
        sink.full = true;
        return 0;
    }
    return bytes;
}

// Also usable in the middle of a transfer; stays 0 while no response has arrived.
long statusOf(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool openDestination(Sink& sink) {
    sink.fd = ::open(sink.destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (sink.fd < 0) sink.fileFailed = true;
    return sink.fd >= 0;
}

size_t intoFile(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // The body of any other status is swallowed, so the transfer ends normally and perform can
    // return that status with the file untouched.
    if (statusOf(sink.curl) != 200) return bytes;
    if (sink.limit > 0) {
        // A length announced above the limit ends the transfer before anything is written.
        curl_off_t announced = -1;
        // An unknown length is reported as -1 and never exceeds the limit; the check below then
        // counts the bytes as they come.
        if (sink.written == 0 && curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > sink.limit)
            sink.overLimit = true;
        // With a limit of 100 and 80 written, a block of 30 exceeds the remaining 20 and is
        // refused whole, so the file stays at 80 bytes.
        if (int64_t(bytes) > sink.limit - sink.written) sink.overLimit = true;
        if (sink.overLimit) return 0;
    }
    if (sink.fd < 0 && (sink.fileFailed || !openDestination(sink))) return 0;
    // write may take less than it was given or be interrupted by a signal, so the loop goes on
    // from `done` until the block is out.
    for (size_t done = 0; done < bytes;) {
        const ssize_t wrote = ::write(sink.fd, data + done, bytes - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            sink.fileFailed = true;
            return 0;
        }
        done += size_t(wrote);
    }
    sink.written += int64_t(bytes);
    return bytes;
}

struct Request {
    Method method = Method::get;
    const char* host = nullptr;
    const char* path = nullptr;
    const void* body = nullptr;
    size_t bodyLength = 0;
    long timeoutMs = 30000;
    const char* header = nullptr;  // downloads only
    char* reply = nullptr;
    int capacity = 0;
    const char* destination = nullptr;
    int64_t maxBytes = 0;  // downloads: the most body bytes taken (0: no limit)
};

int perform(const Request& request) {
    // Done before anything can fail, so each early return leaves the caller an empty string.
    if (request.reply && request.capacity > 0) request.reply[0] = '\0';
    auto target = targetOf(request.host, request.path);
    if (!target) return 0;
    initialiseOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return 0;

    const Timeouts t = timeoutsOf(request.method, request.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_URL, target->url.c_str());
    // Limits the first request to the scheme targetOf chose; redirects have their own setting
    // below.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, target->url.rfind("https:", 0) == 0 ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quenby-Linux");
    // Keeps libcurl from using signals for time-outs, which is unsuitable when several threads
    // make calls.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl has one limit for name resolution and connection together, hence the sum: 8000 +
    // 8000 = 16000 ms for a GET.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, t.resolve + t.connect);
    Idle idle;
    idle.sendMs = t.send;
    idle.receiveMs = t.receive;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkIdle);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &idle);
    // Despite its name this turns the progress callback on; left at libcurl's default, checkIdle
    // would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (target->loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    // An empty "Expect:" removes the header libcurl may add to larger bodies, so sending does not
    // pause for a "100 Continue".
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    Sink sink;
    sink.curl = curl;
    switch (request.method) {
        case Method::put:
            headers = curl_slist_append(headers, "Content-Type: application/json");
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
            // libcurl does not copy the body, so the caller's memory must last until
            // curl_easy_perform returns. Null is replaced by "" because libcurl would otherwise
            // read the body through its read callback.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body : "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body ? request.bodyLength : 0));
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
            break;
        case Method::post:
            headers = curl_slist_append(headers, "Content-Type: application/json");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body : "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.bodyLength));
            break;
        case Method::get:
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            break;
        case Method::download:
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            headers = curl_slist_append(headers, "Cache-Control: no-cache");
            // A header that is too long or holds a line end is left out and the request still
            // goes; a line end would start a further header line.
            if (request.header && std::strlen(request.header) < maxHeader && !std::strpbrk(request.header, "\r\n"))
                headers = curl_slist_append(headers, request.header);
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, downloadBlock);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, intoFile);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
            sink.destination = request.destination;
            sink.limit = request.maxBytes;
            break;
    }
    if (request.method == Method::get || request.method == Method::post) {
        sink.buffer = request.reply;
        sink.capacity = request.reply && request.capacity > 0 ? size_t(request.capacity) : 0;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink.capacity > 0 ? intoBuffer : discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    }
    if (request.method == Method::get || request.method == Method::download) {
        // Holds for loopback hosts too: a redirect to a plain HTTP address is not followed and the
        // call answers 0.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    // The status must be read before the handle is released, and the header list is freed last
    // because libcurl uses it without copying.
    long status = statusOf(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    if (request.method == Method::download) {
        // Comes first, because the refused block also leaves a write error in `code`, which would
        // otherwise turn the answer into 0.
        if (sink.overLimit) {
            if (sink.fd >= 0) ::close(sink.fd);
            return -1;
        }
        bool whole = code == CURLE_OK && !sink.fileFailed;
        // An empty 200 body still makes the file.
        if (whole && status == 200 && sink.fd < 0) whole = openDestination(sink);
        // close can report a write error that write did not, so its result decides whether the
        // file counts as whole.
        if (sink.fd >= 0 && ::close(sink.fd) != 0) whole = false;
        if (status == 200) return whole ? 200 : 0;
    }
    // Statuses other than 200 of a download arrive here too. A write error with `full` set means
    // that the reply was cut to fit the buffer, so its status still counts; other errors give 0.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.full)) return 0;
    return int(status);
}

}  // namespace

extern "C" {

int qb_http_put(const char* host, const char* path, const void* body, int len) {
    return qb_http_put_timeout(host, path, body, len, 30000);
}

int qb_http_put_timeout(const char* host, const char* path, const void* body, int len, int timeout_ms) {
    // A negative length is sent as an empty body.
    return perform({.method = Method::put, .host = host, .path = path, .body = body,
                    .bodyLength = len > 0 ? size_t(len) : 0, .timeoutMs = timeout_ms});
}

int qb_http_get(const char* host, const char* path, char* reply, int capacity) {
    return perform({.method = Method::get, .host = host, .path = path, .reply = reply, .capacity = capacity});
}

int qb_http_post_json(const char* host, const char* path, const char* json, char* reply, int capacity) {
    return perform({.method = Method::post, .host = host, .path = path, .body = json,
                    .bodyLength = json ? std::strlen(json) : 0, .reply = reply, .capacity = capacity});
}

int qb_http_download(const char* host, const char* path, const char* destination) {
    return qb_http_download_h(host, path, destination, nullptr);
}

int qb_http_download_h(const char* host, const char* path, const char* destination, const char* header) {
    return qb_http_download_max(host, path, destination, header, 0);
}

int qb_http_download_max(const char* host, const char* path, const char* destination, const char* header,
                         int64_t max_bytes) {
    // Refused before any request is made, as there would be nowhere to put the body.
    if (!destination || !*destination) return 0;
    return perform({.method = Method::download, .host = host, .path = path, .header = header, .destination = destination,
                    .maxBytes = max_bytes > 0 ? max_bytes : 0});
}

}  // extern "C"
