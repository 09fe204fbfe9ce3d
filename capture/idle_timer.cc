#include "capture/idle_timer.h"

#include <utility>

IdleTimer::IdleTimer(int32_t delayMs, std::unique_ptr<IdleClock> clock)
    : delayMs(delayMs), clock(std::move(clock)) {}

IdleTimer::~IdleTimer() {
  {
    std::lock_guard<std::mutex> held(lock);
    if (!started) return;
    stopping = true;
    pending = nullptr;
  }
  wake.notify_one();
  pthread_join(thread, nullptr);
}

void IdleTimer::schedule(Job job) {
  bool wakeThread;
  {
    std::lock_guard<std::mutex> held(lock);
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
  if (wakeThread) wake.notify_one();
}

void IdleTimer::cancel() {
  std::lock_guard<std::mutex> held(lock);
  pending = nullptr;
}

void* IdleTimer::threadMain(void* self) {
  static_cast<IdleTimer*>(self)->run();
  return nullptr;
}

void IdleTimer::run() {
  std::unique_lock<std::mutex> held(lock);
  while (!stopping) {
    if (pending && clock->nowMs() >= deadlineMs) {
      const Job due = std::move(pending);
      pending = nullptr;
      due();
    } else {
      waitsForNothing = !pending;
      clock->waitUntil(wake, held, pending ? deadlineMs : IdleClock::kNoDeadline);
      waitsForNothing = false;
    }
  }
}
