#include "capture/recapture_clock.h"

timeval RecaptureClock::now() {
  timeval time;
  gettimeofday(&time, nullptr);
  return time;
}
