// The real launcher kept busy on one connection for many requests of each kind; afterwards its
// descriptors, threads and children are back where they were before the run, no zombie is
// left, and its resident memory has not kept growing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "log/shared_helpers.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/root_painter.h"
#include "tests/support/sanitized.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

class LauncherSoakTest : public ::testing::Test {
 protected:
  // One round trip of type that must be answered with expectedKind.
  void Call(int type, const google::protobuf::Message& request, google::protobuf::Message* response,
            MessageKind expectedKind = RESPONSE_OK) {
    MessageKind kind = REQUEST;
    ASSERT_TRUE(harness.call(type, request, response, &kind)) << harness.program().standardError();
    // Crash logs and images run to megabytes: their start is enough to tell what came.
    ASSERT_EQ(kind, expectedKind) << response->ShortDebugString().substr(0, 300);
  }

  void Start() {
    LauncherStatusResponse response;
    ASSERT_NO_FATAL_FAILURE(Call(START, LauncherStartRequest(), &response));
    ASSERT_EQ(response.status(), LauncherStatusResponse::RUNNING) << response.ShortDebugString();
  }

  void Stop() {
    LauncherStatusResponse response;
    ASSERT_NO_FATAL_FAILURE(Call(STOP, LauncherStopRequest(), &response));
    ASSERT_EQ(response.status(), LauncherStatusResponse::STOPPED) << response.ShortDebugString();
  }

  // Polls STATUS (bounded) until the target is reported as wanted.
  void AwaitStatus(LauncherStatusResponse::StatusType wanted, LauncherStatusResponse* last) {
    MessageKind kind = REQUEST;
    const bool reported = WaitUntil(
        [&] {
          return !harness.call(STATUS, LauncherStatusRequest(), last, &kind) ||
                 kind != RESPONSE_OK || last->status() == wanted;
        },
        LauncherSession::kConnectMs, 2);
    ASSERT_TRUE(reported && kind == RESPONSE_OK && last->status() == wanted)
        << "never reported " << wanted << ": " << last->ShortDebugString().substr(0, 300);
  }

  ProcessUsage Usage() {
    ProcessUsage usage;
    EXPECT_TRUE(ReadProcessUsage(harness.launcherPid(), &usage));
    return usage;
  }

  // Runs round (a few times to warm up, then count times) and compares what the launcher
  // holds before and after; expectTarget says whether the target runs at both points.
  void Soak(int count, bool expectTarget, const std::function<void()>& round) {
    const ProcessUsage idle = Usage();
    for (int i = 0; i < 3; ++i) {
      ASSERT_NO_FATAL_FAILURE(round());
    }
    // A thread the launcher has just joined can still be listed for a moment.
    const ProcessUsage before = SettledUsage(harness.launcherPid(), idle);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE("round " + std::to_string(i));
      ASSERT_NO_FATAL_FAILURE(round());
    }
    const ProcessUsage after = SettledUsage(harness.launcherPid(), before);
    SCOPED_TRACE("before: " + Describe(before) + "; after: " + Describe(after));
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.children.size(), expectTarget ? 1u : 0u);
    EXPECT_EQ(after.zombies, 0);
#ifndef ZDV_SANITIZED
    // Allocator caches settle during the warm-up; a leak of even a few hundred bytes per
    // request shows well above this over hundreds of requests. Sanitizers hold freed memory
    // back on purpose, and their own leak check stands in there.
    const long slackKb = 8L * 1024;
    EXPECT_LE(after.residentKb, before.residentKb + slackKb);
#endif
  }

  void Shutdown() {
    ASSERT_TRUE(harness.connection().sendRequest(SHUTDOWN));
    EXPECT_TRUE(harness.connection().waitForClose(LauncherSession::kConnectMs));
    EXPECT_EQ(harness.waitForExit(), 0) << harness.program().standardError();
  }

  XvfbServer xvfb{"320x240x24"};
  LauncherSession harness{xvfb.displayName()};
};

TEST_F(LauncherSoakTest, ThousandStartStopCycles) {
  ASSERT_TRUE(harness.launchAndHandshake({TargetPath("process_sleep"), "60"}));
  Soak(1000, false, [&] {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Stop());
  });
  Shutdown();
}

TEST_F(LauncherSoakTest, TwoHundredCrashResetCycles) {
  ASSERT_TRUE(harness.launchAndHandshake({TargetPath("process_crash"), "segv"}));
  Soak(200, false, [&] {
    LauncherStatusResponse status;
    MessageKind kind = REQUEST;
    ASSERT_TRUE(harness.call(START, LauncherStartRequest(), &status, &kind));
    // The target crashes at once, sometimes before the start has handed back control; the
    // start then fails and reports the crash.
    if (kind == RESPONSE_ERROR) {
      ASSERT_EQ(status.status(), LauncherStatusResponse::CRASHED);
    } else {
      ASSERT_NO_FATAL_FAILURE(AwaitStatus(LauncherStatusResponse::CRASHED, &status));
    }
    ASSERT_EQ(status.crashlog().rfind("QUARN-CRASHLOG V1 ", 0), 0u);
    // The stop joins the monitor thread, which may still be reaping the killed target when
    // the crash is first reported, and resets the process.
    LauncherStatusResponse stopped;
    ASSERT_NO_FATAL_FAILURE(Call(STOP, LauncherStopRequest(), &stopped));
    ASSERT_EQ(stopped.status(), LauncherStatusResponse::CRASHED);
  });
  Shutdown();
}

TEST_F(LauncherSoakTest, TenThousandStatusRequests) {
  ASSERT_TRUE(harness.launchAndHandshake({TargetPath("process_sleep"), "600"}));
  ASSERT_NO_FATAL_FAILURE(Start());
  Soak(10000, true, [&] {
    LauncherStatusResponse status;
    ASSERT_NO_FATAL_FAILURE(Call(STATUS, LauncherStatusRequest(), &status));
    ASSERT_EQ(status.status(), LauncherStatusResponse::RUNNING);
  });
  Shutdown();
}

TEST_F(LauncherSoakTest, FiveHundredScreenshots) {
  // Neither white nor the bare X background, either of which ends a screenshot early.
  ASSERT_TRUE(PaintRoot(xvfb.displayName(), MakeScreenContent(ScreenContent::kText, 320, 240)));
  ASSERT_TRUE(harness.launchAndHandshake({TargetPath("process_sleep"), "600"}));
  ASSERT_NO_FATAL_FAILURE(Start());
  // Unknown screens each time, so that every response is encoded and carries its image.
  Soak(500, true, [&] {
    LauncherScreenshotResponse shot;
    ASSERT_NO_FATAL_FAILURE(Call(SCREENSHOT, LauncherScreenshotRequest(), &shot));
    ASSERT_TRUE(shot.has_md5());
    ASSERT_EQ(shot.format(), "png") << shot.ShortDebugString().substr(0, 300);
    ASSERT_FALSE(shot.imagedata().empty());
  });
  Shutdown();
}

}  // namespace
