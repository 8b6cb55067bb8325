#pragma once

// The cancel flag of a background job (the application object's `App::Flag`): the window's
// thread sets it, the job reads it between its steps. Shared between threads through a
// `std::shared_ptr`; its value is only touched under its lock.

#include <mutex>

class Flag {
public:
    void set() {
        std::lock_guard guard(lock_);
        v_ = true;
    }
    bool isSet() const {
        std::lock_guard guard(lock_);
        return v_;
    }

private:
    mutable std::mutex lock_;
    bool v_ = false;
};
