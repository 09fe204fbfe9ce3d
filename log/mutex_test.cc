#include "log/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using std::chrono::steady_clock;

// Far beyond a loaded machine's scheduling delay: a wait that reaches it is the fault.
constexpr std::chrono::seconds kBound(10);

struct Shared {
  Mutex mutex;
  CondVar changed;
  int step GUARDED_BY(mutex) = 0;
};

// The other thread can take the mutex only while the wait lets it go; the wait returns holding
// it again, as the caller's MutexLock, which lets it go once more, expects.
TEST(CondVarTest, WaitLetsTheMutexGoUntilNotified) {
  Shared shared;
  bool woken = true;
  {
    MutexLock lock(&shared.mutex);
    std::thread other([&shared]() EXCLUDES(shared.mutex) {
      MutexLock otherLock(&shared.mutex);
      shared.step = 1;
      shared.changed.notifyAll();
    });
    const steady_clock::time_point deadline = steady_clock::now() + kBound;
    while (woken && shared.step == 0) woken = shared.changed.waitUntil(shared.mutex, deadline);
    shared.step = 2;
    lock.unlock();
    other.join();
  }
  EXPECT_TRUE(woken);
  MutexLock lock(&shared.mutex);
  EXPECT_EQ(shared.step, 2);
}

// What the callers' bounded waits count on: a deadline that has passed ends the wait at once,
// false, with the mutex held.
TEST(CondVarTest, WaitUntilAPassedDeadlineReturnsFalse) {
  Shared shared;
  MutexLock lock(&shared.mutex);
  EXPECT_FALSE(shared.changed.waitUntil(shared.mutex, steady_clock::now() - kBound));
  shared.step = 1;
  EXPECT_EQ(shared.step, 1);
}

}  // namespace
