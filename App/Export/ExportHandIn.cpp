// After an export that was not stopped, the marks of its scans that changed since they were
// last handed in go in for training (through the training contribution's commit), and the
// summary line says how many went.

#include <filesystem>

#include "App/App/App.h"
#include "Platform/Base/Paths.h"
#include "Platform/Log/DebugLog.h"

namespace fs = std::filesystem;

namespace {

bool isSampleScan(const std::string& path) {
    const fs::path p(path);
    return p.filename() == "SampleScan.jpg" && p == Paths::executableDir() / "SampleScan.jpg";
}

}  // namespace

void Export::handInMarks(const std::vector<std::string>& paths, const std::string& summary) {
    // The marks of a scan differ from those last handed in (none: it has no marks to hand in).
    const auto changed = [](const Export& role, const std::string& path) {
        return !isSampleScan(path) && role.needs.marksChanged(path);
    };
    std::vector<std::string> collected;
    for (const auto& path : paths)
        if (changed(*this, path)) collected.push_back(path);
    if (collected.empty()) return;
    dlog("commit: export hands in " + std::to_string(collected.size()) + " image(s) with uncommitted marks");
    std::weak_ptr<Export> weak = needs.self();
    needs.commitMarks(collected, [weak, collected, summary, changed] {
        auto app = weak.lock();
        if (!app) return;
        size_t handedIn = 0;
        for (const auto& path : collected)
            if (app->needs.hasMarks(path) && !changed(*app, path)) ++handedIn;
        if (handedIn == 0) app->needs.say(summary + ".");
        else if (handedIn == 1 && collected.size() == 1) app->needs.say(summary + "; its hand fixes sent for training.");
        else if (handedIn == 1) app->needs.say(summary + "; hand fixes from 1 image sent for training.");
        else app->needs.say(summary + "; hand fixes from " + std::to_string(handedIn) + " images sent for training.");
    });
}
