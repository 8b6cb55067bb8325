/*
 * Passes file paths between processes through one text file in a shared folder. `add` reads the
 * waiting text, appends its request and replaces the file, all under one lock; `take` renames the
 * file away under that lock and reads it afterwards. `text` and `parse` are the two directions of
 * the line format, so a change to one needs the other.
 */
#include "App/Shell/OpenRequest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace OpenRequest {

namespace {

constexpr const char* hostPrefix = "#host\t";
constexpr uintmax_t maxBytes = 1 << 20;

// Holds the request lock for its life (nothing when the lock file cannot be made).
class Locked {
public:
    explicit Locked(const fs::path& folder) {
        // A symbolic link under this name is refused, and close-on-exec keeps a child program from
        // inheriting the descriptor and with it the lock.
        fd_ = ::open((folder / "open-request.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~Locked() {
        // Closing the descriptor releases the lock; the file itself stays for the next holder.
        if (fd_ >= 0) ::close(fd_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::optional<std::string> readSmall(const fs::path& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    if (size > maxBytes) {
        dlog("instance: an open request of " + std::to_string(size) + " bytes was dropped");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

fs::path file(const fs::path& folder) { return folder / "open-request.txt"; }

std::string text(const Request& request, bool separated) {
    std::string out;
    // A separated request without a host still gets its line: for the path /a.tif the text is the
    // prefix with an empty name, a line feed, then /a.tif.
    if (request.host || separated) out = hostPrefix + request.host.value_or("");
    for (const std::string& path : request.paths) {
        if (path.find('\n') != std::string::npos) continue;
        out += (out.empty() ? "" : "\n") + path;
    }
    return out;
}

std::vector<Request> parse(const std::string& body) {
    // Starts with one nameless request for paths that come before a host line. When the text opens
    // with a host line, it stays empty and is dropped at the end.
    std::vector<Request> requests(1);
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(hostPrefix, 0) == 0) {
            Request next;
            const std::string name = line.substr(std::string(hostPrefix).size());
            if (!name.empty()) next.host = name;
            requests.push_back(next);
        } else if (!line.empty()) {
            requests.back().paths.push_back(line);
        }
    }
    std::vector<Request> kept;
    for (auto& r : requests)
        if (!r.paths.empty()) kept.push_back(std::move(r));
    return kept;
}

bool add(const fs::path& folder, const std::vector<std::string>& paths, const std::optional<std::string>& host,
         const fs::path& workingFolder) {
    Request request{host, {}};
    for (const std::string& path : paths) {
        const fs::path p(path);
        // Resolved by text alone, without the disk: ../b.tif from /work/pics becomes /work/b.tif.
        request.paths.push_back((p.is_absolute() ? p : workingFolder / p).lexically_normal().string());
    }
    Locked lock(folder);
    if (!lock.held()) return false;
    const std::string existing = readSmall(file(folder)).value_or("");
    const std::string added = text(request, !existing.empty());
    try {
        SafeFile::replace(file(folder), existing.empty() ? added : existing + "\n" + added, 0600);
    } catch (const std::exception& error) {
        dlog(std::string("instance: the open request was not written: ") + error.what());
        return false;
    }
    return true;
}

std::vector<Request> take(const fs::path& folder) {
    static std::atomic<uint64_t> counter{0};
    // Process id and counter give each call a name of its own, since a rename would replace a file
    // already there.
    const fs::path taken = folder / ("open-request.taken-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    {
        Locked lock(folder);
        std::error_code ec;
        fs::rename(file(folder), taken, ec);
        // Also the ordinary outcome when no request is waiting.
        if (ec) return {};
    }
    const auto body = readSmall(taken);
    std::error_code ec;
    fs::remove(taken, ec);
    return body ? parse(*body) : std::vector<Request>{};
}

}  // namespace OpenRequest
