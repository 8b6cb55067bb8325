/*
 * Keeps one sheet up and a line of waiting ids, and tells the host what to show or hide. `present`
 * shows, queues or, while the terms gate is up, defers; `close` brings up the front of the line or
 * reports that none is left. `acceptTerms` closes the gate and then runs the deferred work.
 */
#include "App/Shell/SheetQueue.h"

#include <algorithm>

SheetQueue::SheetQueue(Host host) : host_(std::move(host)) {}

void SheetQueue::show(Id id) {
    current_ = id;
    if (host_.show) host_.show(id);
}

void SheetQueue::present(Id id) {
    if (termsGateUp_) {
        deferUntilTerms([this, id] { present(id); });
        return;
    }
    if (current_) {
        waiting_.push_back(id);
        return;
    }
    show(id);
}

void SheetQueue::presentGate(Id id) {
    if (current_) {
        // The covered sheet comes back first once the gate is gone.
        if (host_.hide) host_.hide(*current_);
        // With sheet 1 up and 2 waiting, the line becomes 1, 2.
        waiting_.push_front(*current_);
        current_.reset();
    }
    show(id);
    termsGateUp_ = true;
}

void SheetQueue::close() {
    if (termsGateUp_ || !current_) return;
    const Id closed = *current_;
    current_.reset();
    defaults_.erase(closed);
    if (host_.hide) host_.hide(closed);
    if (!waiting_.empty()) {
        const Id next = waiting_.front();
        waiting_.pop_front();
        show(next);
        return;
    }
    if (host_.settled) host_.settled(closed);
}

bool SheetQueue::withdraw(Id id) {
    if (current_ == id) {
        if (termsGateUp_) return true;
        close();
        return true;
    }
    const auto found = std::find(waiting_.begin(), waiting_.end(), id);
    if (found == waiting_.end()) return false;
    waiting_.erase(found);
    defaults_.erase(id);
    if (host_.hide) host_.hide(id);
    return true;
}

void SheetQueue::acceptTerms() {
    // Must come first: `close` does nothing while the gate is up.
    termsGateUp_ = false;
    close();
    std::vector<std::function<void()>> work;
    // Swapped out so that work deferred by one of these actions waits in a fresh list and does not
    // disturb the loop.
    work.swap(afterTerms_);
    for (auto& action : work) action();
}

void SheetQueue::setDefault(Id id, std::function<void()> action) { defaults_[id] = std::move(action); }

std::function<void()> SheetQueue::defaultAction() const {
    if (!current_) return {};
    auto it = defaults_.find(*current_);
    return it == defaults_.end() ? std::function<void()>() : it->second;
}
