#include "process/end_target.h"

#include <signal.h>

#include "log/mutex.h"

bool EndTarget(TargetStatus* status, std::chrono::steady_clock::time_point termDeadline,
               std::chrono::milliseconds killWait, const std::function<void()>& afterTerm) {
  MutexLock lock(&status->signalMutex());
  const bool terminating = status->signalIfRunning(SIGTERM);
  afterTerm();
  if (terminating && !status->waitNotRunning(termDeadline)) {
    status->signalIfRunning(SIGKILL);
  }
  // Also without a signal of ours: a monitor that killed its target after a crash waits for it
  // as well.
  return status->waitMonitorEnded(std::chrono::steady_clock::now() + killWait);
}
