#include "process/unix_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/shared_helpers.h"
#include "tests/support/cgroup_freezer.h"
#include "tests/support/logged_lines.h"
#include "tests/support/proc_probe.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/target_path.h"
#include "tests/support/wait_until.h"

namespace {

const char kCrashlogFirstLine[] = "QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n";

// A process made by the factory, with the command line it borrows, which outlives it.
class Target {
 public:
  Target(std::string path, std::vector<std::string> arguments)
      : path(std::move(path)), arguments(std::move(arguments)) {
    for (const std::string& argument : this->arguments) pointers.push_back(argument.c_str());
    process = UnixProcess::create(this->path.c_str(), pointers.data(),
                                  static_cast<int32_t>(pointers.size()),
                                  std::make_shared<const CrashReporter>());
  }

  UnixProcess* operator->() const { return process.get(); }
  UnixProcess* get() const { return process.get(); }

 private:
  std::string path;
  std::vector<std::string> arguments;
  std::vector<const char*> pointers;

 public:
  std::unique_ptr<UnixProcess> process;  // destroyed before the strings it points into
};

bool EndsSoon(UnixProcess* process) {
  return WaitUntil([process] { return !process->isRunning(); }, 10000);
}

bool HasCrashlog(UnixProcess* process) {
  const std::shared_ptr<const CrashReport> report = process->crashReport();
  return report != nullptr && report->crashlog != nullptr;
}

std::string CrashlogText(UnixProcess* process) {
  const std::shared_ptr<const CrashReport> report = process->crashReport();
  if (report == nullptr || report->crashlog == nullptr) return std::string();
  return std::string(report->crashlog->data(), report->crashlog->length());
}

// The name of the file mapped at address, from the crash log's "Used Libraries:" lines.
std::string MappingAt(const std::string& log, uint64_t address) {
  std::istringstream lines(log.substr(log.find("Used Libraries:")));
  std::string line;
  while (std::getline(lines, line)) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &start, &end) != 2) continue;
    if (address >= start && address < end) return line.substr(line.rfind(' ') + 1);
  }
  return std::string();
}

uint64_t FaultAddress(const std::string& log) {
  const size_t at = log.find(" at address ");
  if (at == std::string::npos) return 0;
  return strtoull(log.c_str() + at + 12, nullptr, 16);
}

// What this test process holds now.
ProcessUsage OwnUsage() {
  ProcessUsage usage;
  EXPECT_TRUE(ReadProcessUsage(getpid(), &usage));
  return usage;
}

// Whether pid is gone from the process table: ended and collected, not left a zombie.
bool Collected(pid_t pid) { return LivenessOf(pid) == Liveness::kGone; }

// What a stop may take at most: SIGTERM's grace, the wait after SIGKILL, and a margin for a
// loaded machine.
constexpr int64_t kStopBoundMs = 3000 + 3000 + 1500;
// A stop that only looks.
constexpr int64_t kLookMs = 1000;

// The WARNING of a stop that gave up on pid, frozen by the cgroup freezer, and of every later
// look.
std::string GaveUpLine(pid_t pid, const std::string& what) {
  return std::string(Logger::tag(WARNING)) + "Quarn (pid " + IntToString(pid) + ") " + what +
         "; its kernel state is D (disk sleep). It is collected once it ends; no new one starts "
         "before.";
}
const char kGaveUp[] = "did not end within 3000 ms of SIGKILL";
const char kStillThere[] = "has not ended since SIGKILL";

// Whether call returned within boundMs, with the target frozen by freezer: one that waits for it
// for ever, the fault under test, is let go by a thaw.
testing::AssertionResult ReturnsWithin(CgroupFreezer& freezer, int64_t boundMs,
                                       const std::function<void()>& call) {
  const int64_t ms = freezer.msTakenBy(call);
  if (ms < 0) return testing::AssertionFailure() << "waited until the target was thawed";
  if (ms >= boundMs) return testing::AssertionFailure() << "took " << ms << " ms";
  return testing::AssertionSuccess();
}

class UnixProcessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.made()); }

  Logger logger{FINEST, false};
  ScratchDir scratch;
};

TEST_F(UnixProcessTest, RefusesWhatItCannotExecute) {
  const std::string notExecutable = scratch.writeFile("plain", "#!/bin/sh\n", 0644);
  for (const std::string& path : {notExecutable, scratch.file("missing")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Target(path, {}).get(), nullptr);
    UnixProcess process(path.c_str(), nullptr, 0, std::make_shared<const CrashReporter>());
    EXPECT_EQ(process.state(), UnableToStart);
    EXPECT_FALSE(process.start());
    process.reset();
    EXPECT_TRUE(process.isUnableToStart());
  }
}

struct EndCase {
  const char* target;
  std::vector<std::string> arguments;
  ProcessState state;
  int32_t exitCode;    // checked for Exited only
  int signal;          // the crash log's signal; 0 for no crash log
  bool faultInTarget;  // the faulting instruction lies in the target's own code
};

TEST_F(UnixProcessTest, TellsHowTheTargetEnded) {
  const std::vector<EndCase> cases = {
      {"process_exit_code", {"0"}, Exited, 0, 0, false},
      {"process_exit_code", {"7"}, Exited, 7, 0, false},
      {"process_exit_code", {"255"}, Exited, 255, 0, false},
      {"process_fork_grandchild", {}, Exited, 15, 0, false},
      {"process_crash", {"segv"}, Crashed, -1, SIGSEGV, true},
      {"process_crash", {"ill"}, Crashed, -1, SIGILL, true},
      {"process_crash", {"fpe"}, Crashed, -1, SIGFPE, true},
      {"process_crash", {"bus"}, Crashed, -1, SIGBUS, true},
      {"process_crash", {"abort"}, Frozen, -1, SIGABRT, false},
      // SIGTRAP of the target's own, which ends it untraced: a breakpoint instruction, then a
      // loop, and raise.
      {"process_crash", {"int3"}, Crashed, -1, SIGTRAP, true},
      {"process_crash", {"raise-trap"}, Crashed, -1, SIGTRAP, false},
      {"process_thread_crash", {}, Crashed, -1, SIGSEGV, true},
      {"process_untraced_crash", {}, Crashed, -1, 0, false},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.arguments.empty() ? "" : " " + c.arguments[0]));
    const Target process(TargetPath(c.target), c.arguments);
    ASSERT_NE(process.get(), nullptr);
    // A target that ends at once may have ended before start looks, so its result is open.
    process->start();
    const pid_t pid = process->pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(EndsSoon(process.get()));
    EXPECT_EQ(process->state(), c.state);
    if (c.state == Exited) {
      EXPECT_EQ(process->exitCode(), c.exitCode);
    }

    const std::string log = CrashlogText(process.get());
    if (c.signal == 0) {
      EXPECT_FALSE(HasCrashlog(process.get()));
    } else {
      EXPECT_EQ(log.rfind(kCrashlogFirstLine, 0), 0u);
      EXPECT_NE(log.find(" got signal " + IntToString(c.signal) + " at address "),
                std::string::npos);
    }
    if (c.faultInTarget) {
      // The registers are those of the thread that faulted, not of the waiting main thread.
      EXPECT_EQ(MappingAt(log, FaultAddress(log)), TargetPath(c.target));
    }

    EXPECT_FALSE(process->stop());
    EXPECT_TRUE(Collected(pid)) << "the ended target was not reaped";
    EXPECT_EQ(process->state(), c.state) << "stop changed how the target ended";
  }
}

TEST_F(UnixProcessTest, ExecFailureExitsWith42AndSaysWhy) {
  const std::string garbage = scratch.writeFile("garbage", "not a program", 0755);
  const std::string errors = scratch.file("stderr");
  Target process(garbage, {});
  ASSERT_NE(process.get(), nullptr);
  {
    StderrCapture capture(errors);
    EXPECT_FALSE(process->start());
  }
  EXPECT_EQ(process->state(), Exited);
  EXPECT_EQ(process->exitCode(), 42);
  EXPECT_EQ(ReadFile(errors), "Error starting Quarn: Exec format error (8)!\n");
  process->reset();
  EXPECT_EQ(process->state(), NotStarted);
  EXPECT_EQ(process->exitCode(), -1);
}

struct StopCase {
  const char* target;
  int32_t exitCode;
  bool setsSigtermUp;  // handles or ignores SIGTERM once its start-up has run
  bool waitsForGrace;  // survives SIGTERM, so stop waits out the grace period
};

TEST_F(UnixProcessTest, StopEndsTheTarget) {
  const std::vector<StopCase> cases = {
      {"process_sleep", 128 + SIGTERM, false, false},
      {"process_exit_on_sigterm", 3, true, false},
      {"process_ignore_sigterm", 128 + SIGKILL, true, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.target);
    Target process(TargetPath(c.target), {});
    ASSERT_TRUE(process->start());
    const pid_t pid = process->pid();
    // Signalled before its start-up set SIGTERM up, the target would die of the default action.
    if (c.setsSigtermUp) {
      ASSERT_TRUE(WaitUntil([&] { return HandlesSignal(pid, SIGTERM); }, 10000));
    }
    const int64_t began = NowMs();
    EXPECT_TRUE(process->stop());
    const int64_t tookMs = NowMs() - began;
    EXPECT_EQ(process->state(), Exited);
    EXPECT_EQ(process->exitCode(), c.exitCode);
    EXPECT_TRUE(Collected(pid));
    EXPECT_EQ(process->pid(), -1);
    if (c.waitsForGrace) {
      EXPECT_GE(tookMs, 2500);
    } else {
      EXPECT_LT(tookMs, 2500);
    }
    EXPECT_FALSE(process->stop()) << "a second stop";
  }
}

TEST_F(UnixProcessTest, StartOnlyFromNotStarted) {
  Target process(TargetPath("process_sleep"), {});
  EXPECT_FALSE(process->stop()) << "stop before start";
  EXPECT_EQ(process->state(), NotStarted);
  ASSERT_TRUE(process->start());
  const pid_t pid = process->pid();
  EXPECT_FALSE(process->start());
  EXPECT_EQ(process->pid(), pid);
  EXPECT_TRUE(process->isRunning());
  process->stop();
  EXPECT_FALSE(process->start()) << "an ended target starts again only after a reset";
  process->reset();
  EXPECT_TRUE(process->start());
  EXPECT_NE(process->pid(), pid);
}

TEST_F(UnixProcessTest, ResetDropsCrashlogAndStartsAfresh) {
  Target process(TargetPath("process_crash"), {"segv"});
  process->start();
  ASSERT_TRUE(EndsSoon(process.get()));
  ASSERT_TRUE(process->hasCrashed());
  const std::shared_ptr<const CrashReport> held = process->crashReport();
  ASSERT_TRUE(held != nullptr && held->crashlog != nullptr);
  const std::string text = CrashlogText(process.get());
  process->reset();
  EXPECT_EQ(process->state(), NotStarted);
  EXPECT_EQ(process->crashReport(), nullptr);
  // The report is a value: the one held before the reset is whole after it.
  EXPECT_EQ(std::string(held->crashlog->data(), held->crashlog->length()), text);
  process->start();
  ASSERT_TRUE(EndsSoon(process.get()));
  EXPECT_TRUE(process->hasCrashed());
  EXPECT_TRUE(HasCrashlog(process.get()));
}

// A target that executes again (a shell script's exec, say) goes on: its exec is an event of
// tracing, not a SIGTRAP of its own.
TEST_F(UnixProcessTest, AnExecOfTheTargetIsNoTrap) {
  const std::string marker = scratch.file("exec-ran");
  const std::string script = scratch.writeFile(
      "exec",
      "#!/bin/sh\nexec " + TargetPath("process_recover_signal") + " trap 1 " + marker + "\n", 0755);
  Target process(script, {});
  ASSERT_TRUE(process->start());
  ASSERT_TRUE(WaitUntil([&] { return FileExists(marker) || !process->isRunning(); }, 10000));
  EXPECT_TRUE(process->isRunning()) << "state " << process->state();
  EXPECT_TRUE(process->stop());
  EXPECT_EQ(process->exitCode(), 128 + SIGTERM);
}

// A crash signal that the target's own handler takes is passed on to it and is no crash.
TEST_F(UnixProcessTest, HandledCrashSignalsReachTheTarget) {
  for (const char* kind : {"segv", "bus", "fpe", "ill", "abrt", "trap"}) {
    SCOPED_TRACE(kind);
    const std::string marker = scratch.file(std::string("recovered-") + kind);
    Target process(TargetPath("process_recover_signal"), {kind, "50", marker});
    ASSERT_TRUE(process->start());
    ASSERT_TRUE(WaitUntil([&] { return FileExists(marker) || !process->isRunning(); }, 10000));
    EXPECT_TRUE(process->isRunning()) << "state " << process->state();
    EXPECT_FALSE(HasCrashlog(process.get()));
    EXPECT_TRUE(process->stop());
    EXPECT_EQ(process->exitCode(), 128 + SIGTERM);
  }
}

// A crash signal that the kernel ends the target with, although a handler may be installed, is
// a crash whose log shows the faulting thread at its fault: the thread's own R12, and RIP in the
// target's code.
TEST_F(UnixProcessTest, CrashSignalsThatEndTheTargetAreCrashes) {
  const std::string path = TargetPath("process_fatal_fault");
  for (const char* way : {"reraise", "return", "resethand", "blocked", "ignored"}) {
    SCOPED_TRACE(way);
    const Target process(path, {way});
    process->start();  // may see the target ended already
    ASSERT_TRUE(EndsSoon(process.get()));
    EXPECT_EQ(process->state(), Crashed);
    const std::string log = CrashlogText(process.get());
    EXPECT_NE(log.find(" got signal " + IntToString(SIGSEGV) + " at address "), std::string::npos);
    EXPECT_NE(log.find("R12=5151515151515151"), std::string::npos) << log.substr(0, 800);
    EXPECT_EQ(MappingAt(log, FaultAddress(log)), path);
  }
}

// The signal reaches the target in its second thread, the one that accepts it.
TEST_F(UnixProcessTest, OtherSignalsReachTheTarget) {
  const std::string ready = scratch.file("ready");
  const std::string received = scratch.file("received");
  Target process(TargetPath("process_report_sigusr1"), {ready, received});
  ASSERT_TRUE(process->start());
  ASSERT_TRUE(WaitUntil([&] { return FileExists(ready); }, 10000));
  kill(process->pid(), SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return FileExists(received); }, 10000));
  EXPECT_TRUE(process->isRunning());
}

// A target frozen by a cgroup freezer takes no signal, SIGKILL included, as one asleep in a hung
// file system or driver: the stop gives up on it after the bound, later stops only look, and
// the monitor collects it once it is let go.
TEST_F(UnixProcessTest, StopGivesUpOnATargetThatCannotDie) {
  CgroupFreezer freezer;  // outlives the target, so that it is thawed after a failure too
  if (!freezer.unavailable().empty()) GTEST_SKIP() << freezer.unavailable();
  Target process(TargetPath("process_sleep"), {});
  ASSERT_TRUE(process->start());
  const pid_t pid = process->pid();
  ASSERT_TRUE(freezer.freeze(pid));
  TakeLoggedLines(logger);

  bool wasRunning = false;
  EXPECT_TRUE(ReturnsWithin(freezer, kStopBoundMs, [&] { wasRunning = process->stop(); }));
  EXPECT_TRUE(wasRunning);
  EXPECT_EQ(TakeLoggedLines(logger), std::vector<std::string>{GaveUpLine(pid, kGaveUp)});
  EXPECT_TRUE(process->outlivedStop());
  EXPECT_TRUE(process->isRunning());
  EXPECT_EQ(process->pid(), pid);

  bool started = true;
  EXPECT_TRUE(ReturnsWithin(freezer, kLookMs, [&] {
    process->reset();
    started = process->start();
  }));
  EXPECT_FALSE(started) << "a second target beside the first";
  EXPECT_EQ(TakeLoggedLines(logger), std::vector<std::string>{GaveUpLine(pid, kStillThere)});
  EXPECT_TRUE(process->isRunning());
  EXPECT_EQ(process->pid(), pid);

  // Thawed, it dies of the SIGKILL that waited, and its monitor collects it.
  ASSERT_TRUE(freezer.thaw());
  EXPECT_TRUE(WaitUntil([&] { return Collected(pid); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return !process->isRunning(); }, 10000));
  EXPECT_EQ(process->state(), Exited);
  EXPECT_EQ(process->exitCode(), 128 + SIGKILL);
  EXPECT_FALSE(process->outlivedStop());
  process->reset();
  ASSERT_TRUE(process->start());
  EXPECT_NE(process->pid(), pid);
  EXPECT_TRUE(TakeLoggedLines(logger).empty());
}

// Destruction, whether a stop gave up before or not, waits no longer than a stop, and leaves
// the monitor to collect the target.
TEST_F(UnixProcessTest, DestructionDoesNotHangOnATargetThatCannotDie) {
  for (const bool stoppedBefore : {true, false}) {
    SCOPED_TRACE(stoppedBefore ? "stopped before" : "not stopped before");
    CgroupFreezer freezer;
    if (!freezer.unavailable().empty()) GTEST_SKIP() << freezer.unavailable();
    const ProcessUsage before = OwnUsage();
    Target process(TargetPath("process_sleep"), {});
    ASSERT_TRUE(process->start());
    const pid_t pid = process->pid();
    ASSERT_TRUE(freezer.freeze(pid));
    if (stoppedBefore) {
      EXPECT_TRUE(ReturnsWithin(freezer, kStopBoundMs, [&] { process->stop(); }));
    }
    EXPECT_TRUE(ReturnsWithin(freezer, stoppedBefore ? kLookMs : kStopBoundMs,
                              [&] { process.process.reset(); }));
    EXPECT_TRUE(ProcessAlive(pid));
    ASSERT_TRUE(freezer.thaw());
    EXPECT_TRUE(WaitUntil([&] { return Collected(pid); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return OwnUsage().threads == before.threads; }, 10000));
  }
}

TEST_F(UnixProcessTest, DestructionStopsTheTarget) {
  Target process(TargetPath("process_sleep"), {});
  ASSERT_TRUE(process->start());
  const pid_t pid = process->pid();
  process.process.reset();
  EXPECT_TRUE(Collected(pid));
}

TEST_F(UnixProcessTest, KeepRunningOutlivesTheObject) {
  const ProcessUsage before = OwnUsage();
  Target process(TargetPath("process_sleep"), {});
  process->setKeepRunning(true);
  ASSERT_TRUE(process->start());
  const pid_t pid = process->pid();
  // Without keep-running, the destructor would have ended and collected it before returning.
  process.process.reset();
  EXPECT_TRUE(ProcessAlive(pid));
  // The monitor still traces it and, once it ends, reaps it and ends too.
  kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Collected(pid); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return OwnUsage().threads == before.threads; }, 10000));
}

TEST_F(UnixProcessTest, CyclesLeaveNothingBehind) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"process_sleep", {}},
      {"process_crash", {"segv"}},
      {"process_exit_code", {"1"}},
      {"process_thread_crash", {}},
      {"process_crash", {"abort"}}};
  const ProcessUsage before = OwnUsage();
  for (int round = 0; round < 8; ++round) {
    for (const auto& command : commands) {
      Target process(TargetPath(command.first), command.second);
      for (int i = 0; i < 2; ++i) {
        process->reset();
        process->start();
        if (i == 0) process->stop();
      }
    }
  }
  const ProcessUsage after = SettledUsage(getpid(), before);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.zombies, 0);
}

}  // namespace
