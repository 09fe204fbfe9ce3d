#include "process/child_subreaper.h"

#include <sys/prctl.h>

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
