#include "process/target_monitor.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "log/logger.h"
#include "log/retry_on_eintr.h"
#include "log/shared_helpers.h"
#include "process/crash/read_crash_snapshot.h"
#include "process/signal_delivery.h"
#include "process/target_events.h"
#include "process/trace_stop.h"
#include "process/traced_child.h"

namespace {

// SIGTRAP among them: the launcher sets no breakpoints, so every SIGTRAP is the target's own (a
// breakpoint instruction, which some toolkits execute on a fatal log message, or raise), and
// ends it when nothing takes it.
bool IsCrashSignal(int signal) {
  return signal == SIGILL || signal == SIGABRT || signal == SIGBUS || signal == SIGFPE ||
         signal == SIGSEGV || signal == SIGTRAP;
}

ProcessState StateForCrashSignal(int signal) { return signal == SIGABRT ? Frozen : Crashed; }

// The exit code of an ended target: its exit status, or 128 + the signal that killed it.
int32_t ExitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// A target that dies of a crash signal without the stop having been seen (a core dump of a
// thread outside tracing, say) still crashed; it only has no crash log.
ProcessState EndStateOf(int waitStatus) {
  if (WIFSIGNALED(waitStatus) && IsCrashSignal(WTERMSIG(waitStatus))) {
    return StateForCrashSignal(WTERMSIG(waitStatus));
  }
  return Exited;
}

int WaitStatusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
  return info.si_status & 0x7f;
}

// How long the monitor polls for the next event after a stop. A target that takes signals on
// purpose takes them in bursts, microseconds apart: caught within the poll, the next stop spares
// the two wakeups across processors that a blocking wait costs, which in a virtual machine
// take longer than the stop itself. The cost is bounded by this time per stop.
constexpr std::chrono::microseconds kPollAfterStop(50);

// Waits for the next event of this thread's child or tracees without collecting it; polls for
// kPollAfterStop first when pollFirst is set. Returns waitid's result.
int NextEvent(siginfo_t* info, bool pollFirst) {
  const int options = WEXITED | WSTOPPED | WNOWAIT | __WALL | __WNOTHREAD;
  if (pollFirst) {
    const auto until = std::chrono::steady_clock::now() + kPollAfterStop;
    do {
      memset(info, 0, sizeof(*info));
      const int result = waitid(P_ALL, 0, info, options | WNOHANG);
      if (result == -1 && errno != EINTR) return -1;
      if (result == 0 && info->si_pid != 0) return 0;
    } while (std::chrono::steady_clock::now() < until);
  }
  memset(info, 0, sizeof(*info));
  return RetryOnEintr([&] { return waitid(P_ALL, 0, info, options); });
}

// "Quarn (pid 4711)", or "thread 4712 of Quarn (pid 4711)": whom a warning is about.
std::string TracedName(pid_t pid, pid_t tid) {
  const std::string target = "Quarn (pid " + IntToString(pid) + ")";
  return tid == pid ? target : "thread " + IntToString(tid) + " of " + target;
}

// Continues the stopped thread tid of target pid, passing signal on (0 for none).
void Continue(pid_t pid, pid_t tid, int signal) {
  if (ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal))) ==
      0) {
    return;
  }
  // A thread that is gone needs no continuing: killed, or ended by another thread's exit while
  // its stop was being handled.
  if (errno == ESRCH) return;
  Logger::instance().log(WARNING, "Unable to continue " + TracedName(pid, tid) + ": " +
                                      strerror(errno) + "; it stays stopped.");
}

// Reads what the child reported of a failed start from the pipe's read end, and closes it.
// False when it reported nothing: the exec closed the pipe.
bool TakeChildFailure(int failures, TracedChildFailure* failure) {
  if (failures == -1) return false;
  const ssize_t count = RetryOnEintr([&] { return read(failures, failure, sizeof(*failure)); });
  close(failures);
  return count == static_cast<ssize_t>(sizeof(*failure));
}

}  // namespace

TargetMonitor::TargetMonitor(std::shared_ptr<TargetStatus> status, const char* path,
                             char* const* argv, std::shared_ptr<const CrashReporter> reporter)
    : status(std::move(status)), path(path), argv(argv), reporter(std::move(reporter)) {}

void* TargetMonitor::threadMain(void* arg) {
  std::unique_ptr<TargetMonitor> monitor(static_cast<TargetMonitor*>(arg));
  monitor->run();
  return nullptr;
}

void TargetMonitor::run() {
  if (startTarget()) follow();
  status->notifyMonitorEnded();
}

bool TargetMonitor::startTarget() {
  // vfork rather than fork: the child borrows this process's memory until its exec instead of
  // a copy of its page tables, which halves the time to the target's first instruction and
  // spares this process a copy-on-write fault for every page it writes afterwards. Meanwhile
  // only this thread waits; the child writes nothing but its own stack frames (and errno),
  // and, as the launcher installs no signal handlers, no handler can run in it.
  // Carries the errno of a failed start back from the child; without it only the child's
  // standard error would know.
  int failures[2] = {-1, -1};
  if (pipe2(failures, O_CLOEXEC) != 0) failures[0] = failures[1] = -1;
  const pid_t child = vfork();
  if (child == 0) ExecTracedChild(path, argv, failures[1]);
  if (failures[1] != -1) close(failures[1]);
  if (child < 0) {
    if (failures[0] != -1) close(failures[0]);
    Logger::instance().log(SEVERE, "Unable to fork, starting Quarn failed.");
    status->notifyStartEnded();
    return false;
  }
  // The child has exec'd or exited by now, so the pipe holds all it will.
  TracedChildFailure failure;
  const bool failed = TakeChildFailure(failures[0], &failure);
  pid = child;
  status->setPid(pid);
  threads.insert(pid);

  int waitStatus = 0;
  if (RetryOnEintr([&] { return waitpid(pid, &waitStatus, __WALL); }) != pid) {
    status->setEnded(Exited, -1);
    status->notifyStartEnded();
    return false;
  }
  if (!WIFSTOPPED(waitStatus)) {
    // Tracing or exec failed: the child wrote why and exited with 42, and is reaped now.
    if (failed) TellTargetNotStarted(path, failure.error, failure.tracing);
    status->setEnded(Exited, ExitCodeOf(waitStatus));
    status->notifyStartEnded();
    return false;
  }
  // The stop after the exec: from here on every thread the target creates is traced too, so a
  // crash in any of them stops it; a later exec stops it as an event rather than with a SIGTRAP,
  // which would be the target's own. A target that is to outlive the launcher must not be
  // killed when its tracer ends.
  long options = PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC;
  if (!status->keepRunning()) options |= PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options)) != 0) {
    Logger::instance().log(WARNING, "Unable to set the trace options of " + TracedName(pid, pid) +
                                        ": " + strerror(errno) + ".");
  }
  Continue(pid, pid, 0);
  TellTargetStarted(path, pid);
  status->setState(Running);
  status->notifyStartEnded();
  return true;
}

void TargetMonitor::follow() {
  bool pollFirst = false;
  for (;;) {
    // Looks first and collects afterwards, so that the end is recorded while the pid still
    // belongs to the target. __WNOTHREAD keeps the wait to this thread's child and tracees:
    // the orphans this process adopts are the main thread's children, never this thread's.
    siginfo_t info;
    if (NextEvent(&info, pollFirst) == -1) {
      if (!killed) status->setEnded(Exited, -1);
      return;
    }
    const pid_t tid = info.si_pid;
    const bool ended =
        info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    if (tid == pid && ended) {
      const int waitStatus = WaitStatusOf(info);
      TellTargetEnded(pid, waitStatus, crashSignal);
      if (!killed) status->setEnded(EndStateOf(waitStatus), ExitCodeOf(waitStatus));
      int ignored = 0;
      RetryOnEintr([&] { return waitpid(pid, &ignored, __WALL); });
      return;
    }
    int waitStatus = 0;
    if (RetryOnEintr([&] { return waitpid(tid, &waitStatus, __WALL); }) != tid) continue;
    pollFirst = WIFSTOPPED(waitStatus);
    if (pollFirst) {
      onStop(tid, waitStatus);
    } else if (tid == pid) {
      // Killed between the look and the collection: the stop that was seen is gone.
      TellTargetEnded(pid, waitStatus, crashSignal);
      if (!killed) status->setEnded(EndStateOf(waitStatus), ExitCodeOf(waitStatus));
      return;
    } else {
      threads.erase(tid);  // a thread of the target ended; its id may come back as a new one
    }
  }
}

void TargetMonitor::onStop(pid_t tid, int waitStatus) {
  const int signal = WSTOPSIG(waitStatus);
  // NOLINTNEXTLINE(bugprone-branch-clone): three reasons to resume without a signal, one a case.
  if (IsTraceEventStop(waitStatus)) {
    Continue(pid, tid, 0);
  } else if (signal == SIGSTOP && threads.insert(tid).second) {
    Continue(pid, tid, 0);
  } else if (killed) {
    Continue(pid, tid, 0);
  } else if (!IsCrashSignal(signal)) {
    Continue(pid, tid, signal);
  } else {
    // Read once, for the decision and for the crash report.
    siginfo_t info;
    const siginfo_t* known = ReadSignalInfo(tid, &info) ? &info : nullptr;
    if (endsTarget(tid, signal, known)) {
      onCrash(tid, signal, known);
    } else {
      Continue(pid, tid, signal);
    }
  }
}

bool TargetMonitor::endsTarget(pid_t tid, int signal, const siginfo_t* info) {
  // Opened at the first crash signal, with the target stopped; most targets never take one.
  if (signals == nullptr) signals = std::make_unique<TargetSignals>(pid);
  SignalDelivery delivery;
  // What cannot be read counts as the end: the crash is then reported as it would be without
  // a handler, with the crash log of this stop. A handler that another thread removes before
  // the signal is taken lets it end the target without a further stop: still Crashed, by the
  // way the target died, only without a crash log.
  return !signals->read(tid, signal, info, &delivery) || DeliveryEndsTarget(delivery);
}

void TargetMonitor::onCrash(pid_t tid, int signal, const siginfo_t* info) {
  // Before the state, so that whoever sees the crash sees the whole report.
  status->setCrashed(reporter->report(pid, tid, signal, info), StateForCrashSignal(signal));
  // The whole thread group, whichever thread is stopped; the loop then reaps it.
  kill(pid, SIGKILL);
  killed = true;
  crashSignal = signal;
}
