#include "process/child_subreaper.h"

#include <sys/prctl.h>

#include <atomic>

#include "log/logger.h"

namespace {

// Set once, by BecomeChildSubreaper: nothing else changes the setting, so status requests and
// stops need not ask the system again.
std::atomic<bool> adoptsOrphans{false};

}  // namespace

bool BecomeChildSubreaper() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {
    adoptsOrphans = true;
    return true;
  }
  Logger::instance().log(WARNING,
                         "Cannot adopt orphaned processes; what the target started "
                         "outside its own children may outlive its stop.");
  return false;
}

bool IsChildSubreaper() { return adoptsOrphans; }
