#ifndef ZDV_CAPTURE_RECAPTURE_CLOCK_H_
#define ZDV_CAPTURE_RECAPTURE_CLOCK_H_

#include <sys/time.h>

#include <cstdint>

// The wall clock and the pause of the screenshot re-capture loop; a test overrides both to
// run the loop on simulated time.
class RecaptureClock {
 public:
  virtual ~RecaptureClock() = default;

  // gettimeofday.
  virtual timeval now();
  // SleepMs.
  virtual void sleepMs(int32_t ms);
};

#endif  // ZDV_CAPTURE_RECAPTURE_CLOCK_H_
