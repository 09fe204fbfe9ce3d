// The real launcher under a target that signals its own process group (kill(0, ...), a shell's
// trap 'kill 0' EXIT): the signal stays among the target's processes, the launcher goes on
// answering, and what the target started is still ended by the launcher's stop.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "generated/launcher.pb.h"
#include "tests/support/launcher_session.h"
#include "tests/support/proc_probe.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace {

constexpr int kWaitMs = LauncherSession::kConnectMs;

// Asks for the status until the target is no longer running; false when it runs on past the
// wait or a status goes unanswered.
bool WaitForEnd(LauncherSession* session, LauncherStatusResponse* status) {
  return WaitUntil(
      [&] {
        return session->call(STATUS, LauncherStatusRequest(), status) &&
               status->status() != LauncherStatusResponse::RUNNING;
      },
      kWaitMs);
}

// The real launcher as from an interactive shell: the leader of a session whose controlling
// terminal (a pseudo-terminal this test holds) is its standard input, output and error, and the
// terminal's foreground group. Destruction kills it with its group and collects it.
class LauncherOnTerminal {
 public:
  LauncherOnTerminal(TestDriver* driver, const std::string& display,
                     const std::vector<std::string>& target) {
    std::vector<std::string> words = {
        LauncherPath(), "-host", "127.0.0.1", "-port", std::to_string(driver->port()),
        "-display",     display, "-bin"};
    words.insert(words.end(), target.begin(), target.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid > 0) driver->acceptOnlyFrom(pid);
  }
  ~LauncherOnTerminal() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (terminal >= 0) close(terminal);
  }
  LauncherOnTerminal(const LauncherOnTerminal&) = delete;
  LauncherOnTerminal& operator=(const LauncherOnTerminal&) = delete;

  bool started() const { return pid > 0; }
  pid_t processId() const { return pid; }
  // Types text at the terminal.
  bool type(const std::string& text) const {
    return write(terminal, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  pid_t pid = -1;
  int terminal = -1;  // the pseudo-terminal's master side
};

class LauncherGroupSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_TRUE(scratch.made());
  }

  XvfbServer xvfb{"320x240x24"};
  ScratchDir scratch;
};

TEST_F(LauncherGroupSignalTest, TheTargetsGroupSignalEndsTheTargetAlone) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    LauncherSession session(xvfb.displayName());
    ASSERT_TRUE(
        session.launchAndHandshake({TargetPath("process_group_signal"), std::to_string(signal)}));
    LauncherStatusResponse status;
    ASSERT_TRUE(session.call(START, LauncherStartRequest(), &status));
    ASSERT_TRUE(WaitForEnd(&session, &status)) << session.program().standardError();
    EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
    EXPECT_EQ(status.exitcode(), 128 + signal);
    EXPECT_TRUE(ProcessAlive(session.launcherPid()));
    // It goes on serving: the target starts again.
    ASSERT_TRUE(session.call(START, LauncherStartRequest(), &status));
    ASSERT_TRUE(WaitForEnd(&session, &status));
    EXPECT_EQ(status.exitcode(), 128 + signal);
    ASSERT_TRUE(session.call(STOP, LauncherStopRequest(), &status));
    EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
  }
}

// A script whose exit trap signals its group (kill 0) while a job that ignores SIGTERM lives
// on: the launcher survives the trap and its stop ends the job that outlived it.
TEST_F(LauncherGroupSignalTest, AShellsExitTrapSparesTheLauncherAndTheStopSweepsItsJobs) {
  const std::string report = scratch.file("jobs");
  LauncherSession session(xvfb.displayName());
  ASSERT_TRUE(session.launchAndHandshake({TargetPath("process_trap_kill_group"), report}));
  LauncherStatusResponse status;
  ASSERT_TRUE(session.call(START, LauncherStartRequest(), &status));
  std::vector<pid_t> jobs;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::istringstream lines(ReadFile(report));
        jobs.clear();
        for (pid_t pid = 0; lines >> pid;) jobs.push_back(pid);
        return jobs.size() == 2;
      },
      kWaitMs));
  ASSERT_TRUE(WaitForEnd(&session, &status)) << session.program().standardError();
  EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
  EXPECT_TRUE(ProcessAlive(session.launcherPid()));
  EXPECT_TRUE(EndsWithin(jobs[0], kWaitMs)) << "the plain job outlived kill 0";
  EXPECT_TRUE(ProcessAlive(jobs[1])) << "the job that ignores SIGTERM";

  ASSERT_TRUE(session.call(STOP, LauncherStopRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::STOPPED);
  for (const pid_t job : jobs) {
    EXPECT_TRUE(WaitUntil([&] { return LivenessOf(job) == Liveness::kGone; }, kWaitMs))
        << job << " left behind";
  }
  ProcessUsage usage;
  ASSERT_TRUE(ReadProcessUsage(session.launcherPid(), &usage));
  EXPECT_TRUE(usage.children.empty()) << Describe(usage);
  EXPECT_EQ(usage.zombies, 0);
}

// On the launcher's terminal the target is no background job: it reads the standard input it
// inherited, the terminal, as it would in the launcher's place, rather than being stopped by
// SIGTTIN again and again.
TEST_F(LauncherGroupSignalTest, OnTheLaunchersTerminalTheTargetReadsItsStandardInput) {
  const std::string line = scratch.file("line");
  const std::string script = scratch.writeFile(
      "read-line", "#!/bin/sh\nread answer\necho \"$answer\" > " + line + "\nexec sleep 600\n",
      0755);
  TestDriver driver;
  ASSERT_TRUE(driver.listening());
  LauncherOnTerminal launcher(&driver, xvfb.displayName(), {script});
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(driver.accept());
  ASSERT_TRUE(driver.handshake());
  LauncherStatusResponse status;
  ASSERT_TRUE(driver.call(START, LauncherStartRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
  ASSERT_TRUE(launcher.type("typed\n"));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(line) == "typed\n"; }, kWaitMs)) << ReadFile(line);
  ASSERT_TRUE(driver.call(STATUS, LauncherStatusRequest(), &status));
  EXPECT_EQ(status.status(), LauncherStatusResponse::RUNNING);
  ASSERT_TRUE(driver.call(STOP, LauncherStopRequest(), &status));
  EXPECT_EQ(status.exitcode(), 128 + SIGTERM);
}

}  // namespace
