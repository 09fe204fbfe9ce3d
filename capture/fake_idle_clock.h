#ifndef ZDV_CAPTURE_FAKE_IDLE_CLOCK_H_
#define ZDV_CAPTURE_FAKE_IDLE_CLOCK_H_

#include <cstdint>

#include "capture/idle_clock.h"
#include "log/mutex.h"

// Simulated time for an IdleTimer, which moves only when the test says. The timer's waits poll
// it; a wait for a deadline still ahead (or for none) records the time it began at, so that a
// test can tell that the timer has seen the time and has nothing to run then. Whoever owns the
// clock, the test keeps a plain pointer to it. Thread-safe.
class FakeIdleClock : public IdleClock {
 public:
  int64_t nowMs() override EXCLUDES(lock);
  void waitUntil(CondVar& wake, Mutex& held, int64_t deadlineMs) override REQUIRES(held)
      EXCLUDES(lock);

  void advance(int64_t ms) EXCLUDES(lock);
  // Whether the timer has begun a wait since the time became what it is: it has looked at the
  // time and found no job due.
  bool waitingNow() EXCLUDES(lock);

 private:
  Mutex lock;
  int64_t now GUARDED_BY(lock) = 5000;
  int64_t waitedAt GUARDED_BY(lock) = -1;
};

#endif  // ZDV_CAPTURE_FAKE_IDLE_CLOCK_H_
