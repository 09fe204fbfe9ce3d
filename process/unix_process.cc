#include "process/unix_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "process/target_monitor.h"

namespace {

constexpr std::chrono::milliseconds kTermGrace(3000);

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
  if (status->keepRunning() && isRunning()) {
    // The monitor holds its own reference to the status and nothing else of this object, so
    // it may go on watching the target after we are gone.
    if (hasMonitorThread) pthread_detach(monitorThread);
    return;
  }
  stop();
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
  {
    std::unique_lock<std::mutex> lock = status->lockSignals();
    if (status->signalIfRunning(SIGTERM) &&
        !status->waitNotRunning(lock, std::chrono::steady_clock::now() + kTermGrace) &&
        status->signalIfRunning(SIGKILL)) {
      status->waitNotRunning(lock);
    }
  }
  joinMonitor();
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
std::vector<std::string> UnixProcess::backtrace() { return status->backtrace(); }
void UnixProcess::setKeepRunning(bool keepRunning) { status->setKeepRunning(keepRunning); }
pid_t UnixProcess::pid() { return status->pid(); }
