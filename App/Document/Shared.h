#pragma once

// A value held behind a reference count, copied on write: the open document keeps its pictures
// and planes this way so that background work (saving, detection, repair) can take an
// immutable snapshot for the price of a pointer, while the window's thread goes on editing.
// `edit()` hands out the value for writing and copies it first when a snapshot still holds it,
// so a snapshot never sees a later change.
//
// A `Shared` itself belongs to one thread (the window's); only the snapshots it hands out
// (`share()`) travel to other threads, and they are read-only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "Platform/Base/ThreadSanitizer.h"

template <typename T>
class Shared {
public:
    Shared() = default;  // absent
    Shared(T value) : value_(std::make_shared<T>(std::move(value))) {}

    // Moves on at every `edit()`, assignment and reset: two equal generations of one `Shared`
    // mean nothing was written in between, so work cached for the first still holds.
    uint64_t generation() const { return generation_; }

    bool has() const { return value_ != nullptr; }
    explicit operator bool() const { return has(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }

    // A read-only snapshot for other threads (null when absent).
    std::shared_ptr<const T> share() const {
#if QUENBY_THREAD_SANITIZER
        // The sanitizer sees no fence: the snapshot's last owner marks its reads done on the value
        // itself, for `edit()` to take up.
        if (value_)
            return std::shared_ptr<const T>(value_.get(), [keep = value_](const T* value) mutable {
                tsanRelease(value);
                keep.reset();
            });
#endif
        return value_;
    }

    // The value for writing; must be present.
    T& edit() {
        ++generation_;
        if (value_.use_count() != 1) {
            value_ = std::make_shared<T>(*value_);
        } else {
            // The last snapshot was dropped on another thread: its reads happen before our writes.
#if QUENBY_THREAD_SANITIZER
            tsanAcquire(value_.get());
#else
            std::atomic_thread_fence(std::memory_order_acquire);
#endif
        }
        return *value_;
    }

    Shared(const Shared&) = default;
    Shared(Shared&&) = default;
    // Taking another's buffer is a write: the generation moves on, never back to the other's.
    Shared& operator=(const Shared& other) {
        ++generation_;
        value_ = other.value_;
        return *this;
    }
    Shared& operator=(Shared&& other) {
        ++generation_;
        value_ = std::move(other.value_);
        return *this;
    }

    Shared& operator=(T value) {
        ++generation_;
        value_ = std::make_shared<T>(std::move(value));
        return *this;
    }
    void reset() {
        ++generation_;
        value_.reset();
    }

    // Both hold the very same buffer (so they are equal without a look at the contents).
    bool sameAs(const Shared& other) const { return value_ == other.value_; }
    // Equal contents (both absent counts as equal).
    bool equals(const Shared& other) const {
        if (sameAs(other)) return true;
        if (!has() || !other.has()) return false;
        return *value_ == *other.value_;
    }

private:
    std::shared_ptr<T> value_;
    uint64_t generation_ = 0;
};
