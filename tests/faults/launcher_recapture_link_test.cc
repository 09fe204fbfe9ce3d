// The real launcher on a private Xvfb against a driver that leaves while a screenshot waits a
// minute for its screen to become known (it never does): one that closes its socket, one that
// resets it, over the plain link and TLS, and one whose host goes away (packets dropped in a
// network namespace of the test's own, skipped where the machine allows none). Each is
// noticed within a few pauses of the re-capture loop, not when its minute is up, and ends the
// connection as a lost one does: the target is stopped and the launcher exits. SIGTERM to the
// launcher ends the loop as promptly. A driver that sends its next request early is answered
// both, in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "link/tls_context.h"
#include "log/shared_helpers.h"
#include "tests/support/launcher_session.h"
#include "tests/support/link_test_util.h"
#include "tests/support/private_network.h"
#include "tests/support/proc_probe.h"
#include "tests/support/target_path.h"
#include "tests/support/test_certificates.h"
#include "tests/support/xvfb_server.h"

namespace {

// The screenshot's time limit: the launcher grabbed for all of it after its driver had gone.
constexpr int32_t kLimitMs = 60000;
// How long the driver stays after it sent the screenshot.
constexpr int kStayMs = 1000;
// Far below the limit, far above the re-capture loop's pause and the target's stop.
constexpr int kNoticeMs = 10000;
// The peer timeout of the gone host's case, and what the system's timers may add to it.
constexpr int kPeerMs = 2000;
constexpr int kLateMs = 2500;

LauncherScreenshotRequest MinuteOfRecapture() {
  LauncherScreenshotRequest request;
  request.set_knownmd5stimeoutms(kLimitMs);
  return request;
}

// The launcher's end of harness once its driver left (or it was told to stop) at startMs: it
// exits 0 within boundMs, and its target ends.
void ExpectRunEnded(LauncherSession* harness, pid_t target, int64_t startMs, int boundMs) {
  const int status = harness->waitForExit(boundMs);
  ASSERT_EQ(status, 0) << "after " << NowMs() - startMs << " ms (-1: still running); "
                       << harness->program().standardError();
  EXPECT_TRUE(EndsWithin(target, LauncherSession::kConnectMs))
      << "target " << target << " left behind";
}

enum class Leave { kClose, kReset };

class LauncherRecaptureLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(certificates.made());
    std::string error;
    TlsFiles files = certificates.driver();
    files.ca = certificates.ca();
    tlsDriver = TlsContext::ForServer(files, &error);
    ASSERT_NE(tlsDriver, nullptr) << error;
  }

  // The launcher's options for the TLS link: its client certificate and the test CA.
  std::vector<std::string> TlsOptions() const {
    const TlsFiles launcher = certificates.launcher();
    return {"-tlsca", certificates.ca(), "-tlscert", launcher.certificate, "-tlskey", launcher.key};
  }

  XvfbServer xvfb{"320x240x24"};
  TestCertificates certificates;
  std::unique_ptr<TlsContext> tlsDriver;
};

TEST_F(LauncherRecaptureLinkTest, DriverLeavingDuringALongRecaptureIsNoticedAtOnce) {
  const struct {
    const char* name;
    bool tls;
    Leave leave;
  } kCases[] = {
      {"closed", false, Leave::kClose},
      {"reset", false, Leave::kReset},
      {"closed, TLS", true, Leave::kClose},
      {"reset, TLS", true, Leave::kReset},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LauncherSession harness(xvfb.displayName(), c.tls ? tlsDriver.get() : nullptr);
    const pid_t target = harness.launchAndStart({TargetPath("process_sleep"), "120"},
                                                c.tls ? TlsOptions() : std::vector<std::string>{});
    ASSERT_GT(target, 0) << harness.tlsFailure() << harness.program().standardError();
    const LauncherScreenshotRequest request = MinuteOfRecapture();
    ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
    SleepMs(kStayMs);
    if (c.leave == Leave::kReset) link_test::ResetOnClose(harness.connection().descriptor());
    const int64_t leftMs = NowMs();
    harness.dropConnection();
    ASSERT_NO_FATAL_FAILURE(ExpectRunEnded(&harness, target, leftMs, kNoticeMs));
  }
}

// SIGTERM to the launcher during the loop ends the run at once, as SHUTDOWN does: the
// screenshot goes unanswered, the target is stopped and the launcher exits 0.
TEST_F(LauncherRecaptureLinkTest, StopSignalDuringALongRecaptureEndsTheRun) {
  LauncherSession harness(xvfb.displayName());
  const pid_t target = harness.launchAndStart({TargetPath("process_sleep"), "120"});
  ASSERT_GT(target, 0) << harness.program().standardError();
  const LauncherScreenshotRequest request = MinuteOfRecapture();
  ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
  SleepMs(kStayMs);
  const int64_t signalledMs = NowMs();
  ASSERT_EQ(::kill(harness.launcherPid(), SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectRunEnded(&harness, target, signalledMs, kNoticeMs));
  EXPECT_EQ(harness.connection().receive(0), nullptr) << "the screenshot was answered";
}

// A STATUS sent while the screenshot's loop runs waits in the socket: the screenshot runs to
// its limit and is answered, then the STATUS.
TEST_F(LauncherRecaptureLinkTest, RequestSentEarlyIsAnsweredAfterTheScreenshot) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    LauncherSession harness(xvfb.displayName(), tls ? tlsDriver.get() : nullptr);
    std::vector<std::string> options = {"-verbosity", "FINEST"};
    if (tls) {
      const std::vector<std::string> more = TlsOptions();
      options.insert(options.end(), more.begin(), more.end());
    }
    const pid_t target = harness.launchAndStart({TargetPath("process_sleep"), "120"}, options);
    ASSERT_GT(target, 0) << harness.tlsFailure() << harness.program().standardError();
    LauncherScreenshotRequest request;
    request.set_knownmd5stimeoutms(1500);
    ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
    SleepMs(kStayMs / 2);
    ASSERT_TRUE(harness.connection().sendRequest(STATUS));

    std::unique_ptr<Message::Parser> first =
        harness.connection().receive(LauncherSession::kResponseMs);
    ASSERT_NE(first, nullptr) << harness.program().standardError();
    ASSERT_EQ(first->type(), SCREENSHOT);
    EXPECT_EQ(first->kind(), RESPONSE_OK);
    LauncherScreenshotResponse shot;
    ASSERT_TRUE(shot.ParseFromArray(first->payload(), static_cast<int>(first->payloadLength())));
    EXPECT_FALSE(shot.imagedata().empty());
    bool timedOut = false;
    for (const std::string& line : shot.logmessages()) {
      timedOut = timedOut || line.rfind("[FINEST]  Recapture timeout at ", 0) == 0;
    }
    EXPECT_TRUE(timedOut) << "the loop did not run to its limit";

    std::unique_ptr<Message::Parser> second =
        harness.connection().receive(LauncherSession::kResponseMs);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->type(), STATUS);
    LauncherStatusResponse status;
    ASSERT_TRUE(
        status.ParseFromArray(second->payload(), static_cast<int>(second->payloadLength())));
    EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);

    ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
    EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
    EXPECT_TRUE(EndsWithin(target, LauncherSession::kConnectMs));
  }
}

// The driver's host goes away during the loop: nothing closes or resets the connection, and
// the peer timeout finds it gone while the launcher reads nothing.
TEST(LauncherRecaptureGoneHostTest, GoneHostIsNoticedByThePeerTimeout) {
  PrivateNetwork network;  // first: the display and the driver live in it
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  XvfbServer xvfb{"320x240x24"};
  ASSERT_TRUE(xvfb.running());
  LauncherSession harness(xvfb.displayName());
  const pid_t target = harness.launchAndStart({TargetPath("process_sleep"), "120"},
                                              {"-peertimeout", std::to_string(kPeerMs)});
  ASSERT_GT(target, 0) << harness.program().standardError();
  const LauncherScreenshotRequest request = MinuteOfRecapture();
  ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
  SleepMs(kStayMs);
  ASSERT_TRUE(network.dropEverything()) << network.unavailable();
  const int64_t goneMs = NowMs();
  ExpectRunEnded(&harness, target, goneMs, kPeerMs + kLateMs + kNoticeMs);
  ASSERT_TRUE(network.passEverything()) << network.unavailable();
}

}  // namespace
