// The real launcher with -console whose standard output is a pipe that nobody reads and that
// its target fills: every request is answered, the lines wait and come out in order once the
// pipe is read, and the exit is not held by the lines it cannot write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "generated/launcher.pb.h"
#include "log/console_writer.h"
#include "log/shared_helpers.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;
// The launcher's exit waits ConsoleWriter::kExitFlushMs for the console; the rest is the
// stop of the target and a slow start of a sanitized program's exit.
constexpr int kExitMs = static_cast<int>(ConsoleWriter::kExitFlushMs) + 10000;

// A pipe whose write end the launcher gets as its standard output; this test holds the read
// end and reads it only when it says so.
class ConsolePipe {
 public:
  ConsolePipe() {
    if (pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
    // Only this test reads from its end: reads must not wait.
    if (ends[0] != -1) fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  }
  ~ConsolePipe() {
    for (int fd : ends) {
      if (fd != -1) close(fd);
    }
  }
  ConsolePipe(const ConsolePipe&) = delete;
  ConsolePipe& operator=(const ConsolePipe&) = delete;

  bool made() const { return ends[0] != -1; }
  int writeEnd() const { return ends[1]; }
  // Once the launcher has it: so that the pipe ends when the launcher and its target do.
  void closeWriteEnd() {
    close(ends[1]);
    ends[1] = -1;
  }

  // Reads until what was read ends with tail, for at most timeoutMs; everything read.
  std::string readUntilItEndsWith(const std::string& tail, int timeoutMs) {
    std::string text;
    const int64_t deadline = NowMs() + timeoutMs;
    auto endsWithTail = [&] {
      return text.size() >= tail.size() &&
             text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    while (!endsWithTail() && NowMs() < deadline) {
      pollfd readable = {ends[0], POLLIN, 0};
      poll(&readable, 1, 50);
      char buffer[65536];
      ssize_t got;
      while ((got = read(ends[0], buffer, sizeof(buffer))) > 0) text.append(buffer, got);
    }
    return text;
  }

 private:
  int ends[2] = {-1, -1};
};

// What the console's standard output shows of the launcher's lines for the driver.
std::string OnStandardOutput(const LauncherStatusResponse& response) {
  std::string text;
  for (const std::string& line : response.logmessages()) {
    if (line.rfind("[INFO]    ", 0) == 0) {
      text += "\x1b[22;32m" + line + "\x1b[22;37m\n";
    } else if (line.rfind("[FINE", 0) == 0) {
      text += line + "\x1b[22;37m\n";
    }
  }
  return text;
}

TEST(LauncherConsolePipeTest, ATargetThatFillsTheConsolePipeHoldsNoRequestAndNotTheExit) {
  XvfbServer xvfb("320x240x24");
  ASSERT_TRUE(xvfb.running());
  ConsolePipe console;
  ASSERT_TRUE(console.made());
  LauncherSession session(xvfb.displayName());
  session.setStandardOutput(console.writeEnd());
  // yes writes on its standard output, the launcher's, as fast as the pipe takes it.
  const pid_t target = session.launchAndStart({"/usr/bin/yes"}, {"-console", "-verbosity", "FINE"});
  ASSERT_GT(target, 0) << session.program().standardError();
  console.closeWriteEnd();
  ASSERT_TRUE(WaitUntil([&] { return BlockedWritingToPipe(target); }, kWaitMs));

  LauncherStatusResponse status;
  ASSERT_TRUE(session.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
  LauncherStatusResponse stopped;
  ASSERT_TRUE(session.call(STOP, LauncherStopRequest(), &stopped)) << "STOP was not answered";
  EXPECT_EQ(stopped.status(), LauncherStatusResponse::STOPPED);
  ASSERT_TRUE(session.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
  // Those answers' lines are what the console holds.
  EXPECT_TRUE(WaitUntil([&] { return BlockedWritingToPipe(session.launcherPid()); }, kWaitMs));

  // The console's lines of both answers waited for the pipe: read, it ends with them in order.
  const std::string tail = OnStandardOutput(stopped) + OnStandardOutput(status);
  ASSERT_FALSE(tail.empty());
  const std::string read = console.readUntilItEndsWith(tail, kWaitMs);
  ASSERT_GE(read.size(), tail.size());
  EXPECT_EQ(read.substr(read.size() - tail.size()), tail);

  // Filled again, the pipe holds neither a screenshot, whose lines the console does not take,
  // nor the exit: SHUTDOWN stops the target and the launcher ends within its bound.
  LauncherStatusResponse started;
  ASSERT_TRUE(session.call(START, LauncherStartRequest(), &started));
  ASSERT_EQ(started.status(), LauncherStatusResponse::RUNNING);
  ASSERT_TRUE(WaitUntil([&] { return BlockedWritingToPipe(session.targetPid()); }, kWaitMs));
  LauncherScreenshotResponse shot;
  ASSERT_TRUE(session.call(SCREENSHOT, LauncherScreenshotRequest(), &shot));
  EXPECT_FALSE(shot.md5().empty());
  EXPECT_TRUE(WaitUntil([&] { return BlockedWritingToPipe(session.launcherPid()); }, kWaitMs));
  ASSERT_TRUE(session.connection().sendRequest(SHUTDOWN));
  EXPECT_EQ(session.waitForExit(kExitMs), 0) << session.program().standardError();
}

}  // namespace
