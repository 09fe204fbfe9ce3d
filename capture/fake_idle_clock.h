#ifndef ZDV_CAPTURE_FAKE_IDLE_CLOCK_H_
#define ZDV_CAPTURE_FAKE_IDLE_CLOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "capture/idle_clock.h"

// Simulated time for an IdleTimer, which moves only when the test says. The timer's waits poll
// it; a wait for a deadline still ahead (or for none) records the time it began at, so that a
// test can tell that the timer has seen the time and has nothing to run then. Whoever owns the
// clock, the test keeps a plain pointer to it. Thread-safe.
class FakeIdleClock : public IdleClock {
 public:
  int64_t nowMs() override;
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                 int64_t deadlineMs) override;

  void advance(int64_t ms);
  // Whether the timer has begun a wait since the time became what it is: it has looked at the
  // time and found no job due.
  bool waitingNow();

 private:
  std::mutex lock;
  int64_t now = 5000;
  int64_t waitedAt = -1;
};

#endif  // ZDV_CAPTURE_FAKE_IDLE_CLOCK_H_
