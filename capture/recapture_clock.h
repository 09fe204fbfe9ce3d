#ifndef ZDV_CAPTURE_RECAPTURE_CLOCK_H_
#define ZDV_CAPTURE_RECAPTURE_CLOCK_H_

#include <sys/time.h>

// The wall clock of the screenshot re-capture loop, whose pauses are waits on the driver's
// link (LinkWatchInterface); a test overrides both to run the loop on simulated time.
class RecaptureClock {
 public:
  virtual ~RecaptureClock() = default;

  // gettimeofday.
  virtual timeval now();
};

#endif  // ZDV_CAPTURE_RECAPTURE_CLOCK_H_
