/*
 * Carries a target's state from its monitor thread to the threads that wait on it. A start runs
 * through prepareStart and waitStartEnded, which sleeps until notifyStartEnded; setEnded or
 * setCrashed records the end, and notifyMonitorEnded announces it. The state setters wake nobody,
 * so a waiter sees a new state at the next notification or at its deadline.
 */
#include "process/target_status.h"

#include <signal.h>

#include <utility>

TargetStatus::TargetStatus() : TargetStatus([](pid_t pid, int signal) { kill(pid, signal); }) {}

TargetStatus::TargetStatus(SignalSender sendSignal) : sendSignal(std::move(sendSignal)) {}

ProcessState TargetStatus::state() {
  MutexLock lock(&stateLock);
  return stateValue;
}

void TargetStatus::setState(ProcessState state) {
  MutexLock lock(&stateLock);
  stateValue = state;
}

pid_t TargetStatus::pid() {
  MutexLock lock(&stateLock);
  return pidValue;
}

void TargetStatus::setPid(pid_t pid) {
  MutexLock lock(&stateLock);
  pidValue = pid;
}

void TargetStatus::setEnded(ProcessState state, int32_t exitCode) {
  // The code first: a reader that sees the end also sees how it ended.
  exitCodeValue.store(exitCode);
  setState(state);
}

void TargetStatus::setCrashed(std::shared_ptr<const CrashReport> report, ProcessState state) {
  MutexLock lock(&stateLock);
  crashReportValue = std::move(report);
  stateValue = state;
}

std::shared_ptr<const CrashReport> TargetStatus::crashReport() {
  MutexLock lock(&stateLock);
  return crashReportValue;
}

void TargetStatus::reset() {
  MutexLock lock(&stateLock);
  crashReportValue.reset();
  exitCodeValue.store(-1);
  if (stateValue != UnableToStart) stateValue = NotStarted;
}

bool TargetStatus::signalIfRunning(int signal) {
  MutexLock lock(&stateLock);
  if (stateValue != Running) return false;
  // Sent with stateLock still held: setEnded needs that lock, so the end cannot be recorded
  // between the check and the send.
  sendSignal(pidValue, signal);
  return true;
}

// Must precede the monitor's start: a flag left true from an earlier run would end its wait at
// once.
void TargetStatus::prepareStart() {
  startEnded = false;
  monitorEndedValue = false;
}

void TargetStatus::cancelStart() { monitorEndedValue = true; }

void TargetStatus::waitStartEnded() {
  while (!startEnded) signalled.wait(signalLock);
}

bool TargetStatus::waitNotRunning(std::chrono::steady_clock::time_point deadline) {
  while (state() == Running) {
    // On a timeout the state is read once more, as it may have changed without a notification.
    if (!signalled.waitUntil(signalLock, deadline)) return state() != Running;
  }
  return true;
}

bool TargetStatus::waitMonitorEnded(std::chrono::steady_clock::time_point deadline) {
  while (!monitorEndedValue) {
    if (!signalled.waitUntil(signalLock, deadline)) return monitorEndedValue;
  }
  return true;
}

bool TargetStatus::monitorEnded() {
  MutexLock lock(&signalLock);
  return monitorEndedValue;
}

void TargetStatus::notifyStartEnded() {
  MutexLock lock(&signalLock);
  startEnded = true;
  // The waits share one condition variable, so all wake and each loop tests its own condition
  // again.
  signalled.notifyAll();
}

void TargetStatus::notifyMonitorEnded() {
  MutexLock lock(&signalLock);
  monitorEndedValue = true;
  signalled.notifyAll();
}
