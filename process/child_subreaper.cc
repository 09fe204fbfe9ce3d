#include "process/child_subreaper.h"

#include <sys/prctl.h>
#include <sys/wait.h>

#include "log/logger.h"

bool BecomeChildSubreaper() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) return true;
  Logger::instance().log(WARNING,
                         "Cannot adopt orphaned processes; what the target started "
                         "outside its own children may outlive its stop.");
  return false;
}

bool IsChildSubreaper() {
  int adopts = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &adopts, 0, 0, 0) == 0 && adopts != 0;
}

void CollectEndedOrphans() {
  if (!IsChildSubreaper()) return;
  // __WNOTHREAD: this thread's children alone, never the monitor's target or its threads.
  int ignored = 0;
  while (waitpid(-1, &ignored, WNOHANG | __WNOTHREAD) > 0) {
  }
}
