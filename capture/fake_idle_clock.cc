#include "capture/fake_idle_clock.h"

#include <chrono>

int64_t FakeIdleClock::nowMs() {
  MutexLock own(&lock);
  return now;
}

void FakeIdleClock::waitUntil(CondVar& wake, Mutex& held, int64_t deadlineMs) {
  {
    MutexLock own(&lock);
    // The time moved on since the timer read it: it is to look again, not to wait.
    if (deadlineMs != kNoDeadline && now >= deadlineMs) return;
    waitedAt = now;
  }
  wake.waitUntil(held, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
}

void FakeIdleClock::advance(int64_t ms) {
  MutexLock own(&lock);
  now += ms;
}

bool FakeIdleClock::waitingNow() {
  MutexLock own(&lock);
  return waitedAt == now;
}
