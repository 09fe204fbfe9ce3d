#include "capture/fake_idle_clock.h"

#include <chrono>

int64_t FakeIdleClock::nowMs() {
  std::lock_guard<std::mutex> own(lock);
  return now;
}

void FakeIdleClock::waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                              int64_t deadlineMs) {
  {
    std::lock_guard<std::mutex> own(lock);
    // The time moved on since the timer read it: it is to look again, not to wait.
    if (deadlineMs != kNoDeadline && now >= deadlineMs) return;
    waitedAt = now;
  }
  wake.wait_for(held, std::chrono::milliseconds(1));
}

void FakeIdleClock::advance(int64_t ms) {
  std::lock_guard<std::mutex> own(lock);
  now += ms;
}

bool FakeIdleClock::waitingNow() {
  std::lock_guard<std::mutex> own(lock);
  return waitedAt == now;
}
