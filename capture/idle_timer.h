#ifndef ZDV_CAPTURE_IDLE_TIMER_H_
#define ZDV_CAPTURE_IDLE_TIMER_H_

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "capture/idle_clock.h"
#include "log/mutex.h"

// Runs a job on a thread of its own once a delay has passed with no other call in between:
// what is worth keeping while calls follow each other can go once they pause. The thread
// starts with the first schedule and ends with the timer; a job runs under the timer's lock,
// so cancel waits for one that has begun. Thread-safe.
class IdleTimer {
 public:
  using Job = std::function<void()>;

  explicit IdleTimer(int32_t delayMs,
                     std::unique_ptr<IdleClock> clock = std::make_unique<IdleClock>());
  // Drops a job still waiting; waits for one running.
  virtual ~IdleTimer();
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  // Runs job once delayMs have passed from now, unless cancel or another schedule comes first.
  // What job reads must stay valid until the next cancel or schedule returns, or the timer
  // ends. When no thread can be started the job is dropped; the next schedule tries again.
  void schedule(Job job) EXCLUDES(lock);
  // Drops the job waiting; returns once a job that had begun has ended. Until the next
  // schedule no job runs, so the caller may use what jobs read.
  void cancel() EXCLUDES(lock);

 private:
  static void* threadMain(void* self);
  void run() EXCLUDES(lock);

  const int32_t delayMs;
  const std::unique_ptr<IdleClock> clock;

  Mutex lock;
  CondVar wake;
  Job pending GUARDED_BY(lock);             // empty when none waits
  int64_t deadlineMs GUARDED_BY(lock) = 0;  // when pending is due
  bool stopping GUARDED_BY(lock) = false;
  // The thread waits with no job, so a schedule must wake it.
  bool waitsForNothing GUARDED_BY(lock) = false;
  pthread_t thread{};
  bool started GUARDED_BY(lock) = false;  // thread runs and is joined at the end
};

#endif  // ZDV_CAPTURE_IDLE_TIMER_H_
