#pragma once

// The model-update checks as the application drives them, and the notices of the model list.
//
//   checkModelUpdatesSilently   once per launch, after the terms of use are accepted: checks,
//                               shows a pending notice, and installs a new detector by itself
//                               (never a version that failed to load here before); failures
//                               are logged only
//   checkModelUpdatesNow        on request: reports each step through the caller's `report`,
//                               asks before it downloads, shows the download's progress; a
//                               version that failed before is offered again
//   showFeedNotice              shows a notice once per user ("feedNoticesShown"), unless a
//                               sheet, the tour or a job is up (then a later launch shows it)
//
// `Controller` lives on the window's thread: its three calls are made there, return at once and
// run the feed on global queues; results come back through `Host::post` and are dropped when the
// controller is gone. All texts are English; the host translates what it shows.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/ModelFeed/FeedNotice.h"
#include "App/ModelFeed/ModelFeed.h"
#include "Platform/Dispatch/Dispatch.h"

class Defaults;

namespace ModelUpdates {

// What the application provides.
struct Host {
    std::function<void(Dispatch::Block)> post;             // to the window's thread (default: main queue)
    std::function<void()> dropModels;                      // forget the open model set (the window's `runs`)
    std::function<void(const std::string& english)> say;   // the status line
    // A question without a check box: title, text and buttons; `then` gets the index of the
    // button pressed.
    std::function<void(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                       std::function<void(int)> then)>
        ask;
    std::function<bool()> sheetOpen;    // a modal sheet is showing
    std::function<bool()> tourRunning;  // the first-run tour runs
    std::function<bool()> busy;         // a foreground job runs
};

struct Config {
    ModelFeed::Feed feed;
    std::string appVersion;  // compared with a notice's `below`
    Defaults* store = nullptr;  // holds "feedNoticesShown"; null: the standard store
};

class Controller : public std::enable_shared_from_this<Controller> {
public:
    static std::shared_ptr<Controller> make(Host host, Config config);

    void checkModelUpdatesSilently();
    // `report` gets each line to show, the empty string clearing it, on the window's thread.
    void checkModelUpdatesNow(std::function<void(const std::string&)> report);
    void showFeedNotice(const FeedNotice& notice);

private:
    Controller(Host host, Config config);
    void post(Dispatch::Block block);
    void landSilent(const ModelFeed::InstallResult& result);
    void offer(const ModelFeed::Entry& entry, const std::function<void(const std::string&)>& report);
    void installNow(const ModelFeed::Entry& entry, const std::function<void(const std::string&)>& report);

    Defaults& store() const;

    Host host_;
    Config config_;
};

}  // namespace ModelUpdates
