#pragma once

// CPU time read from one of the kernel's clocks (CLOCK_THREAD_CPUTIME_ID for
// the calling thread, CLOCK_PROCESS_CPUTIME_ID for the whole process).

#include <ctime>

inline double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
