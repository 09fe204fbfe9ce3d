/*
 * Forwards to the system's wall clock and the shared sleep helper.
 */
#include "capture/recapture_clock.h"

#include "log/shared_helpers.h"

timeval RecaptureClock::now() {
  timeval time;
  gettimeofday(&time, nullptr);
  return time;
}

void RecaptureClock::sleepMs(int32_t ms) { SleepMs(ms); }
