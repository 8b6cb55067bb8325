#pragma once

// CPU time of the whole process (every thread, user and system), for benchmarks whose work runs
// on pools: wall time on a loaded machine says little, the CPU seconds say what the work costs.

#include <sys/resource.h>
#include <time.h>

inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread: what a turn of the window's queue cost, apart from the time
// a loaded machine kept the thread waiting for a processor.
inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Minor page faults of the whole process so far: fresh pages a pass mapped and cleared.
inline double processMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}
