// The signal records: one line of "signals.jsonl" per capture, and their sealed upload.
//
// Appends and the trim after an upload take one lock, so a line appended while an upload is in
// flight is never cut with the sent ones; only one signals upload runs at a time, so the sent
// bytes are always the file's first bytes when the answer comes.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>

#include "App/App/App.h"
#include "App/Contribution/Contribution.h"
#include "App/Services/Services.h"
#include "NativeShim/Http.h"
#include "Platform/Base/Format.h"
#include "Platform/Files/SafeFile.h"
#include "Platform/Log/DebugLog.h"

namespace {

std::mutex& signalsLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<bool> signalsInFlight{false};

std::filesystem::path signalsFile() { return SavedEdits::editsDir() / "signals.jsonl"; }

int64_t secondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Appends with one write call; creates the file when it is not there.
void append(const std::string& line) {
    std::lock_guard guard(signalsLock());
    const int fd = ::open(signalsFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += size_t(wrote);
    }
    ::close(fd);
}

}  // namespace

void Contribution::recordSignal(float threshold, bool edited, const FloatPlane* prob) {
    double share = 0;
    if (prob && !prob->empty()) {
        size_t taken = 0, near = 0;
        for (size_t i = 0; i < prob->size(); i += 16) {
            ++taken;
            if (std::fabs((*prob)[i] - threshold) < 0.15f) ++near;
        }
        share = double(near) / double(taken);
    }
    const long sensitivity = std::lround((1.0 - double(threshold)) * 100.0);
    append(Text::format("{\"t\":%lld,\"sensitivity\":%ld,\"edited\":%s,\"uncertain\":%.4f}\n",
                        static_cast<long long>(secondsNow()), sensitivity, edited ? "true" : "false", share));
}

int Contribution::sendSignals() {
    bool idle = false;
    if (!signalsInFlight.compare_exchange_strong(idle, true)) return -1;
    struct Release {
        ~Release() { signalsInFlight = false; }
    } release;

    std::optional<std::vector<uint8_t>> sent;
    {
        std::lock_guard guard(signalsLock());
        sent = SafeFile::readAll(signalsFile());
    }
    if (!sent || sent->empty()) return -1;
    std::vector<uint8_t> sealed;
    try {
        sealed = sealForDrop(*sent);
    } catch (const std::exception& error) {
        dlog(std::string("signals: not sealed\u2014") + error.what());
        return -1;
    }
    const std::string name = "quenby-signals-" + installID() + "-" + std::to_string(secondsNow()) + ".jsonl.enc";
    const int status = qb_http_put_timeout(Services::downloadHost().c_str(), ("/drop/" + name).c_str(), sealed.data(),
                                           int(sealed.size()), 30000);
    dlog("signals: " + std::to_string(sent->size()) + " bytes \u2192 " + std::to_string(status));
    if (status < 200 || status > 299) return status;

    std::lock_guard guard(signalsLock());
    const auto now = SafeFile::readAll(signalsFile());
    if (!now) return status;
    try {
        const size_t keep = now->size() > sent->size() ? now->size() - sent->size() : 0;
        SafeFile::replace(signalsFile(), std::span(*now).last(keep), 0600);
    } catch (const std::exception& error) {
        dlog(std::string("signals: not trimmed\u2014") + error.what());
    }
    return status;
}

void Contribution::uploadSignals() {
    if (!needs.prefs.contribute) return;
    std::error_code ec;
    if (std::filesystem::file_size(signalsFile(), ec) == 0 || ec) return;
    Dispatch::global(Dispatch::QoS::utility).async([] { sendSignals(); });
}
