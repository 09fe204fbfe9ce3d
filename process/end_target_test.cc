#include "process/end_target.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
      std::unique_lock<std::mutex> lock = fakeStatus.lockSignals();
      fakeStatus.prepareStart(lock);
    }
    if (monitorEnded) fakeStatus.notifyMonitorEnded();
    // Last, with every member made.
    monitor = std::thread([this] { follow(); });
  }

  ~FakeTarget() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      leave = true;
    }
    changed.notify_all();
    monitor.join();
  }

  // What no signal did: the kernel lets it go (a freezer thaws), and the pending SIGKILL ends it.
  void release() { end(SIGKILL); }

  std::vector<int> signals() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }

  TargetStatus* status() { return &fakeStatus; }

 private:
  static constexpr pid_t kPid = 4242;

  // Called under the status's state lock, as kill is: the end is reported from the monitor's
  // thread, as the real one does.
  void received(pid_t pid, int signal) {
    EXPECT_EQ(pid, kPid);
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(signal);
    if (diesOf.count(signal) != 0) endsBy = signal;
    changed.notify_all();
  }

  void end(int signal) {
    std::lock_guard<std::mutex> lock(mutex);
    endsBy = signal;
    changed.notify_all();
  }

  void follow() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return leave || endsBy != 0; });
    if (endsBy == 0) return;
    const int signal = endsBy;
    lock.unlock();
    fakeStatus.setEnded(Exited, 128 + signal);
    fakeStatus.notifyMonitorEnded();
  }

  const std::set<int> diesOf;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> sent;  // guarded by mutex
  int endsBy = 0;         // guarded by mutex
  bool leave = false;     // guarded by mutex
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
    std::unique_lock<std::mutex> lock = target.status()->lockSignals();
    EXPECT_TRUE(target.status()->waitMonitorEnded(lock, std::chrono::steady_clock::now() + kHang));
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
