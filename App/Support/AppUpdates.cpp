// Application updates over the updater bridge, which reads the signed appcast and tells
// whether a newer version exists (installing is the package manager's work here). This side
// starts it once with the feed, the key and the version, checks on demand, answers whether
// the program may quit, and passes the bridge's outcomes to the status line.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "App/App/Build.h"
#include "App/Support/Support.h"
#include "App/Services/Services.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Switches/Switches.h"
#include "App/Updater/Updater.h"

namespace AppUpdate {

namespace {

// The bridge's callbacks are plain functions without an object, so the state below stands in for
// one: startAppUpdates fills it, and askMayQuit, quitRequest and report read it under the lock,
// then post their work to the window's thread. Support is held weakly, so a callback that comes
// after it is gone does nothing or answers 0. The lock is never held across a bridge call.
constexpr const char* kBuild = "44";

std::mutex lock;
bool started = false;                              // written on the window's thread before any callback
bool betaChannel = false;
std::function<void(Dispatch::Block)> ui;           // posts to the window's thread
std::weak_ptr<Support> app;

// Copies the function out so that it is called without the lock; empty until startAppUpdates has
// run.
std::function<void(Dispatch::Block)> poster() {
    std::lock_guard<std::mutex> hold(lock);
    return ui;
}

// The bridge's threads: what the window must do is posted there.
int askMayQuit() {
    const auto post = poster();
    if (!post) return 0;
    struct Answer {
        std::mutex m;
        std::condition_variable done;
        bool ready = false;
        int value = 0;
    };
    // Shared, because the wait below can give up while the posted block is still queued; the block
    // then writes into memory it keeps alive itself.
    auto answer = std::make_shared<Answer>();
    std::weak_ptr<Support> weak;
    {
        std::lock_guard<std::mutex> hold(lock);
        weak = app;
    }
    post([answer, weak] {
        auto a = weak.lock();
        std::lock_guard<std::mutex> hold(answer->m);
        answer->value = a && a->updaterMayQuit() ? 1 : 0;
        answer->ready = true;
        answer->done.notify_all();
    });
    std::unique_lock<std::mutex> wait(answer->m);
    // The predicate covers an answer that came before the wait began. Five seconds of silence
    // count as 0, like a refusal. The window's thread must not call this: it would wait for a
    // block that only it can run.
    if (!answer->done.wait_for(wait, std::chrono::seconds(5), [&] { return answer->ready; })) return 0;
    return answer->value;
}

void quitRequest() {
    const auto post = poster();
    if (!post) return;
    std::weak_ptr<Support> weak;
    {
        std::lock_guard<std::mutex> hold(lock);
        weak = app;
    }
    post([weak] {
        auto a = weak.lock();
        if (!a) return;
        dlog("updates: closing for the installer");
        qb_update_stop();
        a->updaterQuit();
    });
}

void report(int outcome, const char* text) {
    const auto post = poster();
    if (!post || !text) return;
    std::weak_ptr<Support> weak;
    {
        std::lock_guard<std::mutex> hold(lock);
        weak = app;
    }
    // Copied because the block may run after this call has returned, when the bridge's pointer
    // need no longer be valid.
    const std::string line = text;
    post([weak, line, outcome] {
        auto a = weak.lock();
        if (!a) return;
        a->updaterReport(outcome == QB_UPDATE_NEWER, line);
    });
}

}  // namespace

}  // namespace AppUpdate

void Support::updaterReport(bool newer, const std::string& line) {
    if (newer) needs.notice(line);
    else needs.say(line);
}

std::string Support::updateFeedURL() {
    if (const auto chosen = Switches::env("QUENBY_UPDATE_FEED"); chosen && !chosen->empty()) return *chosen;
    bool beta;
    {
        std::lock_guard<std::mutex> hold(AppUpdate::lock);
        beta = AppUpdate::betaChannel;
    }
    const std::string host = Services::downloadHost();
    const std::string base = host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0 ? host : "https://" + host;
    // A beta version stays on the beta feed even with the preference off. The path is then
    // /linux/beta/x64/appcast.xml, otherwise /linux/x64/appcast.xml.
    const bool betaFeed = beta || std::string_view(Build::version).find("beta") != std::string_view::npos;
    return base + "/linux/" + (betaFeed ? "beta/" : "") + "x64/appcast.xml";
}

void Support::startAppUpdates() {
    {
        std::lock_guard<std::mutex> hold(AppUpdate::lock);
        if (AppUpdate::started) return;
        std::weak_ptr<Support> weak = needs.self();
        AppUpdate::ui = [weak](Dispatch::Block block) {
            if (auto a = weak.lock()) a->needs.post(std::move(block));
        };
        AppUpdate::app = weak;
        AppUpdate::betaChannel = needs.prefs.betaUpdates;
    }
    // The posting function and the weak pointer are set before the bridge learns of a callback, so
    // an early report finds them. The lock must be free again here, since updateFeedURL takes it
    // too and a std::mutex cannot be locked twice by one thread.
    qb_update_set_report(AppUpdate::report);
    const std::string feed = updateFeedURL();
    const std::string key = Services::updateKey();
    const bool ok = qb_update_start(feed.c_str(), key.c_str(), Build::version, AppUpdate::kBuild, needs.prefs.autoCheckAppUpdates ? 1 : 0,
                                    AppUpdate::askMayQuit, AppUpdate::quitRequest) != 0;
    {
        std::lock_guard<std::mutex> hold(AppUpdate::lock);
        // A refused start leaves this false, so a later call tries everything again.
        AppUpdate::started = ok;
    }
    if (ok) {
        dlog("updates: updater started, " + feed + ", build " + AppUpdate::kBuild +
             (needs.prefs.autoCheckAppUpdates ? ", checking automatically" : ", automatic check off"));
    } else {
        dlog("updates: the updater refused the feed or the key; no app updates");
    }
}

void Support::checkAppUpdatesNow() {
    bool ok;
    {
        std::lock_guard<std::mutex> hold(AppUpdate::lock);
        ok = AppUpdate::started;
    }
    // Another try after a refused or skipped start; the flag is read again because startAppUpdates
    // returns nothing.
    if (!ok) startAppUpdates();
    {
        std::lock_guard<std::mutex> hold(AppUpdate::lock);
        ok = AppUpdate::started;
    }
    if (ok) qb_update_check();
    else needs.say("App updates can't be checked in this build. Install the newest version with your system's package manager.");
}

// Leaves betaChannel as it is, so updateFeedURL still gives this run's feed.
void Support::switchUpdateChannel(bool beta) {
    dlog(std::string("updates: channel set to ") + (beta ? "Beta" : "Release") +
         "; takes effect when Quenby next opens (this run asks " + updateFeedURL() + ")");
}
