#ifndef ZDV_CAPTURE_IDLE_CLOCK_H_
#define ZDV_CAPTURE_IDLE_CLOCK_H_

#include <cstdint>

#include "log/mutex.h"

// The steady clock an IdleTimer counts on, and its wait for a deadline; a test overrides both
// to run the timer on simulated time. Called from the timer's thread and its owner's, so an
// override must be thread-safe.
class IdleClock {
 public:
  virtual ~IdleClock() = default;

  // Milliseconds of a clock that no setting of the date moves.
  virtual int64_t nowMs();
  // Waits on wake, letting held go meanwhile, until nowMs() reaches deadlineMs (never for
  // kNoDeadline) or wake is notified. It may return sooner: the caller checks again either way.
  virtual void waitUntil(CondVar& wake, Mutex& held, int64_t deadlineMs) REQUIRES(held);

  static constexpr int64_t kNoDeadline = -1;
};

#endif  // ZDV_CAPTURE_IDLE_CLOCK_H_
