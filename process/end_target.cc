#include "process/end_target.h"

#include <signal.h>

#include <mutex>

bool EndTarget(TargetStatus* status, std::chrono::steady_clock::time_point termDeadline,
               std::chrono::milliseconds killWait, const std::function<void()>& afterTerm) {
  std::unique_lock<std::mutex> lock = status->lockSignals();
  const bool terminating = status->signalIfRunning(SIGTERM);
  afterTerm();
  if (terminating && !status->waitNotRunning(lock, termDeadline)) {
    status->signalIfRunning(SIGKILL);
  }
  // Also without a signal of ours: a monitor that killed its target after a crash waits for it
  // as well.
  return status->waitMonitorEnded(lock, std::chrono::steady_clock::now() + killWait);
}
