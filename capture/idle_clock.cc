#include "capture/idle_clock.h"

#include <chrono>

int64_t IdleClock::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void IdleClock::waitUntil(CondVar& wake, Mutex& held, int64_t deadlineMs) {
  if (deadlineMs == kNoDeadline) return wake.wait(held);
  wake.waitUntil(held,
                 std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs)));
}
