#include "capture/idle_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/fake_idle_clock.h"
#include "log/mutex.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int32_t kDelayMs = 1000;
constexpr int kBoundMs = 5000;

// The jobs that ran, in order, by the number each was scheduled with.
class JobLog {
 public:
  IdleTimer::Job job(int number) {
    return [this, number]() EXCLUDES(lock) {
      MutexLock held(&lock);
      ran += std::to_string(number);
    };
  }
  std::string text() EXCLUDES(lock) {
    MutexLock held(&lock);
    return ran;
  }

 private:
  Mutex lock;
  std::string ran GUARDED_BY(lock);
};

// Each case is a series of steps on simulated time; after every advance the jobs that have run
// are as the step says. The check follows the timer's look at the new time, so a job that runs
// too soon, too late or after it was called off is caught every time.
TEST(IdleTimerTest, JobRunsOnceTheDelayPassesWithoutAnotherCall) {
  enum Action { kSchedule, kCancel, kAdvance };
  struct Step {
    Action action;
    int value;        // the job's number, or the milliseconds to advance
    const char* ran;  // after an advance: the jobs run so far
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } kCases[] = {
      {"runs once, when the delay has passed",
       {{kSchedule, 1, ""}, {kAdvance, 999, ""}, {kAdvance, 1, "1"}, {kAdvance, 5000, "1"}}},
      {"a later schedule replaces the job and counts from itself",
       {{kSchedule, 1, ""},
        {kAdvance, 600, ""},
        {kSchedule, 2, ""},
        {kAdvance, 600, ""},
        {kAdvance, 399, ""},
        {kAdvance, 1, "2"}}},
      {"cancel drops the job",
       {{kSchedule, 1, ""}, {kAdvance, 600, ""}, {kCancel, 0, ""}, {kAdvance, 5000, ""}}},
      {"a schedule after a cancel counts from itself",
       {{kSchedule, 1, ""},
        {kAdvance, 900, ""},
        {kCancel, 0, ""},
        {kSchedule, 2, ""},
        {kAdvance, 999, ""},
        {kAdvance, 1, "2"}}},
      {"each pause runs its own job",
       {{kSchedule, 1, ""},
        {kAdvance, 1000, "1"},
        {kCancel, 0, ""},
        {kSchedule, 2, ""},
        {kAdvance, 1000, "12"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<FakeIdleClock>();
    FakeIdleClock* clock = owned.get();
    JobLog log;
    IdleTimer timer(kDelayMs, std::move(owned));
    std::string ran;  // the jobs run before the step
    for (const Step& step : c.steps) {
      if (step.action == kSchedule) {
        timer.schedule(log.job(step.value));
      } else if (step.action == kCancel) {
        timer.cancel();
      } else {
        clock->advance(step.value);
        // Until a job ran, or the timer chose to wait at the new time.
        ASSERT_TRUE(
            WaitUntil([&] { return log.text() != ran || clock->waitingNow(); }, kBoundMs, 1));
        EXPECT_EQ(log.text(), step.ran) << "after " << step.value << " ms";
        ran = log.text();
      }
    }
  }
}

// A job runs under the timer's lock: a cancel that meets it running returns only after it, so
// the caller never uses what a job still reads.
TEST(IdleTimerTest, CancelWaitsForARunningJob) {
  auto owned = std::make_unique<FakeIdleClock>();
  FakeIdleClock* clock = owned.get();
  IdleTimer timer(kDelayMs, std::move(owned));
  std::atomic<bool> jobBegun{false};
  std::atomic<bool> cancelCalled{false};
  std::atomic<bool> cancelReturned{false};
  std::atomic<bool> cancelReturnedDuringJob{false};
  std::atomic<bool> jobEnded{false};
  timer.schedule([&] {
    jobBegun = true;
    // Long enough for a cancel that does not wait to return meanwhile.
    WaitUntil([&] { return cancelCalled.load(); }, kBoundMs, 1);
    cancelReturnedDuringJob = WaitUntil([&] { return cancelReturned.load(); }, 100, 1);
    jobEnded = true;
  });
  clock->advance(kDelayMs);
  ASSERT_TRUE(WaitUntil([&] { return jobBegun.load(); }, kBoundMs, 1));
  struct Canceller {
    IdleTimer* timer;
    std::atomic<bool>* called;
    std::atomic<bool>* returned;
  } canceller{&timer, &cancelCalled, &cancelReturned};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* argument) -> void* {
                  auto* c = static_cast<Canceller*>(argument);
                  *c->called = true;
                  c->timer->cancel();
                  *c->returned = true;
                  return nullptr;
                },
                &canceller),
            0);
  pthread_join(thread, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return jobEnded.load(); }, kBoundMs, 1));
  EXPECT_FALSE(cancelReturnedDuringJob);
}

}  // namespace
