// The launch notices: what the launch itself has to report is held back and shown together
// 8 seconds after launch, so that it is not lost behind the opening work.

#include "App/App/App.h"
#include "App/L10n/L10n.h"

void App::startLaunchNotices() {
    if (!crashNoticePending && launchNotices.empty()) {
        launching = false;
        return;
    }
    std::weak_ptr<App> weak = weak_from_this();
    after(std::chrono::seconds(8), [weak] {
        if (auto app = weak.lock()) app->showLaunchNotices();
    });
}

void App::showLaunchNotices() {
    std::vector<std::string> lines;
    if (crashNoticePending) {
        lines.push_back(L10n::mark("Quenby closed unexpectedly last time. Help ▸ Collect Diagnostics gathers what it left, to send us."));
    }
    lines.insert(lines.end(), launchNotices.begin(), launchNotices.end());
    launchNotices.clear();
    launching = false;
    noticeLines(lines);
}
