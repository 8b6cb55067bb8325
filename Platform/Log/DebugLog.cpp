/*
 * Appends time-stamped lines to one log file per process, opening and closing the file for each
 * record so that no descriptor is held between calls. dlog fetches the shared LogState, built on
 * first use with its path and test flag, then rotates if due and writes under logLock. stateLock
 * guards only the making and dropping of that state. The reset takes logLock before stateLock,
 * while dlog lets go of stateLock before it takes logLock, so the two can't deadlock.
 */
#include "Platform/Log/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "Platform/Base/Environment.h"
#include "Platform/Base/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kRotateAbove = 20'000'000;
constexpr int kLinesBetweenChecks = 20000;

struct LogState {
    bool underTest = false;
    std::string path;
    int linesToCheck = 0;
};

std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

std::string processName() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.filename().string();
    return program_invocation_short_name ? program_invocation_short_name : "";
}

std::string chooseLocation() {
    if (auto custom = Switches::env("QUENBY_LOG"); custom && !custom->empty()) return *custom;
    std::string name = processName();
    // Lower-casing lets the prefix below match in any case; the unsigned char parameter matters
    // because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::error_code ec;
    if (name.rfind("qb-repair", 0) == 0) return (fs::temp_directory_path(ec) / "quenby-engine.log").string();
    return (Paths::logsDir() / "quenby.log").string();
}

std::mutex& stateLock() {
    static std::mutex lock;
    return lock;
}

LogState*& currentState() {
    static LogState* current = nullptr;
    return current;
}

// Created on first use; lives for the process unless a test forgets it.
LogState& state() {
    std::lock_guard lock(stateLock());
    LogState*& current = currentState();
    if (!current) {
        auto* made = new LogState;
        made->underTest = Switches::env("XCTestConfigurationFilePath").has_value();
        made->path = chooseLocation();
        current = made;
    }
    return *current;
}

// Loops because write may take only part of the bytes. An interrupted call is retried, while
// another error or a zero result silently drops the rest.
void writeAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

void dlog(std::string_view message) {
    LogState& log = state();
    if (log.underTest) return;
    std::lock_guard lock(logLock());

    char stamp[16] = "00:00:00";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::string record;
    record.reserve(message.size() + 10);
    record += stamp;
    record += ' ';
    record += message;
    record += '\n';

    // The counter starts at 0, so the first record checks the size and the next check comes 20,000
    // records later; the file can grow past the limit in between.
    if (--log.linesToCheck <= 0) {
        log.linesToCheck = kLinesBetweenChecks;
        struct stat info {};
        if (::stat(log.path.c_str(), &info) == 0 && info.st_size > kRotateAbove) {
            const std::string older = log.path + ".1";
            ::unlink(older.c_str());
            ::rename(log.path.c_str(), older.c_str());
        }
    }

    // Without O_CREAT this open fails when the file is missing, as right after a rotation; the
    // second open then creates it for the owner alone.
    int fd = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeAll(fd, record);
    ::close(fd);
}

std::string dlogPath() { return state().path; }

void dlogResetForTesting() {
    std::lock_guard lock(logLock());
    std::lock_guard stateGuard(stateLock());
    delete currentState();
    currentState() = nullptr;
}
