#include "process/unix_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "log/logger.h"
#include "log/mutex.h"
#include "log/shared_helpers.h"
#include "process/child_subreaper.h"
#include "process/end_target.h"
#include "process/kernel_state.h"
#include "process/proc_process_table.h"
#include "process/process_tree.h"
#include "process/target_events.h"
#include "process/target_monitor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTermGrace(3000);
// Only a process held in the kernel (an unanswered network file system or GPU driver, a cgroup
// freezer) outlasts SIGKILL this long; the stop then gives up on it rather than hang, for the
// target as for what it started, and the request loop goes on.
constexpr std::chrono::milliseconds kKillWait(3000);
constexpr int32_t kSweepIntervalMs = 5;

// Whether any thread of this process has a child, ended or not, traced or not.
bool HasChildren() {
  siginfo_t info;
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 || errno != ECHILD;
}

// What the target started and is still alive after the first SIGTERM sweep: given until
// deadline to end of SIGTERM (which what was born or adopted since also gets), then killed,
// sweep by sweep until none is left. Every sweep collects the ended but spared (-1 for none):
// a target that outlived its stop, which its monitor collects.
void EndDescendants(ProcessTree* descendants, Clock::time_point deadline, pid_t spared) {
  int live = descendants->sweep(SIGTERM, spared);
  while (live > 0 && Clock::now() < deadline) {
    SleepMs(kSweepIntervalMs);
    live = descendants->sweep(SIGTERM, spared);
  }
  const Clock::time_point killDeadline = Clock::now() + kKillWait;
  while (live > 0) {
    live = descendants->sweep(SIGKILL, spared);
    if (live == 0) return;
    if (Clock::now() >= killDeadline) {
      Logger::instance().log(
          WARNING, IntToString(live) + " processes the target started did not end of SIGKILL.");
      return;
    }
    SleepMs(kSweepIntervalMs);
  }
}

// What the driver learns of a target that signals no longer reach: which it is and why.
void WarnNotEnded(pid_t pid, const std::string& what) {
  Logger::instance().log(WARNING, "Quarn (pid " + IntToString(pid) + ") " + what +
                                      "; its kernel state is " + KernelStateOf(pid) +
                                      ". It is collected once it ends; no new one starts before.");
}

}  // namespace

std::unique_ptr<UnixProcess> UnixProcess::create(const char* path, const char* const* arguments,
                                                 int32_t count,
                                                 std::shared_ptr<const CrashReporter> reporter) {
  std::unique_ptr<UnixProcess> process(
      new UnixProcess(path, arguments, count, std::move(reporter)));
  if (process->isUnableToStart()) return nullptr;
  return process;
}

UnixProcess::UnixProcess(const char* path, const char* const* arguments, int32_t count,
                         std::shared_ptr<const CrashReporter> reporter)
    : path(path), status(std::make_shared<TargetStatus>()), reporter(std::move(reporter)) {
  // execv's vector is of non-const pointers although it changes nothing.
  argv.push_back(const_cast<char*>(path));
  for (int32_t i = 0; i < count; ++i) argv.push_back(const_cast<char*>(arguments[i]));
  argv.push_back(nullptr);
  if (access(path, X_OK) != 0) {
    TellTargetNotStarted(path, errno, false);
    status->setState(UnableToStart);
  }
}

UnixProcess::~UnixProcess() {
  // With keepRunning, what the target started goes on after us as well.
  if (!status->keepRunning()) stop();
  if (hasMonitorThread && !status->monitorEnded()) {
    // A target left running, or one that outlived SIGKILL: its monitor holds its own reference
    // to the status and nothing else of this object, so it may go on watching the target (and
    // collect it) after we are gone.
    pthread_detach(monitorThread);
    hasMonitorThread = false;
  } else {
    joinMonitor();
  }
}

bool UnixProcess::start() {
  if (state() != NotStarted) return false;
  status->setState(UnableToStart);
  MutexLock lock(&status->signalMutex());
  status->prepareStart();
  TargetMonitor* monitor = new TargetMonitor(status, path, argv.data(), reporter);
  if (pthread_create(&monitorThread, nullptr, &TargetMonitor::threadMain, monitor) != 0) {
    delete monitor;
    status->cancelStart();
    return false;
  }
  hasMonitorThread = true;
  status->waitStartEnded();
  lock.unlock();
  return isRunning();
}

bool UnixProcess::stop() {
  const bool wasRunning = isRunning();
  if (outlived) {
    // Signalled and waited for already: later stops (and the exit) only look whether it has
    // ended since, so that none of them waits for it again.
    if (outlivedStop()) WarnNotEnded(status->pid(), "has not ended since SIGKILL");
    return wasRunning;
  }
  const Clock::time_point deadline = Clock::now() + kTermGrace;
  // Only below a process that adopts orphans is everything the target started, and nothing
  // else; elsewhere the target alone is ended. Without children there is nothing below.
  const bool endsDescendants = IsChildSubreaper() && HasChildren();
  ProcProcessTable table;
  ProcessTree descendants(&table, getpid());
  outlived = !EndTarget(status.get(), deadline, kKillWait, [&] {
    // The target is spared: its monitor reaps it, and its pid is signalled only while it
    // is known to be the target's.
    if (endsDescendants) descendants.sweep(SIGTERM, status->pid());
  });
  if (outlived) {
    WarnNotEnded(status->pid(), "did not end within " +
                                    IntToString(static_cast<int32_t>(kKillWait.count())) +
                                    " ms of SIGKILL");
  } else {
    joinMonitor();
  }
  // Commonly the target was the only child, and its monitor has collected it.
  if (endsDescendants && HasChildren()) {
    EndDescendants(&descendants, deadline, outlived ? status->pid() : -1);
  }
  return wasRunning;
}

bool UnixProcess::outlivedStop() {
  if (outlived && status->monitorEnded()) {
    outlived = false;
    joinMonitor();
  }
  return outlived;
}

void UnixProcess::joinMonitor() {
  if (!hasMonitorThread) return;
  pthread_join(monitorThread, nullptr);
  hasMonitorThread = false;
  status->setPid(-1);
}

void UnixProcess::reset() {
  stop();
  // A target that outlived its stop keeps its state until its monitor has collected it.
  if (!outlived) status->reset();
}

ProcessState UnixProcess::state() { return status->state(); }
bool UnixProcess::isRunning() { return state() == Running; }
bool UnixProcess::isUnableToStart() { return state() == UnableToStart; }
bool UnixProcess::hasExited() { return state() == Exited; }
bool UnixProcess::hasCrashed() { return state() == Crashed; }
bool UnixProcess::isFrozen() { return state() == Frozen; }
int32_t UnixProcess::exitCode() { return status->exitCode(); }
std::shared_ptr<const CrashReport> UnixProcess::crashReport() { return status->crashReport(); }
void UnixProcess::setKeepRunning(bool keepRunning) { status->setKeepRunning(keepRunning); }
pid_t UnixProcess::pid() { return status->pid(); }
