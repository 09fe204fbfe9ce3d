// The real launcher against a misbehaving driver, target and X server: it must never crash,
// hang, be killed by SIGPIPE or leave its target behind (unless -noquit), and must end as its
// rules say.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "log/shared_helpers.h"
#include "tests/support/frame_bytes.h"
#include "tests/support/launcher_session.h"
#include "tests/support/png_decode.h"
#include "tests/support/proc_probe.h"
#include "tests/support/response_lines.h"
#include "tests/support/root_painter.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;

// The header bytes as the driver's raw send takes them.
std::string Header(int type, int kind, uint32_t length) {
  return AsString(FrameHeader(static_cast<uint8_t>(type), static_cast<uint8_t>(kind), length));
}

// Starts the launcher on harness with the target program name and its arguments as the
// target and starts that; the target's pid, or -1.
pid_t LaunchWithTarget(LauncherSession* harness, const std::string& name,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& options = {}) {
  std::vector<std::string> target = {TargetPath(name)};
  target.insert(target.end(), arguments.begin(), arguments.end());
  LauncherStatusResponse started;
  const pid_t pid = harness->launchAndStart(target, options, &started);
  if (pid != -1) {
    EXPECT_EQ(started.status(), LauncherStatusResponse::RUNNING) << started.ShortDebugString();
  }
  return pid;
}

// The launcher ends with status, and its target with it.
void ExpectEndsWithTarget(LauncherSession* harness, int status, pid_t target) {
  EXPECT_EQ(harness->waitForExit(), status) << harness->program().standardError();
  EXPECT_TRUE(EndsWithin(target, kWaitMs)) << "target " << target << " left behind";
}

// What the driver sends after the handshake before it closes; each ends the run.
struct StreamFault {
  const char* name;
  std::string bytes;
};

TEST(LauncherStreamFaultTest, BrokenStreamsEndTheRunAndTheTarget) {
  const std::vector<StreamFault> faults = {
      {"disconnect inside a header", Header(STATUS, REQUEST, 2).substr(0, 5)},
      {"disconnect inside a payload", Header(STATUS, REQUEST, 100) + std::string(10, '\x08')},
      {"payload beyond any limit", Header(SCREENSHOT, REQUEST, 0xFFFFFFFFu) + "\x0a\x01"},
      {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a response instead of a request", Header(STATUS, RESPONSE_OK, 0)},
  };
  for (const StreamFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    XvfbServer xvfb("320x240x24");
    LauncherSession harness(xvfb.displayName());
    const pid_t target = LaunchWithTarget(&harness, "process_sleep", {"60"});
    ASSERT_GT(target, 0);
    ASSERT_TRUE(harness.connection().sendRaw(fault.bytes));
    harness.connection().close();
    ExpectEndsWithTarget(&harness, 0, target);
  }
}

class LauncherFaultTest : public ::testing::Test {
 protected:
  XvfbServer xvfb{"1024x768x24"};
  LauncherSession harness{xvfb.displayName()};
};

// A screen whose PNG outgrows what the socket buffers of both ends hold together (4 MiB of
// send buffer at most, the receiver's window while it does not read), so a driver that does
// not read blocks the launcher's write.
class LauncherLargeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        PaintRoot(xvfb.displayName(), MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight)));
  }

  // Waits until the launcher sleeps in a send for want of room: the driver's end is full.
  bool LauncherBlockedWriting() {
    return WaitUntil([&] { return BlockedSending(harness.launcherPid()); }, kWaitMs);
  }

  // Asks for a screenshot with the driver's receive buffer shrunk, and reads nothing: the
  // launcher blocks writing the image.
  void StallTheDriver() {
    const int small = 4096;
    ASSERT_EQ(
        setsockopt(harness.connection().descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)),
        0);
    ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, nullptr));
    ASSERT_TRUE(LauncherBlockedWriting()) << "the launcher never blocked writing the image";
  }

  static constexpr int kWidth = 3072;
  static constexpr int kHeight = 2048;
  XvfbServer xvfb{"3072x2048x24"};
  LauncherSession harness{xvfb.displayName()};
};

// A driver that vanishes while a large response is on its way: the launcher's write fails
// (EPIPE or a reset), which must end only the connection, never the process by SIGPIPE.
TEST_F(LauncherLargeScreenTest, DriverGoneMidResponseNeitherKillsNorHangs) {
  const pid_t target = LaunchWithTarget(&harness, "process_sleep", {"60"});
  ASSERT_GT(target, 0);
  ASSERT_NO_FATAL_FAILURE(StallTheDriver());
  // Closing with unread data resets the connection.
  harness.dropConnection();
  // The failed send ends only the connection: the launcher comes back, and a closed
  // reconnection then ends the run.
  if (harness.accept()) harness.dropConnection();
  ExpectEndsWithTarget(&harness, 0, target);
}

// A driver that stops reading for longer than the peer timeout while the screenshot is on its
// way: the send fails and ends the connection as a failed send does, so the launcher connects
// again (-connecttimeout 0), and a closed reconnection ends the run.
TEST_F(LauncherLargeScreenTest, DriverThatStopsReadingIsGivenUpAtThePeerTimeout) {
  constexpr int kPeerMs = 2000;
  // What the system may add to it, then the quit of the target and the retry interval.
  constexpr int kBackMs = kPeerMs + 2500 + 1000 + 1000;
  const pid_t target =
      LaunchWithTarget(&harness, "process_sleep", {"60"},
                       {"-peertimeout", std::to_string(kPeerMs), "-connecttimeout", "0"});
  ASSERT_GT(target, 0);
  ASSERT_NO_FATAL_FAILURE(StallTheDriver());
  const int64_t blockedMs = NowMs();
  ASSERT_TRUE(harness.accept(kBackMs)) << "the launcher did not come back";
  EXPECT_LT(NowMs() - blockedMs, kBackMs);
  harness.dropConnection();
  ExpectEndsWithTarget(&harness, 0, target);
}

// A driver that stops reading while a screenshot larger than every socket buffer is sent,
// then reads on: the response arrives whole and the connection goes on.
TEST_F(LauncherLargeScreenTest, StalledDriverGetsTheWholeScreenshotLater) {
  const pid_t target = LaunchWithTarget(&harness, "process_sleep", {"60"});
  ASSERT_GT(target, 0);
  ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, nullptr));
  ASSERT_TRUE(LauncherBlockedWriting()) << "the launcher never blocked writing the image";
  std::unique_ptr<Message::Parser> frame = harness.connection().receive(kWaitMs);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->type(), SCREENSHOT);
  ASSERT_EQ(frame->kind(), RESPONSE_OK);
  LauncherScreenshotResponse shot;
  ASSERT_TRUE(shot.ParseFromArray(frame->payload(), static_cast<int>(frame->payloadLength())));
  ASSERT_GT(shot.imagedata().size(), 6u << 20) << "not larger than the socket buffers";
  DecodedPng png;
  ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(shot.imagedata().data()),
                        shot.imagedata().size(), &png));
  EXPECT_EQ(png.width, static_cast<uint32_t>(kWidth));
  EXPECT_EQ(png.height, static_cast<uint32_t>(kHeight));

  LauncherStatusResponse status;
  ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
  harness.dropConnection();
  ExpectEndsWithTarget(&harness, 0, target);
}

// The target ends while the screenshot procedure re-captures an unknown screen: the loop
// notices at its next status check and answers with the last grab.
TEST_F(LauncherFaultTest, TargetExitingDuringRecaptureEndsTheLoop) {
  ASSERT_TRUE(PaintRoot(xvfb.displayName(), MakeScreenContent(ScreenContent::kText, 1024, 768)));
  const pid_t target = LaunchWithTarget(&harness, "process_sleep", {"1"}, {"-verbosity", "FINE"});
  ASSERT_GT(target, 0);
  LauncherScreenshotRequest request;
  request.add_knownmd5s("0x00000000000000000000000000000000");
  request.set_knownmd5stimeoutms(8000);
  LauncherScreenshotResponse shot;
  const int64_t startMs = NowMs();
  ASSERT_TRUE(harness.call(SCREENSHOT, request, &shot));
  EXPECT_LT(NowMs() - startMs, 6000) << "the loop ran on after the target ended";
  EXPECT_TRUE(HasLine(shot.logmessages(), "[FINE]    Appears that Quarn is no longer running"));
  EXPECT_TRUE(shot.has_md5());
  EXPECT_EQ(shot.format(), "png");

  LauncherStatusResponse status;
  ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
  EXPECT_EQ(status.exitcode(), 0);
}

// A target that leaves a child of its own behind and exits: reported as ended and collected;
// the orphan comes to the launcher, which ends it with the next end of the target, here the
// quit at SHUTDOWN.
TEST_F(LauncherFaultTest, TargetForkingAndExitingIsCollected) {
  ASSERT_TRUE(harness.launchAndHandshake({TargetPath("process_fork_orphan"), "30"}));
  LauncherStatusResponse status;
  ASSERT_TRUE(harness.call(START, LauncherStartRequest(), &status));
  ASSERT_TRUE(harness.statusUntilNotRunning(&status, kWaitMs));
  EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
  EXPECT_EQ(status.exitcode(), 3);
  ProcessUsage usage;
  ASSERT_TRUE(ReadProcessUsage(harness.launcherPid(), &usage));
  EXPECT_EQ(usage.zombies, 0);
  ASSERT_EQ(usage.children.size(), 1u) << Describe(usage);
  const pid_t orphan = usage.children.front();
  ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
  EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
  EXPECT_TRUE(EndsWithin(orphan, kWaitMs)) << "orphan " << orphan << " left behind";
}

// SIGTERM is ignored: a stop ends the target with SIGKILL after the grace time, and so does
// the quit when the driver goes away.
TEST_F(LauncherFaultTest, TargetIgnoringSigtermIsKilled) {
  pid_t target = LaunchWithTarget(&harness, "process_ignore_sigterm", {});
  ASSERT_GT(target, 0);
  LauncherStatusResponse stopped;
  ASSERT_TRUE(harness.call(STOP, LauncherStopRequest(), &stopped));
  EXPECT_EQ(stopped.status(), LauncherStatusResponse::STOPPED);
  EXPECT_TRUE(EndsWithin(target, 1000)) << "stop left the target running";

  LauncherStatusResponse started;
  ASSERT_TRUE(harness.call(START, LauncherStartRequest(), &started));
  target = harness.targetPid();
  ASSERT_GT(target, 0);
  harness.dropConnection();
  ExpectEndsWithTarget(&harness, 0, target);
}

// The X server killed by its pid between screenshots, while a grab waits for its reply (the
// server stopped first), or during a re-capture loop: the screenshot that meets the loss
// answers RESPONSE_ERROR with a warning naming the display, and so do the next ones while the
// server is gone; once it is restarted on the same display, screenshots are normal again. The
// launcher and its target go on throughout.
TEST(LauncherXServerFaultTest, LostServerFailsScreenshotsUntilItIsBack) {
  enum class Loss { kBetweenScreenshots, kDuringAGrab, kDuringARecaptureLoop };
  const struct {
    const char* name;
    Loss loss;
  } kCases[] = {
      {"between screenshots", Loss::kBetweenScreenshots},
      {"during a grab", Loss::kDuringAGrab},
      {"during a re-capture loop", Loss::kDuringARecaptureLoop},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    XvfbServer xvfb("320x240x24");
    ASSERT_TRUE(xvfb.running());
    const std::string& display = xvfb.displayName();
    LauncherSession harness(display);
    ASSERT_TRUE(PaintRoot(display, MakeScreenContent(ScreenContent::kText, 320, 240)));
    // The console shows the loop's pauses as they happen.
    const pid_t target =
        LaunchWithTarget(&harness, "process_sleep", {"60"}, {"-console", "-verbosity", "FINEST"});
    ASSERT_GT(target, 0);
    LauncherScreenshotResponse shot;
    MessageKind kind = REQUEST;
    ASSERT_TRUE(harness.call(SCREENSHOT, LauncherScreenshotRequest(), &shot, &kind));
    ASSERT_EQ(kind, RESPONSE_OK);

    LauncherScreenshotRequest request;
    if (c.loss == Loss::kDuringARecaptureLoop) {
      request.add_knownmd5s("0x00000000000000000000000000000000");
      request.set_knownmd5stimeoutms(60000);  // far beyond the wait for the response
    }
    if (c.loss == Loss::kDuringAGrab) {
      ASSERT_EQ(kill(xvfb.processId(), SIGSTOP), 0);
    }
    if (c.loss == Loss::kBetweenScreenshots) xvfb.kill();
    ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
    if (c.loss == Loss::kDuringAGrab) {
      EXPECT_TRUE(WaitUntil(
          [&] { return SleepsInPoll(harness.launcherPid(), harness.launcherPid()); }, kWaitMs))
          << "the grab never waited for the server";
    }
    if (c.loss == Loss::kDuringARecaptureLoop) {
      EXPECT_TRUE(WaitUntil(
          [&] {
            return harness.program().standardOutput().find("Sleeping for 500 milliseconds") !=
                   std::string::npos;
          },
          kWaitMs))
          << "the loop never paused";
    }
    xvfb.kill();
    std::unique_ptr<Message::Parser> frame = harness.connection().receive(kWaitMs);
    ASSERT_NE(frame, nullptr) << harness.program().standardError();
    EXPECT_EQ(frame->type(), SCREENSHOT);
    EXPECT_EQ(frame->kind(), RESPONSE_ERROR);
    LauncherScreenshotResponse failed;
    ASSERT_TRUE(failed.ParseFromArray(frame->payload(), static_cast<int>(frame->payloadLength())));
    EXPECT_TRUE(
        HasLine(failed.logmessages(), "[WARNING] Lost the connection to DISPLAY " + display + "!"))
        << failed.DebugString();
    EXPECT_FALSE(failed.has_md5());
    EXPECT_FALSE(failed.has_imagedata());

    LauncherScreenshotResponse stillGone;
    ASSERT_TRUE(harness.call(SCREENSHOT, LauncherScreenshotRequest(), &stillGone, &kind));
    EXPECT_EQ(kind, RESPONSE_ERROR);
    EXPECT_TRUE(
        HasLine(stillGone.logmessages(), "[WARNING] Unable to access DISPLAY " + display + "!"))
        << stillGone.DebugString();
    LauncherStatusResponse status;
    ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
    EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);

    ASSERT_TRUE(xvfb.restart());
    const std::vector<uint8_t> painted = MakeScreenContent(ScreenContent::kPhoto, 320, 240);
    ASSERT_TRUE(PaintRoot(display, painted));
    LauncherScreenshotResponse back;
    ASSERT_TRUE(harness.call(SCREENSHOT, LauncherScreenshotRequest(), &back, &kind));
    EXPECT_EQ(kind, RESPONSE_OK) << back.DebugString();
    DecodedPng png;
    ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(back.imagedata().data()),
                          back.imagedata().size(), &png));
    EXPECT_EQ(png.rgb, painted);

    ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
    EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
    EXPECT_EQ(harness.targetPid(), target);
    ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
    ExpectEndsWithTarget(&harness, 0, target);
  }
}

}  // namespace
