/*
 * Runs UnixLauncher against real child processes and checks what requests return, put in the
 * response and log. A test fills in the fixture's settings, and the first helper call then makes
 * the launcher from them, so settings changed later take effect only after made.reset(). The
 * start, stop and status helpers each send one request with a fresh response and gather the logged
 * lines into a Reply. Targets are children of the test process itself, which is how tests find
 * their pids without asking the launcher.
 */
#include "process/unix_launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/shared_helpers.h"
#include "process/crash/backtrace_module.h"
#include "process/crash/core_dump_module.h"
#include "tests/support/cgroup_freezer.h"
#include "tests/support/child_process.h"
#include "tests/support/java_runtime.h"
#include "tests/support/logged_lines.h"
#include "tests/support/proc_probe.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"

namespace {

using Status = LauncherStatusResponse;

// Expected lines carry the level's tag, so comparing a whole line checks the level as well as the
// text.
std::string Info(const std::string& text) { return Logger::tag(INFO) + text; }
std::string Warning(const std::string& text) { return Logger::tag(WARNING) + text; }

// One request and what came back: the result, the response and the log lines it produced.
struct Reply {
  bool result = false;
  Status response;
  std::vector<std::string> lines;
};

class UnixLauncherTest : public testing::Test {
 protected:
  // REQUIRES: no launcher yet; it copies the settings when it is made.
  // name: of a process_ target.
  void useTarget(const std::string& name, std::vector<std::string> arguments = {}) {
    settings.binaryPath = TargetPath("process_" + name);
    settings.binaryArguments = std::move(arguments);
  }

  // Makes the launcher on first use and returns the same one until made.reset(). The settings,
  // backtrace and coreDumps are read at that moment only.
  UnixLauncher& launcher() {
    if (!made) {
      std::unique_ptr<const BacktraceWriter> writer;
      if (backtrace) {
        std::string error;
        writer = LoadBacktraceWriter(BacktraceSettings(), &error);
        // An ASSERT cannot be used in a function that returns a value, so a failed load is
        // recorded and the launcher is still made, with a null writer.
        EXPECT_NE(writer, nullptr) << error;
      }
      std::unique_ptr<const CoreDumpWriter> core;
      // The directory alone decides whether a core writer is loaded; an identifier without one has
      // no effect.
      if (!coreDumps.directory.empty()) {
        std::string error;
        core = LoadCoreDumpWriter(coreDumps, &error);
        EXPECT_NE(core, nullptr) << error;
      }
      made = std::make_unique<UnixLauncher>(
          settings, std::make_shared<const CrashReporter>(std::move(writer), std::move(core)));
    }
    return *made;
  }

  // If no launcher exists yet, this call makes it first. The response is new each time, so a field
  // found set in it was set by this very request.
  Reply start() {
    Reply reply;
    reply.result = launcher().start(LauncherStartRequest(), reply.response);
    reply.lines = TakeLoggedLines(logger);
    return reply;
  }

  Reply stop() {
    Reply reply;
    reply.result = launcher().stop(LauncherStopRequest(), reply.response);
    reply.lines = TakeLoggedLines(logger);
    return reply;
  }

  // A negative processid leaves the field unset and asks about the launcher's own target. Zero is
  // sent, yet the launcher treats it the same way, because it probes only pids above 0.
  Reply status(int32_t processid = -1) {
    LauncherStatusRequest request;
    if (processid >= 0) request.set_processid(processid);
    Reply reply;
    reply.result = launcher().status(request, reply.response);
    reply.lines = TakeLoggedLines(logger);
    return reply;
  }

  // Status until the target no longer runs, for at most timeoutMs.
  Reply statusOnceEnded(int timeoutMs = 10000) {
    // Each poll overwrites the reply, so the lines returned are those of the last status alone. A
    // timeout is not reported here: the caller gets the last reply, still RUNNING, and its own
    // expectations fail on that.
    Reply reply;
    WaitUntil(
        [&] {
          reply = status();
          return reply.response.status() != Status::RUNNING;
        },
        timeoutMs);
    return reply;
  }

  void SetUp() override { ASSERT_TRUE(scratch.made()); }

  Logger logger{FINEST, false};
  LauncherSettings settings;
  bool backtrace = false;      // the launcher's crash reports carry backtraces, from the module
  CoreDumpSettings coreDumps;  // with a directory, they write core files, from the module
  ScratchDir scratch;
  // Declared last, so it is destroyed first: stopping the target may still log and use files,
  // which needs the logger and the scratch directory alive.
  std::unique_ptr<UnixLauncher> made;
};

TEST_F(UnixLauncherTest, HandshakeIdentifiesTheMachine) {
  struct utsname system;
  ASSERT_EQ(uname(&system), 0);
  settings.port = 800;
  // A given id is the identifier as it stands, here "bench-7" without the port. An empty one gives
  // the node name and port, as in "host:800".
  for (const std::string& id : {std::string(), std::string("bench-7")}) {
    SCOPED_TRACE(id);
    settings.id = id;
    // A local launcher for each id, since the fixture's would keep the settings of the first pass.
    // No binary is set: a handshake makes no process.
    UnixLauncher launcher(settings, std::make_shared<const CrashReporter>());
    LauncherHandshakeResponse response;
    EXPECT_TRUE(launcher.handshake(LauncherHandshakeRequest(), response));
    EXPECT_EQ(response.identifier(), id.empty() ? std::string(system.nodename) + ":800" : id);
    EXPECT_EQ(response.platform(), system.sysname);
    EXPECT_EQ(response.device(), system.machine);
    EXPECT_FALSE(response.has_configuration());
  }
}

// Neither status nor stop makes a process, so both answer from the launcher alone, each with a
// message of its own.
TEST_F(UnixLauncherTest, BeforeAnyStart) {
  useTarget("sleep");
  Reply reply = status();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Status: Quarn is not running.")});

  reply = stop();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Quarn is already stopped.")});
}

TEST_F(UnixLauncherTest, StartStopAndStopAgain) {
  useTarget("sleep");
  Reply reply = start();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::RUNNING);
  EXPECT_TRUE(reply.lines.empty());
  // Kept to compare after the second start: the same pid shows that the running target was left
  // alone, not replaced by another.
  const std::vector<pid_t> target = LiveChildren(getpid());
  EXPECT_EQ(target.size(), 1u);

  reply = start();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::RUNNING);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Quarn is already running.")});
  EXPECT_EQ(LiveChildren(getpid()), target) << "the target was restarted";

  reply = status();
  EXPECT_EQ(reply.response.status(), Status::RUNNING);
  EXPECT_TRUE(reply.lines.empty());

  reply = stop();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  // A target ended by a signal reports 128 plus its number, here 128 + 15 = 143. A target that had
  // to be killed after the grace period would give 128 + 9 = 137.
  EXPECT_EQ(reply.response.exitcode(), 128 + SIGTERM);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Exited.")});

  // The first stop reset the process but kept the object. The second therefore finds a process in
  // its initial state and logs "Not started.", not "Quarn is already stopped.", and the old exit
  // code is gone.
  reply = stop();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  EXPECT_FALSE(reply.response.has_exitcode());
  EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Not started.")});
}

TEST_F(UnixLauncherTest, ReportsExitCodes) {
  // 200 lies above 128, where ends by signal are reported too, and must still come through
  // unchanged.
  for (const char* code : {"0", "9", "200"}) {
    SCOPED_TRACE(code);
    // Drops the launcher of the previous pass, so that the next helper call makes one with the new
    // target and arguments.
    made.reset();
    useTarget("exit_code", {code});
    start();  // may see the target ended already
    const Reply reply = statusOnceEnded();
    EXPECT_TRUE(reply.result);
    EXPECT_EQ(reply.response.status(), Status::STOPPED);
    ASSERT_TRUE(reply.response.has_exitcode());
    EXPECT_EQ(reply.response.exitcode(), atoi(code));
    EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Exited.")});
  }
}

// One way to crash and what a response must say of it. The lines are the launcher's own, without
// those of a backtrace or a core dump.
struct CrashCase {
  const char* target;
  std::vector<std::string> arguments;
  Status::StatusType status;
  std::vector<std::string> lines;
  bool hasCrashlog;
};

// Covers the three kinds of end that fillStatus tells apart here: crashed with a crash log, frozen
// with one, and crashed without one. A frozen target gets no "Crashlog found." line although its
// response carries the log.
TEST_F(UnixLauncherTest, CrashAndFreezeKeepTheirLogUntilReset) {
  const std::vector<CrashCase> cases = {
      {"crash", {"segv"}, Status::CRASHED, {Info("Crashed."), Info("Crashlog found.")}, true},
      {"thread_crash", {}, Status::CRASHED, {Info("Crashed."), Info("Crashlog found.")}, true},
      {"crash", {"abort"}, Status::FROZEN, {Info("Frozen.")}, true},
      {"untraced_crash",
       {},
       Status::CRASHED,
       {Info("Crashed."), Info("Crashlog not found.")},
       false},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.target);
    made.reset();
    useTarget(c.target, c.arguments);
    start();  // may see the target ended already
    const Reply first = statusOnceEnded();
    EXPECT_TRUE(first.result);
    EXPECT_EQ(first.response.status(), c.status);
    EXPECT_EQ(first.lines, c.lines);
    EXPECT_EQ(first.response.has_crashlog(), c.hasCrashlog);
    EXPECT_FALSE(first.response.has_exitcode());

    // Reading a report does not use it up: a second status must repeat the state, the lines and
    // the crash log.
    const Reply again = status();
    EXPECT_EQ(again.response.status(), c.status);
    EXPECT_EQ(again.lines, c.lines);
    EXPECT_EQ(again.response.crashlog(), first.response.crashlog());

    // The stop reports how the target ended, then drops the log.
    const Reply stopped = stop();
    // stop fills in the response before it resets the process, so it is the last to carry the
    // crash. With the order reversed it would report STOPPED and lose the log.
    EXPECT_EQ(stopped.response.status(), c.status);
    EXPECT_EQ(stopped.response.crashlog(), first.response.crashlog());
    const Reply afterReset = status();
    EXPECT_EQ(afterReset.response.status(), Status::STOPPED);
    EXPECT_FALSE(afterReset.response.has_crashlog());
    EXPECT_EQ(afterReset.lines, std::vector<std::string>{Info("Not started.")});
  }
}

// With -backtrace every response that reports the crash carries the same lines as without,
// then the report's; the report ends with the module list.
TEST_F(UnixLauncherTest, BacktraceLinesFollowTheCrashResponsesOwn) {
  const std::vector<CrashCase> cases = {
      {"crash", {"segv"}, Status::CRASHED, {Info("Crashed."), Info("Crashlog found.")}, true},
      {"crash", {"abort"}, Status::FROZEN, {Info("Frozen.")}, true},
  };
  backtrace = true;
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    made.reset();
    useTarget(c.target, c.arguments);
    start();
    // A braced list is evaluated from left to right, and all of it before the first pass. The
    // order matters: the wait comes first, and the stop last, because it drops the report.
    for (const Reply& reply : {statusOnceEnded(), status(), stop()}) {
      EXPECT_EQ(reply.response.status(), c.status);
      EXPECT_TRUE(reply.response.has_crashlog());
      // For the segv case this asks for at least 6 lines: its own 2 and more than 3 of the
      // backtrace.
      ASSERT_GT(reply.lines.size(), c.lines.size() + 3);
      EXPECT_EQ(std::vector<std::string>(reply.lines.begin(), reply.lines.begin() + c.lines.size()),
                c.lines);
      // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
      // the line varies from run to run.
      EXPECT_EQ(reply.lines[c.lines.size()].rfind(Info("Signal SIG"), 0), 0u);
      EXPECT_EQ(reply.lines[c.lines.size() + 1].rfind(Info("Thread "), 0), 0u);
      EXPECT_EQ(reply.lines.back().rfind(Info("Module 0x"), 0), 0u);
    }
    EXPECT_EQ(status().lines, std::vector<std::string>{Info("Not started.")});
  }
}

// The core's line comes last in every response that reports the crash, a warning when there is
// no core, and the crash log stays.
TEST_F(UnixLauncherTest, CrashReportsNameTheCoreOrWhyThereIsNone) {
  const CrashCase cases[] = {
      {"crash", {"segv"}, Status::CRASHED, {Info("Crashed."), Info("Crashlog found.")}, true},
      {"crash", {"abort"}, Status::FROZEN, {Info("Frozen.")}, true},
  };
  const std::string folder = scratch.file("cores");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  coreDumps.identifier = "box";
  // The second directory is never created. The writer must load all the same, and the failure then
  // shows as a warning with each report.
  for (const std::string& directory : {folder, scratch.file("missing")}) {
    for (const CrashCase& c : cases) {
      SCOPED_TRACE(directory + " " + c.arguments[0]);
      made.reset();
      coreDumps.directory = directory;
      useTarget(c.target, c.arguments);
      start();
      for (const Reply& reply : {statusOnceEnded(), status(), stop()}) {
        EXPECT_EQ(reply.response.status(), c.status);
        EXPECT_EQ(reply.response.has_crashlog(), c.hasCrashlog);
        // Exactly one line more than the crash's own, as backtrace is off: the segv case has 2 + 1
        // = 3.
        ASSERT_EQ(reply.lines.size(), c.lines.size() + 1);
        EXPECT_EQ(std::vector<std::string>(reply.lines.begin(), reply.lines.end() - 1), c.lines);
        const std::string expected =
            directory == folder
                ? Info("Core dump: " + folder + "/core.box.")
                : Warning("No core dump: cannot create " + directory + "/core.box.");
        EXPECT_EQ(reply.lines.back().rfind(expected, 0), 0u) << reply.lines.back();
      }
    }
  }
}

TEST_F(UnixLauncherTest, NextStartClearsTheCrash) {
  useTarget("crash", {"segv"});
  start();
  ASSERT_EQ(statusOnceEnded().response.status(), Status::CRASHED);
  const Reply reply = start();
  // The new target may crash before start looks at it. start then returns false with CRASHED,
  // which is as valid here as a true result with the target still running.
  EXPECT_TRUE(reply.result || reply.response.status() == Status::CRASHED);
  const Reply again = statusOnceEnded();
  EXPECT_EQ(again.response.status(), Status::CRASHED);
  EXPECT_TRUE(again.response.has_crashlog());
}

// A Java runtime takes SIGSEGV on purpose (implicit null checks, safepoint polls) and handles it
// itself: none of that is a crash. The loop's null references, once compiled, fault thousands
// of times.
TEST_F(UnixLauncherTest, JavaProgramsEndNormally) {
  const JavaRuntime java = FindJavaRuntime();
  if (!java.missing(false).empty()) GTEST_SKIP() << java.missing(false);
  const std::vector<std::vector<std::string>> commands = {
      {"-version"}, {"-cp", java.classPath, "NullPointerLoop", "100000"}};
  for (const std::vector<std::string>& arguments : commands) {
    SCOPED_TRACE(arguments.back());
    // GTEST_SKIP leaves the whole test, not just this pass. The "-version" command comes first, so
    // it has been checked by then.
    if (arguments.size() > 1 && !java.missing(true).empty()) GTEST_SKIP() << java.missing(true);
    made.reset();
    settings.binaryPath = java.java;
    settings.binaryArguments = arguments;
    start();  // may see the target ended already
    const Reply reply = statusOnceEnded(60000);
    EXPECT_EQ(reply.response.status(), Status::STOPPED);
    EXPECT_EQ(reply.response.exitcode(), 0);
    EXPECT_FALSE(reply.response.has_crashlog());
    EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Exited.")});
  }
}

// With a processid the launcher probes that process by signal 0 and says nothing of its own
// target, which is never started here.
TEST_F(UnixLauncherTest, ProbesOtherProcesses) {
  useTarget("sleep");
  pid_t child = -1;
  {
    ChildProcess ended({"/bin/true"}, {});
    // The child must be waited for before the probe: signal 0 still succeeds on a child that has
    // ended but has not been collected, which would read as RUNNING.
    ASSERT_EQ(ended.waitForExit(10000), 0);
    child = ended.processId();
  }

  // Pid 1 counts as running whether or not we may signal it, since only ESRCH means that a process
  // is gone. Pid 0 is no probe, so it gets the launcher's own answer and its log line.
  const struct {
    int32_t processid;
    Status::StatusType status;
    std::vector<std::string> lines;
  } cases[] = {
      {1, Status::RUNNING, {}},
      {getpid(), Status::RUNNING, {}},
      {child, Status::STOPPED, {}},
      {0, Status::STOPPED, {Info("Status: Quarn is not running.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processid);
    const Reply reply = status(c.processid);
    EXPECT_TRUE(reply.result);
    EXPECT_EQ(reply.response.status(), c.status);
    EXPECT_EQ(reply.lines, c.lines);
  }
}

// Without execute permission no process is kept. The launcher remembers the refusal for status and
// stop, which succeed as requests although the start failed, and a later start looks at the file
// again.
TEST_F(UnixLauncherTest, UnexecutableBinaryFailsOnlyTheStart) {
  // A copy of a real target, executable only later.
  const std::string copy =
      scratch.writeFile("target", ReadFile(TargetPath("process_exit_code")), 0644);
  settings.binaryPath = copy;
  settings.binaryArguments = {"4"};
  Reply reply = start();
  EXPECT_FALSE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Warning("Unable to start.")});

  // Later requests answer as for a target that was unable to start.
  reply = status();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Warning("Unable to start.")});
  reply = stop();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Warning("Unable to start.")});

  // The launcher is the same one as before: its next start has no process to reuse, creates one
  // and clears the refusal. The 4 below is the target's argument coming back as its exit code.
  chmod(copy.c_str(), 0755);
  start();
  reply = statusOnceEnded();
  EXPECT_EQ(reply.response.exitcode(), 4);
}

TEST_F(UnixLauncherTest, ExecFailureReportsStatus42) {
  // Executable by its mode, so the launcher accepts it and the failure comes only in the child,
  // when execv rejects the contents. The child writes its message and exits with 42, which start
  // reports as an ordinary exit.
  settings.binaryPath = scratch.writeFile("garbage", "not a program", 0755);
  Reply reply;
  {
    // In place before the start because the child inherits standard error, and limited to it so
    // that later test output is not captured.
    StderrCapture capture(scratch.file("stderr"));
    reply = start();
  }
  EXPECT_FALSE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  EXPECT_EQ(reply.response.exitcode(), 42);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Exited.")});
  EXPECT_EQ(ReadFile(scratch.file("stderr")), "Error starting Quarn: Exec format error (8)!\n");
}

TEST_F(UnixLauncherTest, ExportsDisplayToTheTarget) {
  const char* before = getenv("DISPLAY");
  // Copied before the launcher changes the variable, since setenv may invalidate the pointer. The
  // pointer itself is later only compared with null, to tell an unset variable from an empty one.
  const std::string saved = before != nullptr ? before : "";
  settings.display = ":77";
  useTarget("sleep");
  // EXPECT rather than ASSERT, here and below, so that a failure still reaches the code that
  // restores DISPLAY for the tests after this one.
  EXPECT_TRUE(start().result);
  EXPECT_STREQ(getenv("DISPLAY"), ":77");
  if (before != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

TEST_F(UnixLauncherTest, QuitStopsTheTarget) {
  useTarget("sleep");
  EXPECT_TRUE(start().result);
  launcher().quit();
  const Reply reply = status();
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  // Unlike stop, quit does not reset the process, so the exit code, 128 + 15 = 143, can still be
  // asked for.
  EXPECT_EQ(reply.response.exitcode(), 128 + SIGTERM);
  launcher().quit();  // nothing runs: no effect
  EXPECT_EQ(status().response.exitcode(), 128 + SIGTERM);
}

// A target that no signal reaches (frozen by a cgroup freezer, as one asleep in a hung file system
// or driver) is reported as it is and warned of, is not joined by a second one, and is collected
// once it ends.
TEST_F(UnixLauncherTest, TargetThatCannotDieIsToldAndCollectedLater) {
  CgroupFreezer freezer;
  if (!freezer.unavailable().empty()) GTEST_SKIP() << freezer.unavailable();
  useTarget("sleep");
  ASSERT_TRUE(start().result);
  const pid_t target = LiveChild(getpid());
  ASSERT_TRUE(freezer.freeze(target));
  // The two warnings expected below differ only in the words between these parts, which name the
  // target and its kernel state.
  const std::string which = "Quarn (pid " + IntToString(target) + ") ";
  const std::string why =
      "; its kernel state is D (disk sleep). It is collected once it ends; no new one starts "
      "before.";

  Reply reply;
  // The stop allows 3000 ms after SIGTERM and another 3000 ms after SIGKILL, then gives up. It
  // still succeeds as a request, while the status tells that the target runs on.
  ASSERT_GE(freezer.msTakenBy([&] { reply = stop(); }), 0) << "STOP waited for ever";
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::RUNNING);
  EXPECT_EQ(reply.lines, std::vector<std::string>{
                             Warning(which + "did not end within 3000 ms of SIGKILL" + why)});

  reply = status();
  EXPECT_EQ(reply.response.status(), Status::RUNNING);
  // The warning belongs to the stop; a status of the surviving target is as quiet as that of any
  // running one.
  EXPECT_TRUE(reply.lines.empty());

  // A target that outlived its stop does not count as "already running". The start tries a reset,
  // which warns again without a new wait and leaves the state alone; the process then refuses to
  // start, as it is not in its initial state.
  ASSERT_GE(freezer.msTakenBy([&] { reply = start(); }), 0) << "START waited for ever";
  EXPECT_FALSE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::RUNNING);
  EXPECT_EQ(reply.lines,
            std::vector<std::string>{Warning(which + "has not ended since SIGKILL" + why)});
  EXPECT_EQ(LiveChildren(getpid()), std::vector<pid_t>{target}) << "a second target";

  ASSERT_TRUE(freezer.thaw());
  reply = statusOnceEnded();
  EXPECT_EQ(reply.response.status(), Status::STOPPED);
  // Once thawed, the target dies of the SIGKILL that was pending: 128 + 9 = 137.
  EXPECT_EQ(reply.response.exitcode(), 128 + SIGKILL);
  EXPECT_EQ(reply.lines, std::vector<std::string>{Info("Exited.")});
  EXPECT_TRUE(WaitUntil([&] { return LivenessOf(target) == Liveness::kGone; }, 10000));

  // The launcher sees that the monitor has finished, drops the mark of the outlived stop and can
  // start a new target in the same process object.
  reply = start();
  EXPECT_TRUE(reply.result);
  EXPECT_EQ(reply.response.status(), Status::RUNNING);
  EXPECT_TRUE(reply.lines.empty());
}

TEST_F(UnixLauncherTest, NoquitLeavesTheTargetRunning) {
  const std::string ready = scratch.file("ready");
  useTarget("report_sigusr1", {ready, scratch.file("unused")});
  settings.noquit = true;
  EXPECT_TRUE(start().result);
  // Waits for the target's own sign that it is up, so that the launcher goes away while the
  // program really runs.
  ASSERT_TRUE(WaitUntil([&] { return FileExists(ready); }, 10000));
  // With noquit the destructor sends no signal and detaches the monitor thread, which goes on
  // watching the target.
  made.reset();
  const std::vector<pid_t> children = LiveChildren(getpid());
  ASSERT_EQ(children.size(), 1u) << "the target did not survive the launcher";
  const pid_t target = children[0];
  // Nothing else would end this target now that the launcher is gone. The detached monitor still
  // collects it, which is what the wait below depends on.
  kill(target, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return LivenessOf(target) == Liveness::kGone; }, 10000));
}

}  // namespace
