#pragma once

// A one-shot cancel flag: set once from any thread, read by the work between its steps, never
// cleared (new work makes a new flag). Shared through a `std::shared_ptr`; the value is only
// touched under the flag's lock. The heal's cancel token and the application's job flag are
// this type.

#include <mutex>

class CancelFlag {
public:
    void set() {
        std::lock_guard guard(lock_);
        flag_ = true;
    }
    bool isSet() const {
        std::lock_guard guard(lock_);
        return flag_;
    }

private:
    mutable std::mutex lock_;
    bool flag_ = false;
};
