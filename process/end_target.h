#ifndef ZDV_PROCESS_END_TARGET_H_
#define ZDV_PROCESS_END_TARGET_H_

#include <chrono>
#include <functional>

#include "log/thread_annotations.h"
#include "process/target_status.h"

// Ends the target that status follows, every wait bounded: SIGTERM while it runs, then
// afterTerm (the sweep of what it started), SIGKILL when it still runs at termDeadline, and a
// wait of killWait after that for its monitor to end, which collects the target. Returns whether
// the monitor ended. False means the target is held where no signal acts (a cgroup freezer,
// an uninterruptible sleep in a hung file system or driver): SIGKILL stays pending, and the
// monitor goes on waiting and collects the target whenever it dies.
// REQUIRES: called on the thread that owns the target's process object.
bool EndTarget(TargetStatus* status, std::chrono::steady_clock::time_point termDeadline,
               std::chrono::milliseconds killWait, const std::function<void()>& afterTerm)
    EXCLUDES(status->signalMutex());

#endif  // ZDV_PROCESS_END_TARGET_H_
