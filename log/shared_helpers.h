#ifndef ZDV_LOG_SHARED_HELPERS_H_
#define ZDV_LOG_SHARED_HELPERS_H_

#include <cstdint>
#include <string>

// The decimal text of value as a standard string stream writes it.
std::string IntToString(int32_t value);

// Suspends the calling thread for ms milliseconds; zero or negative returns at once.
void SleepMs(int32_t ms);

// Wall-clock milliseconds since the epoch.
int64_t NowMs();

// The CPUs the calling thread may run on (fewer than the machine has under taskset or a
// cpuset); at least 1.
int UsableCores();

#endif  // ZDV_LOG_SHARED_HELPERS_H_
