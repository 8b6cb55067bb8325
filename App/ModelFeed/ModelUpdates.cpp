/*
 * Runs the model feed's check and install on global queues and brings the results back to the
 * host's thread through post. The silent route installs an available version by itself unless it
 * is on the rejected list; the requested route goes from the check to a question and installs only
 * on a yes. Background blocks hold the controller weakly and lock it again at each hop, so work
 * that outlives it ends without touching it. After a successful install the open models are
 * dropped before the new version is announced.
 */
#include "App/ModelFeed/ModelUpdates.h"

#include "Platform/Base/Format.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Log/DebugLog.h"

namespace ModelUpdates {

using Report = std::function<void(const std::string&)>;

// The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
// required: without it weak_from_this gives an empty pointer and each background result would be
// discarded.
std::shared_ptr<Controller> Controller::make(Host host, Config config) {
    return std::shared_ptr<Controller>(new Controller(std::move(host), std::move(config)));
}

Controller::Controller(Host host, Config config) : host_(std::move(host)), config_(std::move(config)) {}

// The configured store is a plain pointer that is not owned, so it must outlive the controller.
Defaults& Controller::store() const { return config_.store ? *config_.store : Defaults::standard(); }

void Controller::post(Dispatch::Block block) {
    if (host_.post) host_.post(std::move(block));
    else Dispatch::main().async(std::move(block));
}

void Controller::checkModelUpdatesSilently() {
    std::weak_ptr<Controller> weak = weak_from_this();
    const ModelFeed::Feed feed = config_.feed;
    // The feed and the notice context are copied on the calling thread, so the check can run
    // without the controller being alive.
    const FeedNotice::Context notices = FeedNotice::Context::current(config_.appVersion, store());
    Dispatch::global(Dispatch::QoS::utility).async([weak, feed, notices] {
        const ModelFeed::Check check = ModelFeed::check(feed, notices);
        auto self = weak.lock();
        if (!self) return;
        // Handled before the switch, so a pending notice is shown even when the check failed or
        // found nothing new. It is taken only once the controller is known to be alive.
        if (auto notice = ModelFeed::takePendingNotice()) {
            self->post([weak, notice = std::move(*notice)] {
                if (auto self = weak.lock()) self->showFeedNotice(notice);
            });
        }
        switch (check.kind) {
            case ModelFeed::Check::Kind::failed:
                dlog("model update: check failed\u2014" + check.text);
                return;
            case ModelFeed::Check::Kind::upToDate:
                dlog("model update: up to date (" + check.text + ")");
                return;
            case ModelFeed::Check::Kind::available: break;
        }
        const std::string& version = check.entry.version;
        if (ModelFeed::rejected().count(version)) {
            dlog("model update: " + version + " failed to load here before; not installed silently");
            return;
        }
        dlog("model update: " + version + " available, installing");
        // Lets go of the controller for the length of the install, so that a download does not
        // keep it alive. It is locked again afterwards to deliver the result.
        self.reset();
        const ModelFeed::InstallResult result = ModelFeed::install(feed, check.entry, nullptr);
        if (auto self = weak.lock()) {
            self->post([weak, result] {
                if (auto self = weak.lock()) self->landSilent(result);
            });
        }
    });
}

void Controller::landSilent(const ModelFeed::InstallResult& result) {
    if (!result.ok) {
        dlog("model update: install failed\u2014" + result.text);
        return;
    }
    // The open set still uses the previous detector; forgetting it comes before the announcement,
    // so the status line does not run ahead of the change.
    if (host_.dropModels) host_.dropModels();
    dlog("model update: installed " + result.text);
    if (host_.say) host_.say("Installed new detection model " + result.text + ".");
}

void Controller::checkModelUpdatesNow(Report report) {
    report("Checking for updates\u2026");
    std::weak_ptr<Controller> weak = weak_from_this();
    const ModelFeed::Feed feed = config_.feed;
    const FeedNotice::Context notices = FeedNotice::Context::current(config_.appVersion, store());
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, feed, notices, report] {
        const ModelFeed::Check check = ModelFeed::check(feed, notices);
        auto self = weak.lock();
        if (!self) return;
        // The report and the question belong on the host's thread, hence the hop. The controller
        // is locked a second time because it may go away while the block waits in the queue.
        self->post([weak, check, report] {
            auto self = weak.lock();
            if (!self) return;
            switch (check.kind) {
                case ModelFeed::Check::Kind::upToDate: report("Up to date (" + check.text + ")."); break;
                case ModelFeed::Check::Kind::failed: report("Could not check: " + check.text + "."); break;
                case ModelFeed::Check::Kind::available: self->offer(check.entry, report); break;
            }
        });
    });
}

// Clears the "Checking for updates" line first, so it does not linger behind the question or after
// a "Not Now".
void Controller::offer(const ModelFeed::Entry& entry, const Report& report) {
    report("");
    std::string size;
    // Decimal megabytes, rounded to whole ones: 12,345,678 bytes gives 12 MB. An entry without a
    // size leaves this part out.
    if (entry.onnxSize) size = Text::format(" \u00b7 %.0f MB", double(*entry.onnxSize) / 1000000.0);
    if (!host_.ask) return;
    std::weak_ptr<Controller> weak = weak_from_this();
    host_.ask("A new detection model is available.",
              Text::format("Version %s%s. Currently using: %s.", entry.version.c_str(), size.c_str(),
                           ModelFeed::versionText().c_str()),
              {"Download & Install", "Not Now"},
              [weak, entry, report](int button) {
                  auto self = weak.lock();
                  // Index 0 is "Download & Install", so this test depends on the order of the
                  // buttons above. The answer may come after the controller is gone, and then
                  // nothing is installed.
                  if (self && button == 0) self->installNow(entry, report);
              });
}

void Controller::installNow(const ModelFeed::Entry& entry, const Report& report) {
    report("Downloading model\u2026");
    std::weak_ptr<Controller> weak = weak_from_this();
    const ModelFeed::Feed feed = config_.feed;
    Dispatch::global(Dispatch::QoS::userInitiated).async([weak, feed, entry, report] {
        // Each percentage is posted separately and skipped once the controller is gone; the
        // install itself does not stop for that.
        auto progress = [weak, report](int percent) {
            if (auto self = weak.lock()) {
                self->post([weak, report, percent] {
                    if (weak.lock()) report("Downloading model\u2026 " + std::to_string(percent) + "%");
                });
            }
        };
        const ModelFeed::InstallResult result = ModelFeed::install(feed, entry, progress);
        auto self = weak.lock();
        if (!self) return;
        self->post([weak, result, report] {
            auto self = weak.lock();
            if (!self) return;
            if (!result.ok) {
                report("Not installed: " + result.text);
                return;
            }
            if (self->host_.dropModels) self->host_.dropModels();
            report("Installed detection model " + result.text);
            if (self->host_.say) self->host_.say("Installed detection model " + result.text + ".");
        });
    });
}

void Controller::showFeedNotice(const FeedNotice& notice) {
    // The context is built anew, because the one captured before the check may be out of date by
    // the time this runs.
    if (!notice.applies(FeedNotice::Context::current(config_.appVersion, store()))) return;
    // Returns before anything is recorded, so a notice held back here still counts as not shown. A
    // callback the host left empty counts as "no".
    if ((host_.sheetOpen && host_.sheetOpen()) || (host_.tourRunning && host_.tourRunning()) ||
        (host_.busy && host_.busy()))
        return;
    // Recorded before it is put up: shown at most once even if the program ends meanwhile.
    std::vector<std::string> shown = store().stringArray("feedNoticesShown").value_or(std::vector<std::string>{});
    shown.push_back(notice.id);
    store().setStringArray("feedNoticesShown", shown);
    dlog("notice: showing " + notice.id);
    if (host_.ask) host_.ask("A note from Quenby", notice.text, {"OK"}, [](int) {});
}

}  // namespace ModelUpdates
