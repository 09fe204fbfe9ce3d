// The real launcher with a target that no signal reaches, SIGKILL included: frozen by a cgroup
// freezer, as a process asleep in a hung network file system or GPU driver is. The launcher
// answers STOP within its bound and warns of it, goes on serving, collects the target once it
// dies, and ends its run without waiting past the bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "generated/launcher.pb.h"
#include "log/shared_helpers.h"
#include "tests/support/cgroup_freezer.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;
// SIGTERM's grace, the wait after SIGKILL, and a margin for a loaded machine.
constexpr int kStopBoundMs = 3000 + 3000 + 2000;

class LauncherUnkillableTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!freezer.unavailable().empty()) GTEST_SKIP() << freezer.unavailable();
    LauncherStatusResponse started;
    target = harness.launchAndStart({TargetPath("process_sleep"), "60"}, {}, &started);
    ASSERT_GT(target, 0);
    ASSERT_EQ(started.status(), LauncherStatusResponse::RUNNING);
    ASSERT_TRUE(freezer.freeze(target));
  }

  // The WARNING of the stop that gave up on the target.
  std::string gaveUpLine() const {
    return "[WARNING] Quarn (pid " + IntToString(target) +
           ") did not end within 3000 ms of SIGKILL; its kernel state is D (disk sleep). It is "
           "collected once it ends; no new one starts before.";
  }

  // The launcher exits with 0 no later than the bound after began, and the target, let go, dies.
  void expectExitWithinTheBound(int64_t began) {
    EXPECT_EQ(harness.waitForExit(kStopBoundMs), 0) << harness.program().standardError();
    EXPECT_LT(NowMs() - began, kStopBoundMs);
    ASSERT_TRUE(freezer.thaw());
    EXPECT_TRUE(EndsWithin(target, kWaitMs)) << "target " << target << " left behind";
  }

  // Declared first, so that it thaws the target only once the session has ended the launcher
  // (whose end sends SIGKILL to what it traces): whatever a test left, the target then dies.
  CgroupFreezer freezer;
  XvfbServer xvfb{"320x240x24"};
  LauncherSession harness{xvfb.displayName()};
  pid_t target = -1;
};

TEST_F(LauncherUnkillableTargetTest, StopAnswersWithinTheBoundAndTheLauncherServesOn) {
  LauncherStatusResponse stopped;
  MessageKind kind = RESPONSE_ERROR;
  const int64_t began = NowMs();
  ASSERT_TRUE(harness.call(STOP, LauncherStopRequest(), &stopped, &kind));
  EXPECT_LT(NowMs() - began, kStopBoundMs);
  EXPECT_EQ(kind, RESPONSE_OK);
  EXPECT_EQ(stopped.status(), LauncherStatusResponse::RUNNING);
  ASSERT_EQ(stopped.logmessages_size(), 1) << stopped.DebugString();
  EXPECT_EQ(stopped.logmessages(0), gaveUpLine());

  LauncherStatusResponse status;
  ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);

  // Let go, it dies of the SIGKILL that waited, and the launcher collects it.
  ASSERT_TRUE(freezer.thaw());
  ASSERT_TRUE(harness.statusUntilNotRunning(&status, kWaitMs));
  EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
  EXPECT_EQ(status.exitcode(), 128 + SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return LivenessOf(target) == Liveness::kGone; }, kWaitMs))
      << "the target was not collected";

  LauncherStatusResponse started;
  ASSERT_TRUE(harness.call(START, LauncherStartRequest(), &started, &kind));
  EXPECT_EQ(kind, RESPONSE_OK);
  EXPECT_EQ(started.status(), LauncherStatusResponse::RUNNING);
  EXPECT_NE(harness.targetPid(), target);
}

// SHUTDOWN, or the driver gone, ends the run with a stop that gives up after the bound; the
// launcher then exits at once.
TEST_F(LauncherUnkillableTargetTest, ShutdownEndsTheRunWithinTheBound) {
  const int64_t began = NowMs();
  ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
  expectExitWithinTheBound(began);
}

TEST_F(LauncherUnkillableTargetTest, DriverGoneEndsTheRunWithinTheBound) {
  const int64_t began = NowMs();
  harness.dropConnection();
  expectExitWithinTheBound(began);
}

}  // namespace
