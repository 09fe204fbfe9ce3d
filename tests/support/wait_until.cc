/*
 * Tests the condition before sleeping, so one that already holds returns at once, even with
 * timeoutMs 0.
 */
#include "tests/support/wait_until.h"

#include <cstdint>

#include "log/shared_helpers.h"

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!condition()) {
    if (NowMs() > deadline) return condition();
    SleepMs(pollMs);
  }
  return true;
}
