// The real launcher against an X server that stands still (stopped with SIGSTOP, as a wedged
// GPU, a server stuck on a client or a swapping machine leave it): no wait for it lasts beyond
// the bound. A screenshot that meets it fails with a warning, the launcher goes on serving,
// and once the server goes on the next screenshot works; at start-up it is the unreachable
// display's failure; and the launcher's end does not wait on it either.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/x11_capture.h"
#include "generated/launcher.pb.h"
#include "log/shared_helpers.h"
#include "tests/support/launcher_session.h"
#include "tests/support/png_decode.h"
#include "tests/support/proc_probe.h"
#include "tests/support/response_lines.h"
#include "tests/support/root_painter.h"
#include "tests/support/screen_scenes.h"
#include "tests/support/stopped_process.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;
constexpr int kBoundMs = X11Capture::kAnswerBoundMs;
// Beyond the bound: a loaded machine, a sanitizer build, the request's own work.
constexpr int kSlackMs = 5000;
// The bound is counted in whole milliseconds, so it may end up to one early.
constexpr int kClockGrainMs = 2;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A launcher on the display of a server of its own, with a running target; the console shows
// the re-capture loop's pauses.
class HangSession {
 public:
  HangSession() {
    if (!xvfb.running() ||
        !PaintRoot(display, MakeScreenContent(ScreenContent::kText, kWidth, kHeight))) {
      return;
    }
    target = harness.launchAndStart({TargetPath("process_sleep"), "60"},
                                    {"-console", "-verbosity", "FINEST"});
  }

  bool ready() const { return target > 0; }

  // The screenshot sent fails with the warning no sooner and not much later than the bound
  // after since, and carries no field.
  void expectFailsAfterTheBound(int64_t since) {
    std::unique_ptr<Message::Parser> frame = harness.connection().receive(kBoundMs + kSlackMs);
    const int64_t waited = NowMs() - since;
    ASSERT_NE(frame, nullptr) << harness.program().standardError();
    EXPECT_GE(waited, kBoundMs - kClockGrainMs);
    EXPECT_LT(waited, kBoundMs + kSlackMs);
    EXPECT_EQ(frame->type(), SCREENSHOT);
    EXPECT_EQ(frame->kind(), RESPONSE_ERROR);
    LauncherScreenshotResponse failed;
    ASSERT_TRUE(failed.ParseFromArray(frame->payload(), static_cast<int>(frame->payloadLength())));
    EXPECT_TRUE(
        HasLine(failed.logmessages(), "[WARNING] the X server at " + display + " does not answer"))
        << failed.DebugString();
    EXPECT_FALSE(failed.has_md5());
    EXPECT_FALSE(failed.has_imagedata());
  }

  void expectTargetRunning() {
    LauncherStatusResponse status;
    ASSERT_TRUE(harness.call(STATUS, LauncherStatusRequest(), &status));
    EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
    EXPECT_EQ(harness.targetPid(), target);
  }

  // The launcher exits with 0 within the bound after since, and its target ends with it.
  void expectExitWithinTheBound(int64_t since) {
    EXPECT_EQ(harness.waitForExit(kBoundMs + kSlackMs), 0) << harness.program().standardError();
    EXPECT_LT(NowMs() - since, kBoundMs + kSlackMs);
    EXPECT_TRUE(EndsWithin(target, kWaitMs)) << "target " << target << " left behind";
  }

  XvfbServer xvfb{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
  const std::string display = xvfb.displayName();
  LauncherSession harness{display};
  pid_t target = -1;
};

// Stopped after earlier screenshots worked, before the first one, or during a re-capture loop:
// that screenshot fails with the warning once the bound has passed, STATUS is answered, so is
// a screenshot while the server still stands (it fails the same way), and once the server goes
// on the next screenshot shows its screen again.
TEST(LauncherXServerHangTest, StoppedServerFailsScreenshotsUntilItGoesOn) {
  enum class Moment { kAfterScreenshots, kAtTheFirstScreenshot, kDuringARecaptureLoop };
  const struct {
    const char* name;
    Moment moment;
  } kCases[] = {
      {"after earlier screenshots", Moment::kAfterScreenshots},
      {"at the first screenshot", Moment::kAtTheFirstScreenshot},
      {"during a re-capture loop", Moment::kDuringARecaptureLoop},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HangSession session;
    ASSERT_TRUE(session.ready());
    LauncherSession& harness = session.harness;
    MessageKind kind = REQUEST;
    if (c.moment != Moment::kAtTheFirstScreenshot) {
      LauncherScreenshotResponse shot;
      ASSERT_TRUE(harness.call(SCREENSHOT, LauncherScreenshotRequest(), &shot, &kind));
      ASSERT_EQ(kind, RESPONSE_OK);
    }

    LauncherScreenshotRequest request;
    if (c.moment == Moment::kDuringARecaptureLoop) {
      request.add_knownmd5s("0x00000000000000000000000000000000");
      request.set_knownmd5stimeoutms(60000);  // far beyond the wait for the response
    }
    std::unique_ptr<StoppedProcess> stopped;
    if (c.moment != Moment::kDuringARecaptureLoop) {
      stopped = std::make_unique<StoppedProcess>(session.xvfb.processId());
    }
    int64_t since = NowMs();
    ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
    if (c.moment == Moment::kDuringARecaptureLoop) {
      ASSERT_TRUE(WaitUntil(
          [&] {
            return harness.program().standardOutput().find("Sleeping for 500 milliseconds") !=
                   std::string::npos;
          },
          kWaitMs))
          << "the loop never paused";
      since = NowMs();
      stopped = std::make_unique<StoppedProcess>(session.xvfb.processId());
    }
    ASSERT_TRUE(stopped->stopped());
    session.expectFailsAfterTheBound(since);
    session.expectTargetRunning();

    since = NowMs();
    ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
    session.expectFailsAfterTheBound(since);
    session.expectTargetRunning();

    stopped->resume();
    const std::vector<uint8_t> painted = MakeScreenContent(ScreenContent::kPhoto, kWidth, kHeight);
    ASSERT_TRUE(PaintRoot(session.display, painted));
    LauncherScreenshotResponse back;
    ASSERT_TRUE(harness.call(SCREENSHOT, LauncherScreenshotRequest(), &back, &kind));
    EXPECT_EQ(kind, RESPONSE_OK) << back.DebugString();
    DecodedPng png;
    ASSERT_TRUE(DecodePng(reinterpret_cast<const uint8_t*>(back.imagedata().data()),
                          back.imagedata().size(), &png));
    EXPECT_EQ(png.rgb, painted);
    session.expectTargetRunning();
    ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
    session.expectExitWithinTheBound(NowMs());
  }
}

// The launcher's end while the server stands, after a screenshot left the connection and its
// shared segment open: SHUTDOWN, the driver gone, or a driver that gave up on a screenshot the
// server holds up (noticed once that screenshot has failed). None waits on the server past the
// bound.
TEST(LauncherXServerHangTest, EndDoesNotWaitOnAStoppedServer) {
  enum class End { kShutdown, kDriverGone, kDriverGoneDuringAScreenshot };
  const struct {
    const char* name;
    End end;
  } kCases[] = {
      {"shutdown", End::kShutdown},
      {"driver gone", End::kDriverGone},
      {"driver gone during a screenshot", End::kDriverGoneDuringAScreenshot},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HangSession session;
    ASSERT_TRUE(session.ready());
    LauncherSession& harness = session.harness;
    LauncherScreenshotResponse shot;
    MessageKind kind = REQUEST;
    ASSERT_TRUE(harness.call(SCREENSHOT, LauncherScreenshotRequest(), &shot, &kind));
    ASSERT_EQ(kind, RESPONSE_OK);
    StoppedProcess stopped(session.xvfb.processId());
    ASSERT_TRUE(stopped.stopped());
    const int64_t since = NowMs();
    switch (c.end) {
      case End::kShutdown:
        ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
        break;
      case End::kDriverGone:
        harness.dropConnection();
        break;
      case End::kDriverGoneDuringAScreenshot: {
        const LauncherScreenshotRequest request;
        ASSERT_TRUE(harness.connection().sendRequest(SCREENSHOT, &request));
        harness.dropConnection();
        break;
      }
    }
    session.expectExitWithinTheBound(since);
  }
}

// Stopped before the launcher starts: its probe of the screen is the unreachable display's
// failure, once the bound has passed.
TEST(LauncherXServerHangTest, StoppedServerAtStartUpIsAnUnreachableDisplay) {
  XvfbServer xvfb{"320x240x24"};
  ASSERT_TRUE(xvfb.running());
  StoppedProcess stopped(xvfb.processId());
  ASSERT_TRUE(stopped.stopped());
  LauncherSession harness(xvfb.displayName());
  const int64_t since = NowMs();
  ASSERT_TRUE(harness.start({TargetPath("process_sleep"), "60"}));
  EXPECT_EQ(harness.waitForExit(kBoundMs + kSlackMs), 1);
  const int64_t waited = NowMs() - since;
  EXPECT_GE(waited, kBoundMs - kClockGrainMs);
  EXPECT_LT(waited, kBoundMs + kSlackMs);
  EXPECT_EQ(harness.program().standardError(),
            "Unable to access DISPLAY " + xvfb.displayName() + "!\n");
}

}  // namespace
