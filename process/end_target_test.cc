#include "process/end_target.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/mutex.h"

namespace {

using std::chrono::milliseconds;

// Short, so that the cases that wait the bounds out take a moment; the real ones are seconds.
constexpr milliseconds kTermGrace(60);
constexpr milliseconds kKillWait(60);
// Far beyond the bounds: a stop that has not returned by then is the fault under test.
constexpr milliseconds kHang(10000);

// The target and its monitor as a stop sees them, without a process: every signal is recorded,
// and one of those it dies of makes the monitor thread report the end, as the real monitor
// does once it has collected the target.
class FakeTarget {
 public:
  FakeTarget(ProcessState state, std::set<int> diesOf, bool monitorEnded)
      : diesOf(std::move(diesOf)),
        fakeStatus([this](pid_t pid, int signal) { received(pid, signal); }) {
    fakeStatus.setPid(kPid);
    fakeStatus.setState(state);
    {
      MutexLock lock(&fakeStatus.signalMutex());
      fakeStatus.prepareStart();
    }
    if (monitorEnded) fakeStatus.notifyMonitorEnded();
    // Last, with every member made.
    monitor = std::thread([this] { follow(); });
  }

  ~FakeTarget() {
    {
      MutexLock lock(&mutex);
      leave = true;
    }
    changed.notifyAll();
    monitor.join();
  }

  // What no signal did: the kernel lets it go (a freezer thaws), and the pending SIGKILL ends it.
  void release() { end(SIGKILL); }

  std::vector<int> signals() EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    return sent;
  }

  TargetStatus* status() { return &fakeStatus; }

 private:
  static constexpr pid_t kPid = 4242;

  // Called under the status's state lock, as kill is: the end is reported from the monitor's
  // thread, as the real one does.
  void received(pid_t pid, int signal) EXCLUDES(mutex) {
    EXPECT_EQ(pid, kPid);
    MutexLock lock(&mutex);
    sent.push_back(signal);
    if (diesOf.count(signal) != 0) endsBy = signal;
    changed.notifyAll();
  }

  void end(int signal) EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    endsBy = signal;
    changed.notifyAll();
  }

  void follow() EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    while (!leave && endsBy == 0) changed.wait(mutex);
    if (endsBy == 0) return;
    const int signal = endsBy;
    lock.unlock();
    fakeStatus.setEnded(Exited, 128 + signal);
    fakeStatus.notifyMonitorEnded();
  }

  const std::set<int> diesOf;
  Mutex mutex;
  CondVar changed;
  std::vector<int> sent GUARDED_BY(mutex);
  int endsBy GUARDED_BY(mutex) = 0;
  bool leave GUARDED_BY(mutex) = false;
  TargetStatus fakeStatus;
  std::thread monitor;
};

// EndTarget on target, which must return within kHang.
bool Stop(FakeTarget* target) {
  std::future<bool> result = std::async(std::launch::async, [target] {
    return EndTarget(target->status(), std::chrono::steady_clock::now() + kTermGrace, kKillWait,
                     [] {});
  });
  if (result.wait_for(kHang) != std::future_status::ready) {
    // The stop still uses the target; leaving would be worse.
    std::fprintf(stderr, "EndTarget did not return\n");
    std::abort();
  }
  return result.get();
}

struct StopCase {
  const char* name;
  ProcessState state;
  std::set<int> diesOf;
  bool monitorEnded;  // before the stop
  std::vector<int> signals;
  bool ends;
};

TEST(EndTargetTest, SignalsInTurnAndWaitsBoundedly) {
  const std::vector<StopCase> cases = {
      {"dies of SIGTERM", Running, {SIGTERM, SIGKILL}, false, {SIGTERM}, true},
      {"ignores SIGTERM", Running, {SIGKILL}, false, {SIGTERM, SIGKILL}, true},
      {"held where no signal acts", Running, {}, false, {SIGTERM, SIGKILL}, false},
      {"ended before", Exited, {}, true, {}, true},
      {"killed after its crash, held since", Crashed, {}, false, {}, false},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target(c.state, c.diesOf, c.monitorEnded);
    EXPECT_EQ(Stop(&target), c.ends);
    EXPECT_EQ(target.signals(), c.signals);
    EXPECT_EQ(target.status()->monitorEnded(), c.ends);
    if (c.ends) continue;
    // The monitor goes on waiting, and reports the end whenever it comes.
    target.release();
    MutexLock lock(&target.status()->signalMutex());
    EXPECT_TRUE(target.status()->waitMonitorEnded(std::chrono::steady_clock::now() + kHang));
    EXPECT_EQ(target.status()->exitCode(), 128 + SIGKILL);
  }
}

// What the stop sweeps after SIGTERM runs once, after the target has had it.
TEST(EndTargetTest, SweepsAfterTheTargetsSigterm) {
  FakeTarget target(Running, {SIGTERM}, false);
  std::vector<std::vector<int>> seenBySweeps;
  EXPECT_TRUE(EndTarget(target.status(), std::chrono::steady_clock::now() + kHang, kHang,
                        [&] { seenBySweeps.push_back(target.signals()); }));
  EXPECT_EQ(seenBySweeps, (std::vector<std::vector<int>>{{SIGTERM}}));
}

}  // namespace
