#include "process/orphan_reaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "tests/support/proc_probe.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kWaitMs = 5000;

// Starts a job the way `( job & )` does: the pid of a grandchild that ends right after its
// parent, collected here, so that it ends as an orphan of this process.
pid_t StartOrphan() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const pid_t parent = getpid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      // Ends only once its parent has, so that it ends as an orphan.
      while (getppid() == parent) usleep(1000);
      _exit(0);
    }
    if (write(pipeFds[1], &grandchild, sizeof(grandchild)) != sizeof(grandchild)) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  pid_t orphan = -1;
  if (read(pipeFds[0], &orphan, sizeof(orphan)) != sizeof(orphan)) orphan = -1;
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  return orphan;
}

class OrphanReaperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0); }
};

// Orphans are collected as they end, with nobody asking.
TEST_F(OrphanReaperTest, CollectsEndedOrphans) {
  const std::unique_ptr<OrphanReaper> reaper = OrphanReaper::start();
  for (int i = 0; i < 20; ++i) {
    const pid_t orphan = StartOrphan();
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(WaitUntil([&] { return LivenessOf(orphan) == Liveness::kGone; }, kWaitMs))
        << "orphan " << orphan << " left a zombie";
  }
}

// The target is a child of its monitor thread, and a stopped child is no end: neither is
// collected, while orphans that end after them are.
TEST_F(OrphanReaperTest, LeavesAnotherThreadsChildAndStopsAlone) {
  std::promise<pid_t> forked;
  std::promise<void> mayWait;
  int targetStatus = -1;
  std::thread monitor([&] {
    const pid_t target = fork();
    if (target == 0) _exit(9);
    forked.set_value(target);
    mayWait.get_future().wait();
    waitpid(target, &targetStatus, 0);
  });
  const pid_t target = forked.get_future().get();
  const pid_t stopped = fork();
  if (stopped == 0) {
    raise(SIGSTOP);
    _exit(0);
  }
  ASSERT_TRUE(WaitUntil([&] { return LivenessOf(target) == Liveness::kZombie; }, kWaitMs));
  siginfo_t stop{};
  ASSERT_EQ(waitid(P_PID, stopped, &stop, WSTOPPED | WNOWAIT), 0);

  const std::unique_ptr<OrphanReaper> reaper = OrphanReaper::start();
  // Collected by a pass that came after both were as they are.
  const pid_t orphan = StartOrphan();
  ASSERT_GT(orphan, 0);
  EXPECT_TRUE(WaitUntil([&] { return LivenessOf(orphan) == Liveness::kGone; }, kWaitMs));

  EXPECT_EQ(LivenessOf(target), Liveness::kZombie);
  mayWait.set_value();
  monitor.join();
  ASSERT_TRUE(WIFEXITED(targetStatus));
  EXPECT_EQ(WEXITSTATUS(targetStatus), 9);

  int stopStatus = 0;
  EXPECT_EQ(waitpid(stopped, &stopStatus, WUNTRACED | WNOHANG), stopped);
  EXPECT_TRUE(WIFSTOPPED(stopStatus));
  kill(stopped, SIGKILL);
  EXPECT_EQ(waitpid(stopped, nullptr, 0), stopped);
}

// Destruction joins the thread at once, not after a whole interval.
TEST_F(OrphanReaperTest, StartsAndStopsCleanly) {
  for (int i = 0; i < 50; ++i) OrphanReaper::start();
}

}  // namespace
