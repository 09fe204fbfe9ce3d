#include "process/unix_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "log/logger.h"
#include "log/shared_helpers.h"
#include "process/child_subreaper.h"
#include "process/proc_process_table.h"
#include "process/process_tree.h"
#include "process/target_monitor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTermGrace(3000);
// Only a process held in the kernel (an unanswered network file system, say) outlasts SIGKILL
// this long; the stop then gives up on it rather than hang.
constexpr std::chrono::milliseconds kKillWait(3000);
constexpr int32_t kSweepIntervalMs = 5;

// Whether any thread of this process has a child, ended or not, traced or not.
bool HasChildren() {
  siginfo_t info;
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 || errno != ECHILD;
}

// What the target started and is still alive after the first SIGTERM sweep: given until
// deadline to end of SIGTERM (which what was born or adopted since also gets), then killed,
// sweep by sweep until none is left. Every sweep collects the ended.
void EndDescendants(ProcessTree* descendants, Clock::time_point deadline) {
  int live = descendants->sweep(SIGTERM, -1);
  while (live > 0 && Clock::now() < deadline) {
    SleepMs(kSweepIntervalMs);
    live = descendants->sweep(SIGTERM, -1);
  }
  const Clock::time_point killDeadline = Clock::now() + kKillWait;
  while (live > 0) {
    live = descendants->sweep(SIGKILL, -1);
    if (live == 0) return;
    if (Clock::now() >= killDeadline) {
      Logger::instance().log(
          WARNING, IntToString(live) + " processes the target started did not end of SIGKILL.");
      return;
    }
    SleepMs(kSweepIntervalMs);
  }
}

}  // namespace

std::unique_ptr<UnixProcess> UnixProcess::create(const char* path, const char* const* arguments,
                                                 int32_t count) {
  std::unique_ptr<UnixProcess> process(new UnixProcess(path, arguments, count));
  if (process->isUnableToStart()) return nullptr;
  return process;
}

UnixProcess::UnixProcess(const char* path, const char* const* arguments, int32_t count)
    : path(path), status(std::make_shared<TargetStatus>()) {
  // execv's vector is of non-const pointers although it changes nothing.
  argv.push_back(const_cast<char*>(path));
  for (int32_t i = 0; i < count; ++i) argv.push_back(const_cast<char*>(arguments[i]));
  argv.push_back(nullptr);
  if (access(path, X_OK) != 0) status->setState(UnableToStart);
}

UnixProcess::~UnixProcess() {
  if (!status->keepRunning()) {
    stop();
  } else if (isRunning()) {
    // The monitor holds its own reference to the status and nothing else of this object, so
    // it may go on watching the target after we are gone.
    if (hasMonitorThread) pthread_detach(monitorThread);
  } else {
    // What the ended target started goes on after us as well.
    joinMonitor();
  }
}

bool UnixProcess::start() {
  if (state() != NotStarted) return false;
  status->setState(UnableToStart);
  std::unique_lock<std::mutex> lock = status->lockSignals();
  status->prepareStart(lock);
  TargetMonitor* monitor = new TargetMonitor(status, path, argv.data(), backtraceSettings);
  if (pthread_create(&monitorThread, nullptr, &TargetMonitor::threadMain, monitor) != 0) {
    delete monitor;
    return false;
  }
  hasMonitorThread = true;
  status->waitStartEnded(lock);
  lock.unlock();
  return isRunning();
}

bool UnixProcess::stop() {
  const bool wasRunning = isRunning();
  const Clock::time_point deadline = Clock::now() + kTermGrace;
  // Only below a process that adopts orphans is everything the target started, and nothing
  // else; elsewhere the target alone is ended. Without children there is nothing below.
  const bool endsDescendants = IsChildSubreaper() && HasChildren();
  ProcProcessTable table;
  ProcessTree descendants(&table, getpid());
  {
    std::unique_lock<std::mutex> lock = status->lockSignals();
    const bool terminating = status->signalIfRunning(SIGTERM);
    // The target is spared: its monitor reaps it, and its pid is signalled only while it
    // is known to be the target's.
    if (endsDescendants) descendants.sweep(SIGTERM, status->pid());
    if (terminating && !status->waitNotRunning(lock, deadline) &&
        status->signalIfRunning(SIGKILL)) {
      status->waitNotRunning(lock);
    }
  }
  joinMonitor();
  // Commonly the target was the only child, and its monitor has collected it.
  if (endsDescendants && HasChildren()) EndDescendants(&descendants, deadline);
  return wasRunning;
}

void UnixProcess::joinMonitor() {
  if (!hasMonitorThread) return;
  pthread_join(monitorThread, nullptr);
  hasMonitorThread = false;
  status->setPid(-1);
}

void UnixProcess::reset() {
  stop();
  status->reset();
}

ProcessState UnixProcess::state() { return status->state(); }
bool UnixProcess::isRunning() { return state() == Running; }
bool UnixProcess::isUnableToStart() { return state() == UnableToStart; }
bool UnixProcess::hasExited() { return state() == Exited; }
bool UnixProcess::hasCrashed() { return state() == Crashed; }
bool UnixProcess::isFrozen() { return state() == Frozen; }
int32_t UnixProcess::exitCode() { return status->exitCode(); }
const CrashlogBuffer* UnixProcess::crashlog() { return status->crashlog(); }
const std::vector<std::string>& UnixProcess::backtrace() { return status->backtrace(); }
void UnixProcess::setKeepRunning(bool keepRunning) { status->setKeepRunning(keepRunning); }
pid_t UnixProcess::pid() { return status->pid(); }
