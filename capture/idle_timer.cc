#include "capture/idle_timer.h"

#include <utility>

IdleTimer::IdleTimer(int32_t delayMs, std::unique_ptr<IdleClock> clock)
    : delayMs(delayMs), clock(std::move(clock)) {}

IdleTimer::~IdleTimer() {
  {
    MutexLock held(&lock);
    if (!started) return;
    stopping = true;
    pending = nullptr;
  }
  wake.notifyOne();
  pthread_join(thread, nullptr);
}

void IdleTimer::schedule(Job job) {
  bool wakeThread;
  {
    MutexLock held(&lock);
    // Started here rather than in the constructor, so the thread never sees a timer that is
    // still being built, and an owner that never schedules has none.
    if (!started) started = pthread_create(&thread, nullptr, &IdleTimer::threadMain, this) == 0;
    if (!started) return;
    pending = std::move(job);
    deadlineMs = clock->nowMs() + delayMs;
    // A thread waiting for an earlier deadline finds the later one when it wakes: calls that
    // follow each other closely wake it once a delay at most.
    wakeThread = waitsForNothing;
  }
  if (wakeThread) wake.notifyOne();
}

void IdleTimer::cancel() {
  MutexLock held(&lock);
  pending = nullptr;
}

void* IdleTimer::threadMain(void* self) {
  static_cast<IdleTimer*>(self)->run();
  return nullptr;
}

void IdleTimer::run() {
  MutexLock held(&lock);
  while (!stopping) {
    if (pending && clock->nowMs() >= deadlineMs) {
      const Job due = std::move(pending);
      pending = nullptr;
      due();
    } else {
      waitsForNothing = !pending;
      clock->waitUntil(wake, lock, pending ? deadlineMs : IdleClock::kNoDeadline);
      waitsForNothing = false;
    }
  }
}
