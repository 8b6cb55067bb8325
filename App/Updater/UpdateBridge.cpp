// The updater's state and its thread: checks on request and on a daily schedule.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "NativeShim/Http.h"
#include "Platform/Base/Hosts.h"
#include "Platform/Base/Versions.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Log/DebugLog.h"
#include "App/Updater/Appcast.h"
#include "App/Updater/Updater.h"

namespace {

using Clock = std::chrono::steady_clock;

// Checks for updates on one background thread and hands the outcome to a report callback. The
// exported functions change a shared state under its lock and wake the worker, which copies the
// feed settings, releases the lock, then downloads, verifies and compares. Starts and stops take
// the lifecycle lock before the state lock, and a start ends any earlier worker before it fills
// the state in. The report callback is an atomic outside that state, so it can be set before the
// first start and outlasts a restart.
constexpr size_t maxAppcastBytes = size_t(2) << 20;
constexpr size_t maxSignatureBytes = 4096;
constexpr auto automaticInterval = std::chrono::hours(24);

// What one check needs, copied out of the shared state.
struct Feed {
    std::string host;           // "https://name[:port]" or "http://loopback[:port]"
    std::string path;           // the appcast's request target
    std::string signaturePath;  // the same with ".sig" added to the path before any query
    std::string publicKey;
    std::string appVersion;
    std::string buildVersion;
};

// The appcast address split for the HTTP client; nullopt unless it is https:, or http: to a
// loopback host.
std::optional<Feed> feedOf(std::string_view url) {
    const bool secure = url.substr(0, 8) == "https://";
    const bool plain = url.substr(0, 7) == "http://";
    if (!secure && !plain) return std::nullopt;
    const size_t authorityStart = secure ? 8 : 7;
    const size_t pathStart = std::min(url.find_first_of("/?#", authorityStart), url.size());
    const std::string_view authority = url.substr(authorityStart, pathStart - authorityStart);
    std::string_view name = authority;
    // The last colon begins a port only when no bracket closes after it: "[::1]:8080" gives
    // "[::1]", while a bare "[::1]" stays whole.
    if (size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos)
        name = authority.substr(0, colon);
    if (name.empty() || (plain && !Hosts::isLoopback(name))) return std::nullopt;
    std::string path(url.substr(pathStart));
    if (path.empty()) path = "/";
    if (path.front() != '/' || path.find('#') != std::string::npos) return std::nullopt;
    Feed feed;
    feed.host = std::string(url.substr(0, pathStart));
    feed.path = path;
    const size_t query = path.find('?');
    // The suffix goes before the query: "/feed.xml?c=1" gives "/feed.xml.sig?c=1".
    feed.signaturePath = query == std::string::npos ? path + ".sig" : path.substr(0, query) + ".sig" + path.substr(query);
    return feed;
}

struct State {
    // Guards all the fields below. The worker gives it up while it waits and while a check and its
    // report run.
    std::mutex lock;
    std::condition_variable wake;
    std::thread worker;
    bool running = false;
    bool stopping = false;
    // A flag, not a count: several requests made before the worker wakes give one check.
    bool checkAsked = false;
    bool automatic = false;
    Clock::time_point nextAutomatic;
    Feed feed;
    qb_update_can_quit_fn canQuit = nullptr;
    qb_update_quit_fn quitRequest = nullptr;
};

State& state() {
    // Never destroyed: destroying a State whose worker is still joinable at exit would end the
    // process through std::terminate.
    static auto* shared = new State;
    return *shared;
}

// Serialises starts and stops, so that one worker at most runs.
std::mutex& lifecycle() {
    static auto* lock = new std::mutex;
    return *lock;
}

// The caller holds lifecycle(). The thread handle is moved out under the state lock but joined
// after its release, because the worker needs that lock to see stopping and would otherwise never
// finish.
void stopWorker() {
    State& s = state();
    std::thread worker;
    {
        std::lock_guard guard(s.lock);
        if (!s.running) return;
        s.running = false;
        s.stopping = true;
        s.wake.notify_all();
        worker = std::move(s.worker);
    }
    // A report callback that stops the updater runs on the worker itself.
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else if (worker.joinable()) worker.join();
}

std::atomic<qb_update_report_fn> reportTo{nullptr};

// One check; the outcome and its line for the user.
std::pair<int, std::string> checkOnce(const Feed& feed) {
    auto failed = [](const std::string& reason) {
        return std::pair{int(QB_UPDATE_FAILED), "Could not check for app updates: " + reason + "."};
    };
    std::string appcast;
    const int status = Http::getText(feed.host, feed.path.c_str(), maxAppcastBytes, appcast);
    if (status == 0) return failed("the update server did not answer");
    if (status != 200) return failed("the server returned " + std::to_string(status));
    std::string signature;
    const int signatureStatus = Http::getText(feed.host, feed.signaturePath.c_str(), maxSignatureBytes, signature);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(appcast.data()), appcast.size());
    // The signature covers the bytes as downloaded and is checked before parsing, so a list that
    // fails it never reaches the XML reader.
    if (signatureStatus != 200 || !Crypto::verifyDetached(feed.publicKey, signature, bytes))
        return failed("the update list's signature did not verify\u2014ignored");
    const auto items = Appcast::items(appcast);
    if (!items) return failed("the update list could not be read");
    const auto newest = Appcast::newestForThisSystem(*items);
    // A feed with no item for this system counts as up to date, not as a failure.
    if (!newest || !Versions::older(feed.buildVersion, newest->version))
        return {QB_UPDATE_CURRENT, "Quenby " + feed.appVersion + " is up to date."};
    const std::string shown = newest->shortVersion.empty() ? newest->version : newest->shortVersion;
    return {QB_UPDATE_NEWER, "Quenby " + shown + " is available (this is " + feed.appVersion +
                                 "). Install it with your system's package manager."};
}

// Holds the lock except around a check. Each wake only leads back to the tests at the top, so a
// spurious or repeated notification does no harm.
void runWorker() {
    State& s = state();
    std::unique_lock guard(s.lock);
    while (!s.stopping) {
        const bool asked = s.checkAsked;
        // A request goes first when both hold. It leaves nextAutomatic alone, so the automatic
        // check still due follows on the next pass.
        const bool due = !asked && s.automatic && Clock::now() >= s.nextAutomatic;
        if (!asked && !due) {
            if (s.automatic) s.wake.wait_until(guard, s.nextAutomatic);
            else s.wake.wait(guard);
            continue;
        }
        // Cleared before the check, so a request that arrives while it runs leads to another one.
        s.checkAsked = false;
        // Counted from now and not from the missed time: however late the worker is, one check
        // runs instead of a backlog.
        if (due) s.nextAutomatic = Clock::now() + automaticInterval;
        // With its own copy the check needs no lock, so qb_update_check and qb_update_set_auto do
        // not wait for a slow server.
        const Feed feed = s.feed;
        guard.unlock();
        const auto [outcome, text] = checkOnce(feed);
        dlog("updates: " + text);
        // The pointer is loaded once, so a change to null cannot fall between the test and the
        // call. The text belongs to this pass of the loop, so a callback that keeps it must copy
        // it.
        if (auto report = reportTo.load(); report && (asked || outcome == QB_UPDATE_NEWER)) report(outcome, text.c_str());
        guard.lock();
    }
}

}  // namespace

extern "C" {

int qb_update_start(const char* appcast_url, const char* public_key_base64, const char* app_version,
                    const char* build_version, int automatic, qb_update_can_quit_fn can_quit,
                    qb_update_quit_fn quit_request) {
    // The key and the address are tested before stopWorker, so a refused start leaves an updater
    // that is already running as it was.
    if (!public_key_base64 || !Crypto::isEd25519Key(public_key_base64)) return 0;
    auto feed = feedOf(appcast_url ? appcast_url : "");
    if (!feed) return 0;
    std::lock_guard life(lifecycle());
    stopWorker();
    feed->publicKey = public_key_base64;
    feed->appVersion = app_version ? app_version : "";
    feed->buildVersion = build_version ? build_version : "";
    State& s = state();
    std::lock_guard guard(s.lock);
    s.feed = std::move(*feed);
    s.automatic = automatic != 0;
    // Already due: with automatic checks on, the first runs at once. If they are off now and
    // switched on later, the time has passed and the worker checks straight away.
    s.nextAutomatic = Clock::now();
    s.checkAsked = false;
    s.stopping = false;
    s.canQuit = can_quit;
    s.quitRequest = quit_request;
    s.running = true;
    // The new thread waits for the state lock until this function returns, so it sees every field
    // set.
    s.worker = std::thread(runWorker);
    return 1;
}

void qb_update_check(void) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!s.running) return;
    s.checkAsked = true;
    s.wake.notify_all();
}

void qb_update_set_auto(int on) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (!s.running) return;
    s.automatic = on != 0;
    // While automatic checks are off the worker waits without a time limit, so it must be woken to
    // notice the change.
    s.wake.notify_all();
}

void qb_update_stop(void) {
    std::lock_guard life(lifecycle());
    stopWorker();
}

void qb_update_set_report(qb_update_report_fn report) { reportTo.store(report); }

}  // extern "C"
