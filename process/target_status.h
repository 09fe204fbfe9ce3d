#ifndef ZDV_PROCESS_TARGET_STATUS_H_
#define ZDV_PROCESS_TARGET_STATUS_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "log/mutex.h"
#include "process/crash/crash_report.h"
#include "process/process_state.h"

// What a UnixProcess shares with the monitor thread of its target: the state, the exit code,
// the crash report, the target's pid, and the handshake by which the monitor hands control
// back.
//
// Both keep it through a shared_ptr, so a monitor thread that outlives its UnixProcess (a target
// left running on destruction) never touches freed memory.
//
// Thread safety: every method may be called from either thread. stateLock guards the state, the
// pointer to the crash report (the report itself never changes) and the pid; signalLock guards the
// start and monitor flags and pairs with signalled. Lock order: signalLock before stateLock; the
// monitor never holds both.
class TargetStatus {
 public:
  // How a signal reaches the target: kill(2), or a test's fake. Called under stateLock.
  using SignalSender = std::function<void(pid_t pid, int signal)>;

  TargetStatus();
  explicit TargetStatus(SignalSender sendSignal);
  TargetStatus(const TargetStatus&) = delete;
  TargetStatus& operator=(const TargetStatus&) = delete;

  ProcessState state() EXCLUDES(stateLock);
  void setState(ProcessState state) EXCLUDES(stateLock);
  int32_t exitCode() const { return exitCodeValue.load(); }
  bool keepRunning() const { return keepRunningValue.load(); }
  void setKeepRunning(bool keepRunning) { keepRunningValue.store(keepRunning); }
  pid_t pid() EXCLUDES(stateLock);
  void setPid(pid_t pid) EXCLUDES(stateLock);

  // How the target ended; recorded before it is reaped so that signalIfRunning never reaches
  // a pid that the system may already have given to another process.
  void setEnded(ProcessState state, int32_t exitCode) EXCLUDES(stateLock);
  // Stores report (null for none) before state, so whoever sees Crashed or Frozen sees the
  // report.
  void setCrashed(std::shared_ptr<const CrashReport> report, ProcessState state)
      EXCLUDES(stateLock);
  // The stored crash report, or null; it stays valid for as long as the caller keeps it.
  std::shared_ptr<const CrashReport> crashReport() EXCLUDES(stateLock);
  // Drops the crash report and the exit code; NotStarted unless UnableToStart.
  // REQUIRES: no monitor thread runs.
  void reset() EXCLUDES(stateLock);

  // Sends signal to the target while it is Running; returns whether it did.
  bool signalIfRunning(int signal) EXCLUDES(stateLock);

  // The caller's side of the handshake: hold this lock (a MutexLock on it) while starting the
  // monitor thread and while waiting.
  Mutex& signalMutex() RETURN_CAPABILITY(signalLock) { return signalLock; }
  // Clear the flags that waitStartEnded and waitMonitorEnded wait for; cancelStart sets the
  // second again when no monitor could be made.
  void prepareStart() REQUIRES(signalLock);
  void cancelStart() REQUIRES(signalLock);
  void waitStartEnded() REQUIRES(signalLock);
  // Waits until the target is no longer Running, or until deadline; returns whether it ended.
  bool waitNotRunning(std::chrono::steady_clock::time_point deadline) REQUIRES(signalLock)
      EXCLUDES(stateLock);
  // Waits until the monitor has ended, or until deadline; returns whether it has. True when no
  // monitor was ever started.
  bool waitMonitorEnded(std::chrono::steady_clock::time_point deadline) REQUIRES(signalLock);
  // Whether the monitor has ended (it has then collected the target, or never had one).
  bool monitorEnded() EXCLUDES(signalLock);

  // The monitor's side: the end of the start sequence, and the end of monitoring.
  void notifyStartEnded() EXCLUDES(signalLock);
  void notifyMonitorEnded() EXCLUDES(signalLock);

 private:
  Mutex stateLock;
  ProcessState stateValue GUARDED_BY(stateLock) = NotStarted;
  std::shared_ptr<const CrashReport> crashReportValue GUARDED_BY(stateLock);
  pid_t pidValue GUARDED_BY(stateLock) = -1;
  std::atomic<int32_t> exitCodeValue{-1};
  std::atomic<bool> keepRunningValue{false};
  const SignalSender sendSignal;

  Mutex signalLock;
  CondVar signalled;
  bool startEnded GUARDED_BY(signalLock) = false;
  bool monitorEndedValue GUARDED_BY(signalLock) = true;
};

#endif  // ZDV_PROCESS_TARGET_STATUS_H_
