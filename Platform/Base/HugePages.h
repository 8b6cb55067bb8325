#pragma once

// Asks the kernel to back a large, freshly allocated buffer with huge pages before it is first
// touched: a picture of a few hundred megabytes then costs a few hundred page faults instead of
// tens of thousands. Only a hint; nothing changes when the kernel declines.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

inline void adviseHugePages(void* data, size_t bytes) {
    constexpr size_t kMinBytes = size_t(8) << 20;
    constexpr uintptr_t kPage = 4096;
    if (!data || bytes < kMinBytes) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
