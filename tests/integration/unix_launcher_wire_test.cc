// The launcher's replies as the driver receives them: the runner serving a real UnixLauncher
// over loopback TCP, with real target programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/launcher_runner.h"
#include "core/runner_settings.h"
#include "link/message_parser.h"
#include "log/logger.h"
#include "process/launcher_settings.h"
#include "process/unix_launcher.h"
#include "tests/support/proc_probe.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/target_path.h"
#include "tests/support/test_driver.h"
#include "tests/support/wait_until.h"

namespace {

using Status = LauncherStatusResponse;

// Longer than the targets need, since it bounds the waits on the driver link, on target programs
// and on the end of run(). It also serves as the runner's own connect timeout, so a runner that
// finds no driver gives up by itself.
const int kWaitMs = 10000;

// Screenshots are not part of these sessions.
class NoCapturer : public CapturescreenInterface {
 public:
  bool screenshot(const LauncherScreenshotRequest&, LauncherScreenshotResponse&,
                  LinkWatchInterface&) override {
    return false;
  }
  bool displayUnreachable() const override { return false; }
};

// Expected lines are compared whole with the response's log messages, so they need the level tag
// in front of the text.
std::string Info(const std::string& text) { return Logger::tag(INFO) + text; }
std::string Warning(const std::string& text) { return Logger::tag(WARNING) + text; }

LauncherSettings TargetSettings(const std::string& path, std::vector<std::string> arguments) {
  LauncherSettings settings;
  settings.binaryPath = path;
  settings.binaryArguments = std::move(arguments);
  return settings;
}

// A launcher for one -bin serving one driver connection on a thread of its own; the session
// ends with SHUTDOWN.
class WireSession {
 public:
  WireSession(const std::string& path, std::vector<std::string> arguments)
      : launcher(TargetSettings(path, std::move(arguments)),
                 std::make_shared<const CrashReporter>()),
        runner(&launcher, &capturer) {
    settings.host = "127.0.0.1";
    settings.port = driver.port();
    settings.retryIntervalMs = 10;
    settings.connectTimeoutMs = kWaitMs;
    std::packaged_task<int()> task([this] { return runner.run(settings); });
    result = task.get_future();
    thread = std::thread(std::move(task));
    handshakeDone = driver.accept(kWaitMs) && driver.handshake();
  }

  ~WireSession() {
    if (driver.connected()) driver.connection().sendRequest(SHUTDOWN);
    // The wait on the future is bounded, which join() is not. It has to come before the members
    // go, because the runner thread uses them until run() returns.
    if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
      // The runner holds pointers into this object; leaving would be worse.
      std::fprintf(stderr, "LauncherRunner::run did not return\n");
      std::abort();
    }
    // A ready future only says that the task is done; the thread itself must still be joined, or
    // its destructor would terminate the process.
    thread.join();
  }

  bool ready() const { return handshakeDone; }

  // One STATUS, START or STOP request and its response; false when the exchange failed.
  bool call(int type, int32_t processid, Status* response, MessageKind* kind) {
    LauncherStatusRequest status;
    // A negative id leaves the field unset, while 0 is sent as an explicit 0. START and STOP
    // ignore processid.
    if (processid >= 0) status.set_processid(processid);
    LauncherStartRequest start;
    LauncherStopRequest stop;
    const google::protobuf::Message* request = &status;
    if (type == START) request = &start;
    if (type == STOP) request = &stop;
    return driver.call(type, *request, response, kind);
  }

 private:
  TestDriver driver;
  RunnerSettings settings;
  UnixLauncher launcher;
  NoCapturer capturer;
  LauncherRunner runner;
  std::future<int> result;
  std::thread thread;
  bool handshakeDone = false;
};

struct Step {
  int type;
  int32_t processid;  // STATUS only; -1 for none
  MessageKind kind;
  Status::StatusType status;
  std::vector<std::string> lines;
  // A sentinel of the test, not of the protocol: play() maps a response without the field to -2,
  // so an absent code differs from an exit code of 0.
  int32_t exitcode;  // -2: absent
};

class UnixLauncherWireTest : public testing::Test {
 protected:
  // Sends the steps in order and compares each response in full. Log lines travel with the next
  // response, so a line logged between two steps shows up in the later one. A fatal failure
  // returns from play() only; the calling test goes on.
  void play(WireSession& session, const std::vector<Step>& steps) {
    ASSERT_TRUE(session.ready());
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = steps[i];
      Status response;
      MessageKind kind;
      ASSERT_TRUE(session.call(step.type, step.processid, &response, &kind));
      EXPECT_EQ(kind, step.kind);
      EXPECT_EQ(response.status(), step.status);
      EXPECT_EQ(
          std::vector<std::string>(response.logmessages().begin(), response.logmessages().end()),
          step.lines);
      EXPECT_EQ(response.has_exitcode() ? response.exitcode() : -2, step.exitcode);
    }
  }

  // STATUS until the target no longer runs; the last response.
  Status statusOnceEnded(WireSession& session) {
    Status response;
    // Each poll also carries off the log lines gathered so far, so callers that check lines send a
    // further STATUS. On a timeout the last response is returned as it is, and the caller's check
    // of the status fails.
    WaitUntil(
        [&] {
          MessageKind kind;
          response.Clear();
          return session.call(STATUS, -1, &response, &kind) && response.status() != Status::RUNNING;
        },
        kWaitMs);
    return response;
  }

  void SetUp() override { ASSERT_TRUE(scratch.made()); }

  // At the INFO threshold the runner's FINE lines stay out of the responses, which the exact
  // comparison of lines relies on.
  Logger logger{INFO, false};
  ScratchDir scratch;
};

TEST_F(UnixLauncherWireTest, StartStatusStop) {
  WireSession session(TargetPath("process_sleep"), {});
  // Stopping is never an error here, but the replies differ: "already stopped" before any start,
  // then exit code 128 + 15 = 143 for the SIGTERM, then "Not started." without a code once that
  // stop has been reported.
  play(session,
       {
           {STATUS, -1, RESPONSE_OK, Status::STOPPED, {Info("Status: Quarn is not running.")}, -2},
           {STOP, -1, RESPONSE_OK, Status::STOPPED, {Info("Quarn is already stopped.")}, -2},
           {START, -1, RESPONSE_OK, Status::RUNNING, {}, -2},
           {START, -1, RESPONSE_OK, Status::RUNNING, {Info("Quarn is already running.")}, -2},
           {STATUS, -1, RESPONSE_OK, Status::RUNNING, {}, -2},
           {STATUS, 1, RESPONSE_OK, Status::RUNNING, {}, -2},
           {STATUS, 0, RESPONSE_OK, Status::RUNNING, {}, -2},
           {STOP, -1, RESPONSE_OK, Status::STOPPED, {Info("Exited.")}, 128 + SIGTERM},
           {STOP, -1, RESPONSE_OK, Status::STOPPED, {Info("Not started.")}, -2},
       });
}

TEST_F(UnixLauncherWireTest, TargetsThatFailToStart) {
  // Without an execute bit the start is refused and there is no exit code. The second file has the
  // bit but no format the system can run, so the failure appears as a process that exited with 42.
  const std::string notExecutable = scratch.writeFile("plain", "#!/bin/sh\n", 0644);
  const std::string garbage = scratch.writeFile("garbage", "not a program", 0755);
  {
    SCOPED_TRACE("not executable");
    WireSession session(notExecutable, {});
    // The kind tells whether the request was carried out, not how the target fares: STATUS is
    // RESPONSE_OK even when it reports the failed start.
    play(session,
         {
             {START, -1, RESPONSE_ERROR, Status::STOPPED, {Warning("Unable to start.")}, -2},
             {STATUS, -1, RESPONSE_OK, Status::STOPPED, {Warning("Unable to start.")}, -2},
             {START, -1, RESPONSE_ERROR, Status::STOPPED, {Warning("Unable to start.")}, -2},
         });
  }
  {
    SCOPED_TRACE("exec fails");
    // Declared before the session, so it is still in place while the session shuts down.
    StderrCapture quiet(scratch.file("stderr"));
    WireSession session(garbage, {});
    play(session, {
                      {START, -1, RESPONSE_ERROR, Status::STOPPED, {Info("Exited.")}, 42},
                      {STATUS, -1, RESPONSE_OK, Status::STOPPED, {Info("Exited.")}, 42},
                  });
  }
}

TEST_F(UnixLauncherWireTest, ExitCodeAndCrashlog) {
  {
    SCOPED_TRACE("exit 9");
    WireSession session(TargetPath("process_exit_code"), {"9"});
    ASSERT_TRUE(session.ready());
    Status ignored;
    MessageKind kind;
    ASSERT_TRUE(session.call(START, -1, &ignored, &kind));
    const Status ended = statusOnceEnded(session);
    EXPECT_EQ(ended.status(), Status::STOPPED);
    EXPECT_EQ(ended.exitcode(), 9);
  }
  const struct {
    const char* kind;
    Status::StatusType status;
    std::vector<std::string> lines;
  } crashes[] = {
      {"segv", Status::CRASHED, {Info("Crashed."), Info("Crashlog found.")}},
      {"abort", Status::FROZEN, {Info("Frozen.")}},
      {"int3", Status::CRASHED, {Info("Crashed."), Info("Crashlog found.")}},
  };
  for (const auto& c : crashes) {
    SCOPED_TRACE(c.kind);
    WireSession session(TargetPath("process_crash"), {c.kind});
    ASSERT_TRUE(session.ready());
    Status ignored;
    MessageKind kind;
    ASSERT_TRUE(session.call(START, -1, &ignored, &kind));
    const Status first = statusOnceEnded(session);
    EXPECT_EQ(first.status(), c.status);
    EXPECT_EQ(first.crashlog().rfind("QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n", 0), 0u);
    Status again;
    ASSERT_TRUE(session.call(STATUS, -1, &again, &kind));
    EXPECT_EQ(kind, RESPONSE_OK);
    EXPECT_EQ(again.status(), c.status);
    EXPECT_EQ(std::vector<std::string>(again.logmessages().begin(), again.logmessages().end()),
              c.lines);
    EXPECT_EQ(again.crashlog(), first.crashlog());
  }
}

TEST_F(UnixLauncherWireTest, StopOfATargetThatIgnoresSigterm) {
  WireSession session(TargetPath("process_ignore_sigterm"), {});
  ASSERT_TRUE(session.ready());
  Status response;
  MessageKind kind;
  ASSERT_TRUE(session.call(START, -1, &response, &kind));
  // Stopped before it set SIGTERM aside, the target would die of the signal instead.
  const pid_t target = LiveChild(getpid());
  ASSERT_GT(target, 0);
  ASSERT_TRUE(WaitUntil([&] { return HandlesSignal(target, SIGTERM); }, kWaitMs));
  // 128 + 9 = 137 instead of 143 shows that SIGKILL, not SIGTERM, ended the target.
  play(session, {{STOP, -1, RESPONSE_OK, Status::STOPPED, {Info("Exited.")}, 128 + SIGKILL}});
}

// A breakpoint that the target's own handler takes and other signals reach it, and a pid whose
// process has ended and been collected is reported as stopped.
TEST_F(UnixLauncherWireTest, SignalsThatDoNotEndTheTargetAndProbesOfEndedPids) {
  {
    SCOPED_TRACE("int3, handled");
    const std::string marker = scratch.file("past-trap");
    WireSession session(TargetPath("process_recover_signal"), {"trap", "3", marker});
    play(session, {{START, -1, RESPONSE_OK, Status::RUNNING, {}, -2}});
    ASSERT_TRUE(WaitUntil([&] { return FileExists(marker); }, kWaitMs));
    play(session, {{STATUS, -1, RESPONSE_OK, Status::RUNNING, {}, -2}});
  }
  const std::string ready = scratch.file("ready");
  const std::string received = scratch.file("received");
  WireSession session(TargetPath("process_report_sigusr1"), {ready, received});
  play(session, {{START, -1, RESPONSE_OK, Status::RUNNING, {}, -2}});
  ASSERT_TRUE(WaitUntil([&] { return FileExists(ready); }, kWaitMs));
  const std::vector<pid_t> children = LiveChildren(getpid());
  ASSERT_EQ(children.size(), 1u);
  const pid_t target = children[0];
  kill(target, SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return FileExists(received); }, kWaitMs));
  play(session, {
                    {STATUS, -1, RESPONSE_OK, Status::RUNNING, {}, -2},
                    {STATUS, target, RESPONSE_OK, Status::RUNNING, {}, -2},
                    {STOP, -1, RESPONSE_OK, Status::STOPPED, {Info("Exited.")}, 128 + SIGTERM},
                    {STATUS, target, RESPONSE_OK, Status::STOPPED, {}, -2},
                });
}

}  // namespace
