// The lanes of the saved-edit store: one serial queue per image, so that the writes of one
// image land one at a time and in the order they were asked for, and each image's latest save
// serial, so that a queued save overtaken by a newer one (or by a reset) writes nothing.

#include <atomic>
#include <map>
#include <mutex>

#include "App/Document/SavedEdits.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace {

struct Lane {
    std::shared_ptr<Dispatch::SerialQueue> queue;
    std::atomic<int64_t> latest{0};
    std::atomic<int64_t> pending{0};  // blocks put on the queue and not yet run
};

// Never destroyed: a save still running on its lane at exit must not find the registry gone.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Lane>> lanes;  // guarded by lock
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// A lane lives as long as the process: it is small, and its serial must outlast its work.
std::shared_ptr<Lane> laneOf(const std::string& path) {
    const std::string key = EditsPayload::key(SavedEdits::canonicalPath(path));
    Registry& r = registry();
    std::lock_guard held(r.lock);
    auto& lane = r.lanes[key];
    if (!lane) {
        lane = std::make_shared<Lane>();
        lane->queue = Dispatch::SerialQueue::make("quenby.edits." + key, Dispatch::QoS::utility);
    }
    return lane;
}

std::vector<std::shared_ptr<Lane>> everyLane() {
    Registry& r = registry();
    std::lock_guard held(r.lock);
    std::vector<std::shared_ptr<Lane>> all;
    for (const auto& [key, lane] : r.lanes) all.push_back(lane);
    return all;
}

std::atomic<int64_t> serials{0};

// Counts a block off its lane once it has run, thrown or not.
struct Ran {
    Lane& lane;
    ~Ran() { --lane.pending; }
};

}  // namespace

void SavedEdits::onEditsLane(const std::string& path, Dispatch::Block block) {
    auto lane = laneOf(path);
    ++lane->pending;
    lane->queue->async([lane, block = std::move(block)] {
        const Ran ran{*lane};
        block();
    });
}

void SavedEdits::withEditsLane(const std::string& path, const Dispatch::Block& block) {
    auto lane = laneOf(path);
    ++lane->pending;
    lane->queue->sync([&] {
        const Ran ran{*lane};
        block();
    });
}

// A lane with nothing on it is settled already: no trip through a worker (the window's thread
// settles an image's lane before it reads the image's edits).
void SavedEdits::settleEdits(const std::string& path) {
    auto lane = laneOf(path);
    if (lane->pending.load() == 0) return;
    lane->queue->sync([] {});
}

bool SavedEdits::editsSettled(const std::string& path) { return laneOf(path)->pending.load() == 0; }

int64_t SavedEdits::claimEdits(const std::string& path) {
    const int64_t serial = ++serials;
    auto lane = laneOf(path);
    int64_t seen = lane->latest.load();
    while (seen < serial && !lane->latest.compare_exchange_weak(seen, serial)) {
    }
    return serial;
}

bool SavedEdits::isLatestEdits(const std::string& path, int64_t serial) { return laneOf(path)->latest.load() == serial; }

bool SavedEdits::settleAllEdits(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<Lane>> lanes = everyLane();
    auto group = std::make_shared<Dispatch::Group>();
    for (const auto& lane : lanes) {
        group->enter();
        lane->queue->async([group] { group->leave(); });
    }
    return group->wait(limit);
}
