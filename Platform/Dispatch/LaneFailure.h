#pragma once

// Dispatch's way for a lane to carry a job's exception out to its runner's caller; the runners
// that keep lanes of their own (Dispatch's size-costed loop, the repair's overlap runner, the
// verifier gate's batches) use it.

#include <exception>
#include <utility>

namespace Dispatch {

// How a lane carries a job's exception out to the runner's caller: `run` answers what the job
// threw (nothing when it returned), `keep` holds the first of the lanes' throws (under the
// runner's lock) and says whether the lanes are to stop, `rethrow` throws it on the caller's
// thread once the lanes have ended.
class LaneFailure {
public:
    template <typename Job>
    static std::exception_ptr run(Job&& job) noexcept {
        try {
            job();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }
    bool keep(std::exception_ptr thrown) {
        if (!thrown) return false;
        if (!first_) first_ = std::move(thrown);
        return true;
    }
    void rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

}  // namespace Dispatch
