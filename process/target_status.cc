#include "process/target_status.h"

#include <signal.h>

#include <utility>

TargetStatus::TargetStatus() : TargetStatus([](pid_t pid, int signal) { kill(pid, signal); }) {}

TargetStatus::TargetStatus(SignalSender sendSignal) : sendSignal(std::move(sendSignal)) {}

ProcessState TargetStatus::state() {
  std::lock_guard<std::mutex> lock(stateLock);
  return stateValue;
}

void TargetStatus::setState(ProcessState state) {
  std::lock_guard<std::mutex> lock(stateLock);
  stateValue = state;
}

pid_t TargetStatus::pid() {
  std::lock_guard<std::mutex> lock(stateLock);
  return pidValue;
}

void TargetStatus::setPid(pid_t pid) {
  std::lock_guard<std::mutex> lock(stateLock);
  pidValue = pid;
}

void TargetStatus::setEnded(ProcessState state, int32_t exitCode) {
  // The code first: a reader that sees the end also sees how it ended.
  exitCodeValue.store(exitCode);
  setState(state);
}

void TargetStatus::setCrashed(std::shared_ptr<const CrashReport> report, ProcessState state) {
  std::lock_guard<std::mutex> lock(stateLock);
  crashReportValue = std::move(report);
  stateValue = state;
}

std::shared_ptr<const CrashReport> TargetStatus::crashReport() {
  std::lock_guard<std::mutex> lock(stateLock);
  return crashReportValue;
}

void TargetStatus::reset() {
  std::lock_guard<std::mutex> lock(stateLock);
  crashReportValue.reset();
  exitCodeValue.store(-1);
  if (stateValue != UnableToStart) stateValue = NotStarted;
}

bool TargetStatus::signalIfRunning(int signal) {
  std::lock_guard<std::mutex> lock(stateLock);
  if (stateValue != Running) return false;
  sendSignal(pidValue, signal);
  return true;
}

std::unique_lock<std::mutex> TargetStatus::lockSignals() {
  return std::unique_lock<std::mutex>(signalLock);
}

void TargetStatus::prepareStart(const std::unique_lock<std::mutex>&) {
  startEnded = false;
  monitorEndedValue = false;
}

void TargetStatus::cancelStart(const std::unique_lock<std::mutex>&) { monitorEndedValue = true; }

void TargetStatus::waitStartEnded(std::unique_lock<std::mutex>& lock) {
  signalled.wait(lock, [this] { return startEnded; });
}

bool TargetStatus::waitNotRunning(std::unique_lock<std::mutex>& lock,
                                  std::chrono::steady_clock::time_point deadline) {
  return signalled.wait_until(lock, deadline, [this] { return state() != Running; });
}

bool TargetStatus::waitMonitorEnded(std::unique_lock<std::mutex>& lock,
                                    std::chrono::steady_clock::time_point deadline) {
  return signalled.wait_until(lock, deadline, [this] { return monitorEndedValue; });
}

bool TargetStatus::monitorEnded() {
  std::lock_guard<std::mutex> lock(signalLock);
  return monitorEndedValue;
}

void TargetStatus::notifyStartEnded() {
  std::lock_guard<std::mutex> lock(signalLock);
  startEnded = true;
  signalled.notify_all();
}

void TargetStatus::notifyMonitorEnded() {
  std::lock_guard<std::mutex> lock(signalLock);
  monitorEndedValue = true;
  signalled.notify_all();
}
