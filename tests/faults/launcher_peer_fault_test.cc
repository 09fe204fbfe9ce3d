// The real launcher against a driver that is gone without a word (its host off, every packet
// dropped), one that is silent and one that never answers a connect (a driver that stops
// reading is in launcher_fault_test.cc, beside the other stalled drivers):
// each is noticed within its time limit and ends the connection as a lost one does, and a
// driver that is there is never cut off. Packets are dropped in a network namespace of the
// test's own; where the machine allows none, those cases are skipped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "log/shared_helpers.h"
#include "tests/support/launcher_session.h"
#include "tests/support/private_network.h"
#include "tests/support/proc_probe.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;
// The peer timeout the launchers get here, and what the system may add to it: the ticks of
// its probe and retransmission timers.
constexpr int kPeerMs = 2000;
constexpr int kLateMs = 2500;
// The launcher's sleep before each connection attempt, which may carry one past a timeout.
constexpr int kRetryMs = 1000;
const std::vector<std::string> kPeerTimeout = {"-peertimeout", std::to_string(kPeerMs)};

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The launcher on harness, with a sleeping target started; the target's pid, or -1.
pid_t LaunchWithTarget(LauncherSession* harness, const std::vector<std::string>& options) {
  return harness->launchAndStart({TargetPath("process_sleep"), "60"}, options);
}

// Everything in a network namespace of its own, so that its packets can be dropped.
class LauncherGoneDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
    ASSERT_TRUE(xvfb.running());
  }

  PrivateNetwork network;  // first: the display and the driver live in it
  XvfbServer xvfb{"320x240x24"};
};

// The driver's host goes away after the handshake: the launcher, waiting for the next
// request, notices within the peer timeout and ends as when the driver closes: with its
// target, or leaving it running with -noquit.
TEST_F(LauncherGoneDriverTest, GoneDriverEndsTheRunWithinThePeerTimeout) {
  for (const bool noquit : {false, true}) {
    SCOPED_TRACE(noquit ? "-noquit" : "default");
    LauncherSession harness(xvfb.displayName());
    const pid_t target =
        LaunchWithTarget(&harness, noquit ? With(kPeerTimeout, {"-noquit"}) : kPeerTimeout);
    ASSERT_GT(target, 0);
    ASSERT_TRUE(network.dropEverything()) << network.unavailable();
    const int64_t startMs = NowMs();
    EXPECT_EQ(harness.waitForExit(kPeerMs + kLateMs), 0) << harness.program().standardError();
    EXPECT_LT(NowMs() - startMs, kPeerMs + kLateMs);
    // With -noquit the target stays; the harness ends it with the launcher's process group.
    if (noquit) {
      EXPECT_TRUE(ProcessAlive(target)) << "-noquit, yet the target ended";
    } else {
      EXPECT_TRUE(EndsWithin(target, kWaitMs)) << "target " << target << " left behind";
    }
    ASSERT_TRUE(network.passEverything()) << network.unavailable();
  }
}

// -peertimeout 0 waits for a gone driver as the launcher always did: while a launcher with a
// peer timeout beside it gives up, it waits on, and serves the driver once the path is back.
TEST_F(LauncherGoneDriverTest, ZeroPeerTimeoutWaitsWithoutLimit) {
  LauncherSession watched(xvfb.displayName());
  LauncherSession unwatched(xvfb.displayName());
  ASSERT_GT(LaunchWithTarget(&watched, kPeerTimeout), 0);
  const pid_t target = LaunchWithTarget(&unwatched, {"-peertimeout", "0"});
  ASSERT_GT(target, 0);
  ASSERT_TRUE(network.dropEverything()) << network.unavailable();
  ASSERT_EQ(watched.waitForExit(kPeerMs + kLateMs), 0) << watched.program().standardError();
  EXPECT_TRUE(ProcessAlive(unwatched.launcherPid()));
  ASSERT_TRUE(network.passEverything()) << network.unavailable();
  LauncherStatusResponse status;
  ASSERT_TRUE(unwatched.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
  ASSERT_TRUE(unwatched.connection().sendRequest(SHUTDOWN));
  EXPECT_EQ(unwatched.waitForExit(), 0) << unwatched.program().standardError();
  EXPECT_TRUE(EndsWithin(target, kWaitMs)) << "target " << target << " left behind";
}

// A driver whose host drops every SYN: each attempt ends by the connect timeout, and so does
// the run, instead of a connect that waits out the system's minutes of retries.
TEST_F(LauncherGoneDriverTest, UnansweredConnectEndsWithinTheConnectTimeout) {
  constexpr int kConnectTimeoutMs = 3000;
  LauncherSession harness(xvfb.displayName());
  ASSERT_TRUE(harness.listening());
  ASSERT_TRUE(network.dropEverything()) << network.unavailable();
  const int64_t startMs = NowMs();
  ChildProcess launcher(
      {LauncherPath(), "-host", "127.0.0.1", "-port", std::to_string(harness.port()), "-display",
       xvfb.displayName(), "-connecttimeout", std::to_string(kConnectTimeoutMs), "-bin",
       TargetPath("process_sleep"), "60"},
      ChildProcess::Inherited());
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.waitForExit(kConnectTimeoutMs + kRetryMs + kLateMs), 0)
      << launcher.standardError();
  EXPECT_LT(NowMs() - startMs, kConnectTimeoutMs + kRetryMs + kLateMs);
}

class LauncherPeerTest : public ::testing::Test {
 protected:
  XvfbServer xvfb{"320x240x24"};
  LauncherSession harness{xvfb.displayName()};
};

// A driver that is there and sends nothing for many peer timeouts stays connected: its host
// answers the probes of the idle link.
TEST_F(LauncherPeerTest, SilentDriverStaysConnected) {
  const pid_t target = LaunchWithTarget(&harness, kPeerTimeout);
  ASSERT_GT(target, 0);
  EXPECT_EQ(harness.connection().receive(3 * kPeerMs), nullptr);
  ASSERT_TRUE(harness.connection().isOpen()) << "the launcher gave up on a driver that is there";
  LauncherStatusResponse status;
  ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
  ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
  EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
}

// A peer that accepts and never speaks (a service waiting for its client to speak first) is
// left once the peer timeout has passed without a first request, and the launcher goes on
// trying: the driver that answers next is served.
TEST_F(LauncherPeerTest, AnAcceptingSilentPeerIsLeftAfterThePeerTimeout) {
  ASSERT_TRUE(harness.start({TargetPath("process_sleep"), "60"},
                            With(kPeerTimeout, {"-connecttimeout", "0"})));
  ASSERT_TRUE(harness.accept()) << harness.program().standardError();
  const int64_t acceptedMs = NowMs();
  EXPECT_EQ(harness.connection().receive(kPeerMs + kLateMs), nullptr);
  EXPECT_FALSE(harness.connection().isOpen()) << "still waiting for a first request";
  EXPECT_GE(NowMs() - acceptedMs, kPeerMs - 100);

  ASSERT_TRUE(harness.accept()) << harness.program().standardError();
  LauncherHandshakeResponse identity;
  ASSERT_TRUE(harness.handshake(&identity));
  EXPECT_EQ(identity.logmessages_size(), 0);
  LauncherStatusResponse status;
  ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
  ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
  EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
  EXPECT_EQ(harness.program().standardError(), "");
}

}  // namespace
