#pragma once

// Whether this is a thread-sanitizer build (QUENBY_THREAD_SANITIZER 1 or 0), and the two marks
// that tell the sanitizer of an order it cannot see: a fence, or a hand-over inside a library
// built without it. `tsanRelease(p)` on one thread before `tsanAcquire(p)` on another orders
// what came before the first before what comes after the second. Both do nothing elsewhere.

#if defined(__SANITIZE_THREAD__)
#define QUENBY_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENBY_THREAD_SANITIZER 1
#endif
#endif
#ifndef QUENBY_THREAD_SANITIZER
#define QUENBY_THREAD_SANITIZER 0
#endif

#if QUENBY_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

inline void tsanRelease([[maybe_unused]] const void* address) {
#if QUENBY_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(address));
#endif
}

inline void tsanAcquire([[maybe_unused]] const void* address) {
#if QUENBY_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(address));
#endif
}
